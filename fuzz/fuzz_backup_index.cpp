// The index of a backup archive (index.json: the typed preferences, the file list, the
// memories) as the preview and the restore read it, in an archive that holds the index alone.
// Whatever it says, a failure is a KivelError or a restore that reports false with a reason,
// the work folders go, and nothing is written outside the application's folders.
#include "FuzzSupport.h"
#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/common/KivelError.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <zlib.h>

namespace {
QString root, archive;

void put16(QByteArray& b, quint32 v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); }
void put32(QByteArray& b, quint32 v) { put16(b, v & 0xffff); put16(b, v >> 16); }

// A ZIP archive of one stored entry "index.json".
QByteArray indexArchive(const QByteArray& index)
{
    const QByteArray name = "index.json";
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(index.constData()), uInt(index.size())));
    QByteArray out;
    // What the local header and the directory entry share: stored, no flags, no time.
    const auto common = [&] {
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, crc);
        put32(out, quint32(index.size()));
        put32(out, quint32(index.size()));
        put16(out, quint32(name.size()));
    };
    put32(out, 0x04034b50);
    put16(out, 20);
    common();
    put16(out, 0);
    out += name + index;
    const quint32 cdStart = quint32(out.size());
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    common();
    put32(out, 0); // extra and comment lengths
    put32(out, 0); // disk, internal attributes
    put32(out, 0); // external attributes
    put32(out, 0); // local header offset
    out += name;
    const quint32 cdSize = quint32(out.size()) - cdStart;
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, cdSize);
    put32(out, cdStart);
    put16(out, 0);
    return out;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    root = fuzzUseTempDirs();
    archive = root + QStringLiteral("/index.zip");
    PathUtils::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile f(archive);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray bytes = indexArchive(fuzzBytes(data, size));
        FUZZ_CHECK(f.write(bytes) == bytes.size());
    }
    // Each input starts from no preferences, so the merges do not pile up.
    Preferences& prefs = Preferences::instance();
    QFile::remove(prefs.filePath());
    prefs.reload();
    static StorageService storage;
    static BackupService backup(storage);
    static BackupRestoreService restorer(storage);
    if (size > 0 && (data[size - 1] & 1)) {
        try {
            const Json preview = backup.getBackupPreview(archive);
            FUZZ_CHECK(preview.is_object() && preview["chats"].is_array() && preview["stories"].is_array());
            BackupRestoreService::detailedOptionsFor(preview);
        } catch (const KivelError&) {
        }
    } else {
        const bool ok = restorer.restoreBackupSelective(archive, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions());
        FUZZ_CHECK(ok || !restorer.lastError().isEmpty());
    }
    for (const char* work : {"restore", "temp_db", "preview"})
        FUZZ_CHECK(!QFileInfo::exists(BackupService::workFolder(QLatin1String(work))));
    static const QSet<QString> expected{QStringLiteral("documents"), QStringLiteral("temp"), QStringLiteral("config"),
                                        QStringLiteral("downloads"), QStringLiteral("index.zip")};
    for (const QString& name : QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        FUZZ_CHECK(expected.contains(name));
    // The index names no files the archive holds: nothing reaches the documents folder.
    FUZZ_CHECK(QDir(AppPaths::documentsDir()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    return 0;
}
