// What a message box shows of a text: at most a screenful, cut where it
// is too long and marked there, and the text itself when it fits.

#include "screen/ScreenfulText.h"

#include <QtTest>

namespace {
using namespace ScreenfulText;

// Joins with breaks only between the copies: lines(3, "a") is "a\na\na", with no break at the end.
QByteArray lines(int count, const QByteArray& line)
{
    QByteArrayList all;
    for (int i = 0; i < count; ++i)
        all << line;
    return all.join('\n');
}
} // namespace

class TestScreenfulText : public QObject {
    Q_OBJECT

private slots:
    void elide_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");

        // Exactly at the bound, so it passes whole; one byte more gives cut, which keeps all of
        // full and adds the mark.
        const QByteArray full(MaxLineBytes, 'x');
        const QByteArray cut = full + Ellipsis;
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("the not-found message") << QByteArray("main.lua\n\n File not found.")
                                               << QByteArray("main.lua\n\n File not found.");
        QTest::newRow("a line that just fits") << full << full;
        QTest::newRow("one byte over") << full + 'y' << cut;
        QTest::newRow("ten megabytes on one line") << QByteArray(10 * 1024 * 1024, 'x') << cut;
        // Each line is measured by itself: the first is two bytes over, the last one byte over,
        // and the short one between stays as it is.
        QTest::newRow("each line cut alone") << full + "yy\nshort\n" + full + "z" << cut + "\nshort\n" + cut;
        QTest::newRow("all the lines that fit") << lines(MaxLines, "a") << lines(MaxLines, "a");
        // A break after the last allowed line does not count as one more line, so nothing is
        // marked.
        QTest::newRow("with a last line break") << lines(MaxLines, "a") + '\n' << lines(MaxLines, "a") + '\n';
        // The mark for dropped lines stands on a line of its own, after MaxLines whole lines.
        QTest::newRow("one line more") << lines(MaxLines + 1, "a") << lines(MaxLines, "a") + '\n' + Ellipsis;
        QTest::newRow("a million lines") << lines(1000000, "line") << lines(MaxLines, "line") + '\n' + Ellipsis;
        // 안 is three bytes: a cut never splits one.
        const QByteArray hangul = QByteArray("\xEC\x95\x88");
        // MaxLineBytes - 1 + 3 is two bytes over. Only the first byte of the character would fit,
        // so the whole character goes and the line ends one byte short of the bound.
        QByteArray korean = QByteArray(MaxLineBytes - 1, 'k') + hangul;
        QTest::newRow("never inside a character") << korean << QByteArray(MaxLineBytes - 1, 'k') + Ellipsis;
        // The first character fills the last three bytes exactly and stays; the second is dropped.
        QTest::newRow("a character that ends at the bound")
            << QByteArray(MaxLineBytes - 3, 'k') + hangul + hangul << QByteArray(MaxLineBytes - 3, 'k') + hangul + Ellipsis;
    }
    void elide()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        QCOMPARE(ElideToScreenful(text), shown);
    }
};

QTEST_MAIN(TestScreenfulText)
#include "tst_screenfultext.moc"
