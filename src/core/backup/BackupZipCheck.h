#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// SHA-256 over a stream of bytes (libcrypto's, which uses the CPU's SHA instructions).
class BackupSha256 {
public:
    BackupSha256(); // throws KivelError when libcrypto cannot be used
    ~BackupSha256();
    BackupSha256(const BackupSha256&) = delete;
    BackupSha256& operator=(const BackupSha256&) = delete;
    void add(const char* data, qint64 n);
    QByteArray result(); // 32 bytes; once

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The read-back of an archive just written: every entry is read from the file as a reader
// finds it (end record, central directory, local header), decrypted and authenticated,
// inflated to its end, and its size and SHA-256 compared with what the writer read from the
// source. The entries are checked side by side on `threads` threads.
class BackupZipCheck {
public:
    struct Expected {
        QByteArray name; // UTF-8, as written
        quint64 size = 0;
        QByteArray sha256;
    };
    // Throws KivelError "The backup archive failed its check: …" at the first difference.
    // `progress` gets the fraction of the archive read, on the calling thread, every few
    // tenths of a second.
    static void verify(const QString& archivePath, const QByteArray& password, const std::vector<Expected>& expected, int threads,
                       const std::function<void(double)>& progress = {});
};
