/*
 * Sorts picture sources and links by where they lead, and turns image cache names into file paths.
 * imageKind() looks only at the form of the source; the checks on the name and the disk happen in
 * imageCacheFile().
 */
#include "core/chatview/MessageMedia.h"

#include "core/store/PathUtils.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QLatin1String kImageCachePrefix("rel://image_cache/");
}

MessageMedia::ImageKind MessageMedia::imageKind(const QString& source)
{
    if (source.startsWith(kImageCachePrefix)) return ImageKind::imageCache;
    const QUrl url(source);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return ImageKind::remote;
    return ImageKind::unsupported;
}

QString MessageMedia::imageCacheFile(const QString& source)
{
    if (!source.startsWith(kImageCachePrefix)) return {};
    const QString name = source.mid(kImageCachePrefix.size());
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) return {};
    QString docs;
    try {
        docs = PathUtils::documentsPath();
    } catch (...) {
        return {};
    }
    const QString folder = QDir::cleanPath(docs + QStringLiteral("/image_cache"));
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
    // cleanPath has resolved any ".." by now. The trailing slash matters: "../image_cache2/a.png"
    // becomes a path that starts with the folder's name but not with the folder plus "/".
    if (!path.startsWith(folder + QLatin1Char('/'))) return {};
    // A link inside the folder must not lead out of it either.
    const QFileInfo info(path);
    // canonicalFilePath() is empty for a file that does not exist, so links are resolved only for
    // existing files. A missing file still gets its path returned.
    if (info.exists()) {
        const QString realFolder = QFileInfo(folder).canonicalFilePath();
        const QString real = info.canonicalFilePath();
        if (realFolder.isEmpty() || !real.startsWith(realFolder + QLatin1Char('/'))) return {};
    }
    return path;
}

MessageMedia::LinkAction MessageMedia::linkAction(const QUrl& url)
{
    // A target without a scheme, such as a relative path, is ignored rather than asked about.
    if (!url.isValid() || url.isEmpty() || url.scheme().isEmpty()) return LinkAction::ignore;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        return LinkAction::open;
    return LinkAction::ask;
}
