#include "core/store/PathUtils.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <optional>

namespace {
struct State {
    std::optional<QString> documents;
    std::optional<QString> temp;
};
State& state()
{
    static State s;
    return s;
}
const bool registered = (TestReset::add([] { PathUtils::reset(); }), true);

const QString kRel = QStringLiteral("rel://");
const QString kFile = QStringLiteral("file://");

QString withoutTrailingSlash(QString p)
{
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

[[noreturn]] void notInitialised()
{
    throw KivelError(tx("The application's folders are not set up yet (PathUtils.init() was not called)",
                        "PathUtils 未初始化，请先调用 PathUtils.init()"));
}

const QList<QRegularExpression>& containerPatterns()
{
    static const QList<QRegularExpression> patterns = {
        QRegularExpression(QStringLiteral(R"(/data/user/\d+/[^/]+/app_flutter/)")),
        QRegularExpression(QStringLiteral(R"(/data/Containers/Data/Application/[^/]+/Documents/)")),
        QRegularExpression(QStringLiteral(R"(/Users/[^/]+/Library/Containers/[^/]+/Data/Documents/)")),
        QRegularExpression(QStringLiteral(R"(C:\\Users\\[^\\]+\\AppData\\Roaming\\[^\\]+\\)")),
    };
    return patterns;
}
}

void PathUtils::init()
{
    const QString docs = AppPaths::documentsDir();
    if (docs.isEmpty()) {
        qDebug().noquote() << QString::fromUtf8("初始化路径工具错误: ") << "no documents folder";
        return;
    }
    state().documents = withoutTrailingSlash(QDir::cleanPath(docs));
    QString temp;
    try {
        temp = AppPaths::tempDir();
    } catch (const KivelError& e) {
        // Refused (another user's folder): what needs it fails with the reason when used.
        qWarning().noquote() << QString::fromUtf8("初始化路径工具错误: ") << e.message();
        return;
    }
    if (temp.isEmpty()) {
        qDebug().noquote() << QString::fromUtf8("初始化路径工具错误: ") << "no temporary folder";
        return;
    }
    state().temp = withoutTrailingSlash(QDir::cleanPath(temp));
}

void PathUtils::reset() { state() = State(); }

QString PathUtils::documentsPath()
{
    if (!state().documents) notInitialised();
    return *state().documents;
}

QString PathUtils::cachePath()
{
    if (!state().temp) notInitialised();
    return *state().temp;
}

QString PathUtils::speechCachePath()
{
    const QString p = cachePath() + QStringLiteral("/speech_cache");
    QDir().mkpath(p);
    return p;
}

QString PathUtils::getAbsolutePath(const QString& stored)
{
    if (stored.isEmpty()) return QString();
    if (stored.startsWith(kFile)) return stored.mid(kFile.size());
    if (!stored.startsWith(kRel)) return stored;
    if (!state().documents) {
        qDebug().noquote() << QString::fromUtf8("路径转换错误: ") << "PathUtils not initialised"
                           << QString::fromUtf8(", 路径: ") << stored;
        return QString();
    }
    const QString docs = *state().documents;
    const QString rest = stored.mid(kRel.size());
    // A stored path comes from records that imports and downloads fill; it must not reach
    // outside the documents folder.
    const QString cleaned = QDir::cleanPath(docs + QLatin1Char('/') + rest);
    if (cleaned != docs && !cleaned.startsWith(docs + QLatin1Char('/'))) {
        qDebug().noquote() << QString::fromUtf8("路径转换错误: ") << "path leaves the documents folder"
                           << QString::fromUtf8(", 路径: ") << stored;
        return QString();
    }
    return docs + QLatin1Char('/') + rest;
}

QString PathUtils::getRelativePath(const QString& path)
{
    if (path.startsWith(kRel) || path.startsWith(kFile)) return path;
    if (state().documents) {
        const QString& docs = *state().documents;
        if (path == docs) return kRel;
        if (path.startsWith(docs + QLatin1Char('/'))) return kRel + path.mid(docs.size() + 1);
    }
    for (const auto& re : containerPatterns()) {
        if (re.match(path).hasMatch()) {
            // The file lay in another installation's documents folder; it is looked for
            // directly in this one under its name. Windows paths split at "\" as well.
            const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
            return kRel + path.mid(cut + 1);
        }
    }
    return kFile + path;
}
