#include "ui/prompt/UiServices.h"

#include "core/common/TestReset.h"
#include "ui/widgets/WidgetToasts.h"

#include <QDesktopServices>
#include <QFileDialog>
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
    WidgetToasts::info(text);
}

void UiServices::showWarning(const QString& text)
{
    observe(Toast::warning, text);
    WidgetToasts::warning(text);
}

void UiServices::showError(const QString& text)
{
    observe(Toast::error, text);
    WidgetToasts::error(text);
}

void UiServices::showPersistent(const QString& text, const QString& actionLabel)
{
    Q_UNUSED(actionLabel);
    observe(Toast::persistent, text);
    WidgetToasts::info(text);
}

void UiServices::hidePersistent()
{
    observe(Toast::hidden, QString());
}

std::optional<QString> UiServices::pickJsonFile(const QString& title)
{
    if (seams().picker) return seams().picker(title);
    const QString path = QFileDialog::getOpenFileName(nullptr, title, QString(), QStringLiteral("JSON (*.json)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

bool UiServices::openUrl(const QString& url)
{
    if (seams().urls) return seams().urls(url);
    return QDesktopServices::openUrl(QUrl(url));
}

void UiServices::revealFile(const QString& path)
{
    if (seams().revealer) return seams().revealer(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool UiServices::shareFile(const QString& path, const QString& text)
{
    if (seams().sharer) return seams().sharer(path, text);
    return false;
}

void UiServices::setToastObserver(ToastFn fn) { seams().observer = std::move(fn); }
void UiServices::setFilePicker(std::function<std::optional<QString>(const QString&)> fn) { seams().picker = std::move(fn); }
void UiServices::setUrlOpener(std::function<bool(const QString&)> fn) { seams().urls = std::move(fn); }
void UiServices::setRevealer(std::function<void(const QString&)> fn) { seams().revealer = std::move(fn); }
void UiServices::setSharer(std::function<bool(const QString&, const QString&)> fn) { seams().sharer = std::move(fn); }
