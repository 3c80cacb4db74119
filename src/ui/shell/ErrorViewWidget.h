#pragma once
#include <QCoro/QCoroTask>
#include <QWidget>

class QToolButton;
class QLabel;

// Shown in place of a page or tab whose construction failed: the error, its stack trace and
// four ways out (retry from home, close, copy the report, mail the report).
class ErrorViewWidget : public QWidget {
    Q_OBJECT
public:
    // An empty stack means the failure came without one.
    ErrorViewWidget(const QString& error, const QString& stack, QWidget* parent = nullptr);

    // The report that Copy information and Send report use, in the UI language.
    static QString reportText(const QString& error, const QString& stack);
    // The mailto: address of the report.
    static QString mailUrl(const QString& error, const QString& stack);
    static QString supportAddress();

    QString error() const { return error_; }
    void retry();
    void closeApplication();
    void copyInformation();
    QCoro::Task<void> sendErrorReportByEmail();

private:
    QString error_;
    QString stack_;
};
