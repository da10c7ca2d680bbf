#include "editor/WordIndex.h"

#include <QVarLengthArray>

#include <utility>

namespace {
// A longer dotted name is counted in parts of this many names.
constexpr qsizetype kMaxNamesJoined = 6;
// A generated script of millions of different names would take hundreds
// of megabytes; past this many words new ones are not taken in.
constexpr std::size_t kMaxWords = 250000;

bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool continuesName(char c) { return isNameByte(c) || static_cast<unsigned char>(c) >= 0x80; }

// Calls found(word) for every word of the piece, once per occurrence.
template <typename Found>
void forEachWord(QByteArrayView piece, Found found)
{
    const qsizetype length = piece.size();
    QVarLengthArray<std::pair<qsizetype, qsizetype>, kMaxNamesJoined> names; // the dotted name so far
    const auto emitNames = [&] {
        for (qsizetype first = 0; first < names.size(); ++first)
            for (qsizetype last = first; last < names.size(); ++last)
                found(piece.sliced(names[first].first, names[last].second - names[first].first));
        names.clear();
    };
    qsizetype at = 0;
    while (at < length) {
        if (!continuesName(piece[at])) {
            ++at;
            continue;
        }
        qsizetype end = at;
        bool ascii = true;
        for (; end < length && continuesName(piece[end]); ++end)
            ascii = ascii && static_cast<unsigned char>(piece[end]) < 0x80;
        const bool name = ascii && !(piece[at] >= '0' && piece[at] <= '9');
        const bool joined = !names.isEmpty() && names.back().second == at - 1 && piece[at - 1] == '.';
        if (!joined || !name || names.size() == kMaxNamesJoined)
            emitNames();
        if (name)
            names.append({at, end});
        at = end;
    }
    emitNames();
}
} // namespace

bool WordIndex::joinsNames(char c) { return continuesName(c) || c == '.'; }

void WordIndex::add(QByteArrayView piece) { count(piece, 1); }

void WordIndex::remove(QByteArrayView piece) { count(piece, -1); }

void WordIndex::clear() { m_counts.clear(); }

void WordIndex::count(QByteArrayView piece, int by)
{
    // A word repeats far more often than it is looked up cheaply.
    QByteArrayView last;
    std::map<QByteArray, int>::iterator lastAt;
    forEachWord(piece, [&](QByteArrayView word) {
        if (word != last || last.isNull()) {
            const QByteArray key = word.toByteArray();
            lastAt = by > 0 && m_counts.size() < kMaxWords ? m_counts.try_emplace(key, 0).first : m_counts.find(key);
            last = word;
        }
        if (lastAt == m_counts.end())
            return;
        lastAt->second += by;
        if (lastAt->second <= 0) {
            m_counts.erase(lastAt);
            lastAt = m_counts.end();
        }
    });
}

QList<QByteArray> WordIndex::completing(QByteArrayView typed, const WordIndex* but) const
{
    QList<QByteArray> words;
    const QByteArray start = typed.toByteArray();
    for (auto at = m_counts.lower_bound(start); at != m_counts.end() && at->first.startsWith(start); ++at) {
        if (at->first.size() == start.size())
            continue;
        int count = at->second;
        if (but) {
            const auto own = but->m_counts.find(at->first);
            if (own != but->m_counts.end())
                count -= own->second;
        }
        if (count > 0)
            words << at->first;
    }
    return words;
}
