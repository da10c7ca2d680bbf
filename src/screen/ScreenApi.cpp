#include "screen/ScreenApi.h"

#include "host/ScriptCall.h"
#include "screen/BitmapFile.h"
#include "screen/ColorText.h"
#include "screen/FormScreen.h"
#include "screen/ScreenTimer.h"
#include "shared/Forms.h"

#include <lua.hpp>

#include <QByteArray>
#include <QImage>

#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>

namespace {

const char* const OutOfMemory = "not enough memory";
// For a load that failed without saying why.
const char* const InvalidBitmap = "Bitmap image is not valid";

ScreenCanvas& canvas() { return FormScreen->Canvas(); }

// --- Argument readers ---------------------------------------------------------

// Truncated toward zero; beyond the int range it saturates, NaN gives 0.
int intArg(lua_State* L, int index)
{
    const lua_Number n = lua_tonumber(L, index); // 0 for anything not a number
    // One test for the usual case; NaN fails it too.
    if (n > lua_Number(INT_MIN) - 1 && n < lua_Number(INT_MAX) + 1)
        return static_cast<int>(n);
    if (n > 0)
        return INT_MAX;
    return n < 0 ? INT_MIN : 0;
}

// Up to the first zero byte, as the platform takes a text; a copy, since
// the canvas may keep texts beyond the call.
QByteArray textArg(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length); // numbers become text
    return text ? QByteArray(text, qsizetype(qstrnlen(text, length))) : QByteArray();
}

QByteArray lastTextArg(lua_State* L)
{
    const int last = lua_gettop(L);
    return last > 0 ? textArg(L, last) : QByteArray();
}

// nullopt when the text is not 8 bytes long; a bad digit ends the call.
std::optional<ColorRef> colorArg(lua_State* L, int index)
{
    const ColorParse parsed = ColorFromText(textArg(L, index));
    switch (parsed.status) {
    case ColorParse::Ok: return parsed.color;
    case ColorParse::Invalid: AbortScriptCall(L, AbortReason::PlatformFailure, parsed.error);
    case ColorParse::Ignored: break;
    }
    return std::nullopt;
}

// The file read afresh; a file that can't be read ends the call.
QImage bitmapArg(lua_State* L, int index)
{
    BitmapLoad load = LoadBitmapFile(textArg(L, index));
    if (!load.ok())
        AbortScriptCall(L, AbortReason::PlatformFailure,
                        load.error.isEmpty() ? QByteArray(InvalidBitmap) : load.error);
    return std::move(load.image);
}

std::uint32_t intervalArg(lua_State* L, int index)
{
    // An unsigned count: -1 is the longest interval, not a negative one.
    return static_cast<std::uint32_t>(intArg(L, index));
}

// --- The 18 functions -----------------------------------------------------------

int l_SetFontColor(lua_State* L)
{
    if (const auto color = colorArg(L, 1))
        canvas().setFontColor(*color);
    return 0;
}

int l_SetFontStyle(lua_State* L)
{
    if (const auto style = ScreenCanvas::fontStyleFromName(textArg(L, 1)))
        canvas().addFontStyle(*style);
    return 0;
}

int l_ClearFontStyle(lua_State*)
{
    canvas().clearFontStyle();
    return 0;
}

int l_SetFontSize(lua_State* L)
{
    canvas().setFontSize(intArg(L, 1));
    return 0;
}

int l_SetPixelColor(lua_State* L)
{
    if (const auto color = colorArg(L, 1))
        canvas().setPixelColor(*color);
    return 0;
}

int l_ShowMessage(lua_State* L)
{
    FormScreen->ShowMessage(lastTextArg(L));
    return 0;
}

int l_ClearScreen(lua_State*)
{
    canvas().clearScreen();
    return 0;
}

int l_SetCaption(lua_State* L)
{
    FormScreen->SetCaption(lastTextArg(L));
    return 0;
}

int l_TextOut(lua_State* L)
{
    canvas().textOut(intArg(L, 1), intArg(L, 2), textArg(L, 3));
    return 0;
}

int l_TextBoxOut(lua_State* L)
{
    canvas().textBoxOut(intArg(L, 1), intArg(L, 2), textArg(L, 3));
    return 0;
}

int l_PixelOut(lua_State* L)
{
    canvas().pixelOut(intArg(L, 1), intArg(L, 2));
    return 0;
}

int l_LineOut(lua_State* L)
{
    canvas().lineOut(intArg(L, 1), intArg(L, 2), intArg(L, 3), intArg(L, 4));
    return 0;
}

int l_BoxOut(lua_State* L)
{
    canvas().boxOut(intArg(L, 1), intArg(L, 2), intArg(L, 3), intArg(L, 4));
    return 0;
}

int l_FillBoxOut(lua_State* L)
{
    canvas().fillBoxOut(intArg(L, 1), intArg(L, 2), intArg(L, 3), intArg(L, 4));
    return 0;
}

int l_ImageOut(lua_State* L)
{
    const int x = intArg(L, 1);
    const int y = intArg(L, 2);
    canvas().drawImage(x, y, bitmapArg(L, 3));
    return 0;
}

int l_SetTimerInterval(lua_State* L)
{
    FormScreen->Timer1->setInterval(intervalArg(L, 1));
    return 0;
}

int l_TimerStart(lua_State*)
{
    FormScreen->Timer1->setEnabled(true);
    return 0;
}

int l_TimerStop(lua_State*)
{
    FormScreen->Timer1->setEnabled(false);
    return 0;
}

// --- Boundary -------------------------------------------------------------------

// Lua's own errors (and aborts) pass through; a C++ exception becomes a
// script error once the function's frames are gone, so none reaches Lua.
template <lua_CFunction Function>
int guarded(lua_State* L)
{
    // Finalisers may still call in while the windows are being destroyed.
    if (!FormScreen)
        return 0;
    try {
        return Function(L);
    } catch (const std::bad_alloc&) {
        return luaL_error(L, "%s", OutOfMemory);
    } catch (const std::exception& e) {
        return luaL_error(L, "%s", e.what());
    }
}

const luaL_Reg ScreenFunctions[] = {
    {"SetFontColor", guarded<l_SetFontColor>},
    {"SetFontStyle", guarded<l_SetFontStyle>},
    {"ClearFontStyle", guarded<l_ClearFontStyle>},
    {"SetFontSize", guarded<l_SetFontSize>},
    {"SetPixelColor", guarded<l_SetPixelColor>},
    {"ShowMessage", guarded<l_ShowMessage>},
    {"ClearScreen", guarded<l_ClearScreen>},
    {"SetCaption", guarded<l_SetCaption>},
    {"TextOut", guarded<l_TextOut>},
    {"TextBoxOut", guarded<l_TextBoxOut>},
    {"PixelOut", guarded<l_PixelOut>},
    {"LineOut", guarded<l_LineOut>},
    {"BoxOut", guarded<l_BoxOut>},
    {"FillBoxOut", guarded<l_FillBoxOut>},
    {"ImageOut", guarded<l_ImageOut>},
    {"SetTimerInterval", guarded<l_SetTimerInterval>},
    {"TimerStart", guarded<l_TimerStart>},
    {"TimerStop", guarded<l_TimerStop>},
    {nullptr, nullptr},
};

int registerFunctions(lua_State* L)
{
    for (const luaL_Reg* function = ScreenFunctions; function->name; ++function) {
        lua_pushcfunction(L, function->func);             // [f]
        lua_setfield(L, LUA_GLOBALSINDEX, function->name); // []
    }
    return 0;
}

} // namespace

void RegisterScreenApi(lua_State* L)
{
    // Protected, so running out of memory is a red line, not a panic.
    if (L)
        HostCall(L, registerFunctions, nullptr);
}
