#pragma once
// The screen window: an 800 x 600 drawing surface whose events call script
// functions by fixed global names. The picture lives in the canvas's
// backing image; painting only copies it to the window.

#include "screen/ScreenCanvas.h"
#include "screen/ScreenEventListener.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <initializer_list>
#include <optional>

class QWindow;
class ScreenTimer;

class TFormScreen : public QWidget {
    Q_OBJECT
public:
    explicit TFormScreen(QWidget* owner = nullptr);
    ~TFormScreen() override;

    ScreenTimer* Timer1 = nullptr;

    // The drawing state (font, pen, brush, m_nPixelColor) and the picture.
    ScreenCanvas& Canvas() { return m_canvas; }

    // Game Start: visible and in front.
    void ShowScreen();
    // Topmost unless a modal window is open, which stands above it then.
    bool IsTopmost() const { return !m_bBlocked && !m_bSteppedDown; }
    // A call is paused in the debugger: the window steps down as for a
    // modal window, and its repaints and ticks wait (one tick at most).
    void StepDown(bool down);
    void SetCaption(const QByteArray& text);
    // The modal box of the script function ShowMessage; returns once closed.
    void ShowMessage(const QByteArray& text);
    // The last error box has closed: a tick it held back is delivered.
    void ErrorBoxClosed();

    // The platform needs this part of the client area anew: it is filled
    // white and WindowUpdate redraws it, clipped to it. Requests made before
    // the call is made are merged into one.
    void RequestRepaint(const QRegion& region);

    // Null for none; told of every event call and paint.
    void SetEventListener(ScreenEventListener* listener) { m_pEventListener = listener; }

    // Event handlers; each calls its script global.
    void FormMouseDown(Qt::MouseButton button, QPoint at);
    void FormMouseUp(Qt::MouseButton button, QPoint at);
    void FormMouseMove(QPoint at);
    void FormPaint();
    void Timer1Timer();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    class ClipScope;

    void createWindow();
    void createCanvas();
    void createTimer();
    void createAccessibility();

    void centreOnScreen();
    // Steps down from topmost while a modal window is open, and back.
    void applyLevel();
    void watchExposure();
    // True when a press, move or release at this point reaches the script.
    bool reachesScript(const QMouseEvent* event) const;
    void postPending();
    void deliverPending();
    CallOutcome callEvent(ScreenEventListener::Call call, const char* name, std::initializer_list<double> numbers = {});
    void callMouse(const char* name, QPoint at);

    ScreenCanvas m_canvas;
    // Waiting for WindowUpdate, and whether a tick waits for TimerMain.
    QRegion m_rgnRepaint;
    bool m_bTickPending = false;
    bool m_bPendingPosted = false;
    // The clip of the WindowUpdate call that is running, for nested calls.
    std::optional<QRegion> m_rgnClip;
    QPointer<QWindow> m_pWatchedWindow;
    bool m_bExposed = false;
    // A modal window (a dialog, a question, a box) blocks this one.
    bool m_bBlocked = false;
    bool m_bSteppedDown = false;
    // The console was the active window, above this one, when it was blocked.
    bool m_bConsoleAbove = false;
    ScreenEventListener* m_pEventListener = nullptr;
};
