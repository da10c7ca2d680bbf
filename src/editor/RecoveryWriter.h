#pragma once
// Writes and removes recovery records on a thread of its own. Only the
// newest request waiting counts, so a slow disk never queues up copies.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class RecoveryWriter {
public:
    // Told on the writer's thread after each write: an empty reason for
    // success, else why the record could not be written.
    using Report = std::function<void(const QString& problem)>;

    explicit RecoveryWriter(Report report);
    // Carries out the request still waiting, then stops.
    ~RecoveryWriter();

    RecoveryWriter(const RecoveryWriter&) = delete;
    RecoveryWriter& operator=(const RecoveryWriter&) = delete;

    // 'base' names the record in the recovery folder, without its suffix.
    void write(const QByteArray& base, QByteArray record);
    void remove(const QByteArray& base);
    // Returns once every request made so far has been carried out.
    void wait();

private:
    struct Job {
        QByteArray base;
        std::optional<QByteArray> record; // none means removal
    };
    void run();
    void carryOut(const Job& job);
    // Writes "<base>.writing" and renames it over the record; the reason on failure.
    static QString writeRecord(int folderFd, const Job& job);

    const Report m_report;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Job> m_pending;
    bool m_busy = false;
    bool m_stop = false;
    QString m_lastProblem; // the writer thread's own: each problem once on stderr
    std::thread m_thread;
};
