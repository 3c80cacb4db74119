#pragma once
// Named system prompts an API configuration can start from; the same in both UI languages.
#include <QList>
#include <QString>

struct ApiPromptTemplate {
    QString id;
    QString name;    // the button label
    QString content; // the prompt text
};

const QList<ApiPromptTemplate>& apiPromptTemplatesEN();
