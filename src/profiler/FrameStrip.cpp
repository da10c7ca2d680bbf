/*
 * Draws a game profile's ticks as stacked bars and keeps one of them chosen. Mouse, keys and
 * setTicks() all go through chooseTick(), which clamps the index, updates the screen reader's
 * text, repaints and then emits tickChosen. Painting and hit testing share one mapping between
 * tick index and pixel, worked out from the current width, so a resize needs no stored layout.
 */
#include "profiler/FrameStrip.h"

#include "shared/Palette.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kStripHeight = 64;
constexpr long long kMicrosecondsPerMillisecond = 1000;
// The strip shows at least two frames' time, so that the line stays inside.
constexpr long long kLeastScale = 2 * FrameRecords::kFrameMicroseconds;

const QColor& ScriptColour = Palette::Blue;
const QColor& StutterColour = Palette::Red;
const QColor& PaintColour = Palette::Green;
const QColor& ChosenColour = Palette::Yellow;
const QColor& LineColour = Palette::Black;
const QColor& GroundColour = Palette::Cream;

QString milliseconds(long long microseconds)
{
    return QString::number(double(microseconds) / kMicrosecondsPerMillisecond, 'f', 1) + QStringLiteral(" ms");
}

} // namespace

FrameStrip::FrameStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrameStrip"));
    setAccessibleName(QStringLiteral("Frame times"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(kStripHeight);
    setToolTip(QStringLiteral("Time per tick: script and paint, with the 16 ms line. "
                              "Left and Right choose a tick, Page Up and Page Down a stutter."));
}

void FrameStrip::setTicks(const std::deque<FrameTick>& ticks)
{
    m_ticks.assign(ticks.begin(), ticks.end());
    // Forgets the old choice first: chooseTick() returns early on an unchanged index, and the new
    // longest tick may stand where the old one did.
    m_chosen = -1;
    // The longest tick is the one to look at first.
    const auto longest = std::max_element(m_ticks.begin(), m_ticks.end(), [](const FrameTick& a, const FrameTick& b) {
        return a.totalTime() < b.totalTime();
    });
    chooseTick(longest == m_ticks.end() ? -1 : int(longest - m_ticks.begin()));
    update();
}

QString FrameStrip::TickText(const FrameTick& tick, int index, int count)
{
    // Index 0 of 40 with 12000 us script and 5500 us paint reads "Tick 1 of 40: 17.5 ms, script
    // 12.0 ms, paint 5.5 ms, over 16 ms".
    QString text = QStringLiteral("Tick %1 of %2: %3, script %4, paint %5")
                       .arg(index + 1)
                       .arg(count)
                       .arg(milliseconds(tick.totalTime()), milliseconds(tick.scriptTime), milliseconds(tick.paintTime));
    if (FrameRecords::IsStutter(tick))
        text += QStringLiteral(", over 16 ms");
    return text;
}

void FrameStrip::chooseTick(int index)
{
    // With no ticks the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    if (m_ticks.empty())
        index = -1;
    else
        index = std::clamp(index, 0, int(m_ticks.size()) - 1);
    if (index == m_chosen)
        return;
    m_chosen = index;
    setAccessibleDescription(index < 0 ? QStringLiteral("No ticks")
                                       : TickText(m_ticks[size_t(index)], index, int(m_ticks.size())));
    // Sent after the new description is set, since a screen reader may ask for it at once.
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    update();
    emit tickChosen(index);
}

int FrameStrip::tickAt(int x) const
{
    if (m_ticks.empty() || width() <= 0)
        return -1;
    const int count = int(m_ticks.size());
    // At 300 pixels and 7 ticks, x = 100 gives 700 / 300 = tick 2. The clamp keeps a point on or
    // past the right edge in the last tick.
    return std::clamp(int((long long)x * count / width()), 0, count - 1);
}

int FrameStrip::barLeft(int index) const
{
    // Dividing last spreads the rounding: 7 ticks over 300 pixels start at 0, 42, 85, 128. An
    // index equal to the count gives the full width, so barLeft(i + 1) also works for the last
    // bar.
    return m_ticks.empty() ? 0 : int((long long)index * width() / int(m_ticks.size()));
}

long long FrameStrip::scaleTop() const
{
    long long top = kLeastScale;
    for (const FrameTick& tick : m_ticks)
        top = std::max(top, tick.totalTime());
    return top;
}

int FrameStrip::stutterFrom(int index, int step) const
{
    // Starts one step away, so the chosen tick itself is passed over. Without a stutter that way
    // the same index comes back, and the choice stays.
    for (int i = index + step; i >= 0 && i < int(m_ticks.size()); i += step) {
        if (FrameRecords::IsStutter(m_ticks[size_t(i)]))
            return i;
    }
    return index;
}

void FrameStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), GroundColour);
    const long long top = scaleTop();
    const int h = height();
    // Every tick that took any time shows, if only as a pixel.
    const auto heightOf = [&](long long microseconds) {
        // At height 64 and a top of 32000 us, 16000 us is 32 pixels, while 100 us would round to 0
        // and is raised to 1.
        return microseconds > 0 ? std::max(1, int(microseconds * h / top)) : 0;
    };
    for (int i = 0; i < int(m_ticks.size()); ++i) {
        const FrameTick& tick = m_ticks[size_t(i)];
        const int left = barLeft(i);
        // Leaves a pixel's gap where a slot is wider than 2: 43 pixels give a bar of 42, but 2
        // stay 2. With more ticks than pixels a slot can be 0, and the bar is still 1 wide.
        const int barWidth = std::max(1, barLeft(i + 1) - left - (barLeft(i + 1) - left > 2 ? 1 : 0));
        // Filled before the bars, which would otherwise be hidden under it.
        if (i == m_chosen)
            painter.fillRect(left, 0, std::max(1, barLeft(i + 1) - left), h, ChosenColour);
        const int script = heightOf(tick.scriptTime);
        const int paint = heightOf(tick.paintTime);
        painter.fillRect(left, h - script, barWidth, script, FrameRecords::IsStutter(tick) ? StutterColour : ScriptColour);
        painter.fillRect(left, h - script - paint, barWidth, paint, PaintColour);
    }
    // The top is at least two frames, so the line never rises above the middle: 32 at height 64,
    // or 48 once a tick takes 64000 us.
    const int line = h - int(FrameRecords::kFrameMicroseconds * h / top);
    painter.setPen(QPen(LineColour, 1, Qt::DashLine));
    painter.drawLine(0, line, width(), line);
    painter.drawText(QRect(2, 0, width() - 4, line - 1), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("16 ms"));
    if (hasFocus() && m_chosen >= 0) {
        painter.setPen(QPen(LineColour, 1, Qt::DotLine));
        // A one-pixel outline covers one pixel more than the width and height given, hence the - 1
        // on both.
        painter.drawRect(barLeft(m_chosen), 0, std::max(1, barLeft(m_chosen + 1) - barLeft(m_chosen)) - 1, h - 1);
    }
}

void FrameStrip::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    chooseTick(tickAt(int(event->position().x())));
}

void FrameStrip::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left: chooseTick(m_chosen - 1); break;
    case Qt::Key_Right: chooseTick(m_chosen + 1); break;
    case Qt::Key_Home: chooseTick(0); break;
    case Qt::Key_End: chooseTick(int(m_ticks.size()) - 1); break;
    case Qt::Key_PageUp: chooseTick(stutterFrom(m_chosen, -1)); break;
    case Qt::Key_PageDown: chooseTick(stutterFrom(m_chosen, 1)); break;
    // Returns before the accept below, so the base class decides on other keys and can let them
    // pass to the parent.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void FrameStrip::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update(); // the chosen tick's frame
}

void FrameStrip::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}
