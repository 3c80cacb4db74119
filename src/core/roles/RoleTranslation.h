#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// One text field of the role editor that a translation run sends.
struct TranslationItem {
    const char* key; // RoleConfig key of the field
    const char* en;
    const char* zh;
    QString name() const;
};

// Translating the editor's text fields one by one with the chat model. The editor supplies
// the hooks (read and write its fields, whether to go on, how to send); this class holds the
// order, the prompt and the bookkeeping of what failed.
class RoleTranslation {
public:
    struct Hooks {
        std::function<QString(const QString& key)> readField;
        std::function<void(const QString& key, const QString& text)> writeField;
        // False once the user cancelled or the editor closed.
        std::function<bool()> keepGoing;
        // Given "Translate failed: <item> - <cause>" for each item that failed.
        std::function<void(const QString& message)> onFailure;
        // Sends [system, user] message maps with the configuration; gives the reply text.
        std::function<QCoro::Task<QString>(Json config, Json messages)> send;
    };

    struct Outcome {
        bool cancelled = false;
        int sent = 0;
        QStringList failedItems; // item names, in order
        // "Translate canceled", "Translate success" when every sent item went through,
        // otherwise the names of the items that failed.
        QString closingMessage() const;
    };

    static const QList<TranslationItem>& items();
    // The user's `translatePrompt` override when there is one (as it stands), else the
    // built-in template, with the local time variables and `target_language` filled in.
    static QString systemPrompt(const QString& targetLanguage, const Json& customPrompts);
    // The first configuration whose `isActive` is "true", else the first, else {}.
    static Json chooseApiConfig(const Json& configs);
    // The two messages sent for one field.
    static Json messages(const QString& systemPrompt, const QString& text);

    static QCoro::Task<Outcome> run(Json config, QString systemPrompt, Hooks hooks);
};
