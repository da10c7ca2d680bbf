// The recovery file: written while the text has unsaved changes, removed
// when it has none, and offered back at the next start.

#include "EditorFixture.h"
#include "editor/RecoveryFile.h"
#include "editor/RecoveryFolder.h"
#include "editor/RecoveryQuestion.h"
#include "editor/RecoveryRecord.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStatusBar>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets an optional record be a column of test data, so that a row can say "does not decode" with
// an empty value.
Q_DECLARE_METATYPE(std::optional<RecoveredText>)

namespace {

CodeEditor* code() { return FormMain->m_reCode; }
QString recoveryPath() { return FormMain->m_pRecovery->path(); }

// Empty both when there is no record and when the record does not decode. Callers wait for the
// writer first, so they do not look before the file is in place.
std::optional<RecoveredText> recorded()
{
    QFile file(recoveryPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return DecodeRecovery(file.readAll());
}

// What an earlier run left: the record and, unless told otherwise, no lock.
void leaveRecord(const QString& base, const QByteArray& bytes, int ageSeconds)
{
    const QString path = RecoveryFolder() + '/' + base + ".recovery";
    QVERIFY(writeFile(path, bytes));
    // Sets the access and the modification time back by ageSeconds, because the offer goes by age
    // and not by name. With 300, the record looks five minutes old.
    timespec times[2] {};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ageSeconds;
    times[1] = times[0];
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Bare names, sorted, without the folder's path. Hidden files are listed too, so a left-over with
// a leading dot would not go unnoticed.
QStringList recoveryEntries() { return QDir(RecoveryFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// The count includes the entries "." and ".." and the descriptor that opendir() itself uses. These
// extras are the same at each call, so the difference between two calls is what counts, not the
// number itself.
int openDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// A user other than the one running the tests, for planted files.
std::optional<uid_t> otherUser()
{
    // Only root may give a file to another user. For anyone else the result is empty and the tests
    // that need it skip themselves.
    if (geteuid() != 0)
        return std::nullopt;
    const passwd* nobody = getpwnam("nobody");
    return nobody ? std::optional<uid_t>(nobody->pw_uid) : std::optional<uid_t>(65534);
}

// Builds the exact wording that the question must have. It reads the time from the record itself,
// so it has to be called before the offer runs, which deletes the records that are answered. An
// empty preview leaves out the blank line before it as well.
QString questionFor(const QString& name, const QString& path, const QString& preview)
{
    const QDateTime edited = QFileInfo(path).lastModified();
    return "Unsaved text from an earlier run was found. Restore it?\n\n" + name + "\nLast edited "
        + edited.toString("yyyy-MM-dd HH:mm") + (preview.isEmpty() ? QString() : "\n\n" + preview);
}

// Returns 0 when there is no such file, which the caller uses as "nothing written yet".
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT

private:
    // Holds the recovery folder for the whole run and is deleted with the test object, while m_dir
    // is made anew for each test and holds the scripts that it opens and saves.
    QTemporaryDir m_state;
    std::unique_ptr<QTemporaryDir> m_dir;
    // cleanup() goes back to this folder, so that a test that changed the current folder does not
    // pass it on to the next.
    QString m_startFolder;

    // Runs the application's loop the way main() does until the program
    // ends, then shows the editor again for the next test.
    static void endProgram(const std::function<void()>& how)
    {
        // If the program does not end within ten seconds, the loop is left with code 1 and the
        // comparison below fails, so the test does not hang for good.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(10000);
        // Queued so that it runs inside the loop started on the next line. Asking the program to
        // quit before exec() has begun would have no effect.
        QTimer::singleShot(0, FormMain, how);
        QCOMPARE(QApplication::exec(), 0);
        // The form outlives the end of the loop, so showing it again is enough for the next test.
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }
    static void closeEditor() { endProgram([] { FormMain->close(); }); }

    // Removes what tests have left, but neither this program's own record nor any lock file: the
    // program under test is still running and needs its lock to stay in place under its name.
    void clearFolder()
    {
        for (const QString& name : recoveryEntries())
            if (!recoveryPath().endsWith(name) && !name.endsWith(".lock"))
                QFile::remove(RecoveryFolder() + '/' + name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        // Never the user's own folder.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
        m_startFolder = QDir::currentPath();
        CreateForms();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
        // Has to come after the state folder was set above, since the recovery folder is derived
        // from it; the last check makes sure that it was.
        FormMain->StartRecovery();
        QVERIFY(FormMain->m_pRecovery);
        QCOMPARE(QFileInfo(recoveryPath()).absolutePath(), m_state.path() + "/orvane");
    }
    void cleanupTestCase() { DestroyForms(); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // With the changes given up first, NewScript() has nothing to ask. A question here would
        // wait for an answer that nobody gives.
        code()->setModified(false);
        FormMain->NewScript();
        // The writer does its work apart from this thread, so whether the record exists can be
        // told only after waiting for it.
        FormMain->m_pRecovery->waitForWriter();
        QVERIFY(!QFile::exists(recoveryPath()));
    }
    void cleanup()
    {
        // An unmodified text has its record removed, and waiting for the writer makes sure that
        // nothing is still being written when the folder is cleared.
        code()->setModified(false);
        FormMain->m_pRecovery->waitForWriter();
        QDir::setCurrent(m_startFolder);
        clearFolder();
    }

    void records_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<RecoveredText>>("decoded");
        // The length is given because of the zero byte in the middle; without it the text would
        // end after three bytes. The carriage return and the control bytes have to come back
        // unchanged as well.
        const QByteArray text("a\r\n\0\x1b\x1a b", 8);
        QTest::newRow("untitled") << EncodeRecovery({}, text.constData(), size_t(text.size()))
                                  << std::optional(RecoveredText{{}, text});
        QTest::newRow("named, spaces and new lines in the name")
            << EncodeRecovery("/tmp/a b\n.lua", "x", 1) << std::optional(RecoveredText{"/tmp/a b\n.lua", "x"});
        QTest::newRow("empty text") << EncodeRecovery("f.lua", "", 0) << std::optional(RecoveredText{"f.lua", {}});
        // A record that decodes, from which the next two rows take a byte away or add one. The
        // lengths in the header must match the size exactly, so both are refused.
        const QByteArray good = EncodeRecovery("f.lua", "text", 4);
        const std::optional<RecoveredText> none;
        QTest::newRow("cut short") << good.chopped(1) << none;
        QTest::newRow("a byte too many") << good + "x" << none;
        QTest::newRow("empty file") << QByteArray() << none;
        QTest::newRow("another header") << QByteArray("Orvane recovery 2\n0 0\n") << none;
        QTest::newRow("lengths not numbers") << QByteArray("Orvane recovery 1\na b\n") << none;
        // The second line gives the length of the name and then that of the text. Here the name is
        // said to have 99 bytes while two follow.
        QTest::newRow("name longer than the file") << QByteArray("Orvane recovery 1\n99 0\nab") << none;
        // The first length is the largest 64-bit number, so adding 1 to it wraps round to 0. A
        // decoder that compares the sum of the lengths with the size must not be misled by that.
        QTest::newRow("huge lengths") << QByteArray("Orvane recovery 1\n18446744073709551615 1\nab") << none;
        QTest::newRow("no header line end") << QByteArray("Orvane recovery 1\n5 0") << none;
    }
    void records()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<RecoveredText>, decoded);
        const std::optional<RecoveredText> got = DecodeRecovery(bytes);
        // Compared before the contents, so that decoded is looked into only when both hold a
        // value.
        QCOMPARE(got.has_value(), decoded.has_value());
        if (got) {
            QCOMPARE(got->fileName, decoded->fileName);
            QCOMPARE(got->text, decoded->text);
        }
    }

    void writtenAboutASecondAfterTheLastEdit()
    {
        // Started before the typing, so the time measured at the end cannot come out shorter than
        // the delay that passed.
        QElapsedTimer clock;
        clock.start();
        typeIntoEditor("print(1)");
        // Halfway through the delay there must be no record yet: an edit starts the wait and does
        // not write at once.
        QTest::qWait(RecoveryFile::kDelayMs / 2);
        QVERIFY(!QFile::exists(recoveryPath()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recoveryPath()), 3000);
        FormMain->m_pRecovery->waitForWriter();
        // Coarse timers may fire up to 5 % early.
        QVERIFY(clock.elapsed() >= RecoveryFile::kDelayMs * 95 / 100);
        const std::optional<RecoveredText> text = recorded();
        QVERIFY(text);
        QCOMPARE(text->text, QByteArray("print(1)"));
        // The text was never saved or opened under a name, so the record carries an empty one.
        QCOMPARE(text->fileName, QByteArray());
        // The text may be private: only the owner may enter the folder.
        QCOMPARE(QFileInfo(RecoveryFolder()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // While typing goes on, about once a second: never on every key, never
    // waiting for the typing to stop.
    void typingWritesOnceASecond()
    {
        // Each different inode stands for one written version. A file system may give a freed
        // number to a later file, so the set can come out smaller than the number of writes, but
        // not larger.
        QSet<ino_t> versions;
        QElapsedTimer clock;
        clock.start();
        // Long enough for three delays and a little more, with a key about each 50 ms. Writing on
        // each key would give far more than four versions, and waiting for a pause in the typing
        // would give none; two to four leave room for timers that run early or late.
        while (clock.elapsed() < 3 * RecoveryFile::kDelayMs + 200) {
            typeIntoEditor("x");
            QTest::qWait(50);
            if (const ino_t inode = inodeOf(recoveryPath()))
                versions.insert(inode); // each atomic write is a new file
        }
        QVERIFY2(versions.size() >= 2 && versions.size() <= 4, qPrintable(QString::number(versions.size())));
        // The last keys may have come after the last timed write, so the rest is written out
        // before the record is compared with the text.
        FormMain->m_pRecovery->writeNow();
        FormMain->m_pRecovery->waitForWriter();
        QCOMPARE(recorded()->text, editorBytes());
    }

    void removedWhenUnmodified_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("saved") << "save";
        QTest::newRow("New, changes given up") << "new";
        QTest::newRow("undone to the saved text") << "undo";
        QTest::newRow("No to the close question") << "close";
    }
    void removedWhenUnmodified()
    {
        QFETCH(QString, how);
        const QString file = m_dir->filePath("doc.lua");
        QVERIFY(writeFile(file, "old"));
        // The answer to the file dialog is set up before OpenScript() is called, since that call
        // does not return until the dialog is closed.
        auto seen = chooseFile(file);
        FormMain->OpenScript();
        QVERIFY(seen->accepted);
        // Typed at the start of the text, which makes "new old" and leaves an existing record for
        // the row to remove.
        typeIntoEditor("new ");
        FormMain->m_pRecovery->writeNow();
        FormMain->m_pRecovery->waitForWriter();
        QCOMPARE(recorded()->fileName, QFile::encodeName(file));
        QCOMPARE(recorded()->text, QByteArray("new old"));

        if (how == "save") {
            FormMain->SaveScript();
        } else if (how == "new") {
            answerBox(QMessageBox::No);
            FormMain->NewScript();
        } else if (how == "undo") {
            // Four undos for the four characters typed, enough even if each is a step of its own.
            // If they were joined into fewer steps, the calls left over have nothing to undo.
            for (int i = 0; i < 4; ++i)
                code()->undo();
        } else {
            answerBox(QMessageBox::No);
            closeEditor();
        }
        // No leaves the text as it was while the program ends.
        QCOMPARE(code()->isModified(), how == "close");
        FormMain->m_pRecovery->waitForWriter();
        QVERIFY(!QFile::exists(recoveryPath()));
        // Nor does a pending write bring it back.
        QTest::qWait(RecoveryFile::kDelayMs + 200);
        QVERIFY(!QFile::exists(recoveryPath()));
    }

    // Kept where the program ends with the text unsaved.
    void keptWhileUnsaved_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("File > Exit") << "exit";
        QTest::newRow("Yes to the close question, save dialog cancelled: the window stays") << "close";
    }
    void keptWhileUnsaved()
    {
        QFETCH(QString, how);
        typeIntoEditor("unsaved");
        if (how == "exit") {
            // Exit ends the program without a question, so no answer is prepared here.
            endProgram([] { FormMain->Exit2Click(); });
        } else {
            // Two dialogs follow one another, the question and then the save dialog, so both
            // answers are set up before close(). The window stays, so this row does not go through
            // endProgram(), which waits for the loop to end.
            answerBox(QMessageBox::Yes);
            cancelFileDialog();
            FormMain->close();
            QVERIFY(FormMain->isVisible());
            QCOMPARE(editorBytes(), QByteArray("unsaved"));
            QVERIFY(code()->isModified());
        }
        // At once, not a second later.
        FormMain->m_pRecovery->waitForWriter();
        QVERIFY(recorded());
        QCOMPARE(recorded()->text, QByteArray("unsaved"));
    }

    void offerAnswers()
    {
        // The names run in a different order from the ages, so an offer sorted by name would fail.
        // By age the order is 200 at 60 seconds, 100 at 300 and 300 at 900.
        leaveRecord("100-aaaaaaaa", EncodeRecovery("/old/first.lua", "older text", 10), 300);
        leaveRecord("200-bbbbbbbb", EncodeRecovery({}, QByteArray("newer\0text", 10).constData(), 10), 60);
        leaveRecord("300-cccccccc", EncodeRecovery("/x.lua", "oldest", 6), 900);
        std::vector<RecoveredText> restored;
        auto restore = [&](const RecoveredText& text) { restored.push_back(text); };
        // Which file, when, and the first lines, so the user knows what Yes brings back.
        const QString newest = questionFor("untitled", RecoveryFolder() + "/200-bbbbbbbb.recovery",
                                           QString("newer") + QChar(0xFFFD) + "text");
        const QString older = questionFor("/old/first.lua", RecoveryFolder() + "/100-aaaaaaaa.recovery", "older text");

        // No to the newest deletes it; Yes to the next restores it and ends the offer.
        auto second = std::make_shared<BoxSeen>();
        // Shared pointers, because the handlers copy what they capture and fill these in later,
        // while the offer is running.
        auto first = std::make_shared<BoxSeen>();
        answerNextModalOf<QMessageBox>([=](QMessageBox* box) {
            *first = BoxSeen{true, box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
            // Queued, not called directly: the box being handled is still open at this point, and
            // the next handler is meant for the box that follows once this one has been answered.
            QTimer::singleShot(0, [=] {
                answerNextModalOf<QMessageBox>([=](QMessageBox* next) {
                    *second = BoxSeen{true, next->windowTitle(), next->text(), next->icon(), next->standardButtons()};
                    next->button(QMessageBox::Yes)->click();
                });
            });
            box->button(QMessageBox::No)->click();
        });
        // Does not return until the user has answered, so both answers had to be arranged above.
        OfferLeftoverTexts(FormMain, restore);
        QVERIFY(first->shown);
        QCOMPARE(first->title, QString("Orvane"));
        QCOMPARE(first->text, newest);
        QCOMPARE(first->buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(first->icon, QMessageBox::Question);
        QVERIFY(second->shown);
        QCOMPARE(second->text, older);
        QCOMPARE(restored.size(), size_t(1));
        QCOMPARE(restored[0].fileName, QByteArray("/old/first.lua"));
        QCOMPARE(restored[0].text, QByteArray("older text"));
        QStringList left = recoveryEntries();
        // Takes out this program's own files and the locks, so that just the left-over records are
        // compared.
        left.removeIf([](const QString& name) { return name.endsWith(".lock") || recoveryPath().endsWith(name); });
        // The oldest record was not asked about, since the Yes before it ended the offer. It stays
        // for another start.
        QCOMPARE(left, QStringList{"300-cccccccc.recovery"});
    }

    // Escape or the close box would count as No and delete the text.
    void offerWantsAnAnswer_data()
    {
        QTest::addColumn<QString>("dismissal");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close box") << "close";
    }
    void offerWantsAnAnswer()
    {
        QFETCH(QString, dismissal);
        QVERIFY(QDir().mkpath(RecoveryFolder()));
        leaveRecord("100-aaaaaaaa", EncodeRecovery({}, "kept", 4), 10);
        auto stillOpen = std::make_shared<bool>(false);
        auto keptMeanwhile = std::make_shared<bool>(false);
        answerNextModalOf<QMessageBox>([=](QMessageBox* box) {
            if (dismissal == "escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
            // Gives the key press or the close request the chance to take effect before the box is
            // looked at.
            QCoreApplication::processEvents();
            *stillOpen = box->isVisible();
            *keptMeanwhile = QFile::exists(RecoveryFolder() + "/100-aaaaaaaa.recovery");
            box->button(QMessageBox::No)->click();
        });
        OfferLeftoverTexts(FormMain, [](const RecoveredText&) {});
        // The box was still open and the record still there after the dismissal. The record goes
        // only with the No that was clicked afterwards.
        QVERIFY(*stillOpen);
        QVERIFY(*keptMeanwhile);
        QVERIFY(!QFile::exists(RecoveryFolder() + "/100-aaaaaaaa.recovery"));
    }

    void skippedWhenDamagedOrRunning()
    {
        // The header promises a name of five bytes but two follow. Such a record is passed over
        // and left in the folder, not deleted.
        leaveRecord("100-aaaaaaaa", "Orvane recovery 1\n5 0\nab", 10);
        leaveRecord("200-bbbbbbbb", EncodeRecovery({}, "held", 4), 20);
        // A program still running holds its lock.
        const QString lock = RecoveryFolder() + "/200-bbbbbbbb.lock";
        // A lock taken by flock() belongs to the open file and not to the process, so this
        // descriptor shuts out the offer's own attempt just as another program's would.
        const int fd = open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(flock(fd, LOCK_EX), 0);
        auto none = answerBox(QMessageBox::No);
        OfferLeftoverTexts(FormMain, [](const RecoveredText&) {});
        // Leaves time for a box that comes up late. The answer prepared above would then be used
        // and shown would be true.
        QTest::qWait(100);
        QVERIFY(!none->shown);
        QVERIFY(QFile::exists(RecoveryFolder() + "/100-aaaaaaaa.recovery"));
        QVERIFY(QFile::exists(RecoveryFolder() + "/200-bbbbbbbb.recovery"));
        close(fd);
    }

    void restoreGivesTheBytesBackModified()
    {
        // Twenty-five bytes, given as a length because of the zero byte. Both the line end with a
        // carriage return and the one byte at the end that is a control character must come back
        // as they were.
        const QByteArray text("line 1\r\nline 2\0after NUL\x1b", 25);
        FormMain->RestoreText(RecoveredText{QFile::encodeName(m_dir->filePath("back.lua")), text});
        QCOMPARE(editorBytes(), text);
        QVERIFY(code()->isModified());
        QVERIFY(sourceIsRed());
        QCOMPARE(FormMain->m_sFileName, m_dir->filePath("back.lua"));
        QCOMPARE(FormMain->m_bUntitled, 0u);
        QCOMPARE(FormMain->windowTitle(), QString("Orvane 2007 (LUA v5.12) - back.lua"));

        // Follows a named text on purpose: the file name has to go from the title again, and the
        // untitled mark has to come back.
        FormMain->RestoreText(RecoveredText{{}, "untitled text"});
        QCOMPARE(FormMain->m_bUntitled, 1u);
        QCOMPARE(FormMain->windowTitle(), QString("Orvane 2007 (LUA v5.12)"));
        QVERIFY(code()->isModified());
    }
    // Open asks nothing, but the text it replaces is not lost: its record
    // stays as a killed program's would, and is offered back.
    void openKeepsTheReplacedText()
    {
        typeIntoEditor("typed work");
        // Remembered because opening another file gives the program a new record under a new name,
        // while the old one stays behind at this path.
        const QString before = recoveryPath();
        QVERIFY(writeFile(m_dir->filePath("other.lua"), "other"));
        auto seen = chooseFile(m_dir->filePath("other.lua"));
        FormMain->OpenScript();
        QVERIFY(seen->accepted);
        QCOMPARE(editorBytes(), QByteArray("other"));
        FormMain->m_pRecovery->waitForWriter();
        QVERIFY(recoveryPath() != before);
        QFile kept(before);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(DecodeRecovery(kept.readAll())->text, QByteArray("typed work"));
        // Its lock is gone with the handing over: nothing holds it now.
        const QString lock = before.chopped(int(strlen(".recovery"))) + ".lock";
        QVERIFY(!QFile::exists(lock));

        std::vector<RecoveredText> restored;
        auto box = answerBox(QMessageBox::Yes);
        // The callback just collects the text and does not put it into the editor, so the editor
        // still holds the unmodified "other" for the last part of the test.
        OfferLeftoverTexts(FormMain, [&](const RecoveredText& text) { restored.push_back(text); });
        QVERIFY(box->shown);
        QCOMPARE(restored.size(), size_t(1));
        QCOMPARE(restored[0].text, QByteArray("typed work"));
        QCOMPARE(restored[0].fileName, QByteArray());
        // A restored record is deleted, so it is not offered a second time.
        QVERIFY(!QFile::exists(before));

        // An unmodified text leaves nothing behind when replaced.
        QVERIFY(writeFile(m_dir->filePath("third.lua"), "third"));
        chooseFile(m_dir->filePath("third.lua"));
        FormMain->OpenScript();
        FormMain->m_pRecovery->waitForWriter();
        // The text replaced here was unmodified, and the typed one was removed with its restoring,
        // so no record is left at all.
        QCOMPARE(recoveryEntries().filter(".recovery"), QStringList{});
    }

    void recordsArePrivate()
    {
        typeIntoEditor("secret");
        FormMain->m_pRecovery->writeNow();
        FormMain->m_pRecovery->waitForWriter();
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(recoveryPath()).constData(), &st), 0);
        // The mask covers the special bits as well as the permissions, so a set-user-ID or sticky
        // bit would fail the comparison too.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(stat(QFile::encodeName(RecoveryFolder()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        // A record replaced by a link: the next write replaces the link, never its target.
        const QString target = m_dir->filePath("victim.txt");
        QVERIFY(writeFile(target, "victim's notes"));
        // The record gives way to a symbolic link, as somebody else might place it. A write that
        // opened the path and followed the link would overwrite the target's notes.
        QVERIFY(QFile::remove(recoveryPath()));
        QVERIFY(QFile::link(target, recoveryPath()));
        typeIntoEditor("!");
        FormMain->m_pRecovery->writeNow();
        FormMain->m_pRecovery->waitForWriter();
        QCOMPARE(readFile(target), QByteArray("victim's notes"));
        QVERIFY(!QFileInfo(recoveryPath()).isSymLink());
        QCOMPARE(recorded()->text, QByteArray("secret!"));
    }

    // A folder others may write or that is not the user's holds no record
    // and offers none; a line on stderr and the status bar tell.
    void refusedFolder_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("problem");
        QTest::newRow("writable by all") << "0777" << "may be written by others";
        QTest::newRow("a symbolic link") << "link" << "is not a folder of its own";
        QTest::newRow("another user's") << "owner" << "belongs to another user";
    }
    void refusedFolder()
    {
        QFETCH(QString, how);
        QFETCH(QString, problem);
        const QByteArray folder = QFile::encodeName(RecoveryFolder());
        // Left while the folder is still in order, so that it is the state of the folder and not a
        // bad record that keeps it from being offered.
        leaveRecord("100-aaaaaaaa", EncodeRecovery("/home/victim/notes.txt", "planted", 7), 10);
        QTemporaryDir elsewhere;
        if (how == "0777") {
            QCOMPARE(chmod(folder.constData(), 0777), 0);
        } else if (how == "link") {
            // The real folder with its record is moved away and a link put in its place.
            // Everything can still be reached through the link, so only a look at the path itself
            // can tell the difference.
            QVERIFY(QDir().rename(RecoveryFolder(), elsewhere.filePath("real")));
            QVERIFY(QFile::link(elsewhere.filePath("real"), RecoveryFolder()));
        } else {
            // This row runs as root, which may read and write the folder whoever owns it. The
            // refusal therefore has to come from comparing the owner and not from a failed access.
            const std::optional<uid_t> other = otherUser();
            if (!other)
                QSKIP("only root can give a folder to another user");
            QCOMPARE(chown(folder.constData(), *other, getegid()), 0);
        }
        // Answers Yes if a question should appear, which would restore the planted text and fail
        // the test in the callback.
        auto box = answerBox(QMessageBox::Yes);
        OfferLeftoverTexts(FormMain, [](const RecoveredText&) { QFAIL("a planted text was restored"); });
        QTest::qWait(100);
        QVERIFY(!box->shown);

        typeIntoEditor("private");
        FormMain->m_pRecovery->writeNow();
        FormMain->m_pRecovery->waitForWriter();
        QTRY_VERIFY(FormMain->StatusBar1->currentMessage().contains(problem));
        QVERIFY(FormMain->StatusBar1->currentMessage().startsWith("Unsaved changes are not kept for recovery: "));
        QVERIFY(!QFile::exists(recoveryPath()));

        // Made right again, the retry writes the record and the message goes.
        if (how == "0777") {
            QCOMPARE(chmod(folder.constData(), 0700), 0);
        } else if (how == "link") {
            // Removes the link and not the folder it points to, which is then moved back to its
            // place.
            QVERIFY(QFile::remove(RecoveryFolder()));
            QVERIFY(QDir().rename(elsewhere.filePath("real"), RecoveryFolder()));
        } else {
            QCOMPARE(chown(folder.constData(), geteuid(), getegid()), 0);
        }
        // No further edit is made: the retry timer alone has to find the folder usable again.
        // Three retry periods leave room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recoveryPath()), RecoveryFile::kRetryMs * 3);
        QTRY_COMPARE(FormMain->StatusBar1->currentMessage(), QString());
    }

    void anotherUsersRecordIsNotOffered()
    {
        const std::optional<uid_t> other = otherUser();
        if (!other)
            QSKIP("only root can give a file to another user");
        // The foreign record is the newer one, so it would be asked about first if its owner were
        // not checked. As it is, the Yes goes to the older record of the user's own.
        leaveRecord("100-aaaaaaaa", EncodeRecovery("/home/victim/notes.txt", "planted", 7), 10);
        leaveRecord("200-bbbbbbbb", EncodeRecovery({}, "own", 3), 300);
        QCOMPARE(chown(QFile::encodeName(RecoveryFolder() + "/100-aaaaaaaa.recovery").constData(), *other, getegid()),
                 0);
        std::vector<RecoveredText> restored;
        auto box = answerBox(QMessageBox::Yes);
        OfferLeftoverTexts(FormMain, [&](const RecoveredText& text) { restored.push_back(text); });
        QCOMPARE(restored.size(), size_t(1));
        QCOMPARE(restored[0].text, QByteArray("own"));
        QVERIFY(QFile::exists(RecoveryFolder() + "/100-aaaaaaaa.recovery"));
    }

    // A thousand left-overs are read one at a time: the offer holds a few
    // descriptors, whatever their number; a huge damaged one is skipped by
    // its header, never read whole.
    void manyLeftoversHoldFewDescriptors()
    {
        // The ages grow with the numbers, from 1000 to 1999 seconds, so 1000-00000000 is the
        // newest of these and the one that Yes restores.
        for (int i = 0; i < 1000; ++i)
            leaveRecord(QString("%1-00000000").arg(1000 + i), EncodeRecovery({}, "old", 3), 1000 + i);
        const QString huge = RecoveryFolder() + "/9-ffffffff.recovery";
        leaveRecord("9-ffffffff", EncodeRecovery({}, "x", 1), 1);
        // Stretches the file to 3 GiB without writing data. The header still speaks of one byte of
        // text, so the size does not match. As the newest of all it is met first, before the
        // record that is offered.
        QCOMPARE(truncate(QFile::encodeName(huge).constData(), 3LL << 30), 0);
        const int before = openDescriptors();
        auto during = std::make_shared<int>(0);
        auto text = std::make_shared<QString>();
        // Counts the descriptors while the question is open, which is when any that are kept for
        // the remaining records would be held.
        answerNextModalOf<QMessageBox>([=](QMessageBox* box) {
            *during = openDescriptors();
            *text = box->text();
            box->button(QMessageBox::Yes)->click();
        });
        std::vector<RecoveredText> restored;
        OfferLeftoverTexts(FormMain, [&](const RecoveredText& t) { restored.push_back(t); });
        QCOMPARE(restored.size(), size_t(1));
        QCOMPARE(restored[0].text, QByteArray("old"));
        // One descriptor kept for each left-over would make a thousand more. The limit leaves room
        // for the few that the box itself may need.
        QVERIFY2(*during - before < 20, qPrintable(QString("%1 more descriptors").arg(*during - before)));
        QVERIFY(QFile::exists(huge));
        QVERIFY(!QFile::exists(RecoveryFolder() + "/1000-00000000.recovery"));
    }

    // What a killed program left besides its record goes at the next start;
    // a running program's is kept.
    void killedWritesTemporaryIsRemoved()
    {
        QVERIFY(QDir().mkpath(RecoveryFolder()));
        QVERIFY(writeFile(RecoveryFolder() + "/100-aaaaaaaa.writing", "half a recor"));
        QVERIFY(writeFile(RecoveryFolder() + "/200-bbbbbbbb.writing", "running"));
        // Holds the second name's lock as a running program would, so its half-written file must
        // not be touched.
        const int fd = open(QFile::encodeName(RecoveryFolder() + "/200-bbbbbbbb.lock").constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(flock(fd, LOCK_EX), 0);
        OfferLeftoverTexts(FormMain, [](const RecoveredText&) {});
        QVERIFY(!QFile::exists(RecoveryFolder() + "/100-aaaaaaaa.writing"));
        // The test made no lock for this name, so one found here would have been created by the
        // sweep itself and left behind.
        QVERIFY(!QFile::exists(RecoveryFolder() + "/100-aaaaaaaa.lock"));
        QVERIFY(QFile::exists(RecoveryFolder() + "/200-bbbbbbbb.writing"));
        QVERIFY(QFile::exists(RecoveryFolder() + "/200-bbbbbbbb.lock"));
        // Closing gives up the lock. The two files are then removed by hand, because clearFolder()
        // leaves lock files alone.
        close(fd);
        QFile::remove(RecoveryFolder() + "/200-bbbbbbbb.writing");
        QFile::remove(RecoveryFolder() + "/200-bbbbbbbb.lock");
    }

    // A write that fails (here past a file-size limit, which root obeys
    // too) says why in the status bar, and is tried again until it works.
    void failedWriteIsShownAndRetried()
    {
        // Going past the limit raises this signal, which by default ends the process. Ignored, it
        // lets the write fail with an error that the program can show.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Lowers only the soft limit, so that it can be raised again later. The first header line
        // of a record alone is 18 bytes long, so with 16 allowed no record can be completed.
        small.rlim_cur = 16;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        typeIntoEditor("more than sixteen bytes of text");
        FormMain->m_pRecovery->writeNow();
        FormMain->m_pRecovery->waitForWriter();
        QTRY_COMPARE(FormMain->StatusBar1->currentMessage(),
                     QString("Unsaved changes are not kept for recovery: File too large; trying again."));
        QVERIFY(!QFile::exists(recoveryPath()));
        // The failed attempt must also take its half-written file with it.
        QCOMPARE(recoveryEntries().filter(".writing"), QStringList{});
        // The limit holds for the whole process, so it is put back before the retry is waited for;
        // the next attempt can then succeed.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, oldHandler);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recoveryPath()), RecoveryFile::kRetryMs * 3);
        FormMain->m_pRecovery->waitForWriter();
        QCOMPARE(recorded()->text, QByteArray("more than sixteen bytes of text"));
        QTRY_COMPARE(FormMain->StatusBar1->currentMessage(), QString());
    }

    // A starting program's sweep removes locks it can take. Between a
    // running program's open and flock it may remove that program's lock;
    // the lock is then checked to still be the file of its name, so that a
    // lock held always is what the sweeps see.
    void heldLockIsTheNamedFile()
    {
        QString problem;
        // A descriptor for the folder, or a negative number with the reason in problem. The names
        // of the locks below are looked up relative to it.
        const int folderFd = OpenRecoveryFolder(problem);
        QVERIFY2(folderFd >= 0, qPrintable(problem));
        const QByteArray name = "race.lock";
        std::atomic<bool> stop = false;
        // Plays the starting programs: it takes the lock when it can, removes the file and lets
        // go, over and over, while the loop below does the same as the running program.
        std::thread sweeper([&] {
            while (!stop) {
                const int fd = LockRecoveryName(folderFd, name);
                if (fd >= 0) {
                    unlinkat(folderFd, name.constData(), 0);
                    close(fd);
                }
            }
        });
        int held = 0;
        int wrong = 0;
        for (int i = 0; i < 3000; ++i) {
            const int fd = LockRecoveryName(folderFd, name);
            // The other thread has the lock at this moment. That is an ordinary outcome, and the
            // round is not counted.
            if (fd < 0)
                continue;
            ++held;
            // Compares the file that is locked with the one that now bears the name. If one thread
            // opens the file and the other removes it before the lock is taken, the lock is on a
            // file without a name; a third program would create a new file, lock that too, and
            // both would believe they hold it.
            struct stat locked {};
            struct stat named {};
            if (fstat(fd, &locked) != 0 || fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
                || locked.st_ino != named.st_ino)
                ++wrong;
            // Removed while the lock is still held. After closing, the name could already belong
            // to a lock taken by the other thread.
            unlinkat(folderFd, name.constData(), 0);
            close(fd);
        }
        // The thread is stopped and joined before the folder's descriptor is closed, since it uses
        // that descriptor. The checks come after the join because a failing one returns at once,
        // and destroying a thread that was not joined ends the program.
        stop = true;
        sweeper.join();
        close(folderFd);
        QCOMPARE(wrong, 0);
        // Makes sure that the loop held the lock at least once; otherwise no wrong lock could have
        // been seen either.
        QVERIFY(held > 0);
    }

    void preview_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QByteArray() << QString();
        // A carriage return before the line end is dropped, and a text that fits whole gets no
        // ellipsis.
        QTest::newRow("lines") << QByteArray("a\r\nb\nc") << "a\nb\nc";
        // Five lines are shown, and the ellipsis takes a line of its own after them to say that
        // there is more.
        QTest::newRow("five lines and more") << QByteArray("1\n2\n3\n4\n5\n6\n7") << QString("1\n2\n3\n4\n5\n") + QChar(0x2026);
        // Of 100 characters 79 are kept, so that with the ellipsis the line is 80 characters long.
        QTest::newRow("long line") << QByteArray(100, 'x') << QString(79, 'x') + QChar(0x2026);
        // Four bytes, counted because of the zero byte. Each control byte turns into one
        // replacement character, so the zero byte does not cut the preview short.
        QTest::newRow("control bytes") << QByteArray("a\0b\x1b", 4) << QString("a") + QChar(0xFFFD) + "b" + QChar(0xFFFD);
        QTest::newRow("markup stays text") << QByteArray("<b>bold</b>") << "<b>bold</b>";
    }
    void preview()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        QCOMPARE(RecoveryPreview(text), shown);
    }
};

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
