#pragma once
// The screen's backing store and GDI-like drawing state. Script functions map
// one to one onto the operations below; the window only paints image() and
// repaints the area that takeDirty() hands over.

#include "screen/ColorText.h"

#include <QByteArray>
#include <QCache>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QStaticText>

#include <algorithm>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

class ScreenCanvas {
public:
    static constexpr int Width = 800, Height = 600;

    enum class FontStyle { Bold, Italic, Underline, StrikeOut };
    using DirtyListener = std::function<void()>;

    explicit ScreenCanvas(qreal logicalDpiY = 96.0);
    ScreenCanvas(const ScreenCanvas&) = delete;
    ScreenCanvas& operator=(const ScreenCanvas&) = delete;
    ~ScreenCanvas();

    // The picture, with every text drawn so far in it.
    const QImage& image() const;

    // Called when an operation touches the picture while nothing is waiting
    // in takeDirty(): once per batch of drawing, not once per operation.
    void setDirtyListener(DirtyListener listener) { m_listener = std::move(listener); }
    // The bounds of what was touched (within the image and the clip) since
    // the last call; empty when nothing was.
    QRect takeDirty();

    ColorRef pixelColor() const { return m_nPixelColor; }
    ColorRef brushColor() const { return m_brushColor; }
    ColorRef penColor() const { return m_penColor; }
    ColorRef fontColor() const { return m_fontColor; }
    QFont font() const { return m_font; }
    QPoint currentPosition() const { return m_position; }

    void setClip(const QRegion& region);
    void clearClip();

    // Script-level operations.
    void setFontColor(ColorRef color);
    void addFontStyle(FontStyle style);
    void clearFontStyle();
    static std::optional<FontStyle> fontStyleFromName(const QByteArray& name);
    void setFontSize(int points);
    void setPixelColor(ColorRef color);
    void clearScreen();
    void textOut(int x, int y, const QByteArray& text);
    void textBoxOut(int x, int y, const QByteArray& text);
    void pixelOut(int x, int y) { setPixel(x, y, m_nPixelColor); }
    void lineOut(int x1, int y1, int x2, int y2);
    void boxOut(int x1, int y1, int x2, int y2);
    void fillBoxOut(int left, int top, int right, int bottom);
    void drawImage(int x, int y, const QImage& bitmap);

    // Canvas primitives with GDI's pixel conventions: rectangles exclude their
    // right and bottom edges, lines exclude their end point.
    void setPenColor(ColorRef color) { m_penColor = color & Colors::RgbMask; }
    void setBrushColor(ColorRef color) { m_brushColor = color & Colors::RgbMask; }
    void rectangle(int left, int top, int right, int bottom);
    void fillRect(int left, int top, int right, int bottom);
    void moveTo(int x, int y) { m_position = QPoint(x, y); }
    void lineTo(int x, int y);
    // Scripts set pixels by the hundred thousand per frame: inline, and no
    // more than the clip test, one store and the dirty bounds.
    void setPixel(int x, int y, ColorRef color)
    {
        if (!visible(x, y))
            return;
        QRgb* pixels = m_pixels ? m_pixels : writablePixels();
        pixels[qsizetype(y) * m_pixelsPerLine + x] = colorRefToQRgb(color);
        reportPixel(x, y);
    }
    int textWidth(const QByteArray& text) const;
    int textHeight(const QByteArray& text) const;

private:
    // Shaping dominates the cost of text, and games draw the same texts
    // every frame, so each text is laid out once per font. QStaticText drops
    // underline and strike-out on some runs, so decorated fonts draw plainly.
    // A text is drawn plainly the first time: preparing a static layout
    // costs twice that, and pays only from the second time on.
    struct ShapedText {
        QStaticText layout; // while m_staticText holds, from the second use
        int width = 0;
        bool tabbed = false; // holds a tab: drawn piece by piece
        bool drawn = false;
        bool prepared = false;
    };
    ShapedText& shaped(const QByteArray& text) const;
    // Texts share one painter until the picture is read or the clip changes:
    // opening a painter costs more than drawing a short text.
    QPainter& textPainter();
    void endTextPainting() const;
    // The picture's pixels for writing; the pointer is kept until the picture
    // is handed out, since a copy made then must not be written through.
    QRgb* writablePixels();

    // The platform draws a tab as a character of the font, where Qt would
    // jump to a tab stop; so the tab's own glyph and advance are used.
    struct TabGlyph {
        quint32 index = 0;
        int advance = 0;
    };
    const TabGlyph& tabGlyph() const;
    int tabbedWidth(const QString& text) const;
    void drawTabbedText(QPainter& painter, QPoint topLeft, const QString& text) const;

    void report(const QRect& touched);
    // Grows the dirty bounds by one visible pixel, kept inline for PixelOut.
    void reportPixel(int x, int y)
    {
        if (m_dirtyRight <= m_dirtyLeft) {
            m_dirtyLeft = x;
            m_dirtyTop = y;
            m_dirtyRight = x + 1;
            m_dirtyBottom = y + 1;
            if (m_listener)
                m_listener();
            return;
        }
        m_dirtyLeft = std::min(m_dirtyLeft, x);
        m_dirtyTop = std::min(m_dirtyTop, y);
        m_dirtyRight = std::max(m_dirtyRight, x + 1);
        m_dirtyBottom = std::max(m_dirtyBottom, y + 1);
    }
    void setFont(const QFont& font);
    int pixelSizeForCellHeight(int cellHeight) const;
    int cellHeight() const;
    bool visible(int x, int y) const
    {
        return x >= m_clipBounds.left() && x <= m_clipBounds.right() && y >= m_clipBounds.top()
               && y <= m_clipBounds.bottom() && (!m_clipIsComplex || m_clipRegion.contains(QPoint(x, y)));
    }
    QImage& pixelImage() const;
    QRect fillArea(qint64 left, qint64 top, qint64 right, qint64 bottom, QRgb pixel);
    QRect fillClipped(const QRect& area, QRgb pixel);
    QRect rectangleArea(qint64 left, qint64 top, qint64 right, qint64 bottom);
    QRect plotLine(QPoint from, QPoint to, QRgb pixel);
    QRect drawText(qint64 x, qint64 y, const QByteArray& text);
    QRect copyImage(qint64 x, qint64 y, const QImage& bitmap);

    // The pixels; drawing and reading go through pixelImage().
    mutable QImage m_image;
    mutable bool m_blank = true;
    qreal m_logicalDpiY;
    QFont m_font;
    QFontMetrics m_metrics;
    // The text cell's height: the font's, or what a negative size asked for
    // (m_requestedCellHeight, 0 when the size gave a character height).
    static constexpr int UnmeasuredCell = -1;
    mutable int m_cellHeight = UnmeasuredCell;
    int m_requestedCellHeight = 0;
    // Least recently used texts go first.
    mutable QCache<QByteArray, ShapedText> m_shaped;
    mutable std::optional<TabGlyph> m_tabGlyph; // of m_font, found when first needed
    mutable std::unique_ptr<QPainter> m_textPainter;
    mutable QRgb* m_pixels = nullptr;
    qsizetype m_pixelsPerLine = Width;
    bool m_staticText = true;
    ColorRef m_fontColor;
    ColorRef m_penColor;
    ColorRef m_brushColor;
    ColorRef m_nPixelColor;
    QPoint m_position;

    // Drawable area: the image, narrowed by the clip. m_clipRegion is only
    // consulted per pixel when it is more than one rectangle.
    QRect m_clipBounds;
    QRegion m_clipRegion;
    bool m_hasClip = false;
    bool m_clipIsComplex = false;

    // Touched since takeDirty(), right and bottom exclusive; empty while
    // right <= left. Plain ints: a QRect per pixel shows in PixelOut's cost.
    int m_dirtyLeft = 0, m_dirtyTop = 0, m_dirtyRight = 0, m_dirtyBottom = 0;
    DirtyListener m_listener;
};
