#include "editor/Completion.h"

#include "editor/DocumentWords.h"
#include "editor/ScriptWords.h"
#include "editor/WordIndex.h"

#include <QKeyEvent>
#include <Qsci/qsciscintilla.h>

#include <algorithm>

namespace {
constexpr int kListRows = 10;

bool isEnter(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

Completion::Completion(QsciScintilla* editor)
    : QObject(editor), m_editor(editor), m_words(new DocumentWords(editor))
{
    send(QsciScintillaBase::SCI_AUTOCSETIGNORECASE, 0);
    send(QsciScintillaBase::SCI_AUTOCSETMAXHEIGHT, kListRows);
    // A name that no longer matches closes the list rather than staying.
    send(QsciScintillaBase::SCI_AUTOCSETAUTOHIDE, 1);
    send(QsciScintillaBase::SCI_AUTOCSETCANCELATSTART, 1);
    connect(editor, &QsciScintillaBase::SCN_CHARADDED, this, &Completion::charAdded);
    editor->installEventFilter(this);
}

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
    if (ch == '(') {
        showTip(send(QsciScintillaBase::SCI_GETCURRENTPOS) - 1);
        return;
    }
    if (ch == ')') {
        send(QsciScintillaBase::SCI_CALLTIPCANCEL);
        return;
    }
    // An open list narrows by itself as the name grows; the text is
    // searched again only for a list that has closed.
    if (ch >= 0 && ch < 0x80 && (isNameByte(char(ch)) || ch == '.') && !send(QsciScintillaBase::SCI_AUTOCACTIVE))
        showList();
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
        send(QsciScintillaBase::SCI_AUTOCCANCEL);
        return;
    }
    // The document's words come from their index, kept as the text
    // changes: nothing here reads the text.
    const QList<QByteArray> names = merged(knownNames(typed) + m_words->completing(typed, pos));
    if (names.isEmpty()) {
        send(QsciScintillaBase::SCI_AUTOCCANCEL);
        return;
    }
    const QByteArray list = names.join(' ');
    m_editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSHOW, static_cast<unsigned long>(typed.size()),
                            list.constData());
}

void Completion::showTip(long parenAt)
{
    long start = 0;
    const QByteArray name = nameBefore(parenAt, &start);
    if (name.isEmpty())
        return;
    send(QsciScintillaBase::SCI_AUTOCCANCEL);
    if (const char* tip = ScriptWords::tipFor(name))
        m_editor->SendScintilla(QsciScintillaBase::SCI_CALLTIPSHOW, static_cast<unsigned long>(start), tip);
}

bool Completion::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !send(QsciScintillaBase::SCI_AUTOCACTIVE))
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Tab types a tab, list or not.
    if (key->key() == Qt::Key_Tab && !(key->modifiers() & ~Qt::KeypadModifier))
        send(QsciScintillaBase::SCI_AUTOCCANCEL);
    // Enter after a name typed whole ends the line; taking the same name
    // from the list would swallow the key.
    if (isEnter(key)) {
        long start = 0;
        const QByteArray typed = nameBefore(send(QsciScintillaBase::SCI_GETCURRENTPOS), &start);
        QByteArray chosen(send(QsciScintillaBase::SCI_AUTOCGETCURRENTTEXT) + 1, '\0');
        m_editor->SendScintilla(QsciScintillaBase::SCI_AUTOCGETCURRENTTEXT, 0UL, chosen.data());
        chosen.chop(1);
        if (chosen == typed)
            send(QsciScintillaBase::SCI_AUTOCCANCEL);
    }
    return QObject::eventFilter(watched, event);
}
