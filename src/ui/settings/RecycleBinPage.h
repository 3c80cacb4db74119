#pragma once
#include "core/common/Json.h"

#include <QWidget>
#include <memory>

class QTabWidget;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class StorageService;

// Deleted conversations and roles: restore one (resolving an id clash), delete one for good,
// or empty the whole bin.
class RecycleBinPage : public QWidget {
    Q_OBJECT
public:
    explicit RecycleBinPage(QWidget* parent = nullptr);
    ~RecycleBinPage() override;

    bool loading() const { return loading_; }
    const Json& deletedConversations() const { return conversations_; }
    const Json& deletedRoles() const { return roles_; }
    QToolButton* emptyButton() const { return emptyButton_; }
    QTabWidget* tabs() const { return tabs_; }

    void loadDeletedConversations();
    void restoreConversation(const Json& entry);
    void restoreRole(const Json& entry);
    void deletePermanently(const Json& entry, bool isRole);
    void emptyRecycleBin();

private:
    void initializeServices();
    void rebuild();
    QWidget* buildConversationsTab();
    QWidget* buildRolesTab();
    // "cancel", "replace" or "keep_both"; closing the dialog counts as "cancel".
    QString askConflict(bool role);

    bool loading_ = true;
    std::unique_ptr<StorageService> storage_;
    Json conversations_ = Json::array();
    Json roles_ = Json::array();
    QStackedWidget* body_;
    QTabWidget* tabs_;
    QToolButton* emptyButton_;
};
