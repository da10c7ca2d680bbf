/*
 * Runs LoadBitmapFile over a directory of small pictures and checks the decoded pixels, the one
 * message for malformed content, and the messages for paths that cannot be opened. Qt calls a test
 * once per row of its matching _data function, and QFETCH picks the columns up by name.
 * initTestCase has to succeed first, because it sets the fixture directory from which the other
 * tests build paths or copy files. Tests that use relative names move the working directory of the
 * whole process, so a guard object puts it back when the test ends.
 */
#include "screen/BitmapFile.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// The letters of make_bmp_fixtures.py.
QRgb letterColor(char letter)
{
    switch (letter) {
    case 'k': return qRgb(0, 0, 0);
    case 'w': return qRgb(255, 255, 255);
    case 'r': return qRgb(255, 0, 0);
    case 'g': return qRgb(0, 255, 0);
    case 'b': return qRgb(0, 0, 255);
    case 'y': return qRgb(255, 255, 0);
    case 'c': return qRgb(0, 255, 255);
    case 'm': return qRgb(255, 0, 255);
    case 'o': return qRgb(255, 128, 0);
    case 'p': return qRgb(0x12, 0x34, 0x56);
    }
    // An unknown letter gives alpha 0. Pixels of an image without an alpha channel read back as
    // opaque, so a mistyped letter in a grid fails the comparison instead of passing as black.
    return qRgba(0, 0, 0, 0);
}

// Every malformed file must give exactly this text, whatever is wrong inside it.
const char* const Invalid = "Bitmap image is not valid";

// Restores the working directory a test moved away from.
class CurrentDirGuard {
public:
    CurrentDirGuard() : m_saved(QDir::currentPath()) {}
    // Also runs when a failed QVERIFY returns from the test early, so a failure doesn't shift
    // relative paths for the tests after it.
    ~CurrentDirGuard() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

} // namespace

class TestBitmapFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsValidFile_data();
    void loadsValidFile();
    void rejectsInvalidFile_data();
    void rejectsInvalidFile();
    void reportsOpenFailure_data();
    void reportsOpenFailure();
    void followsCurrentDirectoryAndUtf8Names();
    void specialFilesFailAtOnce_data();
    void specialFilesFailAtOnce();

private:
    // The loader takes its path as bytes, hence the conversion to UTF-8.
    QByteArray fixture(const char* name) const { return (m_fixtures + '/' + name).toUtf8(); }
    QString m_fixtures;
};

void TestBitmapFile::initTestCase()
{
    const QString data = qEnvironmentVariable("ORVANE_TEST_DATA");
    // Without this check an unset variable would turn the fixture directory into "/fixtures". A
    // failure in initTestCase makes Qt skip the test functions.
    QVERIFY2(!data.isEmpty(), "ORVANE_TEST_DATA is not set");
    m_fixtures = data + QStringLiteral("/fixtures");
    QVERIFY(QDir(m_fixtures).exists());
}

void TestBitmapFile::loadsValidFile_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("grid"); // rows top to bottom, '/' between rows

    // The grid spells out the picture: "rgbw/kyco/mpwk" is three rows of four letters, so the
    // image must be 4 by 3 with red at 0,0 and black at 3,2.
    QTest::newRow("24-bit") << QByteArray("rgb24_4x3.bmp") << QByteArray("rgbw/kyco/mpwk");
    QTest::newRow("24-bit padded rows") << QByteArray("rgb24_5x2.bmp") << QByteArray("rgbwk/ocmyp");
    QTest::newRow("24-bit top-down") << QByteArray("topdown24_3x2.bmp") << QByteArray("rgb/ycm");
    QTest::newRow("32-bit, alpha byte ignored") << QByteArray("rgb32_3x2.bmp") << QByteArray("rop/bgw");
    QTest::newRow("32-bit bitfields, V5 header") << QByteArray("bitfields32_v5_3x2.bmp") << QByteArray("rgb/opk");
    QTest::newRow("16-bit 555") << QByteArray("rgb555_3x2.bmp") << QByteArray("rgb/cmy");
    QTest::newRow("16-bit 565 bitfields") << QByteArray("rgb565_3x2.bmp") << QByteArray("rgb/wkc");
    QTest::newRow("8-bit palette") << QByteArray("pal8_5x3.bmp") << QByteArray("rgbwk/ocmyp/pkkor");
    QTest::newRow("4-bit palette") << QByteArray("pal4_5x2.bmp") << QByteArray("wbrgk/mycwb");
    QTest::newRow("1-bit palette") << QByteArray("pal1_9x2.bmp") << QByteArray("rkrkrkrkr/kkkkrrrrk");
    QTest::newRow("core header") << QByteArray("core8_3x2.bmp") << QByteArray("rgo/pcw");
    QTest::newRow("RLE8 with delta") << QByteArray("rle8_5x2.bmp") << QByteArray("kkyyy/rrgbw");
    QTest::newRow("RLE4") << QByteArray("rle4_5x2.bmp") << QByteArray("bwykk/rgrgr");
}

void TestBitmapFile::loadsValidFile()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, grid);

    const BitmapLoad load = LoadBitmapFile(fixture(name.constData()));
    QVERIFY2(load.ok(), load.error.constData());
    QVERIFY(load.error.isEmpty());
    // Four-byte pixels must not bring transparency in, and the comparison below counts on opaque
    // values.
    QVERIFY(!load.image.hasAlphaChannel());

    const QList<QByteArray> rows = grid.split('/');
    // The expected size comes from the grid: "rgbwk/ocmyp" gives 5 by 2. Checking it first also
    // keeps the pixel reads below inside the image.
    QCOMPARE(load.image.size(), QSize(int(rows.first().size()), int(rows.size())));
    for (int y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < rows[y].size(); ++x) {
            const QRgb actual = load.image.pixel(x, y);
            const QRgb expected = letterColor(rows[y][x]);
            QVERIFY2(actual == expected,
                     qPrintable(QStringLiteral("pixel %1,%2 is %3, not %4 ('%5')")
                                    .arg(x)
                                    .arg(y)
                                    .arg(actual, 8, 16, QLatin1Char('0'))
                                    .arg(expected, 8, 16, QLatin1Char('0'))
                                    .arg(QLatin1Char(rows[y][x]))));
        }
    }
}

void TestBitmapFile::rejectsInvalidFile_data()
{
    QTest::addColumn<QByteArray>("name");

    // The file name doubles as the row name, so a failure report says which file was accepted.
    for (const char* name : { "empty.bmp", "text.bmp", "header_only.bmp", "truncated.bmp", "bad_signature.bmp",
                              "bad_planes.bmp", "bad_offset.bmp", "offset_in_header.bmp", "bad_header_size.bmp",
                              "bad_bitcount.bmp", "zero_width.bmp", "negative_width.bmp", "zero_height.bmp",
                              "jpeg_compression.bmp", "bitfields24.bmp", "huge.bmp", "huge_rle8.bmp",
                              "rle8_topdown.bmp", "rle8_absolute_past_end.bmp", "rle_on_24bit.bmp",
                              "truncated_palette.bmp" })
        QTest::newRow(name) << QByteArray(name);
}

void TestBitmapFile::rejectsInvalidFile()
{
    QFETCH(QByteArray, name);

    const BitmapLoad load = LoadBitmapFile(fixture(name.constData()));
    QVERIFY(!load.ok());
    // A failed load must not hand back a partly decoded picture.
    QVERIFY(load.image.isNull());
    QCOMPARE(load.error, QByteArray(Invalid));
}

void TestBitmapFile::reportsOpenFailure_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("missing relative") << QByteArray("x.bmp") << QByteArray("No such file or directory");
    QTest::newRow("missing directory") << QByteArray("no/such/dir/x.bmp") << QByteArray("No such file or directory");
    // An empty path has to fail like a missing file and still put its empty quotes in the message.
    QTest::newRow("empty name") << QByteArray() << QByteArray("No such file or directory");
    QTest::newRow("directory") << QByteArray(".") << QByteArray("Is a directory");
    // The name must not be cut at the NUL, which would open a real fixture.
    QTest::newRow("embedded nul") << QByteArray("rgb24_4x3.bmp\0.txt", 18) << QByteArray("No such file or directory");
}

void TestBitmapFile::reportsOpenFailure()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, reason);

    const CurrentDirGuard guard;
    // The relative rows are looked up among the fixtures, so "." is a directory that exists and
    // "x.bmp" must not be added there.
    QVERIFY(QDir::setCurrent(m_fixtures));
    const BitmapLoad load = LoadBitmapFile(path);
    QVERIFY(!load.ok());
    // The path is joined as a QByteArray, so an embedded NUL and what follows it are expected in
    // the message too.
    QCOMPARE(load.error, "Cannot open file \"" + path + "\". " + reason);
}

void TestBitmapFile::followsCurrentDirectoryAndUtf8Names()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString korean = QStringLiteral("그림 파일.bmp");
    QVERIFY(QFile::copy(m_fixtures + QStringLiteral("/rgb24_4x3.bmp"), dir.filePath(korean)));

    // Declared after the temporary directory and so destroyed before it: the process leaves the
    // directory before it is removed.
    const CurrentDirGuard guard;
    QVERIFY(QDir::setCurrent(dir.path()));
    const BitmapLoad load = LoadBitmapFile(korean.toUtf8());
    QVERIFY2(load.ok(), load.error.constData());
    QCOMPARE(load.image.size(), QSize(4, 3));

    const BitmapLoad missing = LoadBitmapFile(QStringLiteral("없음.bmp").toUtf8());
    // The message must carry the name as the same UTF-8 bytes that were passed in, not escaped or
    // replaced.
    QCOMPARE(missing.error, QByteArray("Cannot open file \"없음.bmp\". No such file or directory"));
}

void TestBitmapFile::specialFilesFailAtOnce_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("FIFO with no writer") << QByteArray("fifo.bmp");
    // An absolute path, so the working directory set by the test has no effect on this row.
    QTest::newRow("character device") << QByteArray("/dev/zero");
}

// A FIFO would block the open until a writer came; /dev/zero would never end.
void TestBitmapFile::specialFilesFailAtOnce()
{
    QFETCH(QByteArray, path);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const CurrentDirGuard guard;
    QVERIFY(QDir::setCurrent(dir.path()));
    // Created relative to the working directory, so this has to follow setCurrent. Both rows make
    // the FIFO, though just the first one opens it.
    QCOMPARE(mkfifo("fifo.bmp", 0644), 0);
    const BitmapLoad load = LoadBitmapFile(path);
    QVERIFY(!load.ok());
    QCOMPARE(load.error, "Cannot open file \"" + path + "\". Invalid argument");
}

QTEST_MAIN(TestBitmapFile)
#include "tst_bitmapfile.moc"
