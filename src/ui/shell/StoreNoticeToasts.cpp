#include "ui/shell/StoreNoticeToasts.h"

#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "ui/shell/ToastUtils.h"

#include <QDir>
#include <QFileInfo>

QString StoreNoticeToasts::setAsideText(const QList<StoreNotices::SetAside>& files)
{
    QStringList lines;
    for (const StoreNotices::SetAside& f : files) {
        const QFileInfo was(f.original), kept(f.aside);
        lines << tx("\"%1\" could not be read, so it was set aside as \"%2\" in %3, and a new one is started.",
                    "无法读取“%1”，已将其另存为 %3 中的“%2”，并重新开始一个新的。")
                     .arg(was.fileName(), kept.fileName(), QDir::toNativeSeparators(kept.absolutePath()));
    }
    return lines.join(QLatin1Char('\n'));
}

void StoreNoticeToasts::install()
{
    StoreNotices::setListener([] {
        const QList<StoreNotices::SetAside> files = StoreNotices::takeSetAside();
        const QString failure = StoreNotices::takeWriteFailure();
        // A file kept aside stays on screen until the user has seen it; it says more than a
        // failed write of the same moment, which comes with it.
        if (!files.isEmpty()) {
            QString text = setAsideText(files);
            if (!failure.isEmpty()) text += QLatin1Char('\n') + failure;
            const QString shown = files.last().aside;
            ToastUtils::showPersistent(ToastUtils::wrappable(text), tx("Show", "显示"), [shown] { Platform::revealer().reveal(shown); },
                                       ToastUtils::errorBackground(), ToastUtils::errorForeground());
            return;
        }
        if (!failure.isEmpty()) ToastUtils::showError(failure);
    });
}
