#include "editor/CompletionList.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <algorithm>

namespace {
// Room at the right of the longest name, as Scintilla's list leaves.
constexpr int kNameMargin = 8;
} // namespace

CompletionList::CompletionList(QsciScintilla* editor) : QListWidget(editor), m_editor(editor)
{
    // A tip window of its own over the editor, as Scintilla's list is; the
    // keys stay with the editor.
    setWindowFlags(Qt::ToolTip | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    setAccessibleName(QStringLiteral("Completions"));
    if (editor->lexer())
        setFont(editor->lexer()->defaultFont());
    connect(this, &QListWidget::itemDoubleClicked, this, &CompletionList::taken);
    // The window is made now, not at the first opening.
    create();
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
    setCurrentRow(0);
    const QSize size = sizeFor(names);
    setGeometry(QRect(placeFor(wordStart, size), size));
    show();
}

void CompletionList::dismiss()
{
    hide();
}

QSize CompletionList::sizeFor(const QList<QByteArray>& names)
{
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QByteArray& name : names)
        width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(name)));
    const int rows = std::min<int>(kRows, int(names.size()));
    const int frame = 2 * frameWidth();
    width += kNameMargin + frame;
    if (names.size() > kRows)
        width += verticalScrollBar()->sizeHint().width();
    return QSize(width, rows * sizeHintForRow(0) + frame);
}

QPoint CompletionList::placeFor(long wordStart, QSize size) const
{
    const auto at = static_cast<unsigned long>(wordStart);
    const int x = int(m_editor->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(at)));
    const int y = int(m_editor->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, long(at)));
    const long line = m_editor->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, at);
    const int lineHeight = int(m_editor->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, static_cast<unsigned long>(line)));
    const QPoint lineTop = m_editor->viewport()->mapToGlobal(QPoint(x, y));
    QScreen* screen = m_editor->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(lineTop, size);
    QPoint place(lineTop.x(), lineTop.y() + lineHeight);
    if (place.y() + size.height() > room.bottom() && lineTop.y() - size.height() >= room.top())
        place.setY(lineTop.y() - size.height());
    place.setX(std::clamp(place.x(), room.left(), std::max(room.left(), room.right() - size.width())));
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
