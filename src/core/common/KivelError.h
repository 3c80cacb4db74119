#pragma once
#include <QString>
#include <stdexcept>

// A failure the user must see. The message is already in the UI language; the page that
// started the action catches it and shows it in a toast.
class KivelError : public std::runtime_error {
public:
    explicit KivelError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// The text of any exception, for toasts and logs.
QString errorText(const std::exception& e);

// `prefix` + `message`, unless the message already begins with what the prefix says (its words
// before the colon, in either language's punctuation): a failure that passes through several
// layers, each naming the action, is told once ("Speech synthesis failed: Status Code: 404").
QString withPrefix(const QString& prefix, const QString& message);
