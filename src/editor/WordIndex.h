#pragma once
// The words of a text, counted, for completion: Lua names of ASCII letters,
// digits and underscores, and the dotted names they make ("a.b.c" gives
// "a", "b", "c", "a.b", "b.c" and "a.b.c"). A name touching a byte beyond
// ASCII is part of a longer word, not a Lua name, and counts for nothing.
// Pieces added and removed must begin and end outside any name.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <map>

class WordIndex {
public:
    void add(QByteArrayView piece);
    void remove(QByteArrayView piece);
    void clear();
    bool isEmpty() const { return m_counts.empty(); }

    // The words that begin with the typed start and are longer, sorted;
    // those of `but` count once less each (the word being typed).
    QList<QByteArray> completing(QByteArrayView typed, const WordIndex* but = nullptr) const;

    // Bytes that belong to a name or join names: the ends of a piece.
    static bool joinsNames(char c);

private:
    void count(QByteArrayView piece, int by);

    std::map<QByteArray, int> m_counts;
};
