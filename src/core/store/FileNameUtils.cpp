#include "core/store/FileNameUtils.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {
bool keptUnit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
        || u == '.' || (u >= 0x4E00 && u <= 0x9FA5);
}
}

QString FileNameUtils::sanitizeFileName(const QString& name)
{
    if (name.isEmpty()) return name;
    QString out;
    out.reserve(name.size());
    bool lastUnderscore = false;
    for (QChar c : name) {
        const QChar k = keptUnit(c) ? c : QChar(u'_');
        if (k == u'_') {
            if (lastUnderscore) continue;
            lastUnderscore = true;
        } else {
            lastUnderscore = false;
        }
        out.append(k);
    }
    qsizetype begin = 0, end = out.size();
    while (begin < end && out.at(begin) == u'_') ++begin;
    while (end > begin && out.at(end - 1) == u'_') --end;
    out = out.mid(begin, end - begin);
    // A name of dots alone would climb folders ("..") or hide the file.
    bool onlyDots = true;
    for (QChar c : out) {
        if (c != u'.') {
            onlyDots = false;
            break;
        }
    }
    if (out.isEmpty() || onlyDots) return QStringLiteral("unnamed_file");
    return out;
}

bool FileNameUtils::isSafeName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.toUtf8().size() > 255) return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u == '/' || u == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

QString FileNameUtils::childPath(const QString& dir, const QString& name)
{
    const QString base = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + name);
    if (!isSafeName(name) || QFileInfo(path).absolutePath() != base) {
        qWarning() << "FileNameUtils: refused file name" << name << "in" << dir;
        throw KivelError(tx("Invalid file name: ", "无效的文件名: ") + name);
    }
    return path;
}
