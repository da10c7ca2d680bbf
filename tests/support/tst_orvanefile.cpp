/*
 * Tests a shared, reference-counted string and the file class that loads and saves it, against
 * real files in temporary folders. Reads drop CRs and end at Ctrl-Z, writes put a CR before each
 * LF, and a save counts only once OpenWrite, Write and Close have all succeeded. A save normally
 * builds a temporary beside the target and swaps it in at Close; where that would break hard
 * links, ownership or a locked folder, it writes in place and puts the old bytes back on failure.
 * The guard classes change state of the whole process, so tests keep them in a small scope around
 * the save and check the results after it.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QProcess>

#include "support/OrvaneFile.h"
#include "support/OrvaneString.h"

namespace {

// Stops at the first NUL, so tests check Length or the returned count beside it.
QByteArray bytesOf(const OrvaneString& s)
{
    return QByteArray(s.c_str());
}

// Bypasses the class under test, so the bytes land on disk untranslated. The flush brings out
// write errors that buffering would hide until the file closes.
bool writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()
        && f.flush();
}

QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    // A marker instead of an empty array, so that a missing file can't pass for an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

int modeOf(const QString& path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Keeps the setuid, setgid and sticky bits with the permissions and drops the file type. The
    // -1 above matches no real mode.
    return int(st.st_mode & 07777);
}

// Every name in the directory, hidden ones too: a leftover temporary shows up here.
QStringList entriesOf(const QString& dir)
{
    // The result is sorted by name, so expected lists must be written in that order.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The length excludes the line ending: lines(39, 100, "\r\n") is 100 * 41 = 4100 bytes.
QByteArray lines(int lineLength, int count, const QByteArray& eol)
{
    QByteArray line(lineLength, 'x');
    line += eol;
    return line.repeated(count);
}

class UmaskGuard {
public:
    // umask sets the new mask and returns the one before, which is the only way to read it without
    // changing it twice.
    explicit UmaskGuard(mode_t m) : m_old(umask(m)) { }
    ~UmaskGuard() { umask(m_old); }

private:
    mode_t m_old;
};

// Lowers the file size limit for this process; writes past it fail with EFBIG
// instead of killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Ignored before the limit drops, since the signal's default action ends the process.
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        lowered.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, so the signal's default action is never in force
        // under the lowered limit.
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }
    // Callers must check this; without the limit a large write would simply succeed.
    bool ok() const { return m_ok; }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

// A small tmpfs: a real file system that fills up or turns read-only on demand.
class TmpfsMount {
public:
    TmpfsMount(const QString& dir, const char* options)
        : m_dir(QFile::encodeName(dir))
    {
        QDir().mkpath(dir);
        // Mounting needs privileges the test run may lack, so failure is recorded for the caller
        // to skip on and doesn't count as a test failure.
        m_mounted = mount("tmpfs", m_dir.constData(), "tmpfs", 0, options) == 0;
        if (!m_mounted)
            m_error = QString::fromLocal8Bit(strerror(errno));
    }
    ~TmpfsMount()
    {
        // A lazy unmount works even while a file on it is still open. Declare the mount after its
        // QTemporaryDir, so that it is gone before the folder is removed.
        if (m_mounted)
            umount2(m_dir.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }
    // The kernel refuses this while a file on the mount is open for writing, so close such files
    // first.
    bool remountReadOnly()
    {
        return mount("tmpfs", m_dir.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray m_dir;
    bool m_mounted = false;
    QString m_error;
};

// Runs the scope as an unprivileged user when the tests run as root, since
// root may create files in any folder whatever its mode says.
class UnprivilegedScope {
public:
    UnprivilegedScope()
    {
        // The group goes first: once the effective user is no longer root, the process may not
        // change its group. The real user stays root, which lets the destructor switch back, user
        // first for the same reason.
        if (geteuid() == 0)
            m_dropped = setegid(kNobody) == 0 && seteuid(kNobody) == 0;
    }
    ~UnprivilegedScope()
    {
        if (m_dropped) {
            (void)!seteuid(0);
            (void)!setegid(0);
        }
    }

private:
    // Serves as user and group number, and is the same 65534 that the ownership and ACL tests
    // write out.
    static constexpr uid_t kNobody = 65534;
    bool m_dropped = false;
};

// Tells an in-place write from a replacement: the inode stays the same only if the file itself was
// rewritten. 0 means stat failed.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Moves access and modification time back from the wall clock. Call it after the last write to the
// file, since a write sets the modification time to now.
bool setAge(const QString& path, int seconds)
{
    timespec times[2] {};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Write returns the characters taken from the string, not the bytes on disk, so "new\n" gives 4
// although 5 bytes are stored. The text must hold no NUL, where the string would end early. If
// Write fails, Close is skipped and the destructor drops the save.
bool saveText(const QString& path, const QByteArray& text)
{
    OrvaneFile f;
    return f.OpenWrite(QFile::encodeName(path).constData()) && f.Write(OrvaneString(text.constData())) == text.size()
        && f.Close();
}

// Ways for an in-place save to end badly: a write cut off by the process limit, one cut off by a
// full file system, and an object destroyed before Close.
enum class InPlaceFailure { FileSizeLimit, FullDisk, NoClose };

enum class Refusal { ReadOnlyFile, NoWriteBitAnywhere, Directory, MissingDirectory, EmptyPath };

} // namespace

// Lets the enums be test data columns; it has to stand at global scope, ahead of the functions
// that use them.
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(InPlaceFailure)

class TestOrvaneFile : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs these in the order declared and fills each test from the slot of the same name
    // with _data added, so the names of a pair must stay in step.
    void stringConstruction_data();
    void stringConstruction();
    void countedBodyIsZeroFilled();
    void assignmentThenSourceDestroyed();
    void selfAssignmentKeepsBody();
    void copySharesBody();
    void assignmentReleasesOldSharedBody();
    void moveLeavesSourceEmpty();

    void readRules_data();
    void readRules();
    void readFailuresLeaveStringAlone();
    void readLosses_data();
    void readLosses();
    void tooLargeFileIsNotRead();

    void writeRules_data();
    void writeRules();
    void successiveWritesConcatenate();

    void closeWithoutStream();
    void destroyingClosedFileClosesNothing();

    void overwriteKeepsPermissionBits_data();
    void overwriteKeepsPermissionBits();
    void newFileModeFollowsUmask_data();
    void newFileModeFollowsUmask();
    void symlinkWrittenThrough_data();
    void symlinkWrittenThrough();
    void openWriteRefused_data();
    void openWriteRefused();
    void unclosedWriteLeavesTarget();
    void fullDiskKeepsOldFile();
    void readOnlyFileSystemRefusesWrite();
    void fileSizeLimitKeepsOldFile_data();
    void fileSizeLimitKeepsOldFile();

    void specialFilesNotRead_data();
    void specialFilesNotRead();
    void readOnlyFolderWritesInPlace();
    void hardLinksKeepOneFile();
    void leftoverTemporaries_data();
    void leftoverTemporaries();
    void failedInPlaceWriteKeepsOldBytes_data();
    void failedInPlaceWriteKeepsOldBytes();
    void writeBytesIsExact();
    void overwriteKeepsAttributes_data();
    void overwriteKeepsAttributes();
};

void TestOrvaneFile::stringConstruction_data()
{
    // A null pointer needs its own column, because constData() of a default QByteArray still
    // points to an empty string.
    QTest::addColumn<bool>("nullText");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count"); // -1: the uncounted constructor
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << false << QByteArray("abc") << -1 << QByteArray("abc");
    QTest::newRow("empty") << false << QByteArray("") << -1 << QByteArray("");
    QTest::newRow("null") << true << QByteArray() << -1 << QByteArray("");
    QTest::newRow("high bytes") << false << QByteArray("\xff\x80\xc3") << -1
                                << QByteArray("\xff\x80\xc3");
    QTest::newRow("counted cuts text") << false << QByteArray("abcdef") << 3 << QByteArray("abc");
    // The count is an upper bound: 5 is asked of a two-byte text, and reading has to stop at its
    // terminator.
    QTest::newRow("counted past end") << false << QByteArray("ab") << 5 << QByteArray("ab");
    // The length 5 is given to QByteArray because the literal alone would be cut at its NUL before
    // reaching the constructor under test.
    QTest::newRow("counted stops at NUL") << false << QByteArray("ab\0cd", 5) << 5 << QByteArray("ab");
    QTest::newRow("counted zero") << false << QByteArray("abc") << 0 << QByteArray("");
    QTest::newRow("counted null") << true << QByteArray() << 4 << QByteArray("");
}

void TestOrvaneFile::stringConstruction()
{
    QFETCH(bool, nullText);
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    QFETCH(QByteArray, expected);

    const char* p = nullText ? nullptr : text.constData();
    // A negative count picks the uncounted constructor, so 0 remains a real count that gives an
    // empty string.
    const OrvaneString s = count < 0 ? OrvaneString(p) : OrvaneString(p, count);
    QCOMPARE(bytesOf(s), expected);
    QCOMPARE(s.Length(), expected.size());
    // Even null or empty text reports one owner.
    QCOMPARE(s.RefCount(), 1);
}

void TestOrvaneFile::countedBodyIsZeroFilled()
{
    OrvaneRefCount body("ab\0zz", 5);
    // Six bytes are compared for a count of 5: the body has room for the count and a terminator.
    // Copying stops at the NUL, so the two z's never arrive and their places read as zero.
    QCOMPARE(QByteArray(body.GetData(), 6), QByteArray("ab\0\0\0\0", 6));
    QCOMPARE(body.Length(), 2);
    // A new body already counts its creator, so one AddRef needs two Releases to reach zero.
    QCOMPARE(body.GetCount(), 1);
    body.AddRef();
    QCOMPARE(body.GetCount(), 2);
    body.Release();
    body.Release();
    // Release only counts; the data is still there for the owner to delete.
    QCOMPARE(body.GetCount(), 0);
    QCOMPARE(QByteArray(body.GetData()), QByteArray("ab"));
}

void TestOrvaneFile::assignmentThenSourceDestroyed()
{
    OrvaneString target("old");
    {
        OrvaneString source("new");
        target = source;
        QCOMPARE(source.RefCount(), 2);
        // The pointers are compared with QVERIFY because QCOMPARE on two char pointers compares
        // the text, which would pass for a copy too.
        QVERIFY(target.c_str() == source.c_str()); // one body, not a copy
    }
    QCOMPARE(bytesOf(target), QByteArray("new"));
    QCOMPARE(target.RefCount(), 1);
}

void TestOrvaneFile::selfAssignmentKeepsBody()
{
    OrvaneString s("kept");
    const char* before = s.c_str();
    OrvaneString& alias = s;
    // With one owner, releasing the old body before taking the new one would free the very text
    // being assigned. The body must survive and the count stay at 1.
    s = alias;
    QVERIFY(s.c_str() == before);
    QCOMPARE(bytesOf(s), QByteArray("kept"));
    QCOMPARE(s.RefCount(), 1);

    OrvaneString other(s);
    // The same with two owners: a lost or extra reference would show as 1 or 3.
    s = alias;
    QCOMPARE(s.RefCount(), 2);
    QCOMPARE(bytesOf(other), QByteArray("kept"));
}

void TestOrvaneFile::copySharesBody()
{
    OrvaneString original("shared");
    // Held by pointer so that the test decides when the copy is destroyed and can see the count
    // fall.
    auto copy = std::make_unique<OrvaneString>(original);
    QVERIFY(copy->c_str() == original.c_str());
    QCOMPARE(original.RefCount(), 2);
    copy.reset();
    QCOMPARE(original.RefCount(), 1);
    QCOMPARE(bytesOf(original), QByteArray("shared"));
}

void TestOrvaneFile::assignmentReleasesOldSharedBody()
{
    OrvaneString a("first");
    OrvaneString b(a);
    OrvaneString c("second");
    b = c;
    // b gives up its share of "first", 2 to 1, and takes one of "second", 1 to 2. a must not
    // notice.
    QCOMPARE(a.RefCount(), 1);
    QCOMPARE(bytesOf(a), QByteArray("first"));
    QCOMPARE(c.RefCount(), 2);
    QCOMPARE(bytesOf(b), QByteArray("second"));
}

void TestOrvaneFile::moveLeavesSourceEmpty()
{
    OrvaneString source("moved");
    OrvaneString keeper(source);
    OrvaneString target(std::move(source));
    // Still 2, for keeper and target: a move hands the reference over without adding one.
    QCOMPARE(target.RefCount(), 2);
    QCOMPARE(bytesOf(target), QByteArray("moved"));
    // The moved-from string stays usable and reads as empty, with a c_str() that is valid and not
    // null.
    QCOMPARE(bytesOf(source), QByteArray(""));
    QCOMPARE(source.Length(), 0);

    OrvaneString other("other");
    other = std::move(target);
    QCOMPARE(other.RefCount(), 2);
    QCOMPARE(bytesOf(target), QByteArray(""));

    // A moved-from string takes a new value like any other.
    source = keeper;
    // The three owners are keeper, other and source; target gave its share to other.
    QCOMPARE(keeper.RefCount(), 3);
}

void TestOrvaneFile::readRules_data()
{
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QByteArray>("text");
    // The value ReadAll returns: bytes after translation, including any NUL and what follows it.
    // It can therefore exceed the length of the text column.
    QTest::addColumn<int>("count");

    QTest::newRow("empty file") << QByteArray() << QByteArray() << 0;
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("a\nb") << 3;
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("ab") << 2;
    QTest::newRow("CR at end") << QByteArray("ab\r") << QByteArray("ab") << 2;
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\nb") << 3;
    QTest::newRow("only CRs") << QByteArray("\r\r\r") << QByteArray() << 0;
    QTest::newRow("LF kept") << QByteArray("a\nb\n") << QByteArray("a\nb\n") << 4;
    // The literal is split because "\x1ab" would be read as one hex escape swallowing the b.
    QTest::newRow("Ctrl-Z ends file") << QByteArray("a\x1a" "b") << QByteArray("a") << 1;
    QTest::newRow("Ctrl-Z first") << QByteArray("\x1a" "abc") << QByteArray() << 0;
    // The CR is dropped and the Ctrl-Z ends the read, so the line break behind it is never
    // reached.
    QTest::newRow("CR before Ctrl-Z") << QByteArray("a\r\x1a\r\n") << QByteArray("a") << 1;
    QTest::newRow("NUL ends text, count goes on") << QByteArray("ab\0cd", 5) << QByteArray("ab") << 5;
    // Translation goes on behind the NUL: a, NUL, LF and b remain, so the count is 4 while the
    // text is one character.
    QTest::newRow("NUL then CR LF") << QByteArray("a\0\r\nb", 5) << QByteArray("a") << 4;
    QTest::newRow("high bytes and bad UTF-8")
        << QByteArray("\x80\xff\xc3\x28\xfe") << QByteArray("\x80\xff\xc3\x28\xfe") << 5;
    // Long enough for the 16-byte paths: each rule must hold at any offset.
    QTest::newRow("Ctrl-Z deep in the text")
        << QByteArray(50, 'a') + "\r\n" + QByteArray(10, 'b') + "\x1a" + QByteArray(30, 'c')
        << QByteArray(50, 'a') + "\n" + QByteArray(10, 'b') << 61;
    QTest::newRow("Ctrl-Z ends a large file early")
        << QByteArray(100000, 'a') + "\x1a" + QByteArray(200000, 'b') << QByteArray(100000, 'a')
        << 100000;
    // 20 + 1 + 20 + 1 = 42: the NUL and the bytes behind it count, and CR LF counts as one.
    QTest::newRow("NUL deep in the text")
        << QByteArray(20, 'a') + QByteArray(1, '\0') + QByteArray(20, 'b') + "\r\n"
        << QByteArray(20, 'a') << 42;
    QByteArray everyByte;
    // Each round adds 254 values, 1 to 255 without Ctrl-Z, which would end the read. The 762 bytes
    // contain CR three times, so 759 are left.
    for (int round = 0; round < 3; ++round)
        for (int b = 1; b < 256; ++b)
            if (b != 26)
                everyByte += char(b);
    QTest::newRow("every byte value") << everyByte << QByteArray(everyByte).replace("\r", "")
                                      << int(everyByte.size()) - 3;
    QByteArray denseCrs;
    unsigned x = 7;
    for (int i = 0; i < 1000; ++i) {
        // Unsigned arithmetic wraps by definition and the seed is fixed, so each run tests the
        // same bytes.
        x = x * 1103515245u + 12345u;
        // Roughly one byte in three becomes a CR and the rest are lower-case letters. No LF
        // occurs, so removing each CR gives the expected text.
        denseCrs += (x >> 16) % 3 == 0 ? '\r' : char('a' + (x >> 16) % 26);
    }
    const QByteArray denseText = QByteArray(denseCrs).replace("\r", "");
    QTest::newRow("CRs at random offsets") << denseCrs << denseText << int(denseText.size());
    const QByteArray big = lines(38, 80000, "\r\n");
    const QByteArray bigText = lines(38, 80000, "\n");
    QTest::newRow("3 MB of CR LF lines") << big << bigText << int(bigText.size());
}

void TestOrvaneFile::readRules()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(QByteArray, text);
    QFETCH(int, count);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("in.lua");
    QVERIFY(writeFileBytes(path, fileBytes));

    OrvaneFile f;
    QVERIFY(f.OpenRead(QFile::encodeName(path).constData()));
    // Starts non-empty, so that reading an empty file must really replace the value.
    OrvaneString s("sentinel");
    QCOMPARE(f.ReadAll(s), count);
    QCOMPARE(bytesOf(s), text);
    // Length stops at the NUL where the count doesn't: for "ab\0cd" it is 2 against a count of 5.
    QCOMPARE(s.Length(), text.size());
    QVERIFY(f.Close());
}

void TestOrvaneFile::readFailuresLeaveStringAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    OrvaneString s("keep");

    OrvaneFile none;
    // -1 marks failure, since 0 is the proper result for an empty file.
    QCOMPARE(none.ReadAll(s), -1);
    QVERIFY(!none.OpenRead(QFile::encodeName(dir.filePath("missing")).constData()));
    QVERIFY(!none.OpenRead(QFile::encodeName(dir.path()).constData()));
    QVERIFY(!none.OpenRead(nullptr));
    QCOMPARE(none.ReadAll(s), -1);

    // An object open for writing can't be read from either. It is never closed, so nothing is
    // saved to "out".
    OrvaneFile writer;
    QVERIFY(writer.OpenWrite(QFile::encodeName(dir.filePath("out")).constData()));
    QCOMPARE(writer.ReadAll(s), -1);
    QCOMPARE(bytesOf(s), QByteArray("keep"));
}

void TestOrvaneFile::readLosses_data()
{
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<bool>("loneCr");
    QTest::addColumn<bool>("nul");
    QTest::addColumn<bool>("ctrlZ");

    QTest::newRow("plain") << QByteArray("a\nb") << false << false << false;
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << false << false << false;
    // A run of CRs that ends in LF counts as one line break, so dropping the extra CR is not
    // reported.
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << false << false << false;
    // A Ctrl-Z as the last byte hides nothing; the flag is set only when bytes follow it.
    QTest::newRow("Ctrl-Z last") << QByteArray("a\r\n\x1a") << false << false << false;
    QTest::newRow("lone CR") << QByteArray("a\rb") << true << false << false;
    QTest::newRow("CR at the end") << QByteArray("ab\r") << true << false << false;
    // The CR has no LF after it before the text ends, so it is lone. The Ctrl-Z is last, so only
    // one flag is set.
    QTest::newRow("CR before Ctrl-Z") << QByteArray("a\r\x1a") << true << false << false;
    QTest::newRow("lone CR behind a Ctrl-Z is never read") << QByteArray("a\x1a\rb") << false << false << true;
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << false << true << false;
    QTest::newRow("NUL last") << QByteArray("ab\0", 3) << false << true << false;
    QTest::newRow("Ctrl-Z before the end") << QByteArray("a\x1a\n") << false << false << true;
    // Across the 16-byte steps of the translation, and the 64 KiB read blocks.
    QTest::newRow("CR LF across steps") << QByteArray(15, 'x') + "\r\n" + QByteArray(20, 'y') << false << false << false;
    // The CR is at offset 15, the last byte of a 16-byte step, so whether it is lone depends on
    // the first byte of the next step.
    QTest::newRow("lone CR ending a step") << QByteArray(15, 'x') + "\rb" + QByteArray(20, 'y') << true << false << false;
    QTest::newRow("lone CR starting a step") << QByteArray(16, 'x') + "\rb" + QByteArray(20, 'y') << true << false << false;
    // The CRs take offsets 14 to 17 and the LF 18, so the run starts in one step and is settled in
    // the next.
    QTest::newRow("CR run over a step") << QByteArray(14, 'x') + "\r\r\r\r\n" + QByteArray(20, 'y') << false << false
                                        << false;
    // One byte short of 64 KiB, so whatever is appended first becomes the last byte of the first
    // block. In "\r\nb" the CR is at offset 65535 and the LF opens the next block.
    const QByteArray block((64 << 10) - 1, 'x');
    QTest::newRow("CR LF across blocks") << block + "\r\nb" << false << false << false;
    QTest::newRow("CR CR LF across blocks") << block + "\r\r\nb" << false << false << false;
    QTest::newRow("lone CR at a block end") << block + "\rb" << true << false << false;
    // The Ctrl-Z is at offset 131070 and one byte follows it in the same block, which is enough to
    // set the flag.
    QTest::newRow("Ctrl-Z deep in a large file") << block + block + "\x1a" + "b" << false << false << true;
}

void TestOrvaneFile::readLosses()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(bool, loneCr);
    QFETCH(bool, nul);
    QFETCH(bool, ctrlZ);
    QTemporaryDir dir;
    const QString path = dir.filePath("in.lua");
    QVERIFY(writeFileBytes(path, fileBytes));
    OrvaneFile f;
    QVERIFY(f.OpenRead(QFile::encodeName(path).constData()));
    OrvaneString s;
    // Only success matters here; readRules covers the counts. The losses describe the read just
    // made, so they are asked for after it.
    QVERIFY(f.ReadAll(s) >= 0);
    QCOMPARE(f.ReadLosses().loneCr, loneCr);
    QCOMPARE(f.ReadLosses().nul, nul);
    QCOMPARE(f.ReadLosses().ctrlZ, ctrlZ);
    QCOMPARE(f.ReadLosses().any(), loneCr || nul || ctrlZ);
}

void TestOrvaneFile::tooLargeFileIsNotRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.lua");
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    // 2^31 is one more than a 32-bit int can return as a count.
    QVERIFY(big.resize(qint64(1) << 31)); // sparse
    big.close();
    OrvaneFile f;
    QVERIFY(f.OpenRead(QFile::encodeName(path).constData()));
    OrvaneString s("kept");
    // The open succeeds and the refusal comes from ReadAll, with the caller's string untouched.
    QCOMPARE(f.ReadAll(s), -1);
    QCOMPARE(f.Error(), EFBIG);
    QCOMPARE(bytesOf(s), QByteArray("kept"));
}

void TestOrvaneFile::writeRules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("fileBytes");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("no additions") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("LF") << QByteArray("a\nb") << QByteArray("a\r\nb");
    // Each LF gets a CR whatever stands before it, so an existing CR LF becomes CR CR LF. Reading
    // that back drops both CRs.
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("a\r\r\nb");
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("a\rb");
    QTest::newRow("LF at both ends") << QByteArray("\na\n") << QByteArray("\r\na\r\n");
    QTest::newRow("only LFs") << QByteArray("\n\n") << QByteArray("\r\n\r\n");
    QTest::newRow("stops at NUL") << QByteArray("a\nb\0c\n", 6) << QByteArray("a\r\nb");
    // Ctrl-Z has no special meaning when writing, although a read would end there.
    QTest::newRow("high bytes") << QByteArray("\x80\xff\x1a\xc3") << QByteArray("\x80\xff\x1a\xc3");
    // Line lengths that put a CR LF pair across internal block edges.
    QTest::newRow("3 MB, 40-byte lines") << lines(39, 80000, "\n") << lines(39, 80000, "\r\n");
    QTest::newRow("3 MB, 41-byte lines") << lines(40, 80000, "\n") << lines(40, 80000, "\r\n");
    // CR LF pairs at odd offsets: one of them straddles any even block edge.
    QTest::newRow("LF run across block edges") << "x" + QByteArray(3 << 19, '\n')
                                               << "x" + QByteArray("\r\n").repeated(3 << 19);
    // A single stretch of 2,621,447 bytes without LF, so a writer that looks for the next LF has
    // to cope with finding none for several blocks.
    QTest::newRow("long run without LF") << QByteArray((5 << 19) + 7, 'x') + "\n"
                                         << QByteArray((5 << 19) + 7, 'x') + "\r\n";
}

void TestOrvaneFile::writeRules()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, fileBytes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const OrvaneString s(text.constData(), int32_t(text.size()));

    const QString viaWrite = dir.filePath("write.lua");
    OrvaneFile w;
    QVERIFY(w.OpenWrite(QFile::encodeName(viaWrite).constData()));
    // The result counts the string's characters, not the added CRs: "a\nb" returns 3 and puts 4
    // bytes on disk.
    QCOMPARE(w.Write(s), s.Length());
    QVERIFY(w.Close());
    QCOMPARE(readFileBytes(viaWrite), fileBytes);

    const QString viaPuts = dir.filePath("puts.lua");
    OrvaneFile p;
    QVERIFY(p.OpenWrite(QFile::encodeName(viaPuts).constData()));
    // Puts promises only a value that isn't negative, so no count is compared.
    QVERIFY(p.Puts(s) >= 0);
    QVERIFY(p.Close());
    QCOMPARE(readFileBytes(viaPuts), fileBytes);

    QCOMPARE(entriesOf(dir.path()), QStringList({"puts.lua", "write.lua"}));
}

void TestOrvaneFile::successiveWritesConcatenate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("out.lua");
    OrvaneFile f;
    QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
    // 9 with the LF counted once, though 10 bytes are stored.
    QCOMPARE(f.Write(OrvaneString("print(1)\n")), 9);
    // Puts adds no line break of its own; the one after print(2) comes from the next Write.
    QVERIFY(f.Puts(OrvaneString("print(2)")) >= 0);
    QCOMPARE(f.Write(OrvaneString("\n")), 1);
    QVERIFY(f.Close());
    QCOMPARE(readFileBytes(path), QByteArray("print(1)\r\nprint(2)\r\n"));
}

void TestOrvaneFile::closeWithoutStream()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("a.lua");
    QVERIFY(writeFileBytes(path, "x"));

    OrvaneFile f;
    // Closing with nothing open is a failure, so a caller can't take a forgotten open for a
    // finished save.
    QVERIFY(!f.Close());
    QCOMPARE(f.Write(OrvaneString("x")), -1);
    QCOMPARE(f.Puts(OrvaneString("x")), -1);

    QVERIFY(f.OpenRead(QFile::encodeName(path).constData()));
    // A stream open for reading refuses writes but is not harmed by the attempt: the Close after
    // it still succeeds.
    QCOMPARE(f.Write(OrvaneString("x")), -1);
    QVERIFY(f.Close());
    QVERIFY(!f.Close());
}

void TestOrvaneFile::destroyingClosedFileClosesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath("a.lua"));
    QVERIFY(writeFileBytes(dir.filePath("a.lua"), "x"));

    auto f = std::make_unique<OrvaneFile>();
    QVERIFY(f->OpenRead(path.constData()));
    QVERIFY(f->Close());
    // The lowest free descriptor is the one just closed: a stale close would hit it.
    const int fd = open(path.constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    f.reset();
    // F_GETFD fails on a closed descriptor, so this shows whether the destructor closed a number
    // that now belongs to someone else.
    QVERIFY(fcntl(fd, F_GETFD) != -1);
    close(fd);
}

void TestOrvaneFile::overwriteKeepsPermissionBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("mask");

    QTest::newRow("0600") << 0600 << 022;
    QTest::newRow("0640") << 0640 << 022;
    QTest::newRow("0755 executable") << 0755 << 022;
    QTest::newRow("0200 write only") << 0200 << 022;
    // A newly created file would come out as 0600 under this mask, so the old mode has to be set
    // explicitly on whatever replaces the target.
    QTest::newRow("0666 under umask 077") << 0666 << 077;
}

void TestOrvaneFile::overwriteKeepsPermissionBits()
{
    QFETCH(int, mode);
    QFETCH(int, mask);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("keep.lua");
    QVERIFY(writeFileBytes(path, "old\r\n"));
    // chmod ignores the umask, so the file starts with exactly the mode of the row.
    QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    UmaskGuard guard {mode_t(mask)};
    OrvaneFile f;
    QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
    QCOMPARE(f.Write(OrvaneString("new\n")), 4);
    QVERIFY(f.Close());
    QCOMPARE(modeOf(path), mode);
    QCOMPARE(readFileBytes(path), QByteArray("new\r\n"));
}

void TestOrvaneFile::newFileModeFollowsUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");

    // The mode is 0666 without the masked bits, as for any ordinary new file: 0666 & ~022 = 0644.
    QTest::newRow("022") << 022 << 0644;
    QTest::newRow("077") << 077 << 0600;
    QTest::newRow("002") << 002 << 0664;
}

void TestOrvaneFile::newFileModeFollowsUmask()
{
    QFETCH(int, mask);
    QFETCH(int, mode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("new.lua");
    UmaskGuard guard {mode_t(mask)};
    OrvaneFile f;
    QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
    // Nothing was written, and Close must still create the file, empty.
    QVERIFY(f.Close());
    QCOMPARE(modeOf(path), mode);
}

void TestOrvaneFile::symlinkWrittenThrough_data()
{
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<bool>("chained");
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("absolute") << true << false << true;
    QTest::newRow("relative") << false << false << true;
    QTest::newRow("link to link") << false << true << true;
    // The target is missing, so the save must create it where the link points and not replace the
    // link with a file.
    QTest::newRow("dangling") << false << false << false;
}

void TestOrvaneFile::symlinkWrittenThrough()
{
    QFETCH(bool, absolute);
    QFETCH(bool, chained);
    QFETCH(bool, targetExists);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString real = dir.filePath("real/file.lua");
    if (targetExists)
        QVERIFY(writeFileBytes(real, "old"));

    // A relative link text is resolved from the folder the link is in, not from the current
    // directory.
    const QByteArray stored = QFile::encodeName(absolute ? real : QString("real/file.lua"));
    const QString link = dir.filePath("link.lua");
    QCOMPARE(symlink(stored.constData(), QFile::encodeName(link).constData()), 0);
    QString openPath = link;
    if (chained) {
        openPath = dir.filePath("outer.lua");
        // outer.lua leads to link.lua and that to the real file, so following only one link would
        // overwrite link.lua.
        QCOMPARE(symlink("link.lua", QFile::encodeName(openPath).constData()), 0);
    }

    OrvaneFile f;
    QVERIFY(f.OpenWrite(QFile::encodeName(openPath).constData()));
    QCOMPARE(f.Write(OrvaneString("new\n")), 4);
    QVERIFY(f.Close());

    QVERIFY(QFileInfo(link).isSymLink());
    char buf[4096] = {};
    // readlink adds no terminator; the zeroed buffer with one byte held back supplies it. The link
    // must hold the same text as before, not a resolved path.
    QCOMPARE(readlink(QFile::encodeName(link).constData(), buf, sizeof buf - 1), stored.size());
    QCOMPARE(QByteArray(buf), stored);
    QCOMPARE(readFileBytes(real), QByteArray("new\r\n"));
    QCOMPARE(entriesOf(dir.filePath("real")), QStringList({"file.lua"}));
}

void TestOrvaneFile::openWriteRefused_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("error"); // the reason the editor shows

    QTest::newRow("read-only file") << Refusal::ReadOnlyFile << EACCES;
    // Root may open such a file for writing whatever its mode, so for a run as root the EACCES has
    // to come from looking at the mode bits.
    QTest::newRow("no write bit for anyone") << Refusal::NoWriteBitAnywhere << EACCES;
    QTest::newRow("directory") << Refusal::Directory << EISDIR;
    QTest::newRow("missing directory") << Refusal::MissingDirectory << ENOENT;
    QTest::newRow("empty path") << Refusal::EmptyPath << ENOENT;
}

void TestOrvaneFile::openWriteRefused()
{
    QFETCH(Refusal, refusal);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString existing = dir.filePath("old.lua");
    QVERIFY(writeFileBytes(existing, "old bytes"));

    QString path;
    switch (refusal) {
    case Refusal::ReadOnlyFile:
        path = existing;
        QCOMPARE(chmod(QFile::encodeName(path).constData(), 0444), 0);
        break;
    case Refusal::NoWriteBitAnywhere:
        path = existing;
        QCOMPARE(chmod(QFile::encodeName(path).constData(), 0555), 0);
        break;
    case Refusal::Directory:
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        path = dir.filePath("sub");
        break;
    case Refusal::MissingDirectory:
        path = dir.filePath("nowhere/new.lua");
        break;
    case Refusal::EmptyPath:
        break;
    }

    // Taken after the switch, since the directory case adds an entry of its own.
    const QStringList before = entriesOf(dir.path());
    OrvaneFile f;
    QVERIFY(!f.OpenWrite(QFile::encodeName(path).constData()));
    QCOMPARE(f.Error(), error);
    // A refused open leaves the object as if never opened: Write gives -1 and Close fails.
    QVERIFY(!f.IsOpen());
    QCOMPARE(f.Write(OrvaneString("new")), -1);
    QVERIFY(!f.Close());
    QCOMPARE(readFileBytes(existing), QByteArray("old bytes"));
    QCOMPARE(entriesOf(dir.path()), before);
}

void TestOrvaneFile::unclosedWriteLeavesTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("script.lua");
    QVERIFY(writeFileBytes(path, "old"));
    {
        // The scope ends without Close, so the destructor has to drop the new text and remove its
        // temporary.
        OrvaneFile f;
        QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
        QCOMPARE(f.Write(OrvaneString("new\n")), 4);
        // Until Close the target is untouched, even for other readers.
        QCOMPARE(readFileBytes(path), QByteArray("old"));
    }
    QCOMPARE(readFileBytes(path), QByteArray("old"));
    QCOMPARE(entriesOf(dir.path()), QStringList({"script.lua"}));

    // Opening anew drops a pending write the same way.
    OrvaneFile f;
    QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
    QCOMPARE(f.Write(OrvaneString("new\n")), 4);
    // The same object switches from a pending write to reading, so it must discard that write
    // first; the read then sees the three old bytes.
    QVERIFY(f.OpenRead(QFile::encodeName(path).constData()));
    OrvaneString s;
    QCOMPARE(f.ReadAll(s), 3);
    QCOMPARE(bytesOf(s), QByteArray("old"));
    QCOMPARE(entriesOf(dir.path()), QStringList({"script.lua"}));
}

void TestOrvaneFile::fullDiskKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mnt = dir.filePath("mnt");
    TmpfsMount tmpfs(mnt, "size=64k");
    if (!tmpfs.mounted())
        QSKIP(qPrintable("cannot mount a tmpfs: " + tmpfs.error()));

    const QString path = mnt + "/script.lua";
    QVERIFY(writeFileBytes(path, "old contents\r\n"));

    OrvaneFile f;
    QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
    // 6600 lines of 41 bytes on disk are 270,600 bytes, over four times what the mount holds, so
    // space runs out during the write.
    const QByteArray big = lines(39, 6600, "\n");
    QCOMPARE(f.Write(OrvaneString(big.constData())), -1);
    // A failed write sticks: nothing later may look like success.
    QCOMPARE(f.Puts(OrvaneString("x")), -1);
    QVERIFY(!f.Close());
    // The disk filled up with the temporary, so the old file was never at risk; removing the
    // temporary also frees the space again.
    QCOMPARE(readFileBytes(path), QByteArray("old contents\r\n"));
    QCOMPARE(entriesOf(mnt), QStringList({"script.lua"}));
}

void TestOrvaneFile::readOnlyFileSystemRefusesWrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mnt = dir.filePath("mnt");
    TmpfsMount tmpfs(mnt, "size=64k");
    if (!tmpfs.mounted())
        QSKIP(qPrintable("cannot mount a tmpfs: " + tmpfs.error()));
    const QString path = mnt + "/script.lua";
    QVERIFY(writeFileBytes(path, "old"));
    QVERIFY(tmpfs.remountReadOnly());

    OrvaneFile f;
    // The refusal has to come at the open, before the caller hands over any text.
    QVERIFY(!f.OpenWrite(QFile::encodeName(path).constData()));
    // No room for a temporary either, so a new file is refused up front.
    QVERIFY(!f.OpenWrite(QFile::encodeName(mnt + "/new.lua").constData()));
    QCOMPARE(readFileBytes(path), QByteArray("old"));
    QCOMPARE(entriesOf(mnt), QStringList({"script.lua"}));
}

void TestOrvaneFile::fileSizeLimitKeepsOldFile_data()
{
    QTest::addColumn<int>("lineCount"); // 40-byte lines against a 16 KiB limit
    QTest::addColumn<bool>("fits");

    // With the added CR a line takes 41 bytes: 100 lines are 4100 and fit in 16,384, while 1600
    // lines are 65,600 and don't.
    QTest::newRow("fits under the limit") << 100 << true;
    QTest::newRow("larger than the limit") << 1600 << false;
}

void TestOrvaneFile::fileSizeLimitKeepsOldFile()
{
    QFETCH(int, lineCount);
    QFETCH(bool, fits);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("script.lua");
    QVERIFY(writeFileBytes(path, "old contents\r\n"));
    const QByteArray text = lines(39, lineCount, "\n");

    // Results are carried out of the scope and checked there, because the limit applies to every
    // file this process writes, the test log included.
    int written = 0;
    bool closed = false;
    int error = 0;
    {
        FileSizeLimit limit(16 << 10);
        QVERIFY(limit.ok());
        // Declared after the limit and so destroyed before it: the clean-up of a failed save also
        // runs under the limit.
        OrvaneFile f;
        QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
        written = f.Write(OrvaneString(text.constData()));
        closed = f.Close();
        error = f.Error();
    }

    QCOMPARE(entriesOf(dir.path()), QStringList({"script.lua"}));
    if (fits) {
        QCOMPARE(written, int(text.size()));
        QVERIFY(closed);
        QCOMPARE(readFileBytes(path), lines(39, lineCount, "\r\n"));
    } else {
        QCOMPARE(written, -1);
        QVERIFY(!closed);
        // Close tells the write's own reason, not its own clean-up's.
        QCOMPARE(error, EFBIG);
        QCOMPARE(readFileBytes(path), QByteArray("old contents\r\n"));
    }
}

void TestOrvaneFile::specialFilesNotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("FIFO with no writer") << "fifo" << EINVAL;
    QTest::newRow("character device") << "/dev/null" << EINVAL;
    QTest::newRow("directory") << "dir" << EISDIR;
}

// None of these may block the open or pass for a file of text.
void TestOrvaneFile::specialFilesNotRead()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // kind is a keyword for things made in the temporary folder and otherwise the path itself, as
    // with /dev/null.
    QString path = kind;
    if (kind == "fifo") {
        path = dir.filePath("fifo");
        // No one opens the other end, so a plain blocking open for reading would hang the test
        // here.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    } else if (kind == "dir") {
        path = dir.path();
    }
    // Cleared so that a value left by an earlier call can't pass for the expected reason.
    errno = 0;
    QCOMPARE(OpenRegularFileForRead(QFile::encodeName(path).constData()), -1);
    QCOMPARE(errno, error);
    OrvaneFile f;
    QVERIFY(!f.OpenRead(QFile::encodeName(path).constData()));
    QVERIFY(!f.IsOpen());
    // And a save to one is refused without opening it.
    if (kind == "fifo")
        QVERIFY(!f.OpenWrite(QFile::encodeName(path).constData()));
}

void TestOrvaneFile::readOnlyFolderWritesInPlace()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir makes its folder for the owner alone; others need read and search rights to
    // reach the file inside.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    const QString folder = dir.filePath("locked");
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + "/script.lua";
    // Longer than the new text, so an in-place write that failed to cut the file would leave a
    // tail behind.
    QVERIFY(writeFileBytes(path, "old text that is longer\r\n"));
    QCOMPARE(chmod(QFile::encodeName(path).constData(), 0666), 0);
    // Without write permission on the folder no temporary can be made there, though the file
    // itself is open to all. It must come after the file has been created.
    QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const ino_t inode = inodeOf(path);
    bool saved = false;
    bool newRefused = false;
    {
        UnprivilegedScope unprivileged;
        saved = saveText(path, "new\n");
        // A new file can't be made there at all.
        newRefused = !saveText(folder + "/new.lua", "x");
    }
    // Writable again before any check can return early, so that the temporary folder can be
    // removed.
    QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QVERIFY(saved);
    QVERIFY(newRefused);
    QCOMPARE(readFileBytes(path), QByteArray("new\r\n"));
    QCOMPARE(inodeOf(path), inode);
    QCOMPARE(modeOf(path), 0666);
    QCOMPARE(entriesOf(folder), QStringList({"script.lua"}));
}

void TestOrvaneFile::hardLinksKeepOneFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("script.lua");
    const QString other = dir.filePath("other name.lua");
    QVERIFY(writeFileBytes(path, "old\r\n"));
    // Two names now share one inode. Swapping in a new file would move only one of them and leave
    // the other on the old text.
    QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    QCOMPARE(chmod(QFile::encodeName(path).constData(), 0640), 0);

    QVERIFY(saveText(path, "new\nlonger text\n"));
    QCOMPARE(readFileBytes(path), QByteArray("new\r\nlonger text\r\n"));
    QCOMPARE(readFileBytes(other), QByteArray("new\r\nlonger text\r\n"));
    // Saved through the other name, and shorter than before: 18 bytes shrink to 5, so the file
    // must be cut as well as overwritten.
    QVERIFY(saveText(other, "short"));
    QCOMPARE(readFileBytes(path), QByteArray("short"));
    QCOMPARE(inodeOf(path), inodeOf(other));
    QCOMPARE(modeOf(path), 0640);
    QCOMPARE(entriesOf(dir.path()), QStringList({"other name.lua", "script.lua"}));
}

void TestOrvaneFile::leftoverTemporaries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("removed");
    QTest::newRow("own, two minutes old") << ".script.lua.orvane-save.AbC123" << 120 << false << true;
    QTest::newRow("own, an hour old") << ".script.lua.orvane-save.zzzzzz" << 3600 << false << true;
    // Age is what separates a dead temporary from one a save may still be filling: 10 seconds old
    // stays, 120 goes.
    QTest::newRow("own, still young") << ".script.lua.orvane-save.AbC123" << 10 << false << false;
    QTest::newRow("own, held by a save under way") << ".script.lua.orvane-save.AbC123" << 120 << true << false;
    QTest::newRow("another file's") << ".other.lua.orvane-save.AbC123" << 120 << false << false;
    // Seven characters follow the last dot where a temporary's name has six, so this file isn't
    // one of ours.
    QTest::newRow("not the pattern") << ".script.lua.orvane-save.AbC1234" << 120 << false << false;
    QTest::newRow("some other hidden file") << ".script.lua.swp" << 120 << false << false;
}

// A save killed halfway leaves its temporary; the next save of that file
// clears it, and nothing else.
void TestOrvaneFile::leftoverTemporaries()
{
    QFETCH(QString, name);
    QFETCH(int, age);
    QFETCH(bool, locked);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("script.lua");
    QVERIFY(writeFileBytes(path, "old"));
    const QString leftover = dir.filePath(name);
    QVERIFY(writeFileBytes(leftover, QByteArray(4096, 'x')));
    // Comes after the write, which would otherwise make the file look new.
    QVERIFY(setAge(leftover, age));
    // A flock belongs to the open file description, so this one blocks the save's own attempt to
    // lock the file even within the same process.
    const int holder = open(QFile::encodeName(leftover).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    if (locked)
        QCOMPARE(flock(holder, LOCK_EX), 0);

    QVERIFY(saveText(path, "new"));
    // Closing gives up the lock, so it must wait until the save is over.
    close(holder);
    QCOMPARE(QFileInfo::exists(leftover), !removed);
    QCOMPARE(readFileBytes(path), QByteArray("new"));
    QCOMPARE(entriesOf(dir.path()).size(), removed ? 1 : 2);
}

void TestOrvaneFile::failedInPlaceWriteKeepsOldBytes_data()
{
    QTest::addColumn<InPlaceFailure>("failure");
    QTest::newRow("file size limit") << InPlaceFailure::FileSizeLimit;
    QTest::newRow("full disk") << InPlaceFailure::FullDisk;
    QTest::newRow("destroyed without Close") << InPlaceFailure::NoClose;
}

// Hard links make the write go in place; each failure puts the old bytes back.
void TestOrvaneFile::failedInPlaceWriteKeepsOldBytes()
{
    QFETCH(InPlaceFailure, failure);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.path();
    // Mounted only for the full-disk case. Declared after dir, so it is unmounted before the
    // folder is removed.
    std::unique_ptr<TmpfsMount> tmpfs;
    if (failure == InPlaceFailure::FullDisk) {
        folder = dir.filePath("mnt");
        tmpfs = std::make_unique<TmpfsMount>(folder, "size=64k");
        if (!tmpfs->mounted())
            QSKIP(qPrintable("cannot mount a tmpfs: " + tmpfs->error()));
    }
    const QString path = folder + "/script.lua";
    const QString other = folder + "/link.lua";
    // 4100 bytes, well under both the 16 KiB limit and the 64 KiB mount, so putting them back is
    // possible while the failure still holds.
    const QByteArray old = lines(39, 100, "\r\n");
    QVERIFY(writeFileBytes(path, old));
    QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);

    const QByteArray big = lines(39, 6600, "\n"); // 264 KB on disk
    // Both start as the opposite of a failure, so a save that was never tried can't satisfy the
    // checks below.
    int written = 0;
    bool closed = true;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (failure == InPlaceFailure::FileSizeLimit) {
            limit = std::make_unique<FileSizeLimit>(16 << 10);
            QVERIFY(limit->ok());
        }
        OrvaneFile f;
        QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
        if (failure == InPlaceFailure::NoClose) {
            QCOMPARE(f.Write(OrvaneString("new\n")), 4);
            // Shows that the write really goes in place: the target already starts with the new
            // bytes before Close, unlike in unclosedWriteLeavesTarget. The destructor must then
            // undo it.
            QCOMPARE(readFileBytes(path).left(5), QByteArray("new\r\n"));
        } else {
            written = f.Write(OrvaneString(big.constData()));
            closed = f.Close();
        }
    }
    if (failure != InPlaceFailure::NoClose) {
        QCOMPARE(written, -1);
        QVERIFY(!closed);
    }
    // The whole old file is compared, so both its bytes and its length have to be restored.
    QCOMPARE(readFileBytes(path), old);
    QCOMPARE(readFileBytes(other), old);
    QCOMPARE(entriesOf(folder), QStringList({"link.lua", "script.lua"}));
}

void TestOrvaneFile::writeBytesIsExact()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("raw");
    // Eight bytes are spelled out and the ninth is the literal's own terminator. They cover what
    // the text functions would change or stop at: bare LF, CR LF and NUL.
    const QByteArray bytes("a\nb\r\n\0c\x1a", 9);
    OrvaneFile f;
    QVERIFY(!f.WriteBytes(bytes.constData(), size_t(bytes.size())));
    QVERIFY(f.OpenWrite(QFile::encodeName(path).constData()));
    // Takes the length from the caller and returns a bool, where Write returns a count.
    QVERIFY(f.WriteBytes(bytes.constData(), size_t(bytes.size())));
    QVERIFY(f.Close());
    QCOMPARE(readFileBytes(path), bytes);
}

// Makes no application object, so no test here may rely on an event loop.
QTEST_APPLESS_MAIN(TestOrvaneFile)
#include "tst_orvanefile.moc"

namespace {
// Numeric output, so that user 65534 shows as that number whatever the system calls it. An empty
// result means getfacl is missing or failed, and two empty results compare equal.
QByteArray aclOf(const QString& path)
{
    QProcess getfacl;
    getfacl.start("getfacl", {"--omit-header", "--numeric", path});
    return getfacl.waitForFinished() && getfacl.exitCode() == 0 ? getfacl.readAllStandardOutput() : QByteArray();
}
} // namespace

void TestOrvaneFile::overwriteKeepsAttributes_data()
{
    QTest::addColumn<QString>("kind");
    // Whether the inode must stay the same, which is how the test tells a rewrite from a
    // replacement.
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("extended attribute") << "xattr" << false;
    QTest::newRow("ACL: the group stays r-- under an rw- mask") << "acl" << false;
    QTest::newRow("another user's file, saved by root") << "owner" << false;
    // A temporary of the saving user could not be given the owner back.
    QTest::newRow("a group's file, saved by a member: written in place") << "group" << true;
}

// The temporary takes everything but the bytes before it replaces the
// target, so the save is still atomic.
void TestOrvaneFile::overwriteKeepsAttributes()
{
    QFETCH(QString, kind);
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.lua");
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(writeFileBytes(path, "old"));
    QCOMPARE(chmod(name.constData(), 0640), 0);
    if (kind == "xattr") {
        if (setxattr(name.constData(), "user.origin", "mail", 4, 0) != 0)
            QSKIP("this file system keeps no user attributes");
    } else if (kind == "acl") {
        // Adding a user with rw- widens the ACL mask to rw- while the group entry stays r--. The
        // mode's group bits then show the mask, so a save that copied only the mode would give the
        // group write access.
        if (QProcess::execute("setfacl", {"-m", "u:65534:rw-", path}) != 0)
            QSKIP("setfacl is missing or this file system keeps no ACLs");
    } else {
        if (geteuid() != 0)
            QSKIP("only root can give files to other users");
        if (kind == "owner") {
            QCOMPARE(chown(name.constData(), 65534, 65534), 0);
        } else {
            // Root's file that the group may write, in a folder all may write.
            QCOMPARE(chown(name.constData(), 0, 65534), 0);
            // The group's write bit is what lets the unprivileged member save a file that root
            // owns.
            QCOMPARE(chmod(name.constData(), 0664), 0);
            // A temporary could be made here, so the in-place write this row expects comes from
            // the ownership and not from the folder.
            QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        }
    }
    // Taken after all the set-up, so the comparison covers only what the save changes.
    const QByteArray aclBefore = aclOf(path);
    struct stat before {};
    QCOMPARE(stat(name.constData(), &before), 0);

    if (kind == "group") {
        // Drops to user and group 65534, the file's group, for the save alone.
        UnprivilegedScope nobody;
        QVERIFY(saveText(path, "new"));
    } else {
        QVERIFY(saveText(path, "new"));
    }
    QCOMPARE(readFileBytes(path), QByteArray("new"));
    struct stat after {};
    QCOMPARE(stat(name.constData(), &after), 0);
    // Both files exist at the moment of the swap, so a replacement always has another inode
    // number.
    QCOMPARE(after.st_ino == before.st_ino, inPlace);
    QCOMPARE(entriesOf(dir.path()), QStringList{"doc.lua"});
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(aclOf(path), aclBefore);
    if (kind == "xattr") {
        char value[16] = {};
        // The size returned must be 4, as stored; the zeroed buffer ends the value for the
        // comparison after it.
        QCOMPARE(getxattr(name.constData(), "user.origin", value, sizeof value), ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("mail"));
    }
    // Without getfacl both ACL texts would be empty and equal, so the expected entries are looked
    // for as well.
    if (kind == "acl")
        QVERIFY2(aclBefore.contains("group::r--") && aclBefore.contains("user:65534:rw-"), aclBefore.constData());
}
