#include "editor/DocumentWords.h"

#include <Qsci/qsciscintillabase.h>

#include <algorithm>

namespace {
using Sci = QsciScintillaBase;
// Changes larger than this are read again in the background.
constexpr long kLargeChange = DocumentWords::kSliceBytes;
} // namespace

DocumentWords::DocumentWords(QsciScintillaBase* editor) : QObject(editor), m_editor(editor)
{
    m_reader.setInterval(0);
    connect(&m_reader, &QTimer::timeout, this, &DocumentWords::readSlice);
    // The editor sends the notices before each change (CodeEditor).
    connect(editor, &Sci::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int length) { aboutToChange(position, type, length); });
    startOver();
}

long DocumentWords::send(unsigned message, unsigned long wParam, long lParam) const
{
    return m_editor->SendScintilla(message, wParam, lParam);
}

QByteArray DocumentWords::bytes(long from, long to) const
{
    QByteArray text(to - from + 1, Qt::Uninitialized); // and its NUL
    m_editor->SendScintilla(Sci::SCI_GETTEXTRANGE, from, to, text.data());
    text.chop(1);
    return text;
}

long DocumentWords::piecesStart(long position) const
{
    while (position > 0 && WordIndex::joinsNames(char(send(Sci::SCI_GETCHARAT, static_cast<unsigned long>(position - 1)))))
        --position;
    return position;
}

long DocumentWords::piecesEnd(long position) const
{
    const long length = send(Sci::SCI_GETLENGTH);
    while (position < length && WordIndex::joinsNames(char(send(Sci::SCI_GETCHARAT, static_cast<unsigned long>(position)))))
        ++position;
    return position;
}

void DocumentWords::startOver()
{
    m_changedFrom = m_changedTo = -1;
    m_words.clear();
    m_read = 0;
    m_reader.start();
}

void DocumentWords::aboutToChange(long position, int type, long length)
{
    const bool insert = type & Sci::SC_MOD_BEFOREINSERT;
    if (!insert && !(type & Sci::SC_MOD_BEFOREDELETE))
        return;
    // The notice before a change brings no text: the names around it are
    // taken off now and counted again from the changed text, at the next
    // notice or question, whichever comes first.
    countChanged();
    if (length > kLargeChange) {
        // Read again from the start once the change is made.
        startOver();
        return;
    }
    const long from = piecesStart(position);
    const long to = piecesEnd(insert ? position : position + length);
    if (from >= m_read || to > m_read) {
        // Across the end of what is read, that part is read again; beyond
        // it, the reading sees the change.
        if (from < m_read) {
            m_words.remove(bytes(from, m_read));
            m_read = from;
        }
        if (!m_reader.isActive())
            m_reader.start();
        return;
    }
    m_words.remove(bytes(from, to));
    const long grows = insert ? length : -length;
    m_changedFrom = from;
    m_changedTo = to + grows;
    m_read += grows;
}

void DocumentWords::countChanged()
{
    if (m_changedTo < 0)
        return;
    m_words.add(bytes(m_changedFrom, m_changedTo));
    m_changedFrom = m_changedTo = -1;
}

void DocumentWords::readSlice()
{
    countChanged();
    const long length = send(Sci::SCI_GETLENGTH);
    const long end = piecesEnd(std::min(length, m_read + kSliceBytes));
    m_words.add(bytes(m_read, end));
    m_read = end;
    if (m_read >= length)
        m_reader.stop();
}

bool DocumentWords::complete() const { return m_read >= send(Sci::SCI_GETLENGTH); }

void DocumentWords::readAll()
{
    while (!complete())
        readSlice();
}

QList<QByteArray> DocumentWords::completing(QByteArrayView typed, long caret)
{
    countChanged();
    // What is left to read of a small text is read at once.
    if (send(Sci::SCI_GETLENGTH) - m_read <= kSliceBytes)
        readAll();
    const long from = piecesStart(caret);
    const long to = piecesEnd(caret);
    WordIndex typing;
    if (to <= m_read)
        typing.add(bytes(from, to));
    return m_words.completing(typed, &typing);
}
