#pragma once
#include "core/agent/McpServerPages.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>
#include "ui/framework/TypedInput.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Add or edit one MCP server: name, address, switch, extra headers (values shown masked),
// JSON import (when adding), connection test. Closes with true after a save.
class McpServerFormPage : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    explicit McpServerFormPage(std::optional<McpServerConfig> server, QWidget* parent = nullptr);

    McpServerForm& form() { return form_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* urlField() const { return url_; }
    QCheckBox* activeSwitch() const { return active_; }

    QCoro::Task<void> saveServer();
    QCoro::Task<void> testConnection();
    QCoro::Task<void> showJsonImportDialog();
    void importFromJson(const QString& text);
    void addHeader();
    void removeHeader(int row);
    const std::optional<McpServerTestResult>& lastResult() const { return lastResult_; }

private:
    void rebuildHeaders();
    void setSaving(bool on);
    void setTesting(bool on);
    void showResult();
    // Asks before credentials go out over plain http to another machine; true to go on.
    QCoro::Task<bool> confirmPlainHttpHeaders();

    McpServerForm form_;
    QLineEdit* name_ = nullptr;
    QLineEdit* url_ = nullptr;
    QLabel* nameError_ = nullptr;
    QLabel* urlError_ = nullptr;
    QCheckBox* active_ = nullptr;
    QVBoxLayout* headerRows_ = nullptr;
    QWidget* noHeaders_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QToolButton* saveAction_ = nullptr;
    QToolButton* importAction_ = nullptr;
    bool saving_ = false;
    bool testing_ = false;
    std::optional<McpServerTestResult> lastResult_;
};
