/*
 * Packs a file name and a text into one byte string and takes it apart again. The header line
 * gives both lengths in decimal, so neither part needs escaping and each may hold any byte, line
 * ends included. DecodeRecovery gets the start of the name from DecodeRecoveryHeader and accepts
 * only as many bytes as the header announces.
 */
#include "editor/RecoveryRecord.h"

#include <QList>

#include <algorithm>

namespace {
const char kMagic[] = "Orvane recovery 1\n";
} // namespace

QByteArray EncodeRecovery(const QByteArray& fileName, const char* text, size_t length)
{
    // The name "a.lua" with the text "hi" gives the magic line, then "5 2\n", then "a.luahi".
    const QByteArray header = kMagic + QByteArray::number(fileName.size()) + ' ' + QByteArray::number(qulonglong(length)) + '\n';
    QByteArray record;
    record.reserve(header.size() + fileName.size() + qsizetype(length));
    record.append(header).append(fileName).append(text, qsizetype(length));
    return record;
}

std::optional<RecoveryHeader> DecodeRecoveryHeader(QByteArrayView start)
{
    const qsizetype magicLength = qsizetype(sizeof kMagic - 1);
    start = start.first(std::min(start.size(), kMaxRecoveryHeader));
    if (!start.startsWith(QByteArrayView(kMagic, magicLength)))
        return std::nullopt;
    const qsizetype lineEnd = start.indexOf('\n', magicLength);
    if (lineEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lengths = start.sliced(magicLength, lineEnd - magicLength).toByteArray().split(' ');
    if (lengths.size() != 2)
        return std::nullopt;
    bool nameOk = false;
    bool textOk = false;
    RecoveryHeader header;
    header.headerLength = lineEnd + 1;
    header.nameLength = lengths[0].toULongLong(&nameOk);
    header.textLength = lengths[1].toULongLong(&textOk);
    // Lengths that add up past 64 bits would pass any size check.
    if (!nameOk || !textOk || header.nameLength > (1ull << 62) || header.textLength > (1ull << 62))
        return std::nullopt;
    // Each length is at most 2^62 and the header at most 64 bytes, so recordLength() cannot wrap.
    return header;
}

std::optional<RecoveredText> DecodeRecovery(const QByteArray& bytes)
{
    const std::optional<RecoveryHeader> header = DecodeRecoveryHeader(bytes);
    if (!header || header->recordLength() != qulonglong(bytes.size()))
        return std::nullopt;
    // The total equals the real size, so both lengths fit qsizetype and the slices stay within
    // bytes.
    RecoveredText recovered;
    recovered.fileName = bytes.mid(header->headerLength, qsizetype(header->nameLength));
    recovered.text = bytes.mid(header->headerLength + qsizetype(header->nameLength));
    return recovered;
}
