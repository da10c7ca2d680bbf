/*
 * Checks ScreenCanvas and ColorFromText by drawing and then comparing pixels, reported areas and
 * getter values with expected ones. Most tests are data driven: a _data slot fills a table, and
 * the slot of the same name runs once per row, builds its own ScreenCanvas and fetches the columns
 * by name. The helpers turn a canvas or a rectangle into a list of points in row order, so that a
 * whole drawing compares with one QCOMPARE. A pixel counts as drawn when it differs from the white
 * background, so tests draw in other colours wherever a change has to show. Operations to be
 * replayed travel through the tables as Op functions.
 */
#include "screen/ColorText.h"
#include "screen/ScreenCanvas.h"

#include <QRawFont>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

using Op = std::function<void(ScreenCanvas&)>;
using Points = QList<QPoint>;
// QTest::addColumn and QFETCH pass values through QVariant, so a type used as a column has to be
// known to Qt's meta-type system.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(ColorParse::Status)

namespace {

// ColorRef holds red in the lowest byte, so this is red FF, green FF, blue 00. The "orange" row of
// colorFromText_data shows the same order: the text FF8000 becomes 0x0080FF.
constexpr ColorRef Yellow = 0x00FFFF;
// The colour of a fresh canvas. changedPixels compares with it, so something drawn in white on an
// untouched canvas goes unnoticed.
constexpr ColorRef Background = Colors::White;
const QRect ImageRect(0, 0, ScreenCanvas::Width, ScreenCanvas::Height);

// Converts to ColorRef so that the result compares directly with Colors and the canvas getters.
// The point has to lie inside the image, as QImage::pixel gives no meaningful value outside it.
ColorRef at(const ScreenCanvas& canvas, int x, int y)
{
    return colorRefFromQRgb(canvas.image().pixel(x, y));
}

// Puts points in the order in which changedPixels and pixelsOf produce them: by y, then by x. The
// lists are compared element by element, so the same pixels in drawing order would fail.
// Duplicates stay in, so a list that names a pixel twice does not match.
Points sorted(Points points)
{
    std::sort(points.begin(), points.end(), [](QPoint a, QPoint b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    return points;
}

// Every pixel that is no longer the background, in row order.
Points changedPixels(const ScreenCanvas& canvas)
{
    Points points;
    for (int y = 0; y < ScreenCanvas::Height; ++y)
        for (int x = 0; x < ScreenCanvas::Width; ++x)
            if (at(canvas, x, y) != Background)
                points.append(QPoint(x, y));
    return points;
}

// Lists the part of the area that lies on the image, in row order. The empty check has to come
// before the intersection, because QRect's & operator turns a rectangle of negative size the right
// way round. The one-pixel outline (5, 5, 1, 1) shrunk by one on each side has left 6 and right 4;
// without the check it would yield pixels instead of none.
Points pixelsOf(const QRect& area)
{
    Points points;
    if (area.isEmpty())
        return points;
    // right() and bottom() are the last column and row inside the rectangle, hence the <= in the
    // loops. An area wholly off the image gives a null rectangle with right -1 and bottom -1, and
    // the loops do not run.
    const QRect visible = area & ImageRect;
    for (int y = visible.top(); y <= visible.bottom(); ++y)
        for (int x = visible.left(); x <= visible.right(); ++x)
            points.append(QPoint(x, y));
    return points;
}

// Tests the edges of the area as given, not of its visible part, so an edge off the image adds no
// pixels along the image border. For (-5, -5, 11, 11) just column 5 and row 5 remain, from 0 to 5
// each.
Points outlineOf(const QRect& area)
{
    Points points;
    for (const QPoint& p : pixelsOf(area))
        if (p.x() == area.left() || p.x() == area.right() || p.y() == area.top() || p.y() == area.bottom())
            points.append(p);
    return points;
}

// Bresenham pixels of a line whose major length is odd, so that rounding never
// ties; worked out independently of the canvas for comparison.
Points referenceLine(QPoint from, QPoint to)
{
    // Widened before subtracting, since the difference of two int coordinates may not fit in an
    // int.
    const qint64 dx = qint64(to.x()) - from.x(), dy = qint64(to.y()) - from.y();
    // One step per pixel along the longer axis. Equal end points give 0 steps and so no pixels.
    const qint64 steps = std::max(std::abs(dx), std::abs(dy));
    Points points;
    // Stops before steps, which leaves out the end point, as lineOut does.
    for (qint64 i = 0; i < steps; ++i) {
        // Each pixel is computed from the start point rather than from its neighbour, so no error
        // adds up. For (-1001, -150) to (1200, 517), step 1001 of 2201 gives x 0 and y -150 +
        // round(667 * 1001 / 2201) = -150 + 303 = 153.
        const QPoint p(int(from.x() + std::llround(double(dx) * double(i) / double(steps))),
                       int(from.y() + std::llround(double(dy) * double(i) / double(steps))));
        if (ImageRect.contains(p))
            points.append(p);
    }
    return sorted(points);
}

// Starts from a null rectangle, which adds nothing to a union. An empty list therefore gives
// QRect(), the same value that takeDirty is expected to return when nothing was touched.
QRect unite(const QList<QRect>& rects)
{
    QRect all;
    for (const QRect& r : rects)
        all |= r;
    return all;
}

// Six pixels of different colours with alpha from 0 to 255, so that blending, swapped channels or
// a shifted row would show in a comparison. All six are set because QImage's constructor leaves
// its memory uninitialised.
QImage sampleBitmap()
{
    // A transparent pixel must still land with its colour.
    QImage bitmap(3, 2, QImage::Format_ARGB32);
    bitmap.setPixel(0, 0, qRgba(255, 0, 0, 255));
    bitmap.setPixel(1, 0, qRgba(0, 255, 0, 0));
    bitmap.setPixel(2, 0, qRgba(0, 0, 255, 128));
    bitmap.setPixel(0, 1, qRgba(0x12, 0x34, 0x56, 255));
    bitmap.setPixel(1, 1, qRgba(0, 0, 0, 255));
    bitmap.setPixel(2, 1, qRgba(255, 255, 0, 10));
    return bitmap;
}

} // namespace

// QtTest runs the private slots as tests and pairs each slot with the one of the same name plus
// _data, so the two have to be renamed together. The tests share no canvas and do not depend on
// their order.
class TestScreenCanvas : public QObject {
    Q_OBJECT

private slots:
    void colorFromText_data();
    void colorFromText();

    void startsBlankWithDefaultState();
    void imageCopiesAreNotDrawnThrough();
    void textsInARowDrawAsTextsAlone_data();
    void textsInARowDrawAsTextsAlone();

    void fillBoxOut_data();
    void fillBoxOut();
    void rectangle_data();
    void rectangle();
    void boxOut_data();
    void boxOut();
    void lineOut_data();
    void lineOut();
    void clippedLinesKeepTheirPixels_data();
    void clippedLinesKeepTheirPixels();
    void pixelOut_data();
    void pixelOut();

    void clearScreenUsesPixelColorAsBrush();
    void textOutFillsCellWithBrush();
    void textBoxOutFramesTheTextCell();
    void decorationsSpanTheWholeText_data();
    void decorationsSpanTheWholeText();

    void drawImageCopiesOpaquePixels_data();
    void drawImageCopiesOpaquePixels();

    void clipLimitsDrawing_data();
    void clipLimitsDrawing();
    void changeListenerGetsTouchedArea_data();
    void changeListenerGetsTouchedArea();

    void fontSizeFollowsDpi_data();
    void fontSizeFollowsDpi();
    void tabIsOneCharacterOfTheFont_data();
    void tabIsOneCharacterOfTheFont();
    void fontSizeGivesTheCell_data();
    void fontSizeGivesTheCell();
    void fontStylesAddUpAndClear();
    void fontStyleFromName_data();
    void fontStyleFromName();
    void metricsFollowFontChanges();
};

// A colour text is exactly 8 bytes: two that are skipped, then two hex digits each for red, green
// and blue. Another length is Ignored without an error, while a bad digit is Invalid with one. The
// last literal is split after \xA9 because a hex escape would otherwise swallow the zeros that
// follow.
void TestScreenCanvas::colorFromText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ColorParse::Status>("status");
    QTest::addColumn<ColorRef>("color");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("red") << QByteArray("0xFF0000") << ColorParse::Ok << Colors::Red << QByteArray();
    QTest::newRow("orange") << QByteArray("0xFF8000") << ColorParse::Ok << ColorRef(0x0080FF) << QByteArray();
    // The two skipped bytes need not be "0x"; here they are "##", and the colour is read from
    // 00FF00.
    QTest::newRow("first two unexamined") << QByteArray("##00FF00") << ColorParse::Ok << Colors::Green << QByteArray();
    // The leading 12 is skipped as well, which leaves 34, 56 and 78 for red, green and blue.
    QTest::newRow("number text") << QByteArray("12345678") << ColorParse::Ok << colorRefFromRgb(0x34, 0x56, 0x78)
                                 << QByteArray();
    QTest::newRow("lower case") << QByteArray("0xabcdef") << ColorParse::Ok << colorRefFromRgb(0xAB, 0xCD, 0xEF)
                                << QByteArray();
    // Six digits without the two leading bytes have the wrong length, even though they would make
    // a colour.
    QTest::newRow("too short") << QByteArray("FF0000") << ColorParse::Ignored << Colors::Black << QByteArray();
    QTest::newRow("too long") << QByteArray("0xFF00000") << ColorParse::Ignored << Colors::Black << QByteArray();
    QTest::newRow("empty") << QByteArray() << ColorParse::Ignored << Colors::Black << QByteArray();
    // The message quotes the first bad pair, here the red one, behind a fixed 0x000000.
    QTest::newRow("not hex") << QByteArray("0xZZ0000") << ColorParse::Invalid << Colors::Black
                             << QByteArray("'0x000000ZZ' is not a valid integer value");
    // The red pair is "-1", which a general integer parser would accept as a signed number.
    QTest::newRow("sign is no digit") << QByteArray("0x-10000") << ColorParse::Invalid << Colors::Black
                                      << QByteArray("'0x000000-1' is not a valid integer value");
    // 8 bytes of UTF-8: the two bytes of 'é' are no digits and stay raw.
    QTest::newRow("utf-8 bytes") << QByteArray("0x\xC3\xA9" "0000") << ColorParse::Invalid << Colors::Black
                                 << QByteArray("'0x000000\xC3\xA9' is not a valid integer value");
}

void TestScreenCanvas::colorFromText()
{
    QFETCH(QByteArray, text);
    QFETCH(ColorParse::Status, status);
    QFETCH(ColorRef, color);
    QFETCH(QByteArray, error);

    const ColorParse parsed = ColorFromText(text);
    QCOMPARE(parsed.status, status);
    // The black in the Ignored and Invalid rows just fills the column and is not compared. The
    // error is compared in every row, so success and Ignored must both leave it empty.
    if (status == ColorParse::Ok)
        QCOMPARE(parsed.color, color);
    QCOMPARE(parsed.error, error);
}

// Pins the starting state that other tests build on, such as the white background behind
// changedPixels and the black pixel colour that some of them draw with without setting it.
void TestScreenCanvas::startsBlankWithDefaultState()
{
    const ScreenCanvas canvas;
    QCOMPARE(canvas.image().size(), QSize(800, 600));
    QVERIFY(changedPixels(canvas).isEmpty());
    QCOMPARE(canvas.pixelColor(), Colors::Black);
    QCOMPARE(canvas.penColor(), Colors::Black);
    QCOMPARE(canvas.brushColor(), Colors::White);
    QCOMPARE(canvas.fontColor(), Colors::Black);
    QCOMPARE(canvas.font().family(), QStringLiteral("UnDotum"));
    // 12 pixels are 9 points at 96 dpi (9 * 96 / 72), which is why setFontSize(9) restores this
    // size in a later test.
    QCOMPARE(canvas.font().pixelSize(), 12);
    QVERIFY(!canvas.font().bold() && !canvas.font().italic());
    QVERIFY(!canvas.font().underline() && !canvas.font().strikeOut());
}

// QImage copies share their pixels until one of them is written to through QImage. Drawing that
// went straight to the shared memory, or a painter kept open across calls, would show up in the
// copies held here.
void TestScreenCanvas::imageCopiesAreNotDrawnThrough()
{
    // The window may keep a copy while the script keeps drawing.
    ScreenCanvas canvas;
    // Taken before any drawing, so it has to stay blank through everything below.
    const QImage held = canvas.image();
    canvas.pixelOut(0, 0);
    canvas.fillBoxOut(10, 10, 20, 20);
    canvas.lineOut(0, 5, 50, 5);
    canvas.textOut(100, 100, "text");
    // Taken between two texts, when a painter kept from the first one could still write into the
    // shared pixels.
    const QImage heldAfterText = canvas.image();
    canvas.textOut(100, 200, "more");
    // The first comparison shows that "text" was already in the image when the copy was taken; the
    // second that "more", drawn later, did not get into it.
    QVERIFY(heldAfterText.copy(100, 100, 40, 12) != held.copy(100, 100, 40, 12));
    QCOMPARE(heldAfterText.copy(100, 200, 40, 12), held.copy(100, 200, 40, 12));
    // One sample each for the pixel, the box and the line: (15, 15) lies in the box from 10 to 20,
    // and (25, 5) on the line along row 5.
    QCOMPARE(colorRefFromQRgb(held.pixel(0, 0)), Background);
    QCOMPARE(colorRefFromQRgb(held.pixel(15, 15)), Background);
    QCOMPARE(colorRefFromQRgb(held.pixel(25, 5)), Background);
    QCOMPARE(at(canvas, 0, 0), Colors::Black);
}

// Texts of one frame share what they can (layouts, the painter); each must
// still draw as if it were drawn alone with the state of its moment.
void TestScreenCanvas::textsInARowDrawAsTextsAlone_data()
{
    // Both functions of a row must end in the same image. They draw the same texts in another
    // order or from a fresh state, so anything wrongly carried from one text to the next makes the
    // images differ.
    QTest::addColumn<Op>("inARow");
    QTest::addColumn<Op>("alone");

    // The first sequence sets the clip after a text has been drawn, the second before. A clip that
    // did not reach an already running sequence of texts would let "cut at the clip" run past
    // column 39.
    QTest::newRow("clip set between texts") << Op([](ScreenCanvas& c) {
        c.textOut(0, 300, "first");
        c.setClip(QRegion(0, 0, 40, 40));
        c.textOut(10, 10, "cut at the clip");
        c.clearClip();
        c.textOut(200, 200, "after");
    }) << Op([](ScreenCanvas& c) {
        c.setClip(QRegion(0, 0, 40, 40));
        c.textOut(10, 10, "cut at the clip");
        c.clearClip();
        c.textOut(0, 300, "first");
        c.textOut(200, 200, "after");
    });
    // The two texts are far enough apart for their order not to matter. The second function has to
    // go back to size 9 and black by hand before it draws "small".
    QTest::newRow("font and colour changed between texts") << Op([](ScreenCanvas& c) {
        c.textOut(0, 0, "small");
        c.setFontSize(30);
        c.setFontColor(Colors::Red);
        c.textOut(0, 100, "big");
    }) << Op([](ScreenCanvas& c) {
        c.setFontSize(30);
        c.setFontColor(Colors::Red);
        c.textOut(0, 100, "big");
        c.setFontSize(9); // 12 pixels at 96 dpi, the starting size
        c.setFontColor(Colors::Black);
        c.textOut(0, 0, "small");
    });
    // Swaps the order of a text with a tab and one without, both underlined, so that neither may
    // depend on what the other left behind.
    QTest::newRow("underlined text after a tabbed one") << Op([](ScreenCanvas& c) {
        c.addFontStyle(ScreenCanvas::FontStyle::Underline);
        c.textOut(0, 0, "a\tb");
        c.textOut(0, 100, "under");
    }) << Op([](ScreenCanvas& c) {
        c.addFontStyle(ScreenCanvas::FontStyle::Underline);
        c.textOut(0, 100, "under");
        c.textOut(0, 0, "a\tb");
    });
    // The first drawing of a text and the later ones take different roads.
    const QByteArray korean("\xEA\xB0\x80\xEB\x82\x98 Ok"); // 가나 Ok
    struct Font {
        const char* name;
        int size;
        QList<ScreenCanvas::FontStyle> styles;
    };
    const QList<Font> fonts {
        { "plain", 9, {} },
        { "bold italic 23pt", 23, { ScreenCanvas::FontStyle::Bold, ScreenCanvas::FontStyle::Italic } },
    };
    for (const Font& font : fonts) {
        // Captures the font by value, because the Op is stored in the table and runs after this
        // function and its list are gone.
        const auto setUp = [font](ScreenCanvas& c) {
            c.setFontSize(font.size);
            for (const auto style : font.styles)
                c.addFontStyle(style);
        };
        for (const QByteArray& text : { QByteArray("Score 123 AVA"), korean }) {
            QTest::addRow("%s '%s' drawn again", font.name, text.constData()) << Op([setUp, text](ScreenCanvas& c) {
                setUp(c);
                // Wiped in between: slanted glyphs overhang the cell.
                for (int time = 0; time < 3; ++time) {
                    // The wipe has to leave the canvas as white as a fresh one, since the other
                    // function draws its text once on an untouched canvas.
                    c.fillRect(0, 0, ScreenCanvas::Width, ScreenCanvas::Height);
                    c.textOut(7, 9, text);
                }
            }) << Op([setUp, text](ScreenCanvas& c) {
                setUp(c);
                c.textOut(7, 9, text);
            });
        }
    }
    // Draws 10000 different texts, "t0000" to "t9999", between two drawings of "t0005", so that
    // the text must also come out right after its layout has been dropped. All are padded to the
    // same length and drawn at the same place, so each cell has to cover the text before it
    // completely.
    QTest::newRow("more texts than the layout cache holds") << Op([](ScreenCanvas& c) {
        c.textOut(0, 0, "t0005");
        for (int i = 0; i < 10000; ++i)
            c.textOut(0, 0, QByteArray::number(i).rightJustified(4, '0').prepend('t'));
        c.textOut(0, 0, "t0005");
    }) << Op([](ScreenCanvas& c) { c.textOut(0, 0, "t0005"); });
}

void TestScreenCanvas::textsInARowDrawAsTextsAlone()
{
    QFETCH(Op, inARow);
    QFETCH(Op, alone);
    ScreenCanvas a, b;
    inARow(a);
    alone(b);
    // Compares the whole images, so stray pixels far from the texts are found too.
    QCOMPARE(a.image(), b.image());
}

void TestScreenCanvas::fillBoxOut_data()
{
    QTest::addColumn<QRect>("box"); // left, top, right, bottom as given to fillBoxOut
    QTest::addColumn<QRect>("filled");

    // Builds the QRect from corner points, so that left() to bottom() give back exactly the four
    // numbers, even reversed or at the ends of the int range. The QRect serves as a carrier for
    // arguments; its size is not meaningful. The corners lambdas below work the same way.
    auto box = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r, b)); };
    // Right and bottom are exclusive: 0 to 10 fills columns 0 to 9.
    QTest::newRow("10x10 at origin") << box(0, 0, 10, 10) << QRect(0, 0, 10, 10);
    QTest::newRow("single pixel") << box(5, 5, 6, 6) << QRect(5, 5, 1, 1);
    QTest::newRow("empty width") << box(5, 5, 5, 9) << QRect();
    // A reversed box fills nothing, whereas rectangle and boxOut accept their corners in either
    // order.
    QTest::newRow("reversed") << box(10, 10, 0, 0) << QRect();
    // From -10 to 3, columns 0, 1 and 2 remain visible.
    QTest::newRow("past top left") << box(-10, -10, 3, 2) << QRect(0, 0, 3, 2);
    QTest::newRow("past bottom right") << box(795, 595, 900, 700) << QRect(795, 595, 5, 5);
    // The width INT_MAX - INT_MIN does not fit in an int, so the box has to be limited to the
    // image without computing it as one.
    QTest::newRow("whole int range") << box(INT_MIN, INT_MIN, INT_MAX, INT_MAX) << ImageRect;
    QTest::newRow("far away") << box(INT_MAX - 10, 0, INT_MAX, 10) << QRect();
}

void TestScreenCanvas::fillBoxOut()
{
    QFETCH(QRect, box);
    QFETCH(QRect, filled);

    ScreenCanvas canvas;
    canvas.setPixelColor(Colors::Red);
    canvas.fillBoxOut(box.left(), box.top(), box.right(), box.bottom());
    // Equal lists mean that no pixel is missing and none outside the box was touched.
    QCOMPARE(changedPixels(canvas), pixelsOf(filled));
    for (const QPoint& p : pixelsOf(filled))
        QCOMPARE(at(canvas, p.x(), p.y()), Colors::Red);
    // The box is filled in the pixel colour, and the brush must not be changed along the way.
    QCOMPARE(canvas.brushColor(), Colors::White);
}

void TestScreenCanvas::rectangle_data()
{
    QTest::addColumn<QRect>("corners"); // left, top, right, bottom as given to rectangle
    QTest::addColumn<QRect>("outline");

    auto corners = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r, b)); };
    // Right and bottom are exclusive here too, so 97 to 114 ends with column 113. The next row
    // passes the same corners swapped and expects the same outline, not one shifted by a pixel.
    QTest::newRow("text box frame") << corners(97, 97, 114, 115) << QRect(QPoint(97, 97), QPoint(113, 114));
    QTest::newRow("reversed") << corners(114, 115, 97, 97) << QRect(QPoint(97, 97), QPoint(113, 114));
    QTest::newRow("single pixel") << corners(5, 5, 6, 6) << QRect(5, 5, 1, 1);
    // At 2 by 2 pixels the outline takes up everything, and no brush colour may show.
    QTest::newRow("no interior") << corners(5, 5, 7, 7) << QRect(5, 5, 2, 2);
    QTest::newRow("empty") << corners(5, 5, 5, 10) << QRect();
    // The right and bottom edges lie at -10 + 15 - 1 = 4. The other two are off the image, so the
    // visible part is brush with a red column 4 and row 4.
    QTest::newRow("past top left") << corners(-10, -10, 5, 5) << QRect(-10, -10, 15, 15);
    // The outline lies far outside; on the image it looks like this one.
    QTest::newRow("whole int range") << corners(INT_MIN, INT_MIN, INT_MAX, INT_MAX)
                                     << QRect(QPoint(-10, -10), QPoint(1000, 1000));
}

void TestScreenCanvas::rectangle()
{
    QFETCH(QRect, corners);
    QFETCH(QRect, outline);

    ScreenCanvas canvas;
    canvas.setPenColor(Colors::Red);
    canvas.setBrushColor(Colors::Blue);
    canvas.rectangle(corners.left(), corners.top(), corners.right(), corners.bottom());

    const Points edge = outlineOf(outline);
    // The interior is the outline shrunk by one pixel on each side; for outlines one or two pixels
    // wide it is empty.
    const Points inside = pixelsOf(outline.adjusted(1, 1, -1, -1));
    // Pen and brush both differ from white, so the outline and the interior must show up as
    // changed together.
    QCOMPARE(changedPixels(canvas), pixelsOf(outline));
    for (const QPoint& p : edge)
        QCOMPARE(at(canvas, p.x(), p.y()), Colors::Red);
    for (const QPoint& p : inside)
        QCOMPARE(at(canvas, p.x(), p.y()), Colors::Blue);
}

void TestScreenCanvas::boxOut_data()
{
    QTest::addColumn<QRect>("corners"); // x1, y1, x2, y2 as given to boxOut
    QTest::addColumn<QRect>("outline");

    auto corners = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r, b)); };
    // Both corners belong to the box, unlike in rectangle: 0 to 10 covers 11 columns. The interior
    // is not filled.
    QTest::newRow("11x11 at origin") << corners(0, 0, 10, 10) << QRect(0, 0, 11, 11);
    QTest::newRow("reversed") << corners(10, 10, 0, 0) << QRect(0, 0, 11, 11);
    QTest::newRow("past top left") << corners(-5, -5, 5, 5) << QRect(-5, -5, 11, 11);
    // The right and bottom edges are off the image, so just the left edge at column 790 and the
    // top edge at row 590 appear.
    QTest::newRow("past bottom right") << corners(790, 590, 900, 700) << QRect(QPoint(790, 590), QPoint(900, 700));
    // All four edges lie outside the image, and as a box has no filling, nothing is drawn.
    QTest::newRow("whole int range") << corners(INT_MIN, INT_MIN, INT_MAX, INT_MAX) << QRect();
}

void TestScreenCanvas::boxOut()
{
    QFETCH(QRect, corners);
    QFETCH(QRect, outline);

    ScreenCanvas canvas;
    canvas.setPixelColor(Colors::Blue);
    canvas.boxOut(corners.left(), corners.top(), corners.right(), corners.bottom());
    QCOMPARE(changedPixels(canvas), outline.isNull() ? Points() : outlineOf(outline));
    for (const QPoint& p : changedPixels(canvas))
        QCOMPARE(at(canvas, p.x(), p.y()), Colors::Blue);
}

void TestScreenCanvas::lineOut_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<Points>("pixels");

    // Lists count pixels from start, one step apart. Sorting is needed for steps to the left, as
    // in the anti-diagonal.
    auto run = [](QPoint start, QPoint step, int count) {
        Points points;
        for (int i = 0; i < count; ++i)
            points.append(start + step * i);
        return sorted(points);
    };
    // The start is drawn and the end is not. 0 to 10 gives columns 0 to 9, while 10 to 0 in the
    // next row gives 10 down to 1.
    QTest::newRow("horizontal") << QPoint(0, 0) << QPoint(10, 0) << run({ 0, 0 }, { 1, 0 }, 10);
    QTest::newRow("horizontal reversed") << QPoint(10, 0) << QPoint(0, 0) << run({ 1, 0 }, { 1, 0 }, 10);
    QTest::newRow("vertical") << QPoint(5, 0) << QPoint(5, 4) << run({ 5, 0 }, { 0, 1 }, 4);
    QTest::newRow("diagonal") << QPoint(0, 0) << QPoint(4, 4) << run({ 0, 0 }, { 1, 1 }, 4);
    QTest::newRow("anti-diagonal") << QPoint(4, 0) << QPoint(0, 4) << run({ 4, 0 }, { -1, 1 }, 4);
    // The exact heights are thirds: 0, 0.33, 0.67, 1, 1.33 and 1.67, which round to 0, 0, 1, 1, 1
    // and 2. The reversed line takes the same pixels in between but includes (6, 2) instead of (0,
    // 0).
    QTest::newRow("shallow") << QPoint(0, 0) << QPoint(6, 2)
                             << sorted({ { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 2 } });
    QTest::newRow("shallow reversed") << QPoint(6, 2) << QPoint(0, 0)
                                      << sorted({ { 6, 2 }, { 5, 2 }, { 4, 1 }, { 3, 1 }, { 2, 1 }, { 1, 0 } });
    QTest::newRow("steep") << QPoint(0, 0) << QPoint(2, 6)
                           << sorted({ { 0, 0 }, { 0, 1 }, { 1, 2 }, { 1, 3 }, { 1, 4 }, { 2, 5 } });
    // With the end left out, a line of no length draws nothing.
    QTest::newRow("single point") << QPoint(3, 3) << QPoint(3, 3) << Points();
    QTest::newRow("into view") << QPoint(-5, 0) << QPoint(5, 0) << run({ 0, 0 }, { 1, 0 }, 5);
    QTest::newRow("out of view") << QPoint(795, 599) << QPoint(805, 599) << run({ 795, 599 }, { 1, 0 }, 5);
    QTest::newRow("beside the image") << QPoint(-10, -1) << QPoint(900, -1) << Points();

    // Lines across the whole int range: only the visible steps are walked.
    QTest::newRow("huge horizontal") << QPoint(-2000000000, 10) << QPoint(2000000000, 10)
                                     << run({ 0, 10 }, { 1, 0 }, 800);
    QTest::newRow("huge vertical") << QPoint(799, INT_MIN) << QPoint(799, INT_MAX) << run({ 799, 0 }, { 0, 1 }, 600);
    // Leaves the image at the bottom, so 600 of the 800 columns are reached.
    QTest::newRow("huge diagonal") << QPoint(-2000000000, -2000000000) << QPoint(2000000000, 2000000000)
                                   << run({ 0, 0 }, { 1, 1 }, 600);
    // Slope 1/2 with rounding ties: the minor step lands on the far side of
    // each tie, so the two directions differ.
    Points halfForward, halfBackward;
    // The line runs through (0, 0), and at odd x it lies exactly between two rows. At x = 1 the
    // forward line takes row (1 + 1) / 2 = 1 and the backward line row 1 / 2 = 0; at x = 2 both
    // take row 1.
    for (int x = 0; x < 800; ++x) {
        halfForward.append(QPoint(x, (x + 1) / 2));
        halfBackward.append(QPoint(x, x / 2));
    }
    QTest::newRow("huge half slope") << QPoint(-2000000000, -1000000000) << QPoint(2000000000, 1000000000)
                                     << sorted(halfForward);
    QTest::newRow("huge half slope reversed") << QPoint(2000000000, 1000000000) << QPoint(-2000000000, -1000000000)
                                              << sorted(halfBackward);
}

void TestScreenCanvas::lineOut()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(Points, pixels);

    ScreenCanvas canvas;
    canvas.setPixelColor(Colors::Red);
    canvas.lineOut(from.x(), from.y(), to.x(), to.y());
    QCOMPARE(changedPixels(canvas), pixels);
    // The position moves to the end point even when no pixel was drawn, as for a line beside the
    // image or one of no length.
    QCOMPARE(canvas.currentPosition(), to);
}

// The longer side of each line is odd, for example 1200 + 1001 = 2201, as referenceLine requires.
// New rows have to keep to that.
void TestScreenCanvas::clippedLinesKeepTheirPixels_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");

    // One line per octant, each entering or leaving the image on its way.
    QTest::newRow("east, shallow down") << QPoint(-1001, -150) << QPoint(1200, 517);
    QTest::newRow("east, shallow up") << QPoint(-701, 650) << QPoint(1300, -333);
    QTest::newRow("west, shallow down") << QPoint(1900, -40) << QPoint(-1, 560);
    QTest::newRow("west, shallow up") << QPoint(1501, 700) << QPoint(-500, 11);
    QTest::newRow("south, steep right") << QPoint(-100, -1201) << QPoint(430, 800);
    QTest::newRow("south, steep left") << QPoint(900, -801) << QPoint(200, 900);
    QTest::newRow("north, steep right") << QPoint(10, 1601) << QPoint(700, -400);
    QTest::newRow("north, steep left") << QPoint(850, 2001) << QPoint(-20, -2);
}

void TestScreenCanvas::clippedLinesKeepTheirPixels()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);

    ScreenCanvas canvas;
    canvas.lineOut(from.x(), from.y(), to.x(), to.y());
    const Points expected = referenceLine(from, to);
    // Guards against a row whose line misses the image, for which two empty lists would compare
    // equal and prove nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(changedPixels(canvas), expected);
}

void TestScreenCanvas::pixelOut_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("drawn");

    QTest::newRow("origin") << QPoint(0, 0) << true;
    QTest::newRow("inside") << QPoint(3, 4) << true;
    // Valid columns are 0 to 799 and valid rows 0 to 599; the rows after this one step just past
    // the limits.
    QTest::newRow("last pixel") << QPoint(799, 599) << true;
    QTest::newRow("left of image") << QPoint(-1, 0) << false;
    QTest::newRow("right of image") << QPoint(800, 0) << false;
    QTest::newRow("below image") << QPoint(0, 600) << false;
    QTest::newRow("int extremes") << QPoint(INT_MIN, INT_MAX) << false;
}

void TestScreenCanvas::pixelOut()
{
    QFETCH(QPoint, point);
    QFETCH(bool, drawn);

    ScreenCanvas canvas;
    canvas.setPixelColor(Yellow);
    canvas.pixelOut(point.x(), point.y());
    // Requires exactly one changed pixel for a hit and none for a miss, so a coordinate that
    // wrapped into a neighbouring row would be found.
    QCOMPARE(changedPixels(canvas), drawn ? Points { point } : Points());
    if (drawn)
        QCOMPARE(at(canvas, point.x(), point.y()), Yellow);
}

// clearScreen copies the pixel colour into the brush and fills the image with it. Other tests rely
// on this to set a brush colour that later calls of fillBoxOut leave alone.
void TestScreenCanvas::clearScreenUsesPixelColorAsBrush()
{
    ScreenCanvas canvas;
    canvas.clearScreen();
    QCOMPARE(canvas.brushColor(), Colors::Black);
    QCOMPARE(at(canvas, 0, 0), Colors::Black);
    QCOMPARE(at(canvas, 799, 599), Colors::Black);

    canvas.setPixelColor(Colors::Blue);
    canvas.clearScreen();
    QCOMPARE(at(canvas, 400, 300), Colors::Blue);
    // The brush stays blue past a FillBoxOut in another colour.
    canvas.setPixelColor(Colors::Red);
    canvas.fillBoxOut(0, 0, 10, 10);
    QCOMPARE(canvas.brushColor(), Colors::Blue);
}

// Sets up three colours that can be told apart: blue as the brush left by clearScreen, a red box
// painted over it, and green text. Blue inside the red box can then come from nothing but the text
// cell.
void TestScreenCanvas::textOutFillsCellWithBrush()
{
    ScreenCanvas canvas;
    canvas.setPixelColor(Colors::Blue);
    canvas.clearScreen();
    canvas.setPixelColor(Colors::Red);
    canvas.fillBoxOut(0, 0, 400, 300);
    canvas.setFontColor(Colors::Green);
    canvas.setFontSize(30);

    const QByteArray text("HI");
    const int x = 100, y = 100;
    // Measured after setFontSize, since width and height belong to the font in force at the time.
    const int w = canvas.textWidth(text);
    const int h = canvas.textHeight(text);
    QVERIFY(w > 0 && h > 0);
    canvas.textOut(x, y, text);

    bool sawFontColor = false;
    for (int py = y; py < y + h; ++py) {
        for (int px = x; px < x + w; ++px) {
            QVERIFY2(at(canvas, px, py) != Colors::Red, qPrintable(QStringLiteral("red at %1,%2").arg(px).arg(py)));
            // Smoothed glyph edges may be mixtures of green and blue, so one pure green pixel is
            // enough to prove that the font colour was used.
            sawFontColor = sawFontColor || at(canvas, px, py) == Colors::Green;
        }
    }
    QVERIFY(sawFontColor);
    QCOMPARE(at(canvas, x, y), Colors::Blue);
    // One pixel beyond each of the four sides is still red, so the cell covers exactly columns x
    // to x + w - 1 and rows y to y + h - 1.
    QCOMPARE(at(canvas, x - 1, y + h / 2), Colors::Red);
    QCOMPARE(at(canvas, x + w, y + h / 2), Colors::Red);
    QCOMPARE(at(canvas, x + w / 2, y - 1), Colors::Red);
    QCOMPARE(at(canvas, x + w / 2, y + h), Colors::Red);
}

void TestScreenCanvas::textBoxOutFramesTheTextCell()
{
    ScreenCanvas canvas;
    canvas.setPixelColor(Colors::Red);
    canvas.setBrushColor(Colors::Blue);
    const QByteArray text("Hi");
    const int x = 100, y = 100;
    const int w = canvas.textWidth(text);
    const int h = canvas.textHeight(text);
    canvas.textBoxOut(x, y, text);

    // The border is three pixels wide on each side. On the right the text ends at x + w - 1, two
    // columns of brush follow, and the frame is at x + w + 2.
    const QRect frame(QPoint(x - 3, y - 3), QPoint(x + w + 2, y + h + 2));
    for (const QPoint& p : outlineOf(frame))
        QCOMPARE(at(canvas, p.x(), p.y()), Colors::Red);
    // Between frame and text cell lies brush.
    for (const QPoint& p : outlineOf(frame.adjusted(1, 1, -1, -1)) + outlineOf(frame.adjusted(2, 2, -2, -2)))
        QCOMPARE(at(canvas, p.x(), p.y()), Colors::Blue);
    // The ring just outside the frame must be untouched.
    for (const QPoint& p : outlineOf(frame.adjusted(-1, -1, 1, 1)))
        QCOMPARE(at(canvas, p.x(), p.y()), Background);
}

void TestScreenCanvas::decorationsSpanTheWholeText_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QByteArray>("text");

    const QByteArray korean("\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4"); // 가나다
    // The style goes through the table as an int, so the enum needs no metatype declaration.
    for (const auto style : { ScreenCanvas::FontStyle::Underline, ScreenCanvas::FontStyle::StrikeOut }) {
        const char* name = style == ScreenCanvas::FontStyle::Underline ? "underline" : "strike out";
        QTest::addRow("%s, latin", name) << int(style) << QByteArray("Score 123");
        QTest::addRow("%s, korean", name) << int(style) << korean;
        QTest::addRow("%s, mixed", name) << int(style) << QByteArray("Hi ") + korean;
        QTest::addRow("%s, tabs", name) << int(style) << QByteArray("a\tb\t\tc");
    }
}

void TestScreenCanvas::decorationsSpanTheWholeText()
{
    QFETCH(int, style);
    QFETCH(QByteArray, text);

    // Two canvases that differ in the decoration alone, so that any pixel that differs belongs to
    // the line. Both are italic, because slanted glyphs can reach beyond the cell and so put the
    // reported area to the test.
    ScreenCanvas plain, decorated;
    for (ScreenCanvas* canvas : { &plain, &decorated }) {
        canvas->setFontSize(24);
        canvas->addFontStyle(ScreenCanvas::FontStyle::Italic);
    }
    decorated.addFontStyle(ScreenCanvas::FontStyle(style));
    const int x = 20, y = 20;
    const int w = decorated.textWidth(text);
    const int h = decorated.textHeight(text);
    plain.textOut(x, y, text);
    decorated.textOut(x, y, text);
    // Taken after the one textOut of this canvas, so it has to cover everything that call drew.
    const QRect dirty = decorated.takeDirty();

    // The line is the only difference, so it shows in almost every column.
    // Qt may put an underline just below the cell.
    int columns = 0;
    for (int px = x; px < x + w; ++px) {
        // Searches twice the cell height to find an underline below the cell, and stops at the
        // first difference so that a column counts once.
        for (int py = y; py < y + 2 * h; ++py) {
            if (plain.image().pixel(px, py) != decorated.image().pixel(px, py)) {
                ++columns;
                break;
            }
        }
    }
    // Nine tenths rather than all, because where a glyph already covers the line in the same
    // colour the two images do not differ.
    QVERIFY2(columns >= w * 9 / 10, qPrintable(QStringLiteral("%1 of %2 columns").arg(columns).arg(w)));

    // Slanted glyphs and the line may leave the cell; the report covers them.
    for (const QPoint& p : changedPixels(decorated))
        QVERIFY2(dirty.contains(p), qPrintable(QStringLiteral("unreported %1,%2").arg(p.x()).arg(p.y())));
}

void TestScreenCanvas::drawImageCopiesOpaquePixels_data()
{
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QImage>("bitmap");

    const QImage argb = sampleBitmap();
    QTest::newRow("inside") << QPoint(10, 20) << argb;
    // Just the lower row's last two bitmap pixels land on the image, at (0, 0) and (1, 0).
    QTest::newRow("past top left") << QPoint(-1, -1) << argb;
    // Columns 798 and 799 of the last row take the first two pixels of the upper bitmap row;
    // everything else falls off the image.
    QTest::newRow("past bottom right") << QPoint(798, 599) << argb;
    QTest::newRow("far right") << QPoint(INT_MAX, 0) << argb;
    QTest::newRow("far top left") << QPoint(INT_MIN, INT_MIN) << argb;
    QTest::newRow("other format") << QPoint(5, 5) << argb.convertToFormat(QImage::Format_RGB888);
}

void TestScreenCanvas::drawImageCopiesOpaquePixels()
{
    QFETCH(QPoint, origin);
    QFETCH(QImage, bitmap);

    ScreenCanvas canvas;
    canvas.drawImage(origin.x(), origin.y(), bitmap);

    Points expected;
    for (int by = 0; by < bitmap.height(); ++by) {
        for (int bx = 0; bx < bitmap.width(); ++bx) {
            // Computed in 64 bits because INT_MAX + 1, the second column of the "far right" row,
            // does not fit in an int.
            const qint64 x = qint64(origin.x()) + bx, y = qint64(origin.y()) + by;
            if (x < 0 || y < 0 || x >= ScreenCanvas::Width || y >= ScreenCanvas::Height)
                continue;
            expected.append(QPoint(int(x), int(y)));
            // The colour must arrive unblended, with the alpha replaced by 255: the transparent
            // green pixel is expected as 0xFF00FF00.
            QCOMPARE(canvas.image().pixel(int(x), int(y)), bitmap.pixel(bx, by) | 0xFF000000u);
        }
    }
    // Bitmap pixels that happen to be white are not "changed".
    Points changed = changedPixels(canvas);
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [&](QPoint p) { return at(canvas, p.x(), p.y()) == Background; }),
                   expected.end());
    QCOMPARE(changed, sorted(expected));
}

void TestScreenCanvas::clipLimitsDrawing_data()
{
    // Each operation reaches beyond the clip that the test sets and also touches some of it. A new
    // one has to do both, or the test fails for having no changes or proves nothing about the
    // clip.
    QTest::addColumn<Op>("op");

    QImage big(ScreenCanvas::Width, ScreenCanvas::Height, QImage::Format_RGB32);
    big.fill(Qt::black);
    QTest::newRow("fillBoxOut") << Op([](ScreenCanvas& c) { c.fillBoxOut(0, 0, 800, 600); });
    QTest::newRow("clearScreen") << Op([](ScreenCanvas& c) { c.clearScreen(); });
    QTest::newRow("lineOut") << Op([](ScreenCanvas& c) { c.lineOut(0, 0, 800, 600); });
    QTest::newRow("boxOut") << Op([](ScreenCanvas& c) { c.boxOut(15, 15, 60, 60); });
    QTest::newRow("pixelOut") << Op([](ScreenCanvas& c) {
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                c.pixelOut(x, y);
    });
    QTest::newRow("textOut") << Op([](ScreenCanvas& c) {
        c.setFontSize(40);
        c.textOut(0, 0, "WWWWWWWW");
        c.textOut(0, 30, "WWWWWWWW");
    });
    QTest::newRow("drawImage") << Op([big](ScreenCanvas& c) { c.drawImage(0, 0, big); });
}

void TestScreenCanvas::clipLimitsDrawing()
{
    QFETCH(Op, op);

    // Two rectangles, so that per-pixel region tests are exercised.
    QRegion clip(QRect(10, 10, 30, 20));
    clip += QRect(20, 30, 20, 40);
    ScreenCanvas canvas;
    // Blue instead of the default white, so that the cells filled by textOut count as changed.
    canvas.setBrushColor(Colors::Blue);
    canvas.setClip(clip);
    op(canvas);

    const Points changed = changedPixels(canvas);
    QVERIFY(!changed.isEmpty());
    for (const QPoint& p : changed)
        QVERIFY2(clip.contains(p), qPrintable(QStringLiteral("drawn outside clip at %1,%2").arg(p.x()).arg(p.y())));

    // A pixel far outside the former clip must be drawn again once the clip is gone.
    canvas.clearClip();
    canvas.setPixelColor(Colors::Red);
    canvas.pixelOut(700, 500);
    QCOMPARE(at(canvas, 700, 500), Colors::Red);
}

void TestScreenCanvas::changeListenerGetsTouchedArea_data()
{
    QTest::addColumn<Op>("op");
    // Lists the areas that the operations of a row touch. The test compares their union, and an
    // empty list means that the listener must not be called at all.
    QTest::addColumn<QList<QRect>>("reports");

    QTest::newRow("pixelOut") << Op([](ScreenCanvas& c) { c.pixelOut(5, 6); }) << QList<QRect> { { 5, 6, 1, 1 } };
    QTest::newRow("pixelOut outside") << Op([](ScreenCanvas& c) { c.pixelOut(-1, 6); }) << QList<QRect> {};
    QTest::newRow("fillBoxOut") << Op([](ScreenCanvas& c) { c.fillBoxOut(10, 10, 20, 30); })
                                << QList<QRect> { { 10, 10, 10, 20 } };
    QTest::newRow("fillBoxOut clipped") << Op([](ScreenCanvas& c) { c.fillBoxOut(-10, -10, 5, 5); })
                                        << QList<QRect> { { 0, 0, 5, 5 } };
    QTest::newRow("fillBoxOut empty") << Op([](ScreenCanvas& c) { c.fillBoxOut(5, 5, 5, 5); }) << QList<QRect> {};
    // Ten columns, not eleven, since the end point of a line is not drawn.
    QTest::newRow("lineOut") << Op([](ScreenCanvas& c) { c.lineOut(0, 0, 10, 0); })
                             << QList<QRect> { { 0, 0, 10, 1 } };
    QTest::newRow("huge lineOut") << Op([](ScreenCanvas& c) { c.lineOut(INT_MIN, INT_MIN, INT_MAX, INT_MAX); })
                                  << QList<QRect> { { 0, 0, 600, 600 } };
    QTest::newRow("boxOut once") << Op([](ScreenCanvas& c) { c.boxOut(0, 0, 10, 10); })
                                 << QList<QRect> { { 0, 0, 11, 11 } };
    QTest::newRow("clearScreen") << Op([](ScreenCanvas& c) { c.clearScreen(); }) << QList<QRect> { ImageRect };
    // The union runs from column 3 to 700 and from row 5 to 500, which makes QRect(3, 5, 698,
    // 496).
    QTest::newRow("pixels and a box") << Op([](ScreenCanvas& c) {
        c.pixelOut(700, 5);
        c.fillBoxOut(10, 10, 20, 30);
        c.pixelOut(3, 500);
    }) << QList<QRect> { { 700, 5, 1, 1 }, { 10, 10, 10, 20 }, { 3, 500, 1, 1 } };
    // The report is limited to the clip, not just to the image. This row leaves its clip set,
    // which the test has to undo later.
    QTest::newRow("clip narrows") << Op([](ScreenCanvas& c) {
        c.setClip(QRegion(50, 50, 10, 10));
        c.fillBoxOut(0, 0, 100, 100);
    }) << QList<QRect> { { 50, 50, 10, 10 } };
    QTest::newRow("drawImage clipped") << Op([](ScreenCanvas& c) { c.drawImage(798, 599, sampleBitmap()); })
                                       << QList<QRect> { { 798, 599, 2, 1 } };
    // Adding the text size or the frame margin to these positions must not overflow and bring the
    // text back into view. The next row does the same at the other end of the int range.
    QTest::newRow("far textBoxOut") << Op([](ScreenCanvas& c) { c.textBoxOut(INT_MAX, INT_MAX, "far"); })
                                    << QList<QRect> {};
    QTest::newRow("far textOut") << Op([](ScreenCanvas& c) { c.textOut(INT_MIN, INT_MIN, "far"); })
                                 << QList<QRect> {};
    QTest::newRow("empty textOut") << Op([](ScreenCanvas& c) { c.textOut(10, 10, ""); }) << QList<QRect> {};
    // Neither colours and fonts nor moving the position change pixels, so none of them may wake
    // the listener.
    QTest::newRow("state changes only") << Op([](ScreenCanvas& c) {
        c.setPixelColor(Colors::Red);
        c.setFontColor(Colors::Blue);
        c.setFontSize(20);
        c.addFontStyle(ScreenCanvas::FontStyle::Bold);
        c.moveTo(5, 5);
    }) << QList<QRect> {};
}

void TestScreenCanvas::changeListenerGetsTouchedArea()
{
    QFETCH(Op, op);
    QFETCH(QList<QRect>, reports);

    ScreenCanvas canvas;
    int calls = 0;
    // Set before the operation, so that the first change is counted.
    canvas.setDirtyListener([&calls] { ++calls; });
    op(canvas);
    // Told once for the whole batch, however many operations it held.
    QCOMPARE(calls, reports.isEmpty() ? 0 : 1);
    const QRect dirty = canvas.takeDirty();
    // Exact equality also rejects a report larger than needed; the loop below then checks that no
    // changed pixel is missing from it.
    QCOMPARE(dirty, unite(reports));
    for (const QPoint& p : changedPixels(canvas))
        QVERIFY2(dirty.contains(p), qPrintable(QStringLiteral("unreported change at %1,%2").arg(p.x()).arg(p.y())));

    // Handed over once; the next drawing starts a new batch.
    QCOMPARE(canvas.takeDirty(), QRect());
    // The clip left by the "clip narrows" row would otherwise suppress both pixels below.
    canvas.clearClip();
    canvas.pixelOut(799, 599);
    canvas.pixelOut(0, 599);
    // The two pixels make one further call together, because taking the dirty area ended the first
    // batch. Where the operation touched nothing, this is the first call.
    QCOMPARE(calls, reports.isEmpty() ? 1 : 2);
    QCOMPARE(canvas.takeDirty(), QRect(0, 599, 800, 1));
}

void TestScreenCanvas::fontSizeFollowsDpi_data()
{
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("pixels");

    // The expected values are points * dpi / 72, rounded: 12 * 96 / 72 = 16, 10 * 120 / 72 = 16.67
    // gives 17, and 10 * 96 / 72 = 13.33 gives 13.
    QTest::newRow("12pt at 96 dpi") << 96.0 << 12 << 16;
    QTest::newRow("9pt at 96 dpi") << 96.0 << 9 << 12;
    QTest::newRow("rounds up") << 120.0 << 10 << 17;
    QTest::newRow("rounds down") << 96.0 << 10 << 13;
    QTest::newRow("zero is the font's default 12 px") << 96.0 << 0 << 12;
    // Sizes stop at 1000 pixels, and the multiplication by the dpi must not overflow before that
    // limit applies.
    QTest::newRow("huge is capped") << 96.0 << INT_MAX << 1000;
    QTest::newRow("invalid dpi means 96") << -1.0 << 12 << 16;
}

void TestScreenCanvas::fontSizeFollowsDpi()
{
    QFETCH(qreal, dpi);
    QFETCH(int, points);
    QFETCH(int, pixels);

    ScreenCanvas canvas(dpi);
    canvas.setFontSize(points);
    QCOMPARE(canvas.font().pixelSize(), pixels);
}

void TestScreenCanvas::fontSizeGivesTheCell_data()
{
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("cell"); // -1: the start-up font's

    // A negative size asks for the height of the whole text cell instead of the font's pixel size.
    // It converts in the same way: 20 * 96 / 72 = 26.67 gives a cell of 27 pixels.
    QTest::newRow("zero: the default height") << 96.0 << 0 << -1;
    QTest::newRow("-9: a cell of 12 pixels") << 96.0 << -9 << 12;
    QTest::newRow("-20: a cell of 27 pixels") << 96.0 << -20 << 27;
    QTest::newRow("-10 at 120 dpi: 17 pixels") << 120.0 << -10 << 17;
    QTest::newRow("-1: a cell of 1 pixel") << 96.0 << -1 << 1;
    // INT_MIN has no positive counterpart in an int, so simply negating it would overflow.
    QTest::newRow("huge negative is capped") << 96.0 << INT_MIN << 1000;
}

void TestScreenCanvas::fontSizeGivesTheCell()
{
    QFETCH(qreal, dpi);
    QFETCH(int, points);
    QFETCH(int, cell);

    ScreenCanvas canvas(dpi);
    // Has to be read before setFontSize, while the canvas still has its start-up font.
    if (cell < 0)
        cell = canvas.textHeight("Ag");
    canvas.setFontSize(points);
    QCOMPARE(canvas.textHeight("Ag"), cell);

    // The brush fills exactly the cell's rows, and the text shows.
    canvas.setPixelColor(Yellow);
    // Makes yellow the brush. The white box then hides the yellow but leaves the brush alone, so
    // yellow on the canvas can come from nothing but the cells that textOut fills.
    canvas.clearScreen();
    canvas.setPixelColor(Colors::White);
    canvas.fillBoxOut(0, 0, ScreenCanvas::Width, ScreenCanvas::Height);
    // Spaces leave no ink, so column 10 shows the height of the cell undisturbed.
    canvas.textOut(10, 10, "    ");
    canvas.textOut(100, 10, "Ag");
    // Column 10 counts the rows filled by the brush. From column 100 on, a pixel that is neither
    // yellow nor white is counted as part of the letters.
    int rows = 0, ink = 0;
    for (int y = 0; y < ScreenCanvas::Height; ++y) {
        rows += at(canvas, 10, y) == Yellow;
        for (int x = 100; x < ScreenCanvas::Width; ++x)
            ink += at(canvas, x, y) != Yellow && at(canvas, x, y) != Colors::White;
    }
    // The text starts at row 10, so at most 590 rows can be seen; the capped cell of 1000 pixels
    // counts as 590.
    QCOMPARE(rows, std::min(cell, ScreenCanvas::Height - 10));
    // In cells below 8 pixels the letters may be too faint or too small to count, so ink is not
    // demanded there.
    if (cell >= 8)
        QVERIFY2(ink >= 10, qPrintable(QString::number(ink)));

    // A style keeps the cell that the size asked for.
    canvas.addFontStyle(ScreenCanvas::FontStyle::Bold);
    QCOMPARE(canvas.textHeight("Ag"), cell);
}

void TestScreenCanvas::tabIsOneCharacterOfTheFont_data()
{
    QTest::addColumn<int>("style"); // -1: none
    QTest::newRow("plain") << -1;
    QTest::newRow("underlined, drawn without the layout cache") << int(ScreenCanvas::FontStyle::Underline);
}

void TestScreenCanvas::tabIsOneCharacterOfTheFont()
{
    QFETCH(int, style);
    ScreenCanvas canvas;
    if (style >= 0)
        canvas.addFontStyle(ScreenCanvas::FontStyle(style));
    // Whatever glyph and advance the face gives U+0009; no tab stops.
    const QRawFont raw = QRawFont::fromFont(canvas.font());
    const QList<quint32> glyph = raw.glyphIndexesForString(QStringLiteral("\t"));
    QCOMPARE(glyph.size(), 1);
    const int advance = qRound(raw.advancesForGlyphIndexes(glyph).first().x());
    QCOMPARE(canvas.textWidth("\t"), advance);
    const int widthA = canvas.textWidth("a");
    const int width = canvas.textWidth("a\tb");
    // The widths simply add up. With tab stops the width of the tab would depend on the "a" before
    // it.
    QCOMPARE(width, widthA + advance + canvas.textWidth("b"));

    // Yellow brush on white paper again, so that the width of the cell can be counted.
    canvas.setPixelColor(Yellow);
    canvas.clearScreen();
    canvas.setPixelColor(Colors::White);
    canvas.fillBoxOut(0, 0, ScreenCanvas::Width, ScreenCanvas::Height);
    canvas.textOut(10, 10, "a\tb");
    // The cell behind the text is as wide as the text.
    int brushed = 0;
    // Counts along row 10, the top row of the cell, which the letters must leave free of ink for
    // the count to equal the width.
    for (int x = 0; x < ScreenCanvas::Width; ++x)
        brushed += at(canvas, x, 10) == Yellow;
    QCOMPARE(brushed, width);
    // The b stands right after the tab's advance, not at a tab stop.
    int firstInkOfB = -1, lastInk = -1;
    // Starts where the "b" should begin, so that ink of the "a" is left out.
    for (int x = 10 + widthA + advance; x < ScreenCanvas::Width; ++x)
        for (int y = 10; y < 10 + canvas.textHeight("b"); ++y) {
            const ColorRef pixel = at(canvas, x, y);
            if (pixel != Yellow && pixel != Colors::White) {
                if (firstInkOfB < 0)
                    firstInkOfB = x;
                lastInk = x;
            }
        }
    // The last column of the cell is 10 + width - 1, and the limit lets ink run one column past
    // it. A "b" pushed on to a tab stop would go further.
    QVERIFY2(firstInkOfB >= 0 && lastInk < 10 + width + 1, qPrintable(QStringLiteral("%1..%2 for a width of %3")
                                                                          .arg(firstInkOfB)
                                                                          .arg(lastInk)
                                                                          .arg(width)));
}

// Adding a style must keep those already set, and clearing must remove all four at once.
void TestScreenCanvas::fontStylesAddUpAndClear()
{
    ScreenCanvas canvas;
    canvas.addFontStyle(ScreenCanvas::FontStyle::Bold);
    canvas.addFontStyle(ScreenCanvas::FontStyle::Underline);
    QVERIFY(canvas.font().bold());
    QVERIFY(canvas.font().underline());
    QVERIFY(!canvas.font().italic());
    canvas.addFontStyle(ScreenCanvas::FontStyle::Italic);
    canvas.addFontStyle(ScreenCanvas::FontStyle::StrikeOut);
    QVERIFY(canvas.font().bold() && canvas.font().italic());
    QVERIFY(canvas.font().underline() && canvas.font().strikeOut());

    canvas.setFontSize(20);
    canvas.clearFontStyle();
    QVERIFY(!canvas.font().bold() && !canvas.font().italic());
    QVERIFY(!canvas.font().underline() && !canvas.font().strikeOut());
    // 20 * 96 / 72 = 26.67, rounded to 27: the size set before the styles were cleared survives,
    // as does the family.
    QCOMPARE(canvas.font().pixelSize(), 27);
    QCOMPARE(canvas.font().family(), QStringLiteral("UnDotum"));
}

void TestScreenCanvas::fontStyleFromName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("style"); // -1: no style

    // Names match exactly, including case and prefix; anything else gives no style instead of a
    // default one.
    QTest::newRow("bold") << QByteArray("fsBold") << int(ScreenCanvas::FontStyle::Bold);
    QTest::newRow("italic") << QByteArray("fsItalic") << int(ScreenCanvas::FontStyle::Italic);
    QTest::newRow("underline") << QByteArray("fsUnderline") << int(ScreenCanvas::FontStyle::Underline);
    QTest::newRow("strike out") << QByteArray("fsStrikeOut") << int(ScreenCanvas::FontStyle::StrikeOut);
    QTest::newRow("wrong case") << QByteArray("fsbold") << -1;
    QTest::newRow("no prefix") << QByteArray("Bold") << -1;
    QTest::newRow("trailing space") << QByteArray("fsBold ") << -1;
    // The length 8 is given so that the NUL and the x after it become part of the name. A
    // comparison that stopped at the NUL would take this for fsBold.
    QTest::newRow("embedded nul") << QByteArray("fsBold\0x", 8) << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestScreenCanvas::fontStyleFromName()
{
    QFETCH(QByteArray, name);
    QFETCH(int, style);

    const auto found = ScreenCanvas::fontStyleFromName(name);
    // An empty optional stands for an unknown name, which the table writes as -1.
    QCOMPARE(found.has_value(), style >= 0);
    if (found)
        QCOMPARE(int(*found), style);
}

// Measures the same text before and after a size change, so widths or heights remembered from the
// old font would be found. 36 points are 48 pixels, four times the starting 12; asking for more
// than double leaves room for rounding in the font.
void TestScreenCanvas::metricsFollowFontChanges()
{
    ScreenCanvas canvas;
    const QByteArray text("WWWW");
    const int smallWidth = canvas.textWidth(text);
    const int smallHeight = canvas.textHeight(text);
    canvas.setFontSize(36);
    QVERIFY(canvas.textWidth(text) > smallWidth * 2);
    QVERIFY(canvas.textHeight(text) > smallHeight * 2);
}

// QTEST_MAIN creates the application object that Qt needs for fonts before it runs the slots. The
// .moc file has to be included after the class because a class with Q_OBJECT is defined in this
// .cpp rather than in a header.
QTEST_MAIN(TestScreenCanvas)
#include "tst_screencanvas.moc"
