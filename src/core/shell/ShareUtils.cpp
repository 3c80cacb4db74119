#include "core/shell/ShareUtils.h"

#include <QDebug>
#include <exception>

ShareResult ShareUtils::shareFiles(const QList<ShareFile>& files, const QString& subject, const QString& text)
{
    try {
        return ShareResult{Platform::sharer().shareFiles(files, subject, text)};
    } catch (...) {
        if (text.isEmpty()) throw;
        return shareText(text, subject); // the fallback's own failure reaches the caller
    }
}

ShareResult ShareUtils::shareText(const QString& text, const QString& subject)
{
    return ShareResult{Platform::sharer().shareText(text, subject)};
}

void SystemOpenUtils::revealFile(const QString& path)
{
    try {
        Platform::revealer().reveal(path);
    } catch (const std::exception& e) {
        qDebug() << "Revealing the file failed:" << e.what();
    } catch (...) {
        qDebug() << "Revealing the file failed";
    }
}
