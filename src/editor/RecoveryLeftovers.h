#pragma once
// The records of programs no longer running: found by their locks, read one
// at a time, header first, and only when they are the user's own.

#include "editor/RecoveryRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// One left-over record, locked while it is offered.
class LeftoverText {
public:
    LeftoverText(int folderFd, QByteArray base, RecoveredText text, QDateTime lastEdit, int lockFd);
    LeftoverText(LeftoverText&& other) noexcept;
    LeftoverText& operator=(LeftoverText&&) = delete;
    ~LeftoverText();

    const RecoveredText& text() const { return m_text; }
    // When the record was last written: about a second after the last edit.
    const QDateTime& lastEdit() const { return m_lastEdit; }
    // Deletes the record and its lock.
    void remove();

private:
    int m_folderFd; // the finder's
    QByteArray m_base;
    RecoveredText m_text;
    QDateTime m_lastEdit;
    int m_lockFd;
};

// The recovery folder as it is at start: removes what killed programs left
// besides their records (locks, half-written records), then lists the
// records, newest first. Nothing is found in a folder that is not the user's
// alone; that, and every record skipped, gives a line on the standard error.
class LeftoverFinder {
public:
    LeftoverFinder();
    ~LeftoverFinder();
    LeftoverFinder(const LeftoverFinder&) = delete;
    LeftoverFinder& operator=(const LeftoverFinder&) = delete;

    // Names of the records, without their suffix.
    const std::vector<QByteArray>& bases() const { return m_bases; }
    // The record of that name, locked, or nothing when its program still
    // runs or the record is damaged, too large or not the user's.
    std::optional<LeftoverText> take(const QByteArray& base) const;

private:
    void sweep();
    void list();

    int m_folderFd = -1;
    std::vector<QByteArray> m_bases;
};
