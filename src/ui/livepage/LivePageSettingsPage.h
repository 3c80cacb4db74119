#pragma once
#include "ui/framework/Navigator.h"
#include "ui/framework/UnsavedInput.h"

#include <QWidget>
#include <memory>
#include <optional>

class LivePageSettingsModel;
class QListWidget;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QToolButton;

// What applies to every LivePage: the account for creating pages with the model, the global
// variables every page sees, and the hosts on this computer or the local network pages may
// fetch from. Closes with true after a save; left with a changed choice, variable or host not
// saved, it asks "Discard changes?" first.
class LivePageSettingsPage : public QWidget, public LeaveGuard, public UnsavedInput {
    Q_OBJECT
public:
    explicit LivePageSettingsPage(QWidget* parent = nullptr);
    ~LivePageSettingsPage() override;

    LivePageSettingsModel* model() const { return model_.get(); }
    QTabWidget* tabs() const { return tabs_; }
    QListWidget* apiList() const { return apiList_; }
    QTableWidget* variableTable() const { return vars_; }
    QTableWidget* hostTable() const { return hosts_; }
    QToolButton* saveButton() const { return saveButton_; }

    void loadSettings();
    void addEnvVar(const QString& name = QString(), const QString& value = QString());
    void removeEnvVar(int row);
    void addHost(const QString& host = QString());
    void saveSettings();

    bool hasUnsavedInput() const override;
    QCoro::Task<bool> canLeave() override;

private:
    // The account chosen and the rows of the two tables, as Save would take them.
    QString shownSettings() const;

    QWidget* buildApiConfigTab();
    QWidget* buildEnvVariablesTab();
    QWidget* buildHostsTab();
    void rebuildApiRows();
    void refreshEmptyStates();

    std::unique_ptr<LivePageSettingsModel> model_;
    QTabWidget* tabs_;
    QStackedWidget* body_;
    QListWidget* apiList_;
    QTableWidget* vars_;
    QStackedWidget* varsStack_;
    QTableWidget* hosts_;
    QToolButton* saveButton_;
    bool saving_ = false;
    std::optional<QString> loaded_; // shownSettings() once loaded
};
