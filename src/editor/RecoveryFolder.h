#pragma once
// The folder of every program's recovery records, $XDG_STATE_HOME/orvane/,
// and the locks that tell a running program's record from a left-over one.
// The folder must be the user's alone: records are the user's unsaved text.

#include <QByteArray>
#include <QString>

// Names in the folder: "<base>.recovery" the record, "<base>.lock" held by
// the program that writes it, "<base>.writing" a record being written.
extern const char kRecoverySuffix[];
extern const char kLockSuffix[];
extern const char kWritingSuffix[];

QString RecoveryFolder();

// Opens the folder (made 0700 when missing) as a directory descriptor, or
// -1 with the reason in 'problem' when it may not hold the user's text: not
// a real directory (a symbolic link), not the user's, or writable by others.
int OpenRecoveryFolder(QString& problem);

// Opens (making it if need be) and locks the lock file 'name' in the folder;
// -1 when another holds it. The lock is checked after flock to still be the
// file of that name, since a sweep may have removed it meanwhile.
int LockRecoveryName(int folderFd, const QByteArray& name);
