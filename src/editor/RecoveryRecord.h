#pragma once
// The bytes of one recovery record: a header line, the two lengths, the
// file name, the text.

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <optional>

QByteArray EncodeRecovery(const QByteArray& fileName, const char* text, size_t length);

// What the header says; enough to tell a damaged record from its size alone.
struct RecoveryHeader {
    qsizetype headerLength = 0; // up to and with the line end after the lengths
    qulonglong nameLength = 0;
    qulonglong textLength = 0;
    qulonglong recordLength() const { return qulonglong(headerLength) + nameLength + textLength; }
};
// The header longer than this is no header of ours.
constexpr qsizetype kMaxRecoveryHeader = 64;
// Nothing for a start that holds no whole header of ours.
std::optional<RecoveryHeader> DecodeRecoveryHeader(QByteArrayView start);

struct RecoveredText {
    QByteArray fileName; // empty for an untitled text
    QByteArray text;
};
// Nothing for bytes that are not a whole record.
std::optional<RecoveredText> DecodeRecovery(const QByteArray& bytes);
