/*
 * Swallows close events and Escape presses before the watched object sees them.
 */
#include "shared/AnswerRequired.h"

#include <QEvent>
#include <QKeyEvent>

bool AnswerRequired::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        // Events start out accepted, and an accepted close would still go through.
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    return QObject::eventFilter(watched, event);
}
