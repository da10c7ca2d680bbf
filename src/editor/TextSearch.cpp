#include "editor/TextSearch.h"

#include <Qsci/qsciscintillabase.h>

long TextSearch::send(unsigned message, unsigned long wParam, long lParam) const
{
    return m_editor->SendScintilla(message, wParam, lParam);
}

int TextSearch::flags(const SearchRequest& request) const
{
    int flags = 0;
    if (request.matchCase)
        flags |= QsciScintillaBase::SCFIND_MATCHCASE;
    if (request.wholeWord)
        flags |= QsciScintillaBase::SCFIND_WHOLEWORD;
    if (request.regex)
        flags |= QsciScintillaBase::SCFIND_REGEXP | QsciScintillaBase::SCFIND_POSIX;
    return flags;
}

std::optional<TextMatch> TextSearch::findIn(const SearchRequest& request, long from, long to)
{
    if (request.pattern.isEmpty())
        return std::nullopt;
    send(QsciScintillaBase::SCI_SETSEARCHFLAGS, static_cast<unsigned long>(flags(request)));
    send(QsciScintillaBase::SCI_SETTARGETSTART, static_cast<unsigned long>(from));
    send(QsciScintillaBase::SCI_SETTARGETEND, static_cast<unsigned long>(to));
    const long found = m_editor->SendScintilla(QsciScintillaBase::SCI_SEARCHINTARGET,
                                               static_cast<unsigned long>(request.pattern.size()),
                                               request.pattern.constData());
    if (found < 0)
        return std::nullopt;
    return TextMatch{send(QsciScintillaBase::SCI_GETTARGETSTART), send(QsciScintillaBase::SCI_GETTARGETEND)};
}

std::optional<TextMatch> TextSearch::findNext(const SearchRequest& request)
{
    const long length = send(QsciScintillaBase::SCI_GETLENGTH);
    const long start = send(QsciScintillaBase::SCI_GETSELECTIONSTART);
    long from = send(QsciScintillaBase::SCI_GETSELECTIONEND);
    std::optional<TextMatch> match = findIn(request, from, length);
    // An empty match at an empty selection is where the last search left
    // the caret: step over it, or it would be found again and again.
    if (match && match->start == match->end && match->start == from && start == from) {
        const long after = send(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(from));
        match = after > from ? findIn(request, after, length) : std::nullopt;
    }
    if (!match)
        match = findIn(request, 0, from);
    if (match)
        select(*match);
    return match;
}

std::optional<TextMatch> TextSearch::lastBefore(const SearchRequest& request, long from, long to)
{
    if (!request.regex)
        return findIn(request, to, from);
    // A backward search of an expression finds the match that starts last,
    // which need not be one that the forward search finds ("b?and" in
    // "band" would give "and"); so the last of the forward matches.
    std::optional<TextMatch> last;
    for (long at = from; at < to;) {
        const std::optional<TextMatch> match = findIn(request, at, to);
        if (!match || match->start >= to)
            break;
        last = match;
        const long after = match->end > match->start
            ? match->end
            : send(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(match->end));
        if (after <= at)
            break;
        at = after;
    }
    return last;
}

std::optional<TextMatch> TextSearch::findPrevious(const SearchRequest& request)
{
    const long length = send(QsciScintillaBase::SCI_GETLENGTH);
    const long start = send(QsciScintillaBase::SCI_GETSELECTIONSTART);
    std::optional<TextMatch> match = lastBefore(request, 0, start);
    if (!match)
        match = lastBefore(request, start, length);
    if (match)
        select(*match);
    return match;
}

void TextSearch::select(const TextMatch& match)
{
    send(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(match.start), match.end);
    send(QsciScintillaBase::SCI_SCROLLCARET);
}

long TextSearch::replaceTarget(const SearchRequest& request, const QByteArray& replacement)
{
    // The target is the match just found; returns the replacement's length.
    const unsigned message =
        request.regex ? QsciScintillaBase::SCI_REPLACETARGETRE : QsciScintillaBase::SCI_REPLACETARGET;
    return m_editor->SendScintilla(message, static_cast<unsigned long>(replacement.size()), replacement.constData());
}

bool TextSearch::replaceSelection(const SearchRequest& request, const QByteArray& replacement)
{
    const long start = send(QsciScintillaBase::SCI_GETSELECTIONSTART);
    const long end = send(QsciScintillaBase::SCI_GETSELECTIONEND);
    // Only a selection that is itself a match is replaced; otherwise this
    // first finds the next match, as editors do.
    const std::optional<TextMatch> match = findIn(request, start, end);
    if (!match || match->start != start || match->end != end) {
        findNext(request);
        return false;
    }
    const long written = replaceTarget(request, replacement);
    send(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(start + written), start + written);
    findNext(request);
    return true;
}

int TextSearch::replaceAll(const SearchRequest& request, const QByteArray& replacement)
{
    int count = 0;
    long from = 0;
    send(QsciScintillaBase::SCI_BEGINUNDOACTION);
    while (true) {
        const long length = send(QsciScintillaBase::SCI_GETLENGTH);
        if (from > length)
            break;
        const std::optional<TextMatch> match = findIn(request, from, length);
        if (!match)
            break;
        const long written = replaceTarget(request, replacement);
        ++count;
        from = match->start + written;
        if (match->end == match->start) {
            // An empty match steps over one character, so that the same
            // place is not matched again.
            const long after = send(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(from));
            if (after == from)
                break;
            from = after;
        }
    }
    send(QsciScintillaBase::SCI_ENDUNDOACTION);
    return count;
}
