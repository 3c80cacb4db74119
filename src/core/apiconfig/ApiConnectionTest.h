#pragma once
// Tries a provider account with the values typed into the configuration form, before
// anything is saved: one short prompt sent whole and then streamed, both timed, and the
// account's model list.
#include "core/ai/ApiConfig.h"
#include "core/apiconfig/ApiTestReport.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

class ApiConnectionTest {
public:
    // `apiBaseUrl`, `apiKey`, `chatModel`, `apiSpec` of the form, trimmed; nothing else.
    static ApiConfig probeConfig(const Json& form);
    // The same without `chatModel`.
    static ApiConfig modelListConfig(const Json& form);
    // The probe prompt of the UI language.
    static QString probePrompt();
    // The one user message: the start time in epoch milliseconds, a blank, the prompt.
    static Json probeMessages(qint64 epochMs);

    // Sends the probe whole, then streamed (whatever the first outcome), and builds the
    // report. A failing request is a result, not an error. `baseUrlField` gives the base-URL
    // field's text when both requests have ended (the form's value at the start when not
    // given). Throws KivelError ("Test process failed: ...") only when the test itself cannot run.
    static QCoro::Task<ApiTestReport> run(Json form, std::function<QString()> baseUrlField = {});

    // The account's model names. Throws KivelError ("Failed to get model list: ...").
    static QCoro::Task<QStringList> fetchModelList(Json form);
    // The info message after a successful fetch of `count` names.
    static QString fetchedMessage(qsizetype count);
};
