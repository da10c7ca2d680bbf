#include "screen/ScreenCanvas.h"

#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Proportional, covers Hangul, and draws U+005C as a backslash.
const char* const DefaultFontFamily = "UnDotum";
constexpr int DefaultFontPixelSize = 12;
constexpr qreal DefaultLogicalDpi = 96.0;
constexpr qreal PointsPerInch = 72.0;
constexpr int MinFontPixelSize = 1;
// Far beyond the 600-pixel screen; larger fonts only cost glyph memory.
constexpr int MaxFontPixelSize = 1000;

constexpr ColorRef InitialFontColor = Colors::Black;
constexpr ColorRef InitialPenColor = Colors::Black;
constexpr ColorRef InitialBrushColor = Colors::White;
constexpr ColorRef InitialPixelColor = Colors::Black;
constexpr QRgb InitialImagePixel = colorRefToQRgb(Colors::White);

// Bounds the layout cache: room for every text of a busy frame, so that a
// frame drawing the same few thousand texts lays none out again; a script
// that draws ever new texts only cycles it.
constexpr qsizetype MaxShapedTexts = 8192;

// Rows at least this wide are filled by copying the area's first row.
constexpr int MinCopiedRow = 16;

// ClearScreen's fill is wider than the screen; clipping cuts it to 800.
constexpr int ClearScreenRight = 1000;

const QRect ImageRect(0, 0, ScreenCanvas::Width, ScreenCanvas::Height);

constexpr QRgb OpaqueAlpha = 0xFF000000u;

// Rectangle [left, right) x [top, bottom) in 64 bits, cut to bounds.
QRect intersect(qint64 left, qint64 top, qint64 right, qint64 bottom, const QRect& bounds)
{
    if (bounds.isEmpty())
        return {};
    left = std::max<qint64>(left, bounds.left());
    top = std::max<qint64>(top, bounds.top());
    right = std::min<qint64>(right, qint64(bounds.right()) + 1);
    bottom = std::min<qint64>(bottom, qint64(bounds.bottom()) + 1);
    if (right <= left || bottom <= top)
        return {};
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

using Wide = __int128;

Wide ceilDiv(Wide numerator, Wide denominator) // denominator > 0
{
    if (numerator >= 0)
        return (numerator + denominator - 1) / denominator;
    return -((-numerator) / denominator);
}

} // namespace

ScreenCanvas::ScreenCanvas(qreal logicalDpiY)
    : m_image(Width, Height, QImage::Format_RGB32)
    , m_logicalDpiY(logicalDpiY > 0 && std::isfinite(logicalDpiY) ? logicalDpiY : DefaultLogicalDpi)
    , m_metrics(m_font)
    , m_shaped(MaxShapedTexts)
    , m_fontColor(InitialFontColor)
    , m_penColor(InitialPenColor)
    , m_brushColor(InitialBrushColor)
    , m_nPixelColor(InitialPixelColor)
    , m_clipBounds(ImageRect)
{
    QFont font(QString::fromLatin1(DefaultFontFamily));
    font.setPixelSize(DefaultFontPixelSize);
    setFont(font);
}

ScreenCanvas::~ScreenCanvas() = default;

QImage& ScreenCanvas::pixelImage() const
{
    // Filled when first touched: until a game draws, the memory stays
    // untouched, and start-up does not pay its page faults.
    if (std::exchange(m_blank, false))
        m_image.fill(InitialImagePixel);
    return m_image;
}

const QImage& ScreenCanvas::image() const
{
    endTextPainting();
    m_pixels = nullptr;
    return pixelImage();
}

QRgb* ScreenCanvas::writablePixels()
{
    if (!m_pixels) {
        m_pixels = reinterpret_cast<QRgb*>(pixelImage().bits()); // unshared first
        m_pixelsPerLine = m_image.bytesPerLine() / qsizetype(sizeof(QRgb));
    }
    return m_pixels;
}

QPainter& ScreenCanvas::textPainter()
{
    if (!m_textPainter) {
        m_textPainter = std::make_unique<QPainter>(&pixelImage());
        if (m_hasClip)
            m_textPainter->setClipRegion(m_clipRegion);
        m_textPainter->setFont(m_font);
    }
    return *m_textPainter;
}

void ScreenCanvas::endTextPainting() const
{
    m_textPainter.reset();
}

void ScreenCanvas::setFont(const QFont& font)
{
    endTextPainting();
    m_font = font;
    m_metrics = QFontMetrics(m_font, &m_image);
    // Measured when first needed: measuring loads the face, and the hidden
    // screen window is built at start-up.
    m_cellHeight = m_requestedCellHeight > 0 ? m_requestedCellHeight : UnmeasuredCell;
    m_shaped.clear();
    m_tabGlyph.reset();
    m_staticText = !m_font.underline() && !m_font.strikeOut();
}

ScreenCanvas::ShapedText& ScreenCanvas::shaped(const QByteArray& text) const
{
    if (ShapedText* found = m_shaped.object(text))
        return *found;
    const QString string = QString::fromUtf8(text);
    auto* entry = new ShapedText;
    entry->tabbed = text.contains('\t');
    if (entry->tabbed) {
        entry->width = tabbedWidth(string);
        m_shaped.insert(text, entry);
        return *entry;
    }
    entry->width = m_metrics.horizontalAdvance(string);
    m_shaped.insert(text, entry); // evicts the least recently used, never this one
    return *entry;
}

const ScreenCanvas::TabGlyph& ScreenCanvas::tabGlyph() const
{
    if (!m_tabGlyph) {
        // The face's glyph for U+0009; Qt's engine gives a face without
        // one its space.
        const QRawFont raw = QRawFont::fromFont(m_font);
        const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("\t"));
        TabGlyph tab;
        if (!glyphs.isEmpty()) {
            tab.index = glyphs.first();
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
            tab.advance = advances.isEmpty() ? 0 : qRound(advances.first().x());
        }
        m_tabGlyph = tab;
    }
    return *m_tabGlyph;
}

int ScreenCanvas::tabbedWidth(const QString& text) const
{
    const QStringList pieces = text.split(QLatin1Char('\t'));
    int width = int(pieces.size() - 1) * tabGlyph().advance;
    for (const QString& piece : pieces)
        width += m_metrics.horizontalAdvance(piece);
    return width;
}

void ScreenCanvas::drawTabbedText(QPainter& painter, QPoint topLeft, const QString& text) const
{
    const TabGlyph& tab = tabGlyph();
    QGlyphRun tabRun;
    tabRun.setRawFont(QRawFont::fromFont(m_font));
    tabRun.setGlyphIndexes({tab.index});
    tabRun.setPositions({QPointF(0, 0)});
    // Lines drawn piece by piece would break at every tab; they are drawn
    // once, across the whole text, below.
    QFont plain = m_font;
    plain.setUnderline(false);
    plain.setStrikeOut(false);
    painter.setFont(plain);
    const int baseline = topLeft.y() + m_metrics.ascent();
    QPoint pen(topLeft.x(), baseline);
    const QStringList pieces = text.split(QLatin1Char('\t'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            painter.drawGlyphRun(pen, tabRun);
            pen.rx() += tab.advance;
        }
        painter.drawText(pen, pieces[i]);
        pen.rx() += m_metrics.horizontalAdvance(pieces[i]);
    }
    const int thickness = std::max(1, m_metrics.lineWidth());
    const QColor ink = painter.pen().color();
    const int width = pen.x() - topLeft.x();
    if (m_font.underline())
        painter.fillRect(topLeft.x(), baseline + m_metrics.underlinePos(), width, thickness, ink);
    if (m_font.strikeOut())
        painter.fillRect(topLeft.x(), baseline - m_metrics.strikeOutPos(), width, thickness, ink);
}

void ScreenCanvas::report(const QRect& touched)
{
    if (touched.isEmpty())
        return;
    const bool wasClean = m_dirtyRight <= m_dirtyLeft;
    if (wasClean) {
        m_dirtyLeft = touched.left();
        m_dirtyTop = touched.top();
        m_dirtyRight = touched.right() + 1;
        m_dirtyBottom = touched.bottom() + 1;
    } else {
        m_dirtyLeft = std::min(m_dirtyLeft, touched.left());
        m_dirtyTop = std::min(m_dirtyTop, touched.top());
        m_dirtyRight = std::max(m_dirtyRight, touched.right() + 1);
        m_dirtyBottom = std::max(m_dirtyBottom, touched.bottom() + 1);
    }
    if (wasClean && m_listener)
        m_listener();
}

QRect ScreenCanvas::takeDirty()
{
    if (m_dirtyRight <= m_dirtyLeft)
        return {};
    const QRect dirty(QPoint(m_dirtyLeft, m_dirtyTop), QPoint(m_dirtyRight - 1, m_dirtyBottom - 1));
    m_dirtyLeft = m_dirtyTop = m_dirtyRight = m_dirtyBottom = 0;
    return dirty;
}

void ScreenCanvas::setClip(const QRegion& region)
{
    endTextPainting();
    m_clipRegion = region.intersected(ImageRect);
    m_clipBounds = m_clipRegion.boundingRect();
    m_hasClip = true;
    m_clipIsComplex = m_clipRegion.rectCount() > 1;
}

void ScreenCanvas::clearClip()
{
    endTextPainting();
    m_clipRegion = QRegion();
    m_clipBounds = ImageRect;
    m_hasClip = false;
    m_clipIsComplex = false;
}


// --- Font -----------------------------------------------------------------

void ScreenCanvas::setFontColor(ColorRef color)
{
    m_fontColor = color & Colors::RgbMask;
}

void ScreenCanvas::addFontStyle(FontStyle style)
{
    QFont font = m_font;
    switch (style) {
    case FontStyle::Bold:
        font.setBold(true);
        break;
    case FontStyle::Italic:
        font.setItalic(true);
        break;
    case FontStyle::Underline:
        font.setUnderline(true);
        break;
    case FontStyle::StrikeOut:
        font.setStrikeOut(true);
        break;
    }
    setFont(font);
}

void ScreenCanvas::clearFontStyle()
{
    QFont font = m_font;
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    setFont(font);
}

std::optional<ScreenCanvas::FontStyle> ScreenCanvas::fontStyleFromName(const QByteArray& name)
{
    if (name == "fsBold")
        return FontStyle::Bold;
    if (name == "fsItalic")
        return FontStyle::Italic;
    if (name == "fsUnderline")
        return FontStyle::Underline;
    if (name == "fsStrikeOut")
        return FontStyle::StrikeOut;
    return std::nullopt;
}

// A font size, as the platform reads it: positive gives the character
// height, 0 the font's default height, and negative the cell height (the
// character height and the leading above it) of that many points.
void ScreenCanvas::setFontSize(int points)
{
    const double pixels = std::round(std::abs(double(points)) * m_logicalDpiY / PointsPerInch);
    const int clamped = int(std::clamp(pixels, double(MinFontPixelSize), double(MaxFontPixelSize)));
    QFont font = m_font;
    if (points == 0) {
        m_requestedCellHeight = 0;
        font.setPixelSize(DefaultFontPixelSize);
    } else if (points > 0) {
        m_requestedCellHeight = 0;
        font.setPixelSize(clamped);
    } else {
        m_requestedCellHeight = clamped;
        font.setPixelSize(pixelSizeForCellHeight(clamped));
    }
    setFont(font);
}

// The largest whole pixel size whose cell fits in the height; the cell
// itself is then exactly that height, as on the platform.
int ScreenCanvas::pixelSizeForCellHeight(int cellHeight) const
{
    auto cellOf = [this](int pixelSize) {
        QFont font = m_font;
        font.setPixelSize(pixelSize);
        return QFontMetrics(font, &m_image).height();
    };
    // The current font's proportions give a close first guess.
    const int current = std::max(m_font.pixelSize(), MinFontPixelSize);
    int size = std::max(MinFontPixelSize, int(qint64(cellHeight) * current / std::max(m_metrics.height(), 1)));
    while (size > MinFontPixelSize && cellOf(size) > cellHeight)
        --size;
    while (size < MaxFontPixelSize && cellOf(size + 1) <= cellHeight)
        ++size;
    return size;
}

int ScreenCanvas::textWidth(const QByteArray& text) const
{
    return shaped(text).width;
}

int ScreenCanvas::cellHeight() const
{
    if (m_cellHeight == UnmeasuredCell)
        m_cellHeight = m_metrics.height();
    return m_cellHeight;
}

int ScreenCanvas::textHeight(const QByteArray&) const
{
    return cellHeight();
}

// --- Script operations ------------------------------------------------------

void ScreenCanvas::setPixelColor(ColorRef color)
{
    m_nPixelColor = color & Colors::RgbMask;
    m_penColor = m_nPixelColor;
}

void ScreenCanvas::clearScreen()
{
    m_brushColor = m_nPixelColor;
    fillRect(0, 0, ClearScreenRight, Height);
}

void ScreenCanvas::textOut(int x, int y, const QByteArray& text)
{
    report(drawText(x, y, text));
}

void ScreenCanvas::textBoxOut(int x, int y, const QByteArray& text)
{
    // The frame keeps 3 pixels of brush between itself and the text cell.
    constexpr qint64 Margin = 3;
    const qint64 w = textWidth(text);
    const qint64 h = cellHeight();
    QRect touched = rectangleArea(qint64(x) - Margin, qint64(y) - Margin, x + w + Margin, y + h + Margin);
    touched |= drawText(x, y, text);
    report(touched);
}

void ScreenCanvas::lineOut(int x1, int y1, int x2, int y2)
{
    moveTo(x1, y1);
    lineTo(x2, y2);
}

void ScreenCanvas::boxOut(int x1, int y1, int x2, int y2)
{
    const QRgb pen = colorRefToQRgb(m_penColor);
    QRect touched = plotLine(QPoint(x1, y1), QPoint(x2, y1), pen);
    touched |= plotLine(QPoint(x2, y1), QPoint(x2, y2), pen);
    touched |= plotLine(QPoint(x2, y2), QPoint(x1, y2), pen);
    touched |= plotLine(QPoint(x1, y2), QPoint(x1, y1), pen);
    m_position = QPoint(x1, y1);
    report(touched);
}

void ScreenCanvas::fillBoxOut(int left, int top, int right, int bottom)
{
    // Only the fill uses the pixel colour; the selected brush stays.
    report(fillArea(left, top, right, bottom, colorRefToQRgb(m_nPixelColor)));
}

void ScreenCanvas::drawImage(int x, int y, const QImage& bitmap)
{
    report(copyImage(x, y, bitmap));
}

// --- Primitives ---------------------------------------------------------------

void ScreenCanvas::rectangle(int left, int top, int right, int bottom)
{
    report(rectangleArea(left, top, right, bottom));
}

void ScreenCanvas::fillRect(int left, int top, int right, int bottom)
{
    report(fillArea(left, top, right, bottom, colorRefToQRgb(m_brushColor)));
}

void ScreenCanvas::lineTo(int x, int y)
{
    const QPoint to(x, y);
    const QRect touched = plotLine(m_position, to, colorRefToQRgb(m_penColor));
    m_position = to;
    report(touched);
}

QRect ScreenCanvas::fillArea(qint64 left, qint64 top, qint64 right, qint64 bottom, QRgb pixel)
{
    return fillClipped(intersect(left, top, right, bottom, m_clipBounds), pixel);
}

QRect ScreenCanvas::fillClipped(const QRect& area, QRgb pixel)
{
    if (area.isEmpty())
        return {};
    auto fill = [this, pixel](const QRect& r) {
        uchar* bits = pixelImage().bits();
        const qsizetype stride = m_image.bytesPerLine();
        QRgb* first = reinterpret_cast<QRgb*>(bits + r.top() * stride) + r.left();
        std::fill_n(first, r.width(), pixel);
        // The first row is filled a pixel at a time; the others are copies
        // of it, which run at memcpy's speed (ClearScreen fills 480,000).
        const auto rowBytes = std::size_t(r.width()) * sizeof(QRgb);
        for (int y = r.top() + 1; y <= r.bottom(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(bits + y * stride) + r.left();
            if (r.width() >= MinCopiedRow)
                std::memcpy(row, first, rowBytes);
            else
                std::fill_n(row, r.width(), pixel);
        }
    };
    if (!m_clipIsComplex) {
        fill(area);
        return area;
    }
    QRect touched;
    for (const QRect& clip : m_clipRegion) {
        const QRect piece = clip & area;
        if (!piece.isEmpty()) {
            fill(piece);
            touched |= piece;
        }
    }
    return touched;
}

QRect ScreenCanvas::rectangleArea(qint64 left, qint64 top, qint64 right, qint64 bottom)
{
    // GDI draws reversed rectangles as if their corners were swapped.
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom)
        return {};
    const QRgb brush = colorRefToQRgb(m_brushColor);
    const QRgb pen = colorRefToQRgb(m_penColor);
    QRect touched = fillArea(left + 1, top + 1, right - 1, bottom - 1, brush);
    touched |= fillArea(left, top, right, top + 1, pen);
    touched |= fillArea(left, bottom - 1, right, bottom, pen);
    touched |= fillArea(left, top, left + 1, bottom, pen);
    touched |= fillArea(right - 1, top, right, bottom, pen);
    return touched;
}

// Bresenham from `from` towards `to`, end point excluded. Step i of n puts the
// minor coordinate at floor((2*i*dMinor + n) / (2*n)), i.e. i*dMinor/n rounded
// half up; the visible steps are found from that formula directly so that
// clipping never walks the off-screen steps of a long line.
QRect ScreenCanvas::plotLine(QPoint from, QPoint to, QRgb pixel)
{
    const qint64 dx = qint64(to.x()) - from.x();
    const qint64 dy = qint64(to.y()) - from.y();
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const qint64 steps = xMajor ? std::abs(dx) : std::abs(dy);
    const qint64 dMinor = xMajor ? std::abs(dy) : std::abs(dx);
    if (steps == 0 || m_clipBounds.isEmpty())
        return {};

    const int majorSign = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int minorSign = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const qint64 major0 = xMajor ? from.x() : from.y();
    const qint64 minor0 = xMajor ? from.y() : from.x();
    const QRect& b = m_clipBounds;
    const qint64 majorLo = xMajor ? b.left() : b.top();
    const qint64 majorHi = xMajor ? b.right() : b.bottom();
    const qint64 minorLo = xMajor ? b.top() : b.left();
    const qint64 minorHi = xMajor ? b.bottom() : b.right();

    qint64 first = 0;
    qint64 last = steps - 1;
    if (majorSign > 0) {
        first = std::max(first, majorLo - major0);
        last = std::min(last, majorHi - major0);
    } else {
        first = std::max(first, major0 - majorHi);
        last = std::min(last, major0 - majorLo);
    }
    if (first > last)
        return {};

    // Range of minor offsets that fall inside the bounds.
    qint64 offLo = minorSign > 0 ? minorLo - minor0 : minor0 - minorHi;
    qint64 offHi = minorSign > 0 ? minorHi - minor0 : minor0 - minorLo;
    offLo = std::max<qint64>(offLo, 0);
    offHi = std::min(offHi, dMinor);
    if (offLo > offHi)
        return {};
    if (dMinor > 0) {
        const Wide twoMinor = Wide(2) * dMinor;
        first = std::max(first, qint64(ceilDiv(Wide(2 * offLo - 1) * steps, twoMinor)));
        last = std::min(last, qint64(ceilDiv(Wide(2 * offHi + 1) * steps, twoMinor) - 1));
        if (first > last)
            return {};
    }

    const qint64 twoSteps = 2 * steps;
    const qint64 twoMinor = 2 * dMinor;
    const Wide start = Wide(twoMinor) * first + steps;
    qint64 offset = qint64(start / twoSteps);
    qint64 remainder = qint64(start % twoSteps);
    qint64 major = major0 + majorSign * first;

    uchar* bits = pixelImage().bits();
    const qsizetype stride = m_image.bytesPerLine();
    int minX = Width, minY = Height, maxX = -1, maxY = -1;
    for (qint64 i = first; i <= last; ++i) {
        const qint64 minor = minor0 + minorSign * offset;
        const int x = int(xMajor ? major : minor);
        const int y = int(xMajor ? minor : major);
        if (!m_clipIsComplex || m_clipRegion.contains(QPoint(x, y))) {
            reinterpret_cast<QRgb*>(bits + y * stride)[x] = pixel;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        major += majorSign;
        remainder += twoMinor;
        if (remainder >= twoSteps) {
            remainder -= twoSteps;
            ++offset;
        }
    }
    if (maxX < 0)
        return {};
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

QRect ScreenCanvas::drawText(qint64 x, qint64 y, const QByteArray& text)
{
    if (text.isEmpty())
        return {};
    ShapedText& layout = shaped(text);
    const qint64 w = layout.width;
    const qint64 h = cellHeight();
    QRect touched = fillArea(x, y, x + w, y + h, colorRefToQRgb(m_brushColor));

    // Italic and bold glyphs may overhang the cell; this margin bounds both
    // the visibility test and the reported area.
    const qint64 overhangX = h / 2 + 1;
    const qint64 overhangY = h / 4 + 1;
    const QRect glyphArea = intersect(x - overhangX, y - overhangY, x + w + overhangX, y + h + overhangY, m_clipBounds);
    if (glyphArea.isEmpty())
        return touched;

    // x and y came in as ints, and past the visibility test y + ascent is
    // near the image, so the int conversions below are exact.
    QPainter& painter = textPainter();
    painter.setPen(colorRefToQColor(m_fontColor));
    if (layout.tabbed) {
        drawTabbedText(painter, QPoint(int(x), int(y)), QString::fromUtf8(text));
        painter.setFont(m_font); // for the texts that share the painter
    } else if (m_staticText && layout.drawn) {
        // The same pixels as drawText's, laid out once for every later use.
        if (!layout.prepared) {
            layout.prepared = true;
            layout.layout.setText(QString::fromUtf8(text));
            layout.layout.setTextFormat(Qt::PlainText);
            layout.layout.prepare(QTransform(), m_font);
        }
        painter.drawStaticText(QPoint(int(x), int(y)), layout.layout);
    } else {
        layout.drawn = true;
        painter.drawText(QPoint(int(x), int(y + m_metrics.ascent())), QString::fromUtf8(text));
    }
    return touched | glyphArea;
}

QRect ScreenCanvas::copyImage(qint64 x, qint64 y, const QImage& bitmap)
{
    if (bitmap.isNull())
        return {};
    const QRect target = intersect(x, y, x + bitmap.width(), y + bitmap.height(), m_clipBounds);
    if (target.isEmpty())
        return {};

    // Straight ARGB keeps the colour of transparent pixels; the alpha byte is
    // then overwritten so that every pixel lands opaque.
    const bool direct = bitmap.format() == QImage::Format_RGB32 || bitmap.format() == QImage::Format_ARGB32;
    const QImage source = direct ? bitmap : bitmap.convertToFormat(QImage::Format_ARGB32);

    auto copy = [this, &source, x, y](const QRect& r) {
        QImage& canvas = pixelImage();
        for (int row = r.top(); row <= r.bottom(); ++row) {
            const QRgb* from = reinterpret_cast<const QRgb*>(source.constScanLine(int(row - y))) + (r.left() - x);
            QRgb* into = reinterpret_cast<QRgb*>(canvas.scanLine(row)) + r.left();
            for (int i = 0; i < r.width(); ++i)
                into[i] = from[i] | OpaqueAlpha;
        }
    };
    if (!m_clipIsComplex) {
        copy(target);
        return target;
    }
    QRect touched;
    for (const QRect& clip : m_clipRegion) {
        const QRect piece = clip & target;
        if (!piece.isEmpty()) {
            copy(piece);
            touched |= piece;
        }
    }
    return touched;
}
