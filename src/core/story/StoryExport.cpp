#include "core/story/StoryExport.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/ShareUtils.h"
#include "core/sidepages/PrivateShareFiles.h"
#include "core/story/StoryDocument.h"

namespace {
QString g_lastPath;
}

QString StoryExport::fileName(const QString& storyName, qint64 ms)
{
    QString name = storyName;
    for (QChar c : QStringLiteral("<>:\"/\\|?*")) name.replace(c, QLatin1Char('_'));
    return name + QLatin1Char('_') + QString::number(ms) + QStringLiteral(".json");
}

QString StoryExport::lastPath() { return g_lastPath; }

QList<StoryExport::Notice> StoryExport::exportStory(const Json& doc)
{
    using K = Notice::Kind;
    QList<Notice> out;
    if (!doc.is_object() || doc.empty()) {
        out.append({K::error, tx("No story data to export", "没有故事数据可以导出")});
        return out;
    }
    out.append({K::info, tx("Processing the story data and roles...", "正在处理故事数据和角色信息...")});
    try {
        const QString name = StoryDocument::storyName(doc);
        const QString file = fileName(name, Clock::nowMs());
        const QByteArray bytes = QByteArray::fromStdString(doc.dump(2));
        const QString path = PrivateShareFiles::write(file, bytes);
        g_lastPath = path;
        PrivateShareFiles::removeAllAtExit();
        SystemOpenUtils::revealFile(path);
        const QString text = UiLanguage::isChinese() ? QStringLiteral("故事《") + name + QStringLiteral("》的JSON数据文件")
                                                     : QStringLiteral("Story ") + name + QStringLiteral(" JSON data file");
        const ShareResult r = ShareUtils::shareFiles({ShareFile{path, file, QStringLiteral("application/json")}},
                                                     tx("Story export - ", "故事导出 - ") + name, text);
        if (r.status == ShareStatus::success) {
            // The receiving program may still read it; it goes when the application ends.
            const QStringList saved = Platform::sharer().savedFiles();
            out.append({K::info, tx("Story export success", "故事已成功导出"), saved.isEmpty() ? QString() : saved.last()});
        } else if (r.status == ShareStatus::dismissed) {
            PrivateShareFiles::remove(path);
            out.append({K::info, tx("Story export canceled", "导出已取消")});
        } else {
            PrivateShareFiles::remove(path);
            out.append({K::error, tx("Story export failed", "导出失败")});
        }
    } catch (const std::exception& e) {
        out.append({K::error, tx("Story export failed: ", "导出失败: ") + errorText(e)});
    }
    return out;
}
