/*
 * Shows the call stack, variables and watches of a paused call, and keeps the panel as tall as its
 * shown views need, hidden when there are none. showPause takes a FrameInspector that the panel
 * borrows until pauseEnded sets m_frames to null; what reads values later checks that pointer
 * first. Choosing a frame sets m_level, and variables and watches are read again at that level.
 * The watch expressions stay in m_expressions across pauses, in the same order as the rows of
 * m_watch.
 */
#include "debugger/DebugPanel.h"

#include "debugger/FrameInspector.h"
#include "debugger/TracebackView.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPanelHeight = 150;
// Item data: the frame's level and line, a table's handle.
constexpr int kLevelRole = Qt::UserRole;
// 0 for a frame outside the editor's text; selectFrame then announces no line.
constexpr int kLineRole = Qt::UserRole + 1;
constexpr int kTableRole = Qt::UserRole + 2;
// Set when a row's entries are read, so that closing and opening it again adds no second copy.
constexpr int kLoadedRole = Qt::UserRole + 3;

QString text(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

QTreeWidget* newView(const QString& name, const QStringList& columns, QWidget* parent)
{
    auto* view = new QTreeWidget(parent);
    view->setAccessibleName(name);
    view->setHeaderLabels(columns);
    view->setRootIsDecorated(columns.size() > 1);
    view->setUniformRowHeights(true);
    view->header()->setStretchLastSection(true);
    return view;
}

// Makes the row for a variable, a watch or a table entry alike. A row without children normally
// has no arrow; ShowIndicator gives a table one, and opening it brings in the entries through
// expand.
QTreeWidgetItem* valueItem(const FrameInspector::Value& value)
{
    auto* item = new QTreeWidgetItem({text(value.name), text(value.text), text(value.type)});
    if (value.table >= 0) {
        item->setData(0, kTableRole, value.table);
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    return item;
}

} // namespace

DebugPanel::DebugPanel(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Debug panel"));
    setFixedHeight(kPanelHeight);
    createViews();
    createKeys();
    hide();
}

void DebugPanel::createViews()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The three pause views share one parent, so they come and go as one and followViews counts
    // them as one.
    m_pauseViews = new QWidget(this);
    auto* pauseLayout = new QHBoxLayout(m_pauseViews);
    pauseLayout->setContentsMargins(0, 0, 0, 0);
    m_stack = newView(QStringLiteral("Call stack"), {QStringLiteral("Function"), QStringLiteral("Source"),
                                                      QStringLiteral("Line")}, m_pauseViews);
    m_stack->setRootIsDecorated(false);
    m_variables = newView(QStringLiteral("Variables"), {QStringLiteral("Name"), QStringLiteral("Value"),
                                                         QStringLiteral("Type")}, m_pauseViews);
    auto* watchBox = new QWidget(m_pauseViews);
    auto* watchLayout = new QVBoxLayout(watchBox);
    watchLayout->setContentsMargins(0, 0, 0, 0);
    watchLayout->setSpacing(0);
    m_watchInput = new QLineEdit(watchBox);
    m_watchInput->setAccessibleName(QStringLiteral("Add watch"));
    m_watchInput->setPlaceholderText(QStringLiteral("Add watch"));
    m_watch = newView(QStringLiteral("Watch"), {QStringLiteral("Expression"), QStringLiteral("Value"),
                                                 QStringLiteral("Type")}, watchBox);
    watchLayout->addWidget(m_watchInput);
    watchLayout->addWidget(m_watch);
    pauseLayout->addWidget(m_stack);
    pauseLayout->addWidget(m_variables);
    pauseLayout->addWidget(watchBox);
    layout->addWidget(m_pauseViews);
    m_pauseViews->hide();
    m_traceback = new TracebackView(this);
    layout->addWidget(m_traceback);
    connect(m_traceback, &TracebackView::lineChosen, this, &DebugPanel::tracebackLineChosen);
    for (QWidget* view : {m_pauseViews, static_cast<QWidget*>(m_traceback)}) {
        m_views << view;
        view->installEventFilter(this);
    }
    // The item is null when the list loses its current row, as when it is cleared.
    connect(m_stack, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            selectFrame(m_stack->indexOfTopLevelItem(item));
    });
    connect(m_variables, &QTreeWidget::itemExpanded, this, &DebugPanel::expand);
    connect(m_watch, &QTreeWidget::itemExpanded, this, &DebugPanel::expand);
    connect(m_watchInput, &QLineEdit::returnPressed, this, &DebugPanel::addWatch);
    // Delete, or the view's menu, takes the chosen watch away.
    auto* remove = new QAction(QStringLiteral("Remove Watch"), m_watch);
    remove->setShortcut(QKeySequence::Delete);
    // Delete works only with the focus on the watch list itself, so it still edits text in the
    // input above.
    remove->setShortcutContext(Qt::WidgetShortcut);
    connect(remove, &QAction::triggered, this, &DebugPanel::removeWatch);
    m_watch->addAction(remove);
    m_watch->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void DebugPanel::createKeys()
{
    // Free in the Parts, in the debugger and in Scintilla's own keys.
    addKey(m_stack, m_stack, QStringLiteral("Call stack"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    addKey(m_variables, m_variables, QStringLiteral("Variables"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    addKey(m_watch, m_watch, QStringLiteral("Watch"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    addKey(m_watchInput, m_watchInput, QStringLiteral("Add watch"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    // The traceback's key is the red lines' own (ErrorTracebacks), which
    // shows it as well.
}

// The action moves the focus only while view is really on screen, its parents included. Its
// shortcut works once the action is added to a widget of the window; being the panel's child is
// not enough.
QAction* DebugPanel::addKey(QWidget* view, QWidget* focus, const QString& name, const QKeySequence& key)
{
    auto* action = new QAction(name, this);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    focus->setToolTip(QStringLiteral("%1 (%2)").arg(name, key.toString(QKeySequence::NativeText)));
    connect(action, &QAction::triggered, this, [view, focus] {
        if (view->isVisible())
            focus->setFocus(Qt::ShortcutFocusReason);
    });
    m_actions << action;
    return action;
}

QAction* DebugPanel::addView(QWidget* view, QWidget* focus, const QString& name, const QKeySequence& key)
{
    // A view that needs more than the pause's height (a game's profile with
    // its frame strip) makes the panel taller while it is shown.
    view->setParent(this);
    layout()->addWidget(view);
    m_views << view;
    view->installEventFilter(this);
    QAction* action = addKey(view, focus, name, key);
    followViews();
    return action;
}

// ShowToParent and HideToParent are sent for a view's own show and hide even while the panel is
// hidden, when a plain Show event would not come. So showing one view can bring the panel back.
bool DebugPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        followViews();
    return QWidget::eventFilter(watched, event);
}

bool DebugPanel::event(QEvent* event)
{
    // A view's height limits changed.
    if (event->type() == QEvent::LayoutRequest)
        followViews();
    return QWidget::event(event);
}

// Sets the height to the largest minimum among the shown views, at least kPanelHeight: with a view
// that needs 220 it is 220, and 150 again once that view hides.
void DebugPanel::followViews()
{
    bool any = false;
    int height = kPanelHeight;
    for (const QWidget* view : std::as_const(m_views)) {
        // isVisible would be false for every view while the panel itself is hidden, and the panel
        // could then never show again.
        if (view->isHidden())
            continue;
        any = true;
        height = std::max(height, view->minimumHeight());
    }
    if (height != minimumHeight() || height != maximumHeight())
        setFixedHeight(height);
    setVisible(any);
}

void DebugPanel::showTraceback(const ScriptTraceback& traceback, bool editorText)
{
    m_traceback->showTraceback(traceback, editorText);
    m_traceback->frames()->setFocus(Qt::OtherFocusReason);
}

// Hiding the group reaches followViews through the event filter, which hides the panel too if no
// other view is shown.
void DebugPanel::pausedCallEnded() { m_pauseViews->hide(); }

void DebugPanel::showPause(FrameInspector* frames)
{
    m_frames = frames;
    m_pauseViews->show();
    // Without this, clearing and filling the list would run selectFrame, which moves the caret and
    // reads the values; they are read once below instead.
    const QSignalBlocker quiet(m_stack);
    m_stack->clear();
    // The row to choose, found by level since row and level need not agree: with levels 1, 2, 3
    // and the pause at level 2 it is row 1. Row 0 stands if no level matches.
    int paused = 0;
    for (const FrameInspector::Frame& frame : frames->frames()) {
        auto* item = new QTreeWidgetItem({text(frame.name), text(frame.source),
                                          frame.line > 0 ? QString::number(frame.line) : QString()});
        item->setData(0, kLevelRole, frame.level);
        item->setData(0, kLineRole, frame.editorLine ? frame.line : 0);
        m_stack->addTopLevelItem(item);
        if (frame.level == frames->pausedLevel())
            paused = m_stack->topLevelItemCount() - 1;
    }
    m_stack->setCurrentItem(m_stack->topLevelItem(paused));
    m_level = frames->pausedLevel();
    fillVariables(m_level);
    fillWatch();
}

// Reads again at the level chosen last, so the selected frame stays; opened tables come back
// closed.
void DebugPanel::refresh()
{
    fillVariables(m_level);
    fillWatch();
}

// The inspector belongs to the pause, so the pointer goes first; from then on choosing a row of
// the stack or opening a table does nothing.
void DebugPanel::pauseEnded()
{
    m_frames = nullptr;
    // What they showed is gone with the pause; the frames' lines stay.
    m_variables->clear();
    m_watch->clear();
}

void DebugPanel::selectFrame(int row)
{
    QTreeWidgetItem* item = m_stack->topLevelItem(row);
    if (!item || !m_frames)
        return;
    m_level = item->data(0, kLevelRole).toInt();
    // The editor side passes the level to SelectPausedFrame, so console lines run in the frame
    // whose values are shown.
    emit frameSelected(m_level);
    fillVariables(m_level);
    fillWatch();
    if (const int line = item->data(0, kLineRole).toInt(); line > 0)
        emit frameLineChosen(line);
}

void DebugPanel::fillVariables(int level)
{
    m_variables->clear();
    if (!m_frames)
        return;
    for (const FrameInspector::Value& value : m_frames->variables(level))
        m_variables->addTopLevelItem(valueItem(value));
    // The globals on demand: one closed row, read when opened.
    FrameInspector::Value globals;
    globals.name = "(globals)";
    globals.type = "table";
    globals.table = -2;
    auto* item = valueItem(globals);
    // valueItem marks only handles from 0 up as tables, so the globals' row gets its handle and
    // arrow here.
    item->setData(0, kTableRole, -2);
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    m_variables->addTopLevelItem(item);
}

// Evaluates every expression afresh at the chosen frame. Row n must stay expression n, which
// removeWatch counts on.
void DebugPanel::fillWatch()
{
    m_watch->clear();
    if (!m_frames)
        return;
    for (const QString& expression : m_expressions) {
        bool ok = false;
        const FrameInspector::Value value = m_frames->evaluate(expression.toUtf8(), m_level, &ok);
        QTreeWidgetItem* item = valueItem(value);
        item->setText(0, expression);
        if (!ok) {
            item->setText(2, QStringLiteral("error"));
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        }
        m_watch->addTopLevelItem(item);
    }
}

// An entry of an opened table may be the current item, so the search climbs to its watch: an entry
// under the second watch gives row 1 and removes m_expressions[1]. Deleting the item takes its
// entries along.
void DebugPanel::removeWatch()
{
    QTreeWidgetItem* item = m_watch->currentItem();
    while (item && item->parent())
        item = item->parent();
    const int row = item ? m_watch->indexOfTopLevelItem(item) : -1;
    if (row < 0 || row >= m_expressions.size())
        return;
    m_expressions.removeAt(row);
    delete item;
}

void DebugPanel::expand(QTreeWidgetItem* item)
{
    if (!m_frames || item->data(0, kLoadedRole).toBool())
        return;
    item->setData(0, kLoadedRole, true);
    const int table = item->data(0, kTableRole).toInt();
    const std::vector<FrameInspector::Value> entries = table == -2 ? m_frames->globals() : m_frames->tableEntries(table);
    for (const FrameInspector::Value& value : entries)
        item->addChild(valueItem(value));
    // A full page may have left entries out, so a last row says how many are shown.
    if (entries.size() >= size_t(FrameInspector::kPageSize))
        item->addChild(new QTreeWidgetItem({QStringLiteral("..."), QStringLiteral("first %1 entries shown")
                                                                      .arg(FrameInspector::kPageSize)}));
}

// Outside a pause the expression is only stored, and shows its value at the next one. Blank input
// is ignored, and the same expression may stand twice.
void DebugPanel::addWatch()
{
    const QString expression = m_watchInput->text().trimmed();
    if (expression.isEmpty())
        return;
    m_expressions << expression;
    m_watchInput->clear();
    fillWatch();
}
