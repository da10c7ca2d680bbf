#include "editor/FindBar.h"

#include "editor/CodeEditor.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <Qsci/qsciscintilla.h>

#include <functional>

namespace {
constexpr int kFieldWidth = 220;

const QKeyCombination kFindKeys[] = {
    Qt::CTRL | Qt::Key_F, Qt::CTRL | Qt::Key_H, QKeyCombination(Qt::Key_F3), Qt::SHIFT | Qt::Key_F3,
};

QLineEdit* newField(QWidget* parent, const QString& name, const QString& placeholder)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setAccessibleName(placeholder);
    field->setPlaceholderText(placeholder);
    field->setFixedWidth(kFieldWidth);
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
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setSpacing(2);
    createFindRow();
    createReplaceRow();
    createActions();
    // The editor's own key map must not take the bar's keys first.
    CodeEditor::freeKeys(editor, kFindKeys);
    hide();
}

void FindBar::createFindRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_edFind = newField(row, QStringLiteral("m_edFind"), QStringLiteral("Find"));
    m_btnNext = newButton<QPushButton>(row, QStringLiteral("m_btnNext"), QStringLiteral("Next"));
    m_btnPrevious = newButton<QPushButton>(row, QStringLiteral("m_btnPrevious"), QStringLiteral("Previous"));
    m_chkMatchCase = newButton<QCheckBox>(row, QStringLiteral("m_chkMatchCase"), QStringLiteral("Match case"));
    m_chkWholeWord = newButton<QCheckBox>(row, QStringLiteral("m_chkWholeWord"), QStringLiteral("Whole word"));
    m_chkRegex = newButton<QCheckBox>(row, QStringLiteral("m_chkRegex"), QStringLiteral("Regular expression"));
    m_lblResult = new QLabel(row);
    m_lblResult->setObjectName(QStringLiteral("m_lblResult"));
    m_lblResult->setAccessibleName(QStringLiteral("Search result"));
    m_btnClose = newButton<QPushButton>(row, QStringLiteral("m_btnClose"), QStringLiteral("Close"));
    for (QWidget* control : std::initializer_list<QWidget*>{m_edFind, m_btnNext, m_btnPrevious, m_chkMatchCase,
                                                            m_chkWholeWord, m_chkRegex, m_lblResult})
        layout->addWidget(control);
    layout->addStretch(1);
    layout->addWidget(m_btnClose);
    m_edFind->installEventFilter(this);
    connect(m_btnNext, &QPushButton::clicked, this, &FindBar::findNext);
    connect(m_btnPrevious, &QPushButton::clicked, this, &FindBar::findPrevious);
    connect(m_btnClose, &QPushButton::clicked, this, &FindBar::closeBar);
    static_cast<QBoxLayout*>(this->layout())->addWidget(row);
}

void FindBar::createReplaceRow()
{
    m_replaceRow = new QWidget(this);
    auto* layout = new QHBoxLayout(m_replaceRow);
    layout->setContentsMargins(0, 0, 0, 0);
    m_edReplace = newField(m_replaceRow, QStringLiteral("m_edReplace"), QStringLiteral("Replace with"));
    m_btnReplace = newButton<QPushButton>(m_replaceRow, QStringLiteral("m_btnReplace"), QStringLiteral("Replace"));
    m_btnReplaceAll =
        newButton<QPushButton>(m_replaceRow, QStringLiteral("m_btnReplaceAll"), QStringLiteral("Replace all"));
    layout->addWidget(m_edReplace);
    layout->addWidget(m_btnReplace);
    layout->addWidget(m_btnReplaceAll);
    layout->addStretch(1);
    m_edReplace->installEventFilter(this);
    connect(m_btnReplace, &QPushButton::clicked, this, &FindBar::replaceOne);
    connect(m_btnReplaceAll, &QPushButton::clicked, this, &FindBar::replaceAll);
    static_cast<QBoxLayout*>(this->layout())->addWidget(m_replaceRow);
    m_replaceRow->hide();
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

    // Escape anywhere in the bar closes it.
    auto* escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QAction::triggered, this, &FindBar::closeBar);
    addAction(escape);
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
    m_lblResult->clear();
    show();
    m_edFind->setFocus(Qt::ShortcutFocusReason);
    m_edFind->selectAll();
}

void FindBar::setReplaceShown(bool shown) { m_replaceRow->setVisible(shown); }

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
    m_lblResult->setText(found ? QString() : QStringLiteral("Not found"));
    return found;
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
    m_lblResult->setText(count ? QStringLiteral("Replaced %1").arg(count) : QStringLiteral("Not found"));
    return count;
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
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
