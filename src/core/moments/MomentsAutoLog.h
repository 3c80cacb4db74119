#pragma once
// The rolling log of the background moments check: lines "yyyy-MM-dd HH:mm:ss  <message>",
// oldest first, at most 500, kept in logs/moments_auto_log.json under the documents folder
// (a JSON array of texts, rewritten after every line). The window and the background check
// (another process) both write it: a line is added to the file as it is at that moment, under
// a lock both take, and a read gives the file's current lines. Without a documents folder, or
// when the file cannot be written, the lines live in memory only. Nothing here throws.
#include <QString>
#include <QStringList>

class MomentsAutoLog {
public:
    MomentsAutoLog() = delete;
    static constexpr int kCap = 500;
    static constexpr int kShown = 100;

    static void log(const QString& message);
    static QStringList latest(); // the last 100 lines, oldest first
    static void clear();
    static QString logFilePath(); // "" without a documents folder
    // Forgets what was read, so the next call reads the file again.
    static void reload();
};
