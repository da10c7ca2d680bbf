/*
 * Turns the bytes of a BMP file into an opaque RGB32 image, or into an error text with no image.
 * Loading reads the file into memory under a size limit and hands the bytes to decoding, which
 * parses the header first and then picks the run-length or the uncompressed decoder by
 * compression. Both decoders work from the same filled header and rely on its checks: the
 * uncompressed one is not given the data size at all, while the run-length one tests its position
 * against the size as it goes. Header parsing must therefore succeed before either one runs.
 */
#include "screen/BitmapFile.h"

#include "support/OrvaneFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const InvalidBitmap = "Bitmap image is not valid";

constexpr qint64 FileHeaderSize = 14;
constexpr qint64 CoreHeaderSize = 12;
constexpr qint64 InfoHeaderSize = 40;
constexpr qint64 MasksSize = 12; // red, green, blue DWORD masks
constexpr std::array<quint32, 6> KnownDibSizes { 12, 40, 52, 56, 108, 124 };

enum Compression : quint32 { BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3 };

// Channel masks of the uncompressed 16-bit (5-5-5) and 32-bit layouts.
constexpr quint32 Red555 = 0x7C00, Green555 = 0x03E0, Blue555 = 0x001F;
constexpr quint32 Red888 = 0xFF0000, Green888 = 0x00FF00, Blue888 = 0x0000FF;

// Black with the alpha byte set, used both for palette slots the file leaves out and for pixels an
// RLE stream skips.
constexpr QRgb Black = 0xFF000000u;
constexpr QRgb OpaqueAlpha = 0xFF000000u;
constexpr int MaxPaletteEntries = 256;

BitmapLoad invalid()
{
    return { QImage(), QByteArray(InvalidBitmap) };
}

quint16 u16(const uchar* p)
{
    return quint16(p[0] | (p[1] << 8));
}
quint32 u32(const uchar* p)
{
    // Each byte is widened before it is shifted, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
qint32 i32(const uchar* p)
{
    return qint32(u32(p));
}

QRgb rgb(uint r, uint g, uint b)
{
    return OpaqueAlpha | (r << 16) | (g << 8) | b;
}

// One colour channel described by a BI_BITFIELDS mask, scaled to 8 bits.
struct Channel {
    quint32 mask = 0;
    int shift = 0;
    quint32 max = 0;

    // A zero mask returns early, since the search for its lowest set bit would never end; max then
    // stays 0 and the channel reads as 0. Mask 0x7C00 gives shift 10 and max 31.
    explicit Channel(quint32 m) : mask(m)
    {
        if (mask == 0)
            return;
        while (!((mask >> shift) & 1))
            ++shift;
        max = mask >> shift;
    }
    uint operator()(quint32 pixel) const
    {
        if (max == 0)
            return 0;
        const quint64 value = (pixel & mask) >> shift;
        // Adding half of max rounds to the nearest value: for max 31, a field of 16 gives (4080 +
        // 15) / 31 = 132. The 64-bit product leaves room for a mask as wide as the whole pixel.
        return uint((value * 255 + max / 2) / max);
    }
};

// What the decoders need from the file. The fields can be relied on only after parseHeader
// returned true, and masks is filled only for BiBitfields.
struct Header {
    qint64 width = 0;
    qint64 height = 0; // absolute
    bool topDown = false;
    int bitCount = 0;
    quint32 compression = BiRgb;
    qint64 pixelOffset = 0;
    std::array<QRgb, MaxPaletteEntries> palette {};
    quint32 masks[3] = {};
};

bool validCompression(quint32 compression, int bitCount)
{
    switch (compression) {
    case BiRgb:
        return true;
    case BiRle8:
        return bitCount == 8;
    case BiRle4:
        return bitCount == 4;
    case BiBitfields:
        return bitCount == 16 || bitCount == 32;
    default:
        return false;
    }
}

bool parseHeader(const QByteArray& bytes, Header& h)
{
    const qint64 size = bytes.size();
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    // The 4 extra bytes are the DIB header's own size field, which is read before the rest of that
    // header is known to be there.
    if (size < FileHeaderSize + 4 || d[0] != 'B' || d[1] != 'M')
        return false;
    h.pixelOffset = u32(d + 10);
    const quint32 dibSize = u32(d + 14);
    if (std::find(KnownDibSizes.begin(), KnownDibSizes.end(), dibSize) == KnownDibSizes.end())
        return false;
    if (size < FileHeaderSize + dibSize)
        return false;

    const uchar* dib = d + FileHeaderSize;
    int planes = 0;
    quint32 colorsUsed = 0;
    qint64 paletteEntrySize = 4;
    if (dibSize == CoreHeaderSize) {
        h.width = u16(dib + 4);
        h.height = u16(dib + 6);
        planes = u16(dib + 8);
        h.bitCount = u16(dib + 10);
        // Palette entries after a core header are three bytes, blue, green and red, without the
        // fourth byte that later headers add.
        paletteEntrySize = 3;
        if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 24)
            return false;
    } else {
        h.width = i32(dib + 4);
        // The height is widened to 64 bits before its sign is dropped, so the most negative 32-bit
        // value can be negated too. A negative height means that the first row in the file is the
        // top one.
        const qint64 height = i32(dib + 8);
        h.topDown = height < 0;
        h.height = height < 0 ? -height : height;
        planes = u16(dib + 12);
        h.bitCount = u16(dib + 14);
        h.compression = u32(dib + 16);
        colorsUsed = u32(dib + 32);
    }

    if (planes != 1 || h.width <= 0 || h.height <= 0)
        return false;
    switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        break;
    default:
        return false;
    }
    if (!validCompression(h.compression, h.bitCount))
        return false;
    const bool rle = h.compression == BiRle8 || h.compression == BiRle4;
    // decodeRle places rows from the bottom up and never looks at topDown.
    if (rle && h.topDown)
        return false;
    // Both limits count: 16384 x 2048 is exactly MaxPixels and passes, while 16384 x 16384 keeps
    // to MaxSide but has too many pixels.
    if (h.width > BitmapLimits::MaxSide || h.height > BitmapLimits::MaxSide
        || h.width * h.height > BitmapLimits::MaxPixels)
        return false;

    qint64 tableStart = FileHeaderSize + dibSize;
    if (h.compression == BiBitfields) {
        // An INFOHEADER keeps its masks after itself; later headers inside.
        if (dibSize == InfoHeaderSize)
            tableStart += MasksSize;
        if (size < tableStart)
            return false;
        // The masks start 40 bytes into the DIB part in both layouts, directly after an INFOHEADER
        // or as the next fields of a longer header.
        const uchar* masks = d + FileHeaderSize + InfoHeaderSize;
        for (int i = 0; i < 3; ++i)
            h.masks[i] = u32(masks + 4 * i);
    }

    // All 256 slots are filled, so a pixel index beyond the colours the file supplies gives black,
    // and the decoders can look up any byte without a range check.
    h.palette.fill(Black);
    if (h.bitCount <= 8) {
        const qint64 maxEntries = qint64(1) << h.bitCount;
        // A count of 0 stands for the full table, and a larger count than the depth can address is
        // cut: 300 colours at 8 bits become 256.
        const qint64 entries = colorsUsed == 0 ? maxEntries : std::min<qint64>(colorsUsed, maxEntries);
        if (tableStart + entries * paletteEntrySize > size)
            return false;
        for (qint64 i = 0; i < entries; ++i) {
            const uchar* e = d + tableStart + i * paletteEntrySize;
            h.palette[size_t(i)] = rgb(e[2], e[1], e[0]);
        }
    }

    // A gap between the table and the pixels is allowed, an overlap is not.
    if (h.pixelOffset < tableStart || h.pixelOffset >= size)
        return false;
    if (!rle) {
        // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4
        // gives 12 bytes. decodeUncompressed must use the same formula, as this check is what
        // keeps its reads inside the data.
        const qint64 stride = (h.width * h.bitCount + 31) / 32 * 4;
        if (h.pixelOffset + stride * h.height > size)
            return false;
    }
    return true;
}

void decodeUncompressed(const Header& h, const uchar* pixels, QImage& image)
{
    const qint64 stride = (h.width * h.bitCount + 31) / 32 * 4;
    const bool fields = h.compression == BiBitfields;
    const bool short16 = h.bitCount == 16;
    const Channel red(fields ? h.masks[0] : (short16 ? Red555 : Red888));
    const Channel green(fields ? h.masks[1] : (short16 ? Green555 : Green888));
    const Channel blue(fields ? h.masks[2] : (short16 ? Blue555 : Blue888));
    const int width = int(h.width);

    for (qint64 fileRow = 0; fileRow < h.height; ++fileRow) {
        const uchar* src = pixels + fileRow * stride;
        // In a bottom-up file, row 0 lands on the last line of the image.
        const int y = int(h.topDown ? fileRow : h.height - 1 - fileRow);
        QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        switch (h.bitCount) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5. At 4 bits
        // the even pixel is likewise the high half.
        case 1:
            for (int x = 0; x < width; ++x)
                dst[x] = h.palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < width; ++x)
                dst[x] = h.palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                dst[x] = h.palette[src[x]];
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                const quint32 p = u16(src + 2 * x);
                dst[x] = rgb(red(p), green(p), blue(p));
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x)
                dst[x] = rgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            break;
        case 32:
            for (int x = 0; x < width; ++x) {
                const quint32 p = u32(src + 4 * x);
                dst[x] = rgb(red(p), green(p), blue(p));
            }
            break;
        }
    }
}

// RLE streams run bottom-up; pixels they skip stay black, runs past the right
// edge are cut, and a stream that simply ends counts as ended.
bool decodeRle(const Header& h, const uchar* data, qint64 size, QImage& image)
{
    const bool four = h.compression == BiRle4;
    qint64 x = 0;
    qint64 row = 0;
    // Writes one pixel if it lies inside the image, and moves x on either way. A delta can carry x
    // or row past the edge, so the test is needed for each pixel.
    auto put = [&](uint index) {
        if (x < h.width && row < h.height)
            reinterpret_cast<QRgb*>(image.scanLine(int(h.height - 1 - row)))[x] = h.palette[index];
        ++x;
    };

    qint64 pos = 0;
    // A single byte left over at the end is no full pair and is ignored.
    while (pos + 2 <= size && row < h.height) {
        const uint count = data[pos];
        const uint value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            // In 4-bit files the two halves of the value alternate, high half first: count 3 with
            // value 0x12 gives 1, 2, 1.
            for (uint i = 0; i < count && x < h.width; ++i)
                put(four ? ((i & 1) ? value & 0xF : value >> 4) : value);
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++row;
            break;
        case 1: // end of bitmap
            return true;
        case 2: // delta
            if (pos + 2 > size)
                return false;
            x += data[pos];
            row += data[pos + 1];
            pos += 2;
            break;
        default: { // absolute run, padded to a 16-bit boundary
            // Five 4-bit pixels take 3 bytes, padded to 4.
            const qint64 bytes = four ? (qint64(value) + 1) / 2 : qint64(value);
            const qint64 padded = (bytes + 1) & ~qint64(1);
            if (pos + bytes > size)
                return false;
            for (uint i = 0; i < value; ++i) {
                const uchar b = data[pos + (four ? i / 2 : i)];
                put(four ? ((i & 1) ? b & 0xF : b >> 4) : b);
            }
            // A last run whose padding byte is absent is accepted: pos stops at size and the loop
            // ends.
            pos += std::min(padded, size - pos);
            break;
        }
        }
    }
    return true;
}

QByteArray cannotOpen(const QByteArray& path, int error)
{
    return "Cannot open file \"" + path + "\". " + QByteArray::fromStdString(std::generic_category().message(error));
}

} // namespace

BitmapLoad DecodeBitmap(const QByteArray& bytes)
{
    Header header;
    if (!parseHeader(bytes, header))
        return invalid();
    QImage image(int(header.width), int(header.height), QImage::Format_RGB32);
    if (image.isNull())
        return invalid();
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    if (header.compression == BiRle8 || header.compression == BiRle4) {
        // A new QImage has undefined contents, and an RLE stream need not write every pixel.
        image.fill(Black);
        if (!decodeRle(header, d + header.pixelOffset, bytes.size() - header.pixelOffset, image))
            return invalid();
    } else {
        decodeUncompressed(header, d + header.pixelOffset, image);
    }
    return { image, QByteArray() };
}

BitmapLoad LoadBitmapFile(const QByteArray& path)
{
    // A name with a NUL in it can name no file.
    if (path.contains('\0'))
        return { QImage(), cannotOpen(path, ENOENT) };
    const int fd = OpenRegularFileForRead(path.constData());
    if (fd < 0)
        return { QImage(), cannotOpen(path, errno) };

    QByteArray bytes;
    struct stat info {};
    // The size only guides the reservation. If it is not available, the loop still reads to the
    // end, in chunks.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (info.st_size > BitmapLimits::MaxFileBytes) {
            ::close(fd);
            return invalid();
        }
        bytes.reserve(qsizetype(info.st_size) + 1);
    }
    constexpr qsizetype Chunk = 64 * 1024;
    for (;;) {
        const qsizetype used = bytes.size();
        // Tested again on the bytes really read, since the file can grow after fstat.
        if (used > BitmapLimits::MaxFileBytes) {
            ::close(fd);
            return invalid();
        }
        // Fill the reserved room first; the extra byte there shows the end.
        const qsizetype room = bytes.capacity() > used ? bytes.capacity() - used : Chunk;
        bytes.resize(used + room);
        const ssize_t n = ::read(fd, bytes.data() + used, size_t(room));
        if (n < 0) {
            if (errno == EINTR) {
                // Drops the room just added, so that the next round does not count unread bytes as
                // data.
                bytes.resize(used);
                continue;
            }
            // Kept before close, which may change errno.
            const int error = errno;
            ::close(fd);
            return { QImage(), cannotOpen(path, error) };
        }
        bytes.resize(used + n);
        if (n == 0)
            break;
    }
    ::close(fd);
    return DecodeBitmap(bytes);
}
