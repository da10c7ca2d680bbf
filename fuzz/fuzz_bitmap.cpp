// ImageOut's bitmap path on arbitrary bytes: either an image that is drawn,
// or the failure message; never a crash, a hang or a huge allocation.

#include "screen/BitmapFile.h"
#include "screen/ScreenCanvas.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

namespace {
QGuiApplication* g_app = nullptr;
ScreenCanvas* g_canvas = nullptr;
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
    const BitmapLoad load = DecodeBitmap(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (load.ok()) {
        if (load.image.width() > BitmapLimits::MaxSide || load.image.height() > BitmapLimits::MaxSide)
            std::abort();
        g_canvas->drawImage(-3, 5, load.image);
    } else if (load.error != "Bitmap image is not valid") {
        std::abort();
    }
    return 0;
}
