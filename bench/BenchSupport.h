#pragma once
// Shared bits of the benchmarks: the app set-up and small measurements.

#include <QApplication>
#include <QByteArray>
#include <QFile>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

// The benchmarks draw offscreen unless told otherwise.
inline void useOffscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Resident set size of this process, in megabytes.
inline double residentMegabytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Seconds per run of each measured case, for the ratios printed at the end.
inline std::map<std::string, double> g_measuredSeconds;
inline std::map<std::string, double>& measuredSeconds() { return g_measuredSeconds; }

class Stopwatch {
public:
    Stopwatch() : m_start(std::chrono::steady_clock::now()) {}
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};
