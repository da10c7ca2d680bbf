#include "editor/Completion.h"

#include "editor/CompletionList.h"
#include "editor/DocumentWords.h"
#include "editor/ScriptWords.h"
#include "editor/WordIndex.h"

#include <QKeyEvent>
#include <Qsci/qsciscintilla.h>

#include <algorithm>

namespace {
// Scintilla's Home and End in the list: to its first and its last name.
constexpr int kListEnds = 5000;

bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

Completion::Completion(QsciScintilla* editor)
    : QObject(editor), m_editor(editor), m_words(new DocumentWords(editor)), m_list(new CompletionList(editor))
{
    connect(editor, &QsciScintillaBase::SCN_CHARADDED, this, &Completion::charAdded);
    connect(editor, &QsciScintillaBase::SCN_UPDATEUI, this, &Completion::checkCaret);
    connect(m_list, &CompletionList::taken, this, &Completion::take);
    editor->installEventFilter(this);
}

bool Completion::listShown() const { return m_list->isOpen(); }

QByteArray Completion::chosen() const { return m_list->chosen(); }

long Completion::send(unsigned message, unsigned long wParam, long lParam) const
{
    return m_editor->SendScintilla(message, wParam, lParam);
}

QByteArrayView Completion::textRange(long from, long to) const
{
    // Scintilla keeps a gap at the caret; a range on either side of it is
    // read in place, where the whole text would first be moved together,
    // megabytes at every key in a large file.
    const long pointer = send(QsciScintillaBase::SCI_GETRANGEPOINTER, static_cast<unsigned long>(from), to - from);
    return QByteArrayView(reinterpret_cast<const char*>(pointer), to - from);
}

QByteArray Completion::nameBefore(long pos, long* start) const
{
    const char* text = textRange(0, pos).data();
    long at = pos;
    while (at > 0 && (isNameByte(text[at - 1]) || text[at - 1] == '.'))
        --at;
    // A name starts with a letter or an underscore.
    while (at < pos && (text[at] == '.' || (text[at] >= '0' && text[at] <= '9')))
        ++at;
    *start = at;
    return QByteArray(text + at, pos - at);
}

QList<QByteArray> Completion::knownNames(QByteArrayView typed)
{
    QList<QByteArray> names;
    for (const ScriptWord& word : ScriptWords::all()) {
        const QByteArrayView name(word.name);
        if (name.startsWith(typed) && name != typed)
            names << QByteArray(word.name);
    }
    return names;
}

QList<QByteArray> Completion::merged(QList<QByteArray> names)
{
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

QList<QByteArray> Completion::candidates(QByteArrayView typed, QByteArrayView text, long typedAt)
{
    WordIndex words;
    words.add(text);
    // The names around the typed start are the word being typed.
    WordIndex typing;
    if (typedAt >= 0) {
        qsizetype from = typedAt, to = typedAt;
        while (from > 0 && WordIndex::joinsNames(text[from - 1]))
            --from;
        while (to < text.size() && WordIndex::joinsNames(text[to]))
            ++to;
        typing.add(text.sliced(from, to - from));
    }
    return merged(knownNames(typed) + words.completing(typed, &typing));
}

void Completion::charAdded(int ch)
{
    // An open list follows the name as it grows and closes when nothing
    // matches; the text is searched again only for a list that has closed.
    const bool wasOpen = m_list->isOpen();
    if (wasOpen)
        narrow(send(QsciScintillaBase::SCI_GETCURRENTPOS));
    if (ch == '(') {
        showTip(send(QsciScintillaBase::SCI_GETCURRENTPOS) - 1);
        return;
    }
    if (ch == ')') {
        send(QsciScintillaBase::SCI_CALLTIPCANCEL);
        return;
    }
    if (ch >= 0 && ch < 0x80 && (isNameByte(char(ch)) || ch == '.') && !wasOpen)
        showList();
}

bool Completion::narrow(long caret)
{
    if (caret < m_typedAt || !m_list->chooseStarting(textRange(m_typedAt, caret))) {
        closeList();
        return false;
    }
    m_caret = caret;
    return true;
}

void Completion::closeList()
{
    m_list->dismiss();
}

void Completion::checkCaret()
{
    if (m_list->isOpen() && send(QsciScintillaBase::SCI_GETCURRENTPOS) != m_caret)
        closeList();
}

void Completion::take()
{
    if (!m_list->isOpen())
        return;
    const QByteArray name = m_list->chosen();
    const long caret = send(QsciScintillaBase::SCI_GETCURRENTPOS);
    closeList();
    // One step of Undo takes the name back.
    send(QsciScintillaBase::SCI_BEGINUNDOACTION);
    send(QsciScintillaBase::SCI_SETTARGETRANGE, static_cast<unsigned long>(m_typedAt), caret);
    m_editor->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<unsigned long>(name.size()),
                            name.constData());
    send(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(m_typedAt + name.size()));
    send(QsciScintillaBase::SCI_ENDUNDOACTION);
}

void Completion::showList()
{
    const long pos = send(QsciScintillaBase::SCI_GETCURRENTPOS);
    long start = 0;
    const QByteArray typed = nameBefore(pos, &start);
    // A keyword typed whole needs nothing more, and Enter must end its line.
    const QList<ScriptWord> keywords = ScriptWords::keywords();
    const bool keyword = std::any_of(keywords.cbegin(), keywords.cend(),
                                     [&typed](const ScriptWord& word) { return typed == word.name; });
    if (typed.size() < kMinimumTyped || keyword) {
        closeList();
        return;
    }
    // The document's words come from their index, kept as the text
    // changes: nothing here reads the text.
    const QList<QByteArray> names = merged(knownNames(typed) + m_words->completing(typed, pos));
    if (names.isEmpty()) {
        closeList();
        return;
    }
    m_typedAt = start;
    m_openedAt = m_caret = pos;
    m_list->open(names, start);
    // Its keys come here before any other watcher of the editor's (the find
    // bar's Escape among them).
    m_editor->installEventFilter(this);
}

void Completion::showTip(long parenAt)
{
    long start = 0;
    const QByteArray name = nameBefore(parenAt, &start);
    if (name.isEmpty())
        return;
    closeList();
    if (const char* tip = ScriptWords::tipFor(name))
        m_editor->SendScintilla(QsciScintillaBase::SCI_CALLTIPSHOW, static_cast<unsigned long>(start), tip);
}

bool Completion::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_list->isOpen())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (listKey(static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::FocusOut:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
    case QEvent::Resize: // the list lies over the text it was placed for
        closeList();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool Completion::listKey(const QKeyEvent* key)
{
    const bool plain = !(key->modifiers() & ~Qt::KeypadModifier);
    switch (key->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
        return false;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (!plain)
            break;
        m_list->moveChoice(key->key() == Qt::Key_Up         ? -1
                           : key->key() == Qt::Key_Down     ? 1
                           : key->key() == Qt::Key_PageUp   ? -CompletionList::kRows
                           : key->key() == Qt::Key_PageDown ? CompletionList::kRows
                           : key->key() == Qt::Key_Home     ? -kListEnds
                                                            : kListEnds);
        return true;
    case Qt::Key_Escape:
        // As Scintilla's Escape: the list and the tip close, nothing else.
        closeList();
        send(QsciScintillaBase::SCI_CALLTIPCANCEL);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter after a name typed whole ends the line; taking the same name
        // from the list would swallow the key.
        long start = 0;
        if (m_list->chosen() == nameBefore(send(QsciScintillaBase::SCI_GETCURRENTPOS), &start)) {
            closeList();
            return false;
        }
        take();
        return true;
    }
    case Qt::Key_Backspace:
        if (plain && send(QsciScintillaBase::SCI_GETSELECTIONEMPTY)) {
            // Where the caret goes is known before the key deletes; back to
            // where the list opened, it closes.
            const long caret = send(QsciScintillaBase::SCI_POSITIONBEFORE,
                                    static_cast<unsigned long>(send(QsciScintillaBase::SCI_GETCURRENTPOS)));
            if (caret > m_openedAt)
                narrow(caret);
            else
                closeList();
            return false;
        }
        break;
    default:
        // Typing goes on with the list; Tab types a tab, list or not.
        if (!key->text().isEmpty() && key->text().at(0).isPrint()
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        break;
    }
    closeList();
    return false;
}
