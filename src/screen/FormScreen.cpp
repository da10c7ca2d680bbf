#include "screen/FormScreen.h"

#include "console/FormConsole.h"
#include "host/ScriptCall.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptState.h"
#include "screen/ScreenTimer.h"
#include "screen/ScreenfulText.h"
#include "shared/ErrorBox.h"
#include "shared/Forms.h"
#include "shared/Palette.h"
#include "shared/TopmostLevel.h"
#include "shared/WindowTitle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace {

const char* const ScreenTitle = "Screen";
const char* const ScreenAccessibleDescription =
    "The game's drawing surface. The running game draws here and reacts to the mouse.";

// What the platform fills a part with before the game redraws it.
constexpr ColorRef BackgroundColor = Colors::White;

const char* pressName(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return "MouseLeftDown";
    case Qt::MiddleButton: return "MouseMiddleDown";
    case Qt::RightButton: return "MouseRightDown";
    default: return nullptr;
    }
}

const char* releaseName(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return "MouseLeftUp";
    case Qt::MiddleButton: return "MouseMiddleUp";
    case Qt::RightButton: return "MouseRightUp";
    default: return nullptr;
    }
}

// The client pixel under the pointer; positions can be fractional on
// scaled screens and negative while the mouse is held outside.
QPoint clientPixel(const QMouseEvent* event)
{
    return QPoint(qFloor(event->position().x()), qFloor(event->position().y()));
}

} // namespace

// Drawing clipped to one region for as long as it lives; nested scopes
// restore the clip of the scope around them.
class TFormScreen::ClipScope {
public:
    ClipScope(TFormScreen& screen, const QRegion& region)
        : m_screen(screen), m_outer(std::exchange(screen.m_rgnClip, region))
    {
        m_screen.m_canvas.setClip(region);
    }
    ~ClipScope()
    {
        m_screen.m_rgnClip = m_outer;
        if (m_outer)
            m_screen.m_canvas.setClip(*m_outer);
        else
            m_screen.m_canvas.clearClip();
    }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

private:
    TFormScreen& m_screen;
    std::optional<QRegion> m_outer;
};

TFormScreen::TFormScreen(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_canvas(logicalDpiY())
{
    createWindow();
    createCanvas();
    createTimer();
    createAccessibility();
}

TFormScreen::~TFormScreen()
{
    m_canvas.setDirtyListener({});
}

void TFormScreen::createWindow()
{
    setWindowTitle(QString::fromUtf8(ScreenTitle));
    setFixedSize(ScreenCanvas::Width, ScreenCanvas::Height);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::White);
    setPalette(palette);
    // paintEvent covers every pixel it is asked for from the backing image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void TFormScreen::createCanvas()
{
    // One update() per turn of the event loop: drawing calls come by the
    // thousand per frame, and the canvas unites their areas itself.
    m_canvas.setDirtyListener([this] { postPending(); });
}

void TFormScreen::createTimer()
{
    Timer1 = new ScreenTimer(this);
    Timer1->setTickHandler([this] {
        m_bTickPending = true;
        postPending();
    });
}

void TFormScreen::createAccessibility()
{
    // A screen reader names the window by its caption, which games change.
    setAccessibleName(QString::fromUtf8(ScreenTitle));
    setAccessibleDescription(QString::fromUtf8(ScreenAccessibleDescription));
}

// --- Operations of the script functions and Game Start ------------------------

void TFormScreen::ShowScreen()
{
    show();
    raise();
    activateWindow();
}

void TFormScreen::SetCaption(const QByteArray& text)
{
    const QString caption = QString::fromUtf8(text);
    SetExactTitle(this, caption);
    setAccessibleName(caption);
}

void TFormScreen::ShowMessage(const QByteArray& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle),
                    QString::fromUtf8(ElideToScreenful(text)), QMessageBox::Ok);
    // Waiting for the user is not running long; calls nested meanwhile are.
    const ScriptWaitScope waiting;
    ExecScriptBox(box);
}

void TFormScreen::StepDown(bool down)
{
    if (down == m_bSteppedDown)
        return;
    m_bSteppedDown = down;
    if (down)
        m_bConsoleAbove = FormConsole && FormConsole->isVisible()
                          && QApplication::activeWindow() == static_cast<QWidget*>(FormConsole);
    applyLevel();
    if (!down && (m_bTickPending || !m_rgnRepaint.isEmpty()))
        postPending();
}

void TFormScreen::ErrorBoxClosed()
{
    if (m_bTickPending)
        postPending();
}

// --- Repaint ----------------------------------------------------------------------

void TFormScreen::RequestRepaint(const QRegion& region)
{
    if (!isVisible())
        return;
    m_rgnRepaint += region.intersected(rect());
    if (!m_rgnRepaint.isEmpty())
        postPending();
}

void TFormScreen::postPending()
{
    if (m_bPendingPosted)
        return;
    m_bPendingPosted = true;
    // A posted call, not a timer: Qt does not nest a timer inside its own
    // handler, but a TimerMain waiting in ShowMessage must still get ticks.
    QMetaObject::invokeMethod(this, &TFormScreen::deliverPending, Qt::QueuedConnection);
}

void TFormScreen::deliverPending()
{
    m_bPendingPosted = false;
    if (const QRect dirty = m_canvas.takeDirty(); !dirty.isEmpty())
        update(dirty);
    if (m_rgnRepaint.isEmpty() && !m_bTickPending)
        return;
    if (ScriptEventsHeldBack()) {
        // A long call is handling events; the script gets them once it ends.
        postPending();
        return;
    }
    // A paused call keeps the last picture; StepDown delivers afterwards.
    if (ScriptCallPaused())
        return;
    if (!m_rgnRepaint.isEmpty())
        FormPaint();
    // An error box holds the tick until it closes, or every tick of a
    // failing TimerMain would open one more box inside the last.
    if (ErrorBoxOpen())
        return;
    // A timer stopped meanwhile drops the tick it had waiting.
    if (std::exchange(m_bTickPending, false) && Timer1->enabled())
        Timer1Timer();
}

CallOutcome TFormScreen::callEvent(ScreenEventListener::Call call, const char* name, std::initializer_list<double> numbers)
{
    if (m_pEventListener)
        m_pEventListener->eventCallStarted(call, name);
    const ScriptOriginScope origin(ScriptOrigin::GameEvent);
    const CallOutcome outcome = CallScriptGlobal(FormConsole->m_pLua, name, numbers);
    if (m_pEventListener)
        m_pEventListener->eventCallEnded(call, outcome);
    return outcome;
}

void TFormScreen::FormPaint()
{
    const QRegion region = std::exchange(m_rgnRepaint, QRegion());
    if (region.isEmpty() || !isVisible())
        return;
    const BoxOwnerScope owner(this);
    ClipScope clip(*this, region);
    if (m_pEventListener)
        m_pEventListener->paintStarted();
    const ColorRef brush = m_canvas.brushColor();
    m_canvas.setBrushColor(BackgroundColor);
    m_canvas.fillRect(0, 0, ScreenCanvas::Width, ScreenCanvas::Height);
    m_canvas.setBrushColor(brush);
    if (m_pEventListener)
        m_pEventListener->paintEnded();
    callEvent(ScreenEventListener::Call::Repaint, "WindowUpdate");
}

void TFormScreen::paintEvent(QPaintEvent* event)
{
    if (m_pEventListener)
        m_pEventListener->paintStarted();
    {
        QPainter painter(this);
        for (const QRect& part : event->region())
            painter.drawImage(part.topLeft(), m_canvas.image(), part);
    }
    if (m_pEventListener)
        m_pEventListener->paintEnded();
}

bool TFormScreen::event(QEvent* event)
{
    // Qt sends these when the first modal window opens and the last closes.
    if (event->type() == QEvent::WindowBlocked) {
        // The console in use stands above the game; it does so again after.
        m_bConsoleAbove = FormConsole && FormConsole->isVisible()
                          && QApplication::activeWindow() == static_cast<QWidget*>(FormConsole);
        m_bBlocked = true;
        applyLevel();
    } else if (event->type() == QEvent::WindowUnblocked) {
        m_bBlocked = false;
        applyLevel();
    }
    return QWidget::event(event);
}

void TFormScreen::applyLevel()
{
    // As on Windows, where the application lowers its topmost windows while
    // a modal window is open, so that the user sees what the
    // program asks, and they are topmost again when it closes, in the
    // order they had.
    const bool shown = isVisible();
    if (FormConsole)
        FormConsole->FollowScreenLevel(shown && IsTopmost());
    SetStaysOnTop(this, IsTopmost());
    if (!IsTopmost() || !shown)
        return;
    if (m_bConsoleAbove && FormConsole->isVisible())
        FormConsole->raise();
    else
        raise();
}

void TFormScreen::showEvent(QShowEvent* event)
{
    if (FormConsole && !event->spontaneous())
        FormConsole->FollowScreenLevel(IsTopmost());
    QWidget::showEvent(event);
    // The native window may be new, with a title Qt filled in.
    KeepEmptyTitleEmpty(this);
    if (!event->spontaneous())
        centreOnScreen();
    watchExposure();
}

void TFormScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_rgnRepaint = QRegion();
    // With no game shown the console is an ordinary window again.
    if (FormConsole && !event->spontaneous())
        FormConsole->FollowScreenLevel(false);
}

void TFormScreen::centreOnScreen()
{
    const QScreen* display = screen();
    if (!display)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(display->availableGeometry().center());
    move(frame.topLeft());
}

void TFormScreen::watchExposure()
{
    QWindow* window = windowHandle();
    if (!window || window == m_pWatchedWindow)
        return;
    if (m_pWatchedWindow)
        m_pWatchedWindow->removeEventFilter(this);
    m_pWatchedWindow = window;
    m_bExposed = window->isExposed();
    window->installEventFilter(this);
}

bool TFormScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The backing image answers every repaint while the window stays
    // exposed; only a window that comes back (shown after being hidden,
    // restored) needs its picture drawn anew by the game.
    if (watched == m_pWatchedWindow && event->type() == QEvent::Expose) {
        const bool exposed = m_pWatchedWindow->isExposed();
        if (exposed && !m_bExposed)
            RequestRepaint(rect());
        m_bExposed = exposed;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormScreen::closeEvent(QCloseEvent* event)
{
    // The close box only hides the window; the timer goes on.
    hide();
    event->ignore();
}

// --- Mouse ------------------------------------------------------------------------

bool TFormScreen::reachesScript(const QMouseEvent* event) const
{
    if (ScriptEventsHeldBack())
        return false;
    // Qt grabs the mouse for every button; only the left one holds it, so
    // while only the others are down nothing outside the client area counts.
    const bool leftHeld = (event->buttons() | event->button()) & Qt::LeftButton;
    return leftHeld || rect().contains(clientPixel(event));
}

void TFormScreen::mousePressEvent(QMouseEvent* event)
{
    // A click brings the game back above the console, also where no window
    // manager raises the window clicked.
    raise();
    if (reachesScript(event))
        FormMouseDown(event->button(), clientPixel(event));
}

void TFormScreen::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like the first.
    if (reachesScript(event))
        FormMouseDown(event->button(), clientPixel(event));
}

void TFormScreen::mouseReleaseEvent(QMouseEvent* event)
{
    if (reachesScript(event))
        FormMouseUp(event->button(), clientPixel(event));
}

void TFormScreen::mouseMoveEvent(QMouseEvent* event)
{
    if (reachesScript(event))
        FormMouseMove(clientPixel(event));
}

void TFormScreen::callMouse(const char* name, QPoint at)
{
    const BoxOwnerScope owner(this);
    callEvent(ScreenEventListener::Call::Mouse, name, {double(at.x()), double(at.y())});
}

void TFormScreen::FormMouseDown(Qt::MouseButton button, QPoint at)
{
    if (const char* name = pressName(button))
        callMouse(name, at);
}

void TFormScreen::FormMouseUp(Qt::MouseButton button, QPoint at)
{
    if (const char* name = releaseName(button))
        callMouse(name, at);
}

void TFormScreen::FormMouseMove(QPoint at)
{
    callMouse("MouseMove", at);
}

// --- Timer ------------------------------------------------------------------------

void TFormScreen::Timer1Timer()
{
    const BoxOwnerScope owner(this);
    // A tick that failed in a screen function, or had to be stopped, would
    // do so again at the next one.
    if (callEvent(ScreenEventListener::Call::Tick, "TimerMain") == CallOutcome::Aborted)
        Timer1->setEnabled(false);
}
