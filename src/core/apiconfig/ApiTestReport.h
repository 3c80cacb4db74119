#pragma once
// The outcome of one connection test: the whole and the streamed request, the version hint,
// and the report's lines in the order the report dialog shows them.
#include <QList>
#include <QString>

struct ApiRequestResult {
    bool success = false;
    qint64 totalMs = 0;
    qint64 firstCharMs = 0;     // streamed request only; 0 when no text arrived
    qsizetype contentLength = 0; // UTF-16 code units
    QString timePerChar = QStringLiteral("0"); // milliseconds per character, two decimals ("61.70"), or "0"
    QString error;              // present only after a failure

    // Records a finished request: total time, length and the time per character.
    void finish(qint64 totalMillis, qsizetype length);
};

struct ApiTestReportLine {
    // Detail: the technical text of a failure, shown small under its error line.
    enum Kind { HintHeading, HintText, HintButton, Divider, Heading, Text, Detail, Gap };
    Kind kind;
    QString text;
};

struct ApiTestReport {
    ApiRequestResult whole;
    ApiRequestResult stream;
    bool versionHint = false;
    QString baseUrl; // the trimmed base-URL field without trailing slashes

    // Sets the hint from both results and the base-URL field as it reads now: shown only
    // when both requests failed and the address does not end in "/v" and digits.
    void computeVersionHint(const QString& baseUrlField);
    // What "Add /v1 and Close" puts into the base-URL field.
    QString baseUrlWithVersion() const { return baseUrl + QStringLiteral("/v1"); }

    QList<ApiTestReportLine> lines() const;
    QString title() const;
};
