#include "editor/CompletionList.h"

#include <QFontMetricsF>
#include <QtMath>

#include <QEvent>
#include <QScrollBar>
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <algorithm>

namespace {
// Room at the right of the longest name, as Scintilla's list leaves.
constexpr int kNameMargin = 8;

// The list's parent: a plain widget of the editor's window, with no layout,
// always shown and as large as the open list, empty while it is closed.
// Showing a child of a widget with a layout lays out that widget again
// (the whole window, twice, for a child of the window), and a child of the
// editor has its scroll bars laid out and painted again.
QWidget* createHolder(QWidget* window)
{
    auto* holder = new QWidget(window);
    holder->setObjectName(QStringLiteral("completionHolder"));
    holder->setGeometry(QRect());
    holder->show();
    return holder;
}
} // namespace

CompletionList::CompletionList(QsciScintilla* editor) : QListWidget(createHolder(editor->window())), m_editor(editor)
{
    m_advances.fill(-1);
    // Laid over the editor's window, not in its layout; the keys stay with
    // the editor.
    hide();
    setFocusPolicy(Qt::NoFocus);
    // Opaque: the editor paints no text under it, only the typed line.
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    setObjectName(QStringLiteral("completionList"));
    setAccessibleName(QStringLiteral("Completions"));
    if (editor->lexer())
        setFont(editor->lexer()->defaultFont());
    connect(this, &QListWidget::itemDoubleClicked, this, &CompletionList::taken);
}

void CompletionList::open(const QList<QByteArray>& names, long wordStart)
{
    m_names = names;
    // The rows are kept and their texts changed: a list emptied and filled
    // again costs a reader's interface twice as much.
    const int rows = int(names.size());
    while (count() > rows)
        delete takeItem(count() - 1);
    for (int row = 0; row < rows; ++row) {
        const QString text = QString::fromUtf8(names.at(row));
        if (row < count()) {
            if (item(row)->text() != text)
                item(row)->setText(text);
        } else {
            addItem(text);
        }
    }
    // Set while hidden, and only what changed: the showing carries it to a
    // reader in one event, with no move or choice of its own before.
    if (currentRow() != 0)
        setCurrentRow(0);
    const QRect place = placeFor(wordStart, sizeFor(names));
    QWidget* holder = parentWidget();
    if (place != holder->geometry())
        holder->setGeometry(place);
    if (place.size() != size())
        setGeometry(QRect(QPoint(), place.size()));
    // Over whatever the window made after it (its status bar, a pane).
    holder->raise();
    show();
}

void CompletionList::dismiss()
{
    if (isHidden())
        return;
    hide();
    // Empty, the holder takes no click meant for what lies under it.
    parentWidget()->resize(QSize());
}

QSize CompletionList::sizeFor(const QList<QByteArray>& names)
{
    int width = 0;
    for (const QByteArray& name : names)
        width = std::max(width, nameWidth(name));
    const int rows = std::min<int>(kRows, int(names.size()));
    const int frame = 2 * frameWidth();
    width += kNameMargin + frame;
    if (names.size() > kRows)
        width += verticalScrollBar()->sizeHint().width();
    // Every row is one line of the font; asking the view lays an item out.
    if (m_rowHeight <= 0)
        m_rowHeight = sizeHintForRow(0);
    return QSize(width, rows * m_rowHeight + frame);
}

int CompletionList::nameWidth(QByteArrayView name)
{
    // Laying a name out costs more than the rest of an opening; a name of
    // ASCII letters in the coding face is as wide as its letters.
    // Advances are fractions of a pixel: summed whole, a long name would
    // come out short and be cut.
    const QFontMetricsF metrics(font());
    qreal width = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= m_advances.size())
            return qCeil(metrics.horizontalAdvance(QString::fromUtf8(name)));
        if (m_advances[byte] < 0)
            m_advances[byte] = metrics.horizontalAdvance(QLatin1Char(c));
        width += m_advances[byte];
    }
    return qCeil(width);
}

void CompletionList::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_rowHeight = 0;
        m_advances.fill(-1);
    }
    QListWidget::changeEvent(event);
}

QRect CompletionList::placeFor(long wordStart, QSize size) const
{
    const auto at = static_cast<unsigned long>(wordStart);
    const int x = int(m_editor->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(at)));
    const int y = int(m_editor->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, long(at)));
    const long line = m_editor->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, at);
    const int lineHeight = int(m_editor->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, static_cast<unsigned long>(line)));
    QWidget* window = parentWidget()->parentWidget();
    const QPoint lineTop = m_editor->viewport()->mapTo(window, QPoint(x, y));
    // Wholly inside the window: under the line, or over it as Scintilla
    // puts it where the room below is short; where neither side has room
    // for every row, on the larger side with fewer rows shown.
    const QRect room = window->rect();
    const int below = room.bottom() + 1 - (lineTop.y() + lineHeight);
    const int above = lineTop.y() - room.top();
    QRect place(QPoint(lineTop.x(), lineTop.y() + lineHeight), size);
    if (size.height() > below) {
        if (above > below) {
            place.setHeight(std::min(size.height(), above));
            place.moveBottom(lineTop.y() - 1);
        } else {
            place.setHeight(std::max(0, below));
        }
    }
    place.moveLeft(std::clamp(place.left(), room.left(), std::max(room.left(), room.right() + 1 - size.width())));
    return place;
}

bool CompletionList::chooseStarting(QByteArrayView typed)
{
    // The names are sorted: the first at or after typed is the one.
    const auto found = std::lower_bound(m_names.cbegin(), m_names.cend(), typed,
                                        [](const QByteArray& name, QByteArrayView t) { return QByteArrayView(name) < t; });
    if (found == m_names.cend() || !found->startsWith(typed))
        return false;
    setCurrentRow(int(found - m_names.cbegin()));
    return true;
}

void CompletionList::moveChoice(int rows)
{
    if (m_names.isEmpty())
        return;
    setCurrentRow(std::clamp(currentRow() + rows, 0, int(m_names.size()) - 1));
}

QByteArray CompletionList::chosen() const
{
    const int row = currentRow();
    return row >= 0 && row < m_names.size() ? m_names.at(row) : QByteArray();
}
