#include "shared/IdleWorkYield.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <utility>

IdleWorkYield::IdleWorkYield(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

QTimer* IdleWorkYield::backgroundTimer(QObject* object)
{
    // Every timer of the application comes by: the known ones are looked up first.
    auto* timer = qobject_cast<QTimer*>(object);
    if (!timer || m_watched.contains(timer))
        return timer;
    if (!timer->parent() || !timer->parent()->inherits("QsciScintillaQt"))
        return nullptr;
    watch(timer);
    return timer;
}

void IdleWorkYield::watch(QTimer* idle)
{
    m_watched.insert(idle);
    connect(idle, &QObject::destroyed, this, [this, idle] { m_watched.remove(idle); });
    // Queued, so it runs once the step has ended, in the next round of the
    // loop and ahead of its timers. Inactive means Scintilla has finished.
    QPointer<QTimer> guard(idle);
    connect(
        idle, &QTimer::timeout, this,
        [this, guard] {
            if (!guard || !guard->isActive())
                return;
            // Started again from the round after this one, so that this
            // round reads the input that came during the step. (A wait of a
            // fixed time is not enough: a paint in this round can outlast it.)
            guard->stop();
            QMetaObject::invokeMethod(
                this,
                [guard] {
                    if (guard && !guard->isActive())
                        guard->start(0);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void IdleWorkYield::noteInput()
{
    m_sinceInput.start();
    // One step just after each input, then none until the user pauses. The
    // paints that show the input lay out lines that Scintilla has just
    // measured, and it takes their speed for its own: after a long hold its
    // first steps would run many times their 10 ms. One step per input keeps
    // its measure true.
    m_stepAfterInput = true;
    for (QTimer* idle : std::as_const(m_watched)) {
        if (idle->isActive())
            idle->start(0);
    }
}

bool IdleWorkYield::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        if (event->spontaneous())
            noteInput();
        break;
    case QEvent::Timer:
        if (QTimer* idle = backgroundTimer(watched); idle && m_sinceInput.isValid()) {
            const qint64 quietMs = m_sinceInput.elapsed();
            if (quietMs < kInputQuietMs && !std::exchange(m_stepAfterInput, false)) {
                idle->setInterval(int(kInputQuietMs - quietMs));
                return true;
            }
        }
        break;
    default:
        break;
    }
    return false;
}
