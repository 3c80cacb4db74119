#pragma once
// Shows the outcome of one connection test.
#include "core/apiconfig/ApiTestReport.h"

#include <QDialog>

class ApiTestReportDialog : public QDialog {
    Q_OBJECT
public:
    // Closed through "Add /v1 and Close".
    static constexpr int AddVersion = 2;

    explicit ApiTestReportDialog(const ApiTestReport& report, QWidget* parent = nullptr);
    QStringList shownTexts() const; // every text line, in order, for checks

private:
    QStringList texts_;
};
