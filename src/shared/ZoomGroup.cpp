#include "shared/ZoomGroup.h"

#include <QAction>
#include <QWidget>
#include <Qsci/qsciscintillabase.h>

namespace {
// Scintilla's own limits of the zoom, in points.
constexpr int kMinLevel = -10;
constexpr int kMaxLevel = 20;
} // namespace

ZoomGroup::ZoomGroup(QObject* parent) : QObject(parent)
{
    const struct {
        QList<QKeySequence> keys;
        void (ZoomGroup::*run)();
    } commands[] = {
        // Ctrl++ is Ctrl+Shift+= on most keyboards, and the keypad's plus.
        {{QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus),
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal)},
         &ZoomGroup::zoomIn},
        {{QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &ZoomGroup::zoomOut},
        {{QKeySequence(Qt::CTRL | Qt::Key_0)}, &ZoomGroup::zoomReset},
    };
    for (const auto& command : commands) {
        auto* action = new QAction(this);
        action->setShortcuts(command.keys);
        connect(action, &QAction::triggered, this, command.run);
        m_actions << action;
    }
}

void ZoomGroup::add(QsciScintillaBase* view)
{
    m_views << view;
    view->SendScintilla(QsciScintillaBase::SCI_SETZOOM, static_cast<unsigned long>(m_level));
    // Ctrl+wheel zooms the view under the mouse; the others follow it.
    connect(view, &QsciScintillaBase::SCN_ZOOM, this, [this, view] { follow(view); });
}

void ZoomGroup::addKeysTo(QWidget* window) { window->addActions(m_actions); }

void ZoomGroup::zoomIn() { apply(m_level + 1); }
void ZoomGroup::zoomOut() { apply(m_level - 1); }
void ZoomGroup::zoomReset() { apply(0); }

void ZoomGroup::follow(QsciScintillaBase* view)
{
    const int level = static_cast<int>(view->SendScintilla(QsciScintillaBase::SCI_GETZOOM));
    if (level != m_level)
        apply(level);
}

void ZoomGroup::apply(int level)
{
    m_level = qBound(kMinLevel, level, kMaxLevel);
    for (QsciScintillaBase* view : m_views) {
        // Each setting sends SCN_ZOOM, which finds the level already set.
        if (view->SendScintilla(QsciScintillaBase::SCI_GETZOOM) != m_level)
            view->SendScintilla(QsciScintillaBase::SCI_SETZOOM, static_cast<unsigned long>(m_level));
    }
}
