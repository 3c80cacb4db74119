#include "ui/shell/StoreNoticeToasts.h"

#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "ui/shell/ToastUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {
// The set-aside files not yet seen: a message of the start may be replaced by another one
// (the privacy notice's, the API configuration's) before the user read it. It comes back once
// nothing else shows, until the user pressed it or swiped it away.
struct Unseen {
    QList<StoreNotices::SetAside> files;
    quint64 serial = 0; // the host's message count when it was last put on screen
    QPointer<QTimer> watch;
};
Unseen& unseen()
{
    static Unseen u;
    return u;
}
const bool registered = (TestReset::add([] {
                             Unseen& u = unseen();
                             u.files.clear();
                             if (u.watch) u.watch->stop();
                         }),
                         true);

void showUnseen(const QString& alsoTold = QString())
{
    Unseen& u = unseen();
    if (u.files.isEmpty()) return;
    QString text = StoreNoticeToasts::setAsideText(u.files);
    if (!alsoTold.isEmpty()) text += QLatin1Char('\n') + alsoTold;
    const QString shown = u.files.last().aside;
    ToastUtils::showPersistent(ToastUtils::wrappable(text), tx("Show", "显示"),
                               [shown] {
                                   unseen().files.clear();
                                   Platform::revealer().reveal(shown);
                               },
                               ToastUtils::errorBackground(), ToastUtils::errorForeground());
    if (ToastHost* host = ToastUtils::host()) u.serial = host->serial();
    if (!u.watch) {
        u.watch = new QTimer(QCoreApplication::instance());
        u.watch->setInterval(1000);
        QObject::connect(u.watch, &QTimer::timeout, [] {
            Unseen& w = unseen();
            ToastHost* host = ToastUtils::host();
            if (w.files.isEmpty() || !host) {
                w.watch->stop();
                return;
            }
            if (host->isShowing()) return;
            // Gone while nothing came after it: the user swiped it away.
            if (host->serial() == w.serial) {
                w.files.clear();
                w.watch->stop();
                return;
            }
            showUnseen();
        });
    }
    u.watch->start();
}
}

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
            unseen().files += files;
            showUnseen(failure);
            return;
        }
        if (!failure.isEmpty()) ToastUtils::showError(failure);
    });
}
