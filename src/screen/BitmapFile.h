#pragma once
// Windows BMP files for scripts. The header is checked in full before any
// pixel is decoded, so a hostile file can neither over-read nor make a huge
// allocation.

#include <QByteArray>
#include <QImage>

struct BitmapLoad {
    QImage image;     // Format_RGB32, every pixel opaque
    QByteArray error; // without a closing full stop
    bool ok() const { return error.isEmpty() && !image.isNull(); }
};

// Largest file read and largest image made; anything bigger is not valid.
namespace BitmapLimits {
constexpr qint64 MaxFileBytes = qint64(256) * 1024 * 1024;
constexpr qint64 MaxSide = 16384;
constexpr qint64 MaxPixels = qint64(32) * 1024 * 1024; // 128 MiB as RGB32
} // namespace BitmapLimits

// `path` is raw bytes (UTF-8 here); relative paths follow the current directory.
BitmapLoad LoadBitmapFile(const QByteArray& path);

// Decodes the bytes of a whole BMP file.
BitmapLoad DecodeBitmap(const QByteArray& bytes);
