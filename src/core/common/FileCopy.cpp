#include "core/common/FileCopy.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool FileCopy::replaceWithCopy(const QString& source, const QString& target, QFileDevice::Permissions permissions)
{
    const QFileInfo from(source);
    if (from.exists() && from.canonicalFilePath() == QFileInfo(target).canonicalFilePath()) return true;
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
    if (permissions) out.setPermissions(permissions);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buf.data(), buf.size());
        if (n < 0) return false; // the save file's destructor drops the temporary
        if (n == 0) break;
        if (out.write(buf.constData(), n) != n) return false;
    }
    // The last bytes still sit in the file's buffer: a disk that refuses them must fail the
    // copy here, since QSaveFile's commit renames the temporary into place even when its own
    // flush on closing fails (a short copy would replace the user's file).
    if (!out.flush() || out.error() != QFileDevice::NoError) return false;
    return out.commit();
}
