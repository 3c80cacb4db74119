#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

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

    // "en" or "zh": the supported language of the platform's primary language (what
    // T::current() follows while the system is followed).
    QString getSystemLocale() const;
    // "en" or "zh" for the views (what tx() follows): the chosen language, or while the system
    // is followed the first of the system's preferred languages that is supported (English
    // when none is). It differs from getSystemLocale() when the primary language is neither
    // English nor Chinese and a later preferred one is Chinese.
    QString viewLanguage() const;

    // Tests pretend other system languages: the preferred list, primary first.
    void setSystemLanguageForTesting(const QString& code) { systemOverride_ = QStringList{code}; }
    void setSystemLanguagesForTesting(const QStringList& codes) { systemOverride_ = codes; }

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

    QStringList systemLanguages() const;

    QString current_;
    QStringList systemOverride_;
};
