#pragma once
// The frame strip of a game profile: one bar per tick of the last seconds,
// as high as the tick took, split into the game's script and the screen's
// paint, with the line of a 16 ms frame. A tick is chosen with the mouse
// or the keys (Left and Right, Home and End, Page Up and Page Down to the
// stutter before or after); a screen reader hears the chosen tick.

#include "profiler/FrameRecords.h"

#include <QString>
#include <QWidget>

#include <vector>

class FrameStrip : public QWidget {
    Q_OBJECT
public:
    explicit FrameStrip(QWidget* parent);

    void setTicks(const std::deque<FrameTick>& ticks);
    const std::vector<FrameTick>& ticks() const { return m_ticks; }
    // -1 when there are no ticks.
    int chosenTick() const { return m_chosen; }
    void chooseTick(int index);
    // The tick under a point of the strip.
    int tickAt(int x) const;
    // The left edge of a tick's bar, and its width.
    int barLeft(int index) const;

    static QString TickText(const FrameTick& tick, int index, int count);

signals:
    void tickChosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int stutterFrom(int index, int step) const;
    // Microseconds shown by the strip's full height.
    long long scaleTop() const;

    std::vector<FrameTick> m_ticks;
    int m_chosen = -1;
};
