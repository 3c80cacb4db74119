#pragma once
#include <QString>
#include <QStringList>

// The mail a user sends about a role's conversation: its subject, body and the mailto link
// that opens it in the user's mail program. Texts follow the UI language.
struct FeedbackMail {
    QString subject;
    QString body;
    QString link;

    struct Input {
        QString roleName; // "" means the role has none
        QString roleId;
        QString type;     // one of types()
        QString text;     // what the user wrote
        QString osVersion;
        QString appVersion;
        QString buildNumber;
        QString address;  // where feedback goes (a setting of the build)
    };

    static QStringList types();
    static QString shownRoleName(const QString& roleName); // "Assistant" when empty
    static QString title(const QString& roleName);
    static QString question(const QString& roleName);
    static FeedbackMail compose(const Input& in);
    // encodeURIComponent: every character but letters, digits and - _ . ! ~ * ' ( ) as %XX of
    // its UTF-8 bytes.
    static QString encodeComponent(const QString& text);
};
