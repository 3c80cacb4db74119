#include "core/backup/BackupRecordFile.h"

#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QFile>
#include <QFileInfo>

namespace {
[[noreturn]] void refuse(const QString& name, qint64 maxBytes)
{
    const QString mib = QString::number(double(maxBytes) / (1024 * 1024), 'g', 4);
    throw KivelError(tx("The backup archive was refused", "备份文件被拒绝") + QStringLiteral(": ")
                     + tx("%1 is larger than the %2 MB a record file may have", "%1 超过记录文件允许的 %2 MB").arg(name, mib));
}
} // namespace

namespace BackupRecordFile {

void checkSize(const QString& path, const QString& name, qint64 maxBytes)
{
    if (QFileInfo(path).size() > maxBytes) refuse(name, maxBytes);
}

Json read(const QString& path, qint64 maxBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw KivelError(f.errorString());
    // The size is checked on the open file, and what was read again: a file that grew
    // meanwhile is no way past the cap.
    if (f.size() > maxBytes) refuse(QFileInfo(path).fileName(), maxBytes);
    const QByteArray bytes = f.readAll();
    if (bytes.size() > maxBytes) refuse(QFileInfo(path).fileName(), maxBytes);
    try {
        return JsonInput::parse(bytes);
    } catch (const std::exception& e) {
        throw KivelError(tx("The backup archive was refused", "备份文件被拒绝") + QStringLiteral(": ")
                         + tx("%1 is not JSON (%2)", "%1 不是 JSON（%2）").arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what())));
    }
}

Json readOrNull(const QString& path, qint64 maxBytes)
{
    try {
        return read(path, maxBytes);
    } catch (const std::exception&) {
        return Json();
    }
}

} // namespace BackupRecordFile
