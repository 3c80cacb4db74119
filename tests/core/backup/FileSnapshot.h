#pragma once
// Every file below a folder with its bytes, to compare what a restore left with what was there.
#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <map>

using FileSnapshot = std::map<QString, QByteArray>;

// Files below `dir` by their path relative to it; names starting with one of `skip` stay out.
inline FileSnapshot snapshotOf(const QString& dir, const QStringList& skip = {})
{
    FileSnapshot out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(dir.size() + 1);
        bool skipped = false;
        for (const QString& s : skip)
            if (rel.startsWith(s)) skipped = true;
        if (skipped) continue;
        QFile f(path);
        out[rel] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return out;
}

// The names whose bytes differ between two snapshots (present in one only counts).
inline QStringList differences(const FileSnapshot& a, const FileSnapshot& b)
{
    QStringList out;
    for (const auto& [name, bytes] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second != bytes) out << name;
    }
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) out << name;
    return out;
}
