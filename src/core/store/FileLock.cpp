#include "core/store/FileLock.h"

#include <QDebug>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FileLock::FileLock(const QString& lockPath)
{
    fd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        qWarning() << "FileLock: cannot open" << lockPath;
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        qWarning() << "FileLock: cannot lock" << lockPath;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0) ::close(fd_); // closing the only descriptor releases the lock
}

FileStamp FileStamp::of(const QString& path)
{
    struct stat st {};
    FileStamp out;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return out;
    out.exists = true;
    out.inode = st.st_ino;
    out.size = st.st_size;
    out.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return out;
}
