#include "core/shell/ShareUtils.h"

#include <QDebug>
#include <exception>

ShareResult ShareUtils::shareFiles(const QList<ShareFile>& files, const QString& subject, const QString& text)
{
    try {
        Sharer& sharer = Platform::sharer();
        const ShareStatus status = sharer.shareFiles(files, subject, text);
        return ShareResult{status, !files.isEmpty() && sharer.sharedTextOnly()};
    } catch (...) {
        if (text.isEmpty()) throw;
        ShareResult r = shareText(text, subject); // the fallback's own failure reaches the caller
        r.textOnly = true;
        return r;
    }
}

ShareResult ShareUtils::shareText(const QString& text, const QString& subject)
{
    return ShareResult{Platform::sharer().shareText(text, subject)};
}

void SystemOpenUtils::revealFile(const QString& path)
{
    try {
        FileRevealer::revealQuietly(path);
    } catch (const std::exception& e) {
        qDebug() << "Revealing the file failed:" << e.what();
    } catch (...) {
        qDebug() << "Revealing the file failed";
    }
}
