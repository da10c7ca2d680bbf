#include "editor/FindBar.h"

#include "editor/CodeEditor.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <Qsci/qsciscintilla.h>

#include <functional>

namespace {
// The fields' width when there is room, and the least they shrink to.
constexpr int kFieldWidth = 220;
constexpr int kFieldLeast = 80;
const char* const kResultName = "Search result";
// The message that the result keeps room for; a longer one is cut short.
const char* const kResultRoom = "Replaced 9999";
const long kEditEvents = QsciScintillaBase::SC_MOD_INSERTTEXT | QsciScintillaBase::SC_MOD_DELETETEXT;

const QKeyCombination kFindKeys[] = {
    Qt::CTRL | Qt::Key_F, Qt::CTRL | Qt::Key_H, QKeyCombination(Qt::Key_F3), Qt::SHIFT | Qt::Key_F3,
};

// A field that asks for its width but gives it up before the window grows.
class FindField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override { return {kFieldWidth, QLineEdit::sizeHint().height()}; }
};

// Shows as much of its text as fits, cut short with an ellipsis; its text
// stays whole, for the tooltip and a screen reader.
class ResultLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

QLineEdit* newField(QWidget* parent, const QString& name, const QString& placeholder)
{
    auto* field = new FindField(parent);
    field->setObjectName(name);
    field->setAccessibleName(placeholder);
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(kFieldLeast);
    return field;
}

template <class Button>
Button* newButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new Button(caption, parent);
    button->setObjectName(name);
    button->setAccessibleName(caption);
    return button;
}
} // namespace

FindBar::FindBar(QsciScintilla* editor, QWidget* parent) : QWidget(parent), m_editor(editor), m_search(editor)
{
    setObjectName(QStringLiteral("FindBar"));
    setAccessibleName(QStringLiteral("Find bar"));
    // Whatever its controls would like, the bar takes the window's width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The fields in the first column, so that both have one width.
    auto* rows = new QGridLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setVerticalSpacing(2);
    rows->setColumnStretch(1, 1);
    createFindRow();
    createReplaceRow();
    createActions();
    // The editor's own key map must not take the bar's keys first.
    CodeEditor::freeKeys(editor, kFindKeys);
    editor->installEventFilter(this);
    connect(editor, &QsciScintillaBase::SCN_MODIFIED, this, [this] {
        if (m_bWatchingEdits)
            showMessage(QString());
    });
    hide();
}

void FindBar::createFindRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_edFind = newField(this, QStringLiteral("m_edFind"), QStringLiteral("Find"));
    m_btnNext = newButton<QPushButton>(row, QStringLiteral("m_btnNext"), QStringLiteral("Next"));
    m_btnPrevious = newButton<QPushButton>(row, QStringLiteral("m_btnPrevious"), QStringLiteral("Previous"));
    m_chkMatchCase = newButton<QCheckBox>(row, QStringLiteral("m_chkMatchCase"), QStringLiteral("Match case"));
    m_chkWholeWord = newButton<QCheckBox>(row, QStringLiteral("m_chkWholeWord"), QStringLiteral("Whole word"));
    m_chkRegex = newButton<QCheckBox>(row, QStringLiteral("m_chkRegex"), QStringLiteral("Regular expression"));
    m_lblResult = new ResultLabel(row);
    m_lblResult->setObjectName(QStringLiteral("m_lblResult"));
    m_lblResult->setAccessibleName(QString::fromUtf8(kResultName));
    // A long message is cut short, never a reason to widen the window.
    m_lblResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_lblResult->setMinimumWidth(m_lblResult->fontMetrics().horizontalAdvance(QString::fromUtf8(kResultRoom)));
    // A cross, so that the result has room at the window's laid-out width.
    m_btnClose = new QToolButton(row);
    m_btnClose->setObjectName(QStringLiteral("m_btnClose"));
    m_btnClose->setText(QStringLiteral("Close"));
    m_btnClose->setAccessibleName(m_btnClose->text());
    m_btnClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_btnClose->setToolTip(QStringLiteral("Close (Escape)"));
    m_btnClose->setAutoRaise(true);
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_btnNext, m_btnPrevious, m_chkMatchCase, m_chkWholeWord, m_chkRegex})
        layout->addWidget(control);
    layout->addWidget(m_lblResult, 1);
    layout->addWidget(m_btnClose);
    m_edFind->installEventFilter(this);
    connect(m_btnNext, &QPushButton::clicked, this, &FindBar::findNext);
    connect(m_btnPrevious, &QPushButton::clicked, this, &FindBar::findPrevious);
    connect(m_btnClose, &QToolButton::clicked, this, &FindBar::closeBar);
    auto* rows = static_cast<QGridLayout*>(this->layout());
    rows->addWidget(m_edFind, 0, 0);
    rows->addWidget(row, 0, 1);
}

void FindBar::createReplaceRow()
{
    m_replaceRow = new QWidget(this);
    auto* layout = new QHBoxLayout(m_replaceRow);
    layout->setContentsMargins(0, 0, 0, 0);
    m_edReplace = newField(this, QStringLiteral("m_edReplace"), QStringLiteral("Replace with"));
    m_btnReplace = newButton<QPushButton>(m_replaceRow, QStringLiteral("m_btnReplace"), QStringLiteral("Replace"));
    m_btnReplaceAll =
        newButton<QPushButton>(m_replaceRow, QStringLiteral("m_btnReplaceAll"), QStringLiteral("Replace all"));
    layout->addWidget(m_btnReplace);
    layout->addWidget(m_btnReplaceAll);
    layout->addStretch(1);
    m_edReplace->installEventFilter(this);
    connect(m_btnReplace, &QPushButton::clicked, this, &FindBar::replaceOne);
    connect(m_btnReplaceAll, &QPushButton::clicked, this, &FindBar::replaceAll);
    auto* rows = static_cast<QGridLayout*>(this->layout());
    rows->addWidget(m_edReplace, 1, 0);
    rows->addWidget(m_replaceRow, 1, 1);
    setReplaceShown(false);
}

void FindBar::createActions()
{
    const struct {
        QKeySequence key;
        std::function<void()> run;
    } keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_F), [this] { openFind(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_H), [this] { openReplace(); }},
        {QKeySequence(Qt::Key_F3), [this] { findNext(); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { findPrevious(); }},
    };
    for (const auto& k : keys) {
        auto* action = new QAction(this);
        action->setShortcut(k.key);
        connect(action, &QAction::triggered, this, k.run);
        m_windowActions << action;
    }

    // Escape anywhere in the bar closes it; in the editor, see eventFilter.
    auto* escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QAction::triggered, this, &FindBar::closeBar);
    addAction(escape);
}

int FindBar::fullHeight()
{
    const bool shown = m_replaceRow->isVisibleTo(this);
    setReplaceShown(true);
    const int height = sizeHint().height();
    setReplaceShown(shown);
    return height;
}

void FindBar::openFind() { open(false); }
void FindBar::openReplace() { open(true); }

void FindBar::open(bool withReplace)
{
    // A selection within one line is what the user wants to find.
    const QString selected = m_editor->selectedText();
    if (!selected.isEmpty() && !selected.contains(QLatin1Char('\n')))
        m_edFind->setText(selected);
    setReplaceShown(withReplace);
    showMessage(QString());
    show();
    m_edFind->setFocus(Qt::ShortcutFocusReason);
    m_edFind->selectAll();
}

void FindBar::setReplaceShown(bool shown)
{
    m_edReplace->setVisible(shown);
    m_replaceRow->setVisible(shown);
}

void FindBar::closeBar()
{
    hide();
    m_editor->setFocus(Qt::OtherFocusReason);
}

SearchRequest FindBar::request() const
{
    SearchRequest request;
    request.pattern = m_edFind->text().toUtf8();
    request.matchCase = m_chkMatchCase->isChecked();
    request.wholeWord = m_chkWholeWord->isChecked();
    request.regex = m_chkRegex->isChecked();
    return request;
}

bool FindBar::showFound(bool found)
{
    showMessage(found ? QString() : QStringLiteral("Not found"));
    emit selectionMoved();
    return found;
}

void FindBar::showMessage(const QString& message)
{
    m_lblResult->setText(message);
    m_lblResult->setToolTip(message);
    // What a reader hears is the result, not what the label is for; the
    // name's change is announced.
    m_lblResult->setAccessibleName(message.isEmpty() ? QString::fromUtf8(kResultName) : message);
    watchEdits(!message.isEmpty());
}

void FindBar::watchEdits(bool watch)
{
    // The editor sends no change notifications (CodeEditor.h); while a
    // message shows, the first edit, undo included, clears it and turns
    // them off again.
    if (watch == m_bWatchingEdits)
        return;
    m_bWatchingEdits = watch;
    if (watch)
        m_nEditorEventMask = m_editor->SendScintilla(QsciScintillaBase::SCI_GETMODEVENTMASK);
    const long mask = watch ? m_nEditorEventMask | kEditEvents : m_nEditorEventMask;
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, mask);
}

bool FindBar::findNext()
{
    if (m_edFind->text().isEmpty()) {
        openFind();
        return false;
    }
    return showFound(m_search.findNext(request()).has_value());
}

bool FindBar::findPrevious()
{
    if (m_edFind->text().isEmpty()) {
        openFind();
        return false;
    }
    return showFound(m_search.findPrevious(request()).has_value());
}

void FindBar::replaceOne()
{
    if (m_edFind->text().isEmpty())
        return;
    m_search.replaceSelection(request(), m_edReplace->text().toUtf8());
    showFound(m_editor->hasSelectedText() || m_search.findIn(request(), 0, m_editor->length()).has_value());
}

int FindBar::replaceAll()
{
    if (m_edFind->text().isEmpty())
        return 0;
    const int count = m_search.replaceAll(request(), m_edReplace->text().toUtf8());
    showMessage(count ? QStringLiteral("Replaced %1").arg(count) : QStringLiteral("Not found"));
    emit selectionMoved();
    return count;
}

bool FindBar::closesOnEscape(QObject* watched, QEvent* event) const
{
    if (watched != m_editor || event->type() != QEvent::KeyPress || !isVisible())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier))
        return false;
    // The editor's own list or tip closes first. A running script never
    // gets here: its watch takes Escape to stop it.
    return !m_editor->isListActive() && !m_editor->isCallTipActive();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (closesOnEscape(watched, event)) {
        closeBar();
        return true;
    }
    if (watched != m_editor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (watched == m_edReplace)
                replaceOne();
            else if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
