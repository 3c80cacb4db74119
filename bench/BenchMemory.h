#pragma once
// The resident memory of this benchmark's process, for benchmarks that report what a run
// costs in memory.
#include <QByteArray>
#include <QFile>
#include <QtGlobal>
#include <cstring>

// "VmHWM" or "VmRSS" of this process, in bytes.
inline qint64 memoryOf(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Lets the peak ("VmHWM") start again from what the process holds now.
inline void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}
