#pragma once
// The recovery file: while the editor's text has unsaved changes, its exact
// bytes and file name are kept in a record of this program's own in the
// recovery folder, so that a kill, a crash or os.exit loses nothing. The
// next start offers such records back (RecoveryQuestion.h).

#include "editor/RecoveryWriter.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class CodeEditor;

// Keeps the record of one editor up to date: about a second after the last
// edit, and at most once a second while typing goes on. The bytes are copied
// on the GUI thread and written on the writer's; a failed write is tried
// again a little later.
class RecoveryFile : public QObject {
    Q_OBJECT
public:
    static constexpr int kDelayMs = 1000;
    static constexpr int kRetryMs = 2000;

    RecoveryFile(CodeEditor* editor, std::function<QString()> fileName, QObject* parent = nullptr);
    // Finishes a pending write; the record stays, to be offered at the next start.
    ~RecoveryFile() override;

    QString path() const;
    // Writes the current text at once if it has unsaved changes.
    void writeNow();
    // Removes the record: the text is saved or was given up.
    void discard();
    // Before the text is replaced unsaved: its record is written and left as
    // a killed program's would be, and a new record is kept from now on.
    void handOver();
    // For tests and benchmarks: returns when every write asked for is done.
    void waitForWriter() { m_writer.wait(); }

signals:
    // On the GUI thread, after each write: why it failed, or empty.
    void written(const QString& problem);

private:
    void edited();
    void modificationChanged(bool modified);
    void lock();
    void unlock();
    void reported(const QString& problem);

    CodeEditor* m_editor;
    std::function<QString()> m_fileName;
    QByteArray m_base;
    int m_lockFd = -1;
    bool m_written = false;
    QTimer m_idle;    // a second after the last edit
    QTimer m_longest; // a second after the first edit not yet written
    QTimer m_retry;   // after a failed write
    RecoveryWriter m_writer;
};
