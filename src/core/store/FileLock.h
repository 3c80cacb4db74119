#pragma once
#include <QString>
#include <sys/types.h>

// An advisory lock of one file shared by the processes of one profile (the window and the
// background check): held while a process re-reads a file, changes it and writes it back, so
// no process writes over a change it has not seen. The kernel drops it with the process, so a
// killed writer leaves no lock behind. Blocks until the lock is free; a lock file that cannot
// be opened (a read-only folder) leaves the caller unlocked, and its write fails on its own.
class FileLock {
public:
    explicit FileLock(const QString& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What tells one version of a file from another when every writer replaces it by a rename:
// a new inode, even within one tick of the clock.
struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
    static FileStamp of(const QString& path);
};
