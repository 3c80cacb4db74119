#pragma once
// A file or folder nobody may change, the superuser included (the file system's immutable flag):
// a folder where nothing can be created, renamed or removed, as a read-only one is for a user.
// Lifted again when it goes. `held()` is false where the file system or the process cannot set
// the flag; a test then skips.
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path) : path_(path) { held_ = set(true); }
    ~ImmutableFile()
    {
        if (held_) set(false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool held() const { return held_; }

private:
    bool set(bool on)
    {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString path_;
    bool held_ = false;
};
