// ImageOut's bitmap path on arbitrary bytes: either an image that is drawn,
// or the failure message; never a crash, a hang or a huge allocation. Where
// Qt's own BMP reader decodes the bytes too, the pixels must agree with it,
// except where the two differ by design (see pixelsAgree).

#include "screen/BitmapFile.h"
#include "screen/ScreenCanvas.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
QGuiApplication* g_app = nullptr;
ScreenCanvas* g_canvas = nullptr;

constexpr qint64 kMostComparedPixels = qint64(4) * 1024 * 1024;

quint32 u32(const QByteArray& b, qsizetype at)
{
    if (at + 4 > b.size())
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// The few header fields the comparison rules need. The decoder under test
// accepted the file, so the header is whole.
struct Layout {
    quint32 dibSize = 0;
    int bitCount = 0;
    quint32 compression = 0;
    quint32 masks[3] = {};
    qint64 width = 0, height = 0, pixelOffset = 0;
    qint64 paletteEnd = 0;
    qint64 sizeImage = 0;
    qint64 colorsUsed = 0;
};

Layout layoutOf(const QByteArray& b)
{
    Layout l;
    const auto* d = reinterpret_cast<const uchar*>(b.constData());
    l.dibSize = u32(b, 14);
    if (l.dibSize == 12) {
        l.bitCount = d[24] | (d[25] << 8);
        l.pixelOffset = u32(b, 10);
        l.paletteEnd = 26 + (l.bitCount <= 8 ? 3 * (qint64(1) << l.bitCount) : 0);
        return l;
    }
    l.width = qint32(u32(b, 18));
    l.height = qint32(u32(b, 22));
    l.pixelOffset = u32(b, 10);
    l.bitCount = d[28] | (d[29] << 8);
    l.compression = u32(b, 30);
    l.sizeImage = u32(b, 34);
    if (l.compression == 3) {
        for (int i = 0; i < 3; ++i)
            l.masks[i] = u32(b, 54 + 4 * i);
    }
    const qsizetype palette = 14 + l.dibSize + (l.compression == 3 && l.dibSize == 40 ? 12 : 0);
    // Qt reads as many entries as the header says are used, even past
    // what the pixels can index.
    l.paletteEnd = palette;
    l.colorsUsed = u32(b, 46);
    if (l.bitCount <= 8)
        l.paletteEnd += 4 * (l.colorsUsed == 0 ? qint64(1) << l.bitCount : l.colorsUsed);
    return l;
}

// A channel mask as Qt's reader scales it: contiguous and at most 8 bits
// wide. Other masks Qt reads differently by design and are not compared.
int comparableBits(quint32 mask)
{
    if (mask == 0)
        return 0;
    while (!(mask & 1))
        mask >>= 1;
    int bits = 0;
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
    return mask == 0 && bits <= 8 ? bits : -1;
}

// Qt shifts an n-bit channel value v up to v << (8 - n) (31 becomes 248 for
// 5 bits); ours stretches it over the full range, round(v * 255 / max) (31
// becomes 255), so that white stays white.
bool channelAgrees(int ours, int qt, int bits)
{
    if (bits == 0)
        return ours == 0 && qt == 0;
    const int max = (1 << bits) - 1;
    const int v = qt >> (8 - bits);
    return (v << (8 - bits)) == qt && ours == (v * 255 + max / 2) / max;
}

// True when the RLE stream ends with its end-of-bitmap mark inside the file
// and no run or delta goes past the right edge or the top. Past the edge ours
// cuts the run where Qt carries on, so the rest lands elsewhere; a stream
// that runs out Qt leaves undecoded.
bool rleWellFormed(const QByteArray& b, const Layout& l)
{
    if (l.pixelOffset + l.sizeImage > b.size())
        return false;
    const bool four = l.compression == 2;
    const auto* d = reinterpret_cast<const uchar*>(b.constData());
    qint64 x = 0, row = 0, pos = l.pixelOffset;
    while (pos + 2 <= b.size() && row < l.height) {
        const uint count = d[pos], value = d[pos + 1];
        pos += 2;
        if (count > 0) {
            x += count;
            if (x > l.width)
                return false;
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (pos + 2 > b.size())
                return false;
            x += d[pos];
            row += d[pos + 1];
            pos += 2;
            if (x > l.width || row >= l.height)
                return false;
        } else {
            x += value;
            if (x > l.width)
                return false;
            const qint64 bytes = four ? (qint64(value) + 1) / 2 : qint64(value);
            pos += (bytes + 1) & ~qint64(1);
        }
    }
    return row >= l.height;
}

struct Rules {
    bool compared = true;
    bool scaled = false;      // 16- and 32-bit pixels: per-channel rule
    int bits[3] = {8, 8, 8};  // channel widths, red, green, blue
    bool rle = false;
};

Rules rulesFor(const QByteArray& b, const Layout& l)
{
    Rules r;
    // Pixels that start inside the palette: ours reads them where the
    // file header says, Qt's after the palette.
    if (l.pixelOffset < l.paletteEnd)
        r.compared = false;
    // A two-colour file with a one-entry palette: ours paints the missing
    // entry black, as for every index past the palette; Qt's white.
    if (l.bitCount == 1 && l.colorsUsed == 1)
        r.compared = false;
    r.rle = l.compression == 1 || l.compression == 2;
    if (r.rle && !rleWellFormed(b, l))
        r.compared = false;
    if (l.bitCount == 16 || l.bitCount == 32) {
        r.scaled = true;
        const quint32 plain16[3] = {0x7C00, 0x03E0, 0x001F};
        const quint32 plain32[3] = {0xFF0000, 0x00FF00, 0x0000FF};
        const quint32* masks = l.compression == 3 ? l.masks : (l.bitCount == 16 ? plain16 : plain32);
        for (int i = 0; i < 3; ++i) {
            r.bits[i] = comparableBits(masks[i]);
            if (r.bits[i] < 0)
                r.compared = false;
        }
    }
    return r;
}

bool pixelsAgree(QRgb ours, QRgb qt, const Rules& r)
{
    if (r.scaled) {
        return channelAgrees(qRed(ours), qRed(qt), r.bits[0])
            && channelAgrees(qGreen(ours), qGreen(qt), r.bits[1])
            && channelAgrees(qBlue(ours), qBlue(qt), r.bits[2]);
    }
    if (qRgb(qRed(ours), qGreen(ours), qBlue(ours)) == qRgb(qRed(qt), qGreen(qt), qBlue(qt)))
        return true;
    // Pixels that an RLE stream skips are black here; Qt leaves them as the
    // allocation found them, so anything goes there.
    return r.rle && ours == 0xFF000000u;
}

// Ours is always opaque; Qt's keeps an alpha channel where the file has
// one, which is not compared. Its colours are taken unpremultiplied.
void checkAgainstQt(const QByteArray& bytes, const QImage& ours)
{
    // Larger images are only decoded: compared pixel by pixel in the
    // instrumented harness, the largest ones take seconds.
    if (qint64(ours.width()) * ours.height() > kMostComparedPixels)
        return;
    const QImage qtImage = QImage::fromData(bytes, "BMP");
    if (qtImage.isNull())
        return;
    const Rules rules = rulesFor(bytes, layoutOf(bytes));
    if (!rules.compared)
        return;
    if (qtImage.size() != ours.size()) {
        std::fprintf(stderr, "size %dx%d, Qt %dx%d\n", ours.width(), ours.height(), qtImage.width(), qtImage.height());
        std::abort();
    }
    // Indexed pixels outside the colour table are black in both as RGB32.
    const QImage qt = qtImage.convertToFormat(qtImage.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < ours.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(qt.constScanLine(y));
        for (int x = 0; x < ours.width(); ++x) {
            if (!pixelsAgree(a[x], b[x], rules)) {
                std::fprintf(stderr, "pixel (%d, %d): %08x, Qt %08x (format %d)\n", x, y, a[x], b[x], int(qtImage.format()));
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_app = new QGuiApplication(*argc, *argv);
    g_canvas = new ScreenCanvas;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const BitmapLoad load = DecodeBitmap(bytes);
    if (load.ok()) {
        if (load.image.width() > BitmapLimits::MaxSide || load.image.height() > BitmapLimits::MaxSide)
            std::abort();
        checkAgainstQt(bytes, load.image);
        g_canvas->drawImage(-3, 5, load.image);
    } else if (load.error != "Bitmap image is not valid") {
        std::abort();
    }
    return 0;
}
