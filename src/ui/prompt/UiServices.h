#pragma once
// What the configuration editors ask of the desktop: short messages (ToastUtils), a file
// chooser, opening links, showing a written file and sharing it (the Platform seams). Tests
// watch the messages and may answer the others directly through the setters.
#include <QString>
#include <functional>
#include <optional>

class UiServices {
public:
    enum class Toast { info, warning, error, persistent, hidden };

    static void showInfo(const QString& text);
    static void showWarning(const QString& text);
    static void showError(const QString& text);
    // A message that stays until hidden; its action button only hides it.
    static void showPersistent(const QString& text, const QString& actionLabel);
    static void hidePersistent();
    // A written file: the message, its folder and an action that shows it (revealFile).
    static void showFileSaved(const QString& text, const QString& path);
    // After a file was shared: where sharing saved it (the desktop's sharer reports where) the
    // message names the file and its folder with the action that shows it; else just `text`.
    static void showExported(const QString& text);

    // One JSON file chosen by the user, or none when cancelled.
    static std::optional<QString> pickJsonFile(const QString& title);
    // False when the address could not be opened.
    static bool openUrl(const QString& url);
    static void revealFile(const QString& path);
    // True when the share went through.
    static bool shareFile(const QString& path, const QString& text);

    using ToastFn = std::function<void(Toast, const QString&)>;
    static void setToastObserver(ToastFn fn); // sees every message besides showing it
    static void setFilePicker(std::function<std::optional<QString>(const QString&)> fn);
    static void setUrlOpener(std::function<bool(const QString&)> fn);
    static void setRevealer(std::function<void(const QString&)> fn);
    static void setSharer(std::function<bool(const QString&, const QString&)> fn);
};
