#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The common dialogs, shown on the navigator of `context` (the root one when null).
// Every one is a PopupDialog, so tests answer it through Navigator::topDialog().
//     auto ask = Dialogs::confirm(this, tx("Delete?", "删除？"), text);
//     const bool yes = co_await std::move(ask);   // task in a variable, see Navigator.h
class Dialogs {
public:
    // True only when the confirming button was pressed.
    static QCoro::Task<bool> confirm(QWidget* context, const QString& title, const QString& message,
                                     const QString& confirmLabel = QString(), const QString& cancelLabel = QString(),
                                     bool dismissible = true);
    // A text field; the typed text on confirm, nothing on cancel or a tap outside.
    static QCoro::Task<std::optional<QString>> askText(QWidget* context, const QString& title,
                                                       const QString& message, const QString& placeholder,
                                                       const QString& initial = QString(),
                                                       const QString& confirmLabel = QString(),
                                                       const QString& cancelLabel = QString());
    // Destructive actions: the user types `word` ("delete", "reset", ...). True only when the
    // typed text equals the word (surrounding spaces ignored); a wrong word shows
    // `wrongWordWarning` as a warning toast.
    static QCoro::Task<bool> confirmWord(QWidget* context, const QString& title, const QString& message,
                                         const QString& word, const QString& wrongWordWarning,
                                         const QString& confirmLabel = QString(),
                                         const QString& cancelLabel = QString());
    // The popup behind the typed-word guards that check the word before anything closes: the
    // word confirms; a wrong one shows `wrongWordWarning` (when given) through `warn` (a warning
    // toast when not given) and answers `wrongWord` only when `closeOnWrong`, else the popup
    // stays open. `message` may be empty; `hint` is the field's placeholder.
    struct WordCheck {
        QString word;
        QString wrongWordWarning;
        bool trimmed = false; // surrounding blanks ignored; else compared exactly, letter case counts
        bool closeOnWrong = false;
        std::function<void(const QString&)> warn;
    };
    enum class WordAnswer { cancelled, confirmed, wrongWord };
    static QCoro::Task<WordAnswer> askWord(QWidget* context, const QString& title, const QString& message,
                                           const QString& hint, WordCheck check, const QString& confirmLabel,
                                           const QString& cancelLabel, const QString& objectName);
    // askWord with the word compared exactly and the dialog kept open after a wrong word.
    // True only for the word.
    static QCoro::Task<bool> confirmExactWord(QWidget* context, const QString& title, const QString& message,
                                              const QString& hint, const QString& word, const QString& wrongWordWarning,
                                              const QString& confirmLabel, const QString& cancelLabel,
                                              const QString& objectName = QString());
};
