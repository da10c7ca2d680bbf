#pragma once
// The recovery file: while the editor's text has unsaved changes, its exact
// bytes and file name are kept in a file of this program's own under
// $XDG_STATE_HOME/orvane/, so that a kill, a crash or os.exit loses nothing.
// The next start offers such files back.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class CodeEditor;
class QWidget;

// The folder of every program's recovery file.
QString RecoveryFolder();

// The file's bytes: a header line, the two lengths, the name, the text.
QByteArray EncodeRecovery(const QByteArray& fileName, const char* text, size_t length);
struct RecoveredText {
    QByteArray fileName; // empty for an untitled text
    QByteArray text;
};
// Nothing for bytes that are not a whole record.
std::optional<RecoveredText> DecodeRecovery(const QByteArray& bytes);

// Writes and removes one recovery file on a thread of its own. Only the
// newest request waiting counts, so a slow disk never queues up copies.
class RecoveryWriter {
public:
    explicit RecoveryWriter(QString path);
    // Carries out the request still waiting, then stops.
    ~RecoveryWriter();

    RecoveryWriter(const RecoveryWriter&) = delete;
    RecoveryWriter& operator=(const RecoveryWriter&) = delete;

    void write(QByteArray record);
    void remove();
    // Returns once every request made so far has been carried out.
    void wait();

private:
    void run();

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<QByteArray> m_pending; // an empty record means removal
    bool m_hasPending = false;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Keeps the recovery file of one editor up to date: about a second after
// the last edit, and at most once a second while typing goes on. The bytes
// are copied on the GUI thread and written on the writer's.
class RecoveryFile : public QObject {
    Q_OBJECT
public:
    static constexpr int kDelayMs = 1000;

    RecoveryFile(CodeEditor* editor, std::function<QString()> fileName, QObject* parent = nullptr);
    // Finishes a pending write; the file stays, to be offered at the next start.
    ~RecoveryFile() override;

    QString path() const { return m_path; }
    // Writes the current text at once if it has unsaved changes.
    void writeNow();
    // Removes the file: the text is saved or was given up.
    void discard();
    // For tests and benchmarks: returns when every write asked for is done.
    void waitForWriter() { m_writer.wait(); }

private:
    void edited();
    void modificationChanged(bool modified);
    void lock();

    CodeEditor* m_editor;
    std::function<QString()> m_fileName;
    QString m_path;
    QString m_lockPath;
    int m_lockFd = -1;
    bool m_written = false;
    QTimer m_idle;    // a second after the last edit
    QTimer m_longest; // a second after the first edit not yet written
    RecoveryWriter m_writer;
};

// A recovery file whose program has ended, locked while it is offered.
class LeftoverText {
public:
    LeftoverText(QString path, RecoveredText text, int lockFd, QString lockPath);
    LeftoverText(LeftoverText&& other) noexcept;
    LeftoverText& operator=(LeftoverText&&) = delete;
    ~LeftoverText();

    const RecoveredText& text() const { return m_text; }
    QString path() const { return m_path; }
    // Deletes the file and its lock.
    void remove();

private:
    QString m_path;
    RecoveredText m_text;
    int m_lockFd;
    QString m_lockPath;
};

// The recovery files of programs no longer running, newest first. A damaged
// or unreadable one is skipped with a line on the standard error stream.
std::vector<LeftoverText> FindLeftoverTexts();

// Asks about each left-over text in turn, newest first. Yes hands it to
// restore and ends the offer (the editor holds one text; the rest wait for
// the next start); No deletes it.
void OfferLeftoverTexts(QWidget* parent, const std::function<void(const RecoveredText&)>& restore);
