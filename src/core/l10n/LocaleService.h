#pragma once
#include <QObject>
#include <QString>

// The chosen UI language: `selected_locale` is "system" (follow the system) or a language
// code. The current locale is a language code, empty while the system is followed. Every
// change is published on `localeChanged` after the publishing call has returned; the
// language that tx() uses switches at once.
class LocaleService : public QObject {
    Q_OBJECT
public:
    static LocaleService& instance();

    void initialize();
    void setLocale(const QString& code);
    QString currentLocale() const { return current_; }

    // "en" or "zh": the supported language of the platform's primary language.
    QString getSystemLocale() const;
    // The language actually in force: the chosen one, or the system's when none is chosen.
    QString effectiveLanguage() const;

    // Tests pretend another system language (a language code such as "de" or "zh_TW").
    void setSystemLanguageForTesting(const QString& code) { systemOverride_ = code; }

    // The language code of a locale name after canonicalisation ("iw" -> "he", "zh_TW" -> "zh").
    static QString languageCode(const QString& localeName);

    void resetForTesting();

Q_SIGNALS:
    void localeChanged(const QString& locale);
    // Emitted when setLocale has changed the language, so that caches of language-dependent
    // texts (the chat engine's prompt templates) are dropped.
    void dropLanguageCaches();

private:
    LocaleService() = default;
    void publish();

    QString current_;
    QString systemOverride_;
};
