#include "shared/EditorAccessibility.h"

#include "shared/ScintillaAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QPointer>
#include <Qsci/qsciscintillabase.h>

namespace {

// What a control shows while no assistive technology listens: its name and
// role, no caret tracking.
class PlainEditorAccessible : public QAccessibleWidget {
public:
    explicit PlainEditorAccessible(QWidget* control) : QAccessibleWidget(control, QAccessible::EditableText) {}
};

class ActivationWatch : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override;

    bool active = false;
    QList<QPointer<QsciScintillaBase>> controls;
};

ActivationWatch& activation()
{
    static ActivationWatch watch;
    return watch;
}

QAccessibleInterface* createInterface(const QString& className, QObject* object)
{
    auto* control = qobject_cast<QsciScintillaBase*>(object);
    // Answered once, for the most derived class; QScintilla's own is never
    // made, since it counts from the start of the text at every paint.
    if (!control || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (activation().active)
        return new ScintillaAccessible(control);
    return new PlainEditorAccessible(control);
}

void ActivationWatch::accessibilityActiveChanged(bool nowActive)
{
    if (nowActive == active)
        return;
    active = nowActive;
    // Interfaces are cached per object: the kind that no longer fits goes,
    // and the next query makes the other.
    controls.removeAll(nullptr);
    for (QsciScintillaBase* control : std::as_const(controls)) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        const bool plain = dynamic_cast<PlainEditorAccessible*>(face) != nullptr;
        // The full interface keeps Scintilla's line character index; it
        // goes with it when no one listens any more.
        if (face && plain == active) {
            if (auto* full = dynamic_cast<ScintillaAccessible*>(face))
                full->releaseIndex();
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
            // The full interface learns where the caret is at the next paint.
            if (active)
                QAccessible::queryAccessibleInterface(control);
            control->viewport()->update();
        }
    }
}

} // namespace

void EditorAccessibility::watch(QsciScintillaBase* control)
{
    ActivationWatch& watch = activation();
    if (watch.controls.isEmpty()) {
        watch.active = QAccessible::isActive();
        QAccessible::installActivationObserver(&watch);
        QAccessible::installFactory(createInterface);
    }
    watch.controls.removeAll(nullptr);
    watch.controls.append(control);
}
