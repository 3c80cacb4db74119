#include "ui/prompt/UiServices.h"

#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "ui/shell/ToastUtils.h"

#include <QFileInfo>
#include <QUrl>

namespace {
struct Seams {
    UiServices::ToastFn observer;
    std::function<std::optional<QString>(const QString&)> picker;
    std::function<bool(const QString&)> urls;
    std::function<void(const QString&)> revealer;
    std::function<bool(const QString&, const QString&)> sharer;
};

Seams& seams()
{
    static Seams s;
    static const bool registered = [] {
        TestReset::add([] { seams() = Seams{}; });
        return true;
    }();
    Q_UNUSED(registered);
    return s;
}

void observe(UiServices::Toast kind, const QString& text)
{
    if (seams().observer) seams().observer(kind, text);
}
}

void UiServices::showInfo(const QString& text)
{
    observe(Toast::info, text);
    ToastUtils::showInfo(text);
}

void UiServices::showWarning(const QString& text)
{
    observe(Toast::warning, text);
    ToastUtils::showWarning(text);
}

void UiServices::showError(const QString& text)
{
    observe(Toast::error, text);
    ToastUtils::showError(text);
}

void UiServices::showPersistent(const QString& text, const QString& actionLabel)
{
    observe(Toast::persistent, text);
    ToastUtils::showPersistent(text, actionLabel, [] { ToastUtils::hideCurrentSnackBar(); });
}

void UiServices::showFileSaved(const QString& text, const QString& path)
{
    observe(Toast::info, text);
    ToastUtils::showFileSaved(text, path, [](const QString& p) { revealFile(p); });
}

void UiServices::showExported(const QString& text)
{
    const QStringList savedFiles = Platform::sharer().savedFiles();
    if (savedFiles.isEmpty()) return showInfo(text);
    const QString first = savedFiles.first();
    QString message = text + QStringLiteral(": ") + QFileInfo(first).fileName();
    if (savedFiles.size() > 1) message += tx(" and %1 more", " 等 %1 个").arg(savedFiles.size() - 1);
    showFileSaved(message, first);
}

void UiServices::hidePersistent()
{
    observe(Toast::hidden, QString());
    ToastUtils::hideCurrentSnackBar();
}

std::optional<QString> UiServices::pickJsonFile(const QString& title)
{
    if (seams().picker) return seams().picker(title);
    return Platform::picker().pickFile(title, {QStringLiteral("JSON (*.json)")});
}

bool UiServices::openUrl(const QString& url)
{
    if (seams().urls) return seams().urls(url);
    return Platform::urls().open(QUrl(url));
}

void UiServices::revealFile(const QString& path)
{
    if (seams().revealer) return seams().revealer(path);
    Platform::revealer().reveal(path);
}

bool UiServices::shareFile(const QString& path, const QString& text)
{
    if (seams().sharer) return seams().sharer(path, text);
    ShareFile file;
    file.path = path;
    file.name = QFileInfo(path).fileName();
    file.mimeType = QStringLiteral("application/json");
    return Platform::sharer().shareFiles({file}, QString(), text) == ShareStatus::success;
}

void UiServices::setToastObserver(ToastFn fn) { seams().observer = std::move(fn); }
void UiServices::setFilePicker(std::function<std::optional<QString>(const QString&)> fn) { seams().picker = std::move(fn); }
void UiServices::setUrlOpener(std::function<bool(const QString&)> fn) { seams().urls = std::move(fn); }
void UiServices::setRevealer(std::function<void(const QString&)> fn) { seams().revealer = std::move(fn); }
void UiServices::setSharer(std::function<bool(const QString&, const QString&)> fn) { seams().sharer = std::move(fn); }
