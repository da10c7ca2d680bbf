#pragma once
// Searching and replacing in a Scintilla document through Scintilla's own
// target search, so that every byte of the text outside a replaced match,
// valid UTF-8 or not, stays as it was.

#include <QByteArray>

#include <optional>

class QsciScintillaBase;

struct SearchRequest {
    QByteArray pattern; // UTF-8, as the document holds its text
    bool matchCase = false;
    bool wholeWord = false;
    bool regex = false; // Scintilla's own expressions, with ( ) for groups
};

struct TextMatch {
    long start;
    long end;
};

class TextSearch {
public:
    explicit TextSearch(QsciScintillaBase* editor) : m_editor(editor) {}

    // The first match after the selection (or before it, searching
    // backwards), wrapping round the ends of the text once.
    std::optional<TextMatch> findNext(const SearchRequest& request);
    std::optional<TextMatch> findPrevious(const SearchRequest& request);
    // The first match in [from, to); searches backwards when from > to.
    std::optional<TextMatch> findIn(const SearchRequest& request, long from, long to);

    // Replaces the selection when it is a match, then selects the next one.
    // True when a replacement was made.
    bool replaceSelection(const SearchRequest& request, const QByteArray& replacement);
    // Replaces every match as one undo step; the number replaced.
    int replaceAll(const SearchRequest& request, const QByteArray& replacement);

    void select(const TextMatch& match);

private:
    // The last match that starts in [from, to), as the forward search
    // finds them.
    std::optional<TextMatch> lastBefore(const SearchRequest& request, long from, long to);

    long send(unsigned message, unsigned long wParam = 0, long lParam = 0) const;
    int flags(const SearchRequest& request) const;
    long replaceTarget(const SearchRequest& request, const QByteArray& replacement);

    QsciScintillaBase* m_editor;
};
