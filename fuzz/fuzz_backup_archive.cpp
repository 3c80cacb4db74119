// Backup archives, which come from anywhere: the directory's checks, the entries' data
// (stored, deflated, WinZip AES), their declared sizes, CRCs and authentication codes. Whatever
// the bytes, a failure is a KivelError, nothing lands outside the target folder, and what
// lands there is no more than the limits allow and exactly what the entries declare.
#include "FuzzSupport.h"
#include "core/backup/BackupZip.h"
#include "core/common/KivelError.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {
QString root, archive, target;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    root = fuzzUseTempDirs();
    archive = root + QStringLiteral("/in.zip");
    target = root + QStringLiteral("/out");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile f(archive);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    BackupZipLimits limits;
    limits.maxEntries = 64;
    limits.maxTotalBytes = 4 * 1024 * 1024;
    limits.reserveBytes = 0;
    bool extracted = false;
    qint64 declared = 0;
    try {
        declared = BackupZipReader::extractAll(archive, target, QStringLiteral("pw"), limits);
        extracted = true;
    } catch (const KivelError&) {
    }
    qint64 total = 0;
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        FUZZ_CHECK(!fi.isSymLink());
        FUZZ_CHECK(fi.absoluteFilePath().startsWith(target + QLatin1Char('/')));
        if (fi.isFile()) total += fi.size();
    }
    FUZZ_CHECK(total <= limits.maxTotalBytes);
    if (extracted) FUZZ_CHECK(total == declared);
    // Nothing beside the target.
    static const QSet<QString> expected{QStringLiteral("documents"), QStringLiteral("temp"), QStringLiteral("config"),
                                        QStringLiteral("downloads"), QStringLiteral("in.zip"), QStringLiteral("out")};
    for (const QString& name : QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        FUZZ_CHECK(expected.contains(name));
    FUZZ_CHECK(BackupFs::removeTree(target));
    try {
        const QStringList names = BackupZipReader::entryNames(archive);
        FUZZ_CHECK(!extracted || names.size() <= limits.maxEntries);
    } catch (const KivelError&) {
    }
    return 0;
}
