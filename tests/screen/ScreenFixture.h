#pragma once
// Shared by the tests of the screen window, its functions and Game Start.

#include "AppFixture.h"
#include "host/ScriptState.h"
#include "screen/FormScreen.h"
#include "screen/ScreenApi.h"
#include "screen/ScreenCanvas.h"
#include "screen/ScreenTimer.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>

#include <algorithm>

#include <lua.hpp>

namespace Screen {

inline lua_State* L() { return FormConsole->m_pLua; }

inline CallOutcome run(const QByteArray& chunk)
{
    return RunChunk(L(), chunk.constData(), size_t(chunk.size()));
}

// A fresh state with the screen functions, as Game Start leaves it.
inline void freshGame()
{
    FormMain->ResetScript();
    RegisterScreenApi(L());
}

using ::globalNumber;

inline void clearPanes()
{
    FormMain->m_reOutput->clearPane();
    FormConsole->m_reOutput->clearPane();
}

// Puts the drawing state that tests may change back as it was at start-up
// (font style and size, colours) and the picture white.
inline void resetDrawing(ScreenCanvas& canvas)
{
    canvas.clearClip();
    canvas.clearFontStyle();
    canvas.setFontSize(9); // 12 pixels at 96 dpi, as at start-up
    canvas.setFontColor(Colors::Black);
    canvas.setPixelColor(Colors::White);
    canvas.clearScreen();
    canvas.setPixelColor(Colors::Black);
    canvas.setBrushColor(Colors::White);
}

inline ColorRef pixelAt(const QImage& image, int x, int y) { return colorRefFromQRgb(image.pixel(x, y)); }
inline ColorRef pixelAt(int x, int y) { return pixelAt(FormScreen->Canvas().image(), x, y); }

// The lines of both panes, which must agree.
inline PaneLines outputLines()
{
    const PaneLines lines = editorLines();
    if (lines != consoleLines())
        qWarning("the output panes differ");
    return lines;
}

inline int countRed(const PaneLines& lines)
{
    return int(std::count_if(lines.begin(), lines.end(), [](const PaneLine& l) { return l.second == OutputPane::Red; }));
}

// While alive, notes every message box that opens (title, text, icon) and
// answers it with OK, unless told to leave them open.
class MessageBoxWatch {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::WindowModality modality;
    };

    explicit MessageBoxWatch(bool answer = true) : m_answer(answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(5);
    }

    QList<Box> boxes;
    QStringList texts() const
    {
        QStringList list;
        for (const Box& box : boxes)
            list << box.text;
        return list;
    }
    // The boxes that are open now, innermost last.
    QList<QMessageBox*> open() const
    {
        QList<QMessageBox*> list;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                list << box;
        return list;
    }
    static void answer(QMessageBox* box)
    {
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

private:
    void look()
    {
        // A box can open inside another between two looks: every open box
        // counts, the active one (the innermost) last.
        auto* active = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QList<QMessageBox*> fresh;
        for (QMessageBox* box : open())
            if (box != active && !m_seen.contains(box))
                fresh << box;
        if (active && active->isVisible() && !m_seen.contains(active))
            fresh << active;
        for (QMessageBox* box : fresh) {
            m_seen << box;
            boxes << Box{box->windowTitle(), box->text(), box->icon(), box->windowModality()};
        }
        // Only the innermost box takes an answer; the others when they are.
        if (m_answer && active && active->isVisible() && !m_answered.contains(active)) {
            m_answered << active;
            answer(active);
        }
    }

    bool m_answer;
    QList<QPointer<QMessageBox>> m_seen;
    QList<QPointer<QMessageBox>> m_answered;
    QTimer m_timer;
};

// The mouse as the window system reports it to the screen's window, so that
// Qt's grab, double-click detection and routing all take part. QTest's own
// functions can't press at (0, 0), which they take for "the centre".
class WindowMouse {
public:
    void send(QEvent::Type type, Qt::MouseButton button, QPoint at)
    {
        if (type == QEvent::MouseButtonPress)
            m_held |= button;
        else if (type == QEvent::MouseButtonRelease)
            m_held &= ~Qt::MouseButtons(button);
        QWindow* window = FormScreen->windowHandle();
        QTest::lastMouseTimestamp += 1;
        qt_handleMouseEvent(window, at, window->mapToGlobal(at), m_held, button, type, {},
                            int(QTest::lastMouseTimestamp));
        QCoreApplication::processEvents();
    }
    // Keeps the next press from making a double click with the last one.
    static void pause() { QTest::lastMouseTimestamp += 2 * QTest::mouseDoubleClickInterval; }

private:
    Qt::MouseButtons m_held;
};

} // namespace Screen
