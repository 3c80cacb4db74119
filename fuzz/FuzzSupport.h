#pragma once
// What every fuzz target shares: a Qt application object for the code that expects one, and
// the input as the kinds of text the parsers take.
#include "core/common/AppPaths.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The parsers log what they skip; a line per input written to the terminal would be most of
// the fuzzer's time. Fatal messages still end the run.
#define FUZZ_CHECK_EARLY(cond)                                                                     \
    do {                                                                                           \
        if (!(cond)) abort();                                                                      \
    } while (0)

inline void fuzzSilenceQt()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(message));
            abort();
        }
    });
}

inline void fuzzInitQt()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    fuzzSilenceQt();
}

// Documents, temp and config folders of the app in a fresh folder (in memory where the
// system has one), for the readers of files; removed when the run ends.
inline QString fuzzUseTempDirs()
{
    static QTemporaryDir* root = [] {
        const QString shm = QStringLiteral("/dev/shm");
        auto* d = new QTemporaryDir(QDir(shm).exists() ? shm + QStringLiteral("/kivel-fuzz-XXXXXX") : QString());
        FUZZ_CHECK_EARLY(d->isValid());
        AppPaths::setDocumentsDir(d->filePath(QStringLiteral("documents")));
        AppPaths::setTempDir(d->filePath(QStringLiteral("temp")));
        AppPaths::setConfigDir(d->filePath(QStringLiteral("config")));
        AppPaths::setDownloadsDir(d->filePath(QStringLiteral("downloads")));
        // The temporary folder is left for AppPaths to make: it takes only one of mode 0700.
        for (const char* sub : {"documents", "config", "downloads"}) QDir().mkpath(d->filePath(QLatin1String(sub)));
        std::atexit([] { delete root; });
        return d;
    }();
    return root->path();
}

inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The bytes read as UTF-8 (invalid sequences become U+FFFD, as any reader of outside text does).
inline QString fuzzText(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The bytes read as UTF-16 code units, so lone surrogates and every BMP character reach the parser.
inline QString fuzzUtf16(const uint8_t* data, size_t size)
{
    return QString(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
}

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
            abort();                                                                               \
        }                                                                                          \
    } while (0)
