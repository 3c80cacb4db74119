#pragma once
#include "core/chat/ChatManagementModel.h"
#include "core/common/Json.h"
#include "ui/chatlist/ChatSettingsTab.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/UnsavedInput.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class MemoryService;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;
class StorageService;

// The settings page of one one-to-one conversation: seven tabs over ChatManagementModel.
// Save hands the whole edited record to `onSave` and closes; the tool, MCP-server, sync and
// seven Interface switches reach `onSave` at once. Save stays disabled until the page has
// loaded, so it can never write the placeholder values of a page still loading. Left (Back,
// Escape, closing the window) with an edit neither saved nor written at once, a typed text or a
// switch, slider or choice alike, it asks "Discard changes?" first.
class ChatManagementPage : public QWidget, public ChatSettingsHost, public LeaveGuard, public UnsavedInput {
    Q_OBJECT
public:
    enum Tab { Basic, Interface, Topic, Memory, Prompt, Tools, Sync, TabCount };

    ChatManagementPage(Json chatRecord, StorageService* storageService, MemoryService* memoryService,
                       std::function<void()> onReset, std::function<void(const Json&)> onSave, QWidget* parent = nullptr);
    ~ChatManagementPage() override;

    ChatManagementModel& model() override { return model_; }
    StorageService* storage() const override { return storage_; }
    MemoryService* memoryService() const override { return memory_; }

    // Loading (also after a change of the UI language or theme) and the Tools tab's lists.
    void initData();
    void initializeTools();
    // Save: validates the fields on screen, then hands the record over and closes.
    bool handleSubmit();
    // A write at once: the record goes to the opener, the page stays.
    void saveAtOnce(const Json& record) override;
    // Reinitialization (after the typed word) and a loaded topic close the page without saving.
    void resetAndClose() override;
    void closeWithResult(const QVariant& result);

    void showTab(Tab tab);
    Tab currentTab() const;
    ChatSettingsTab* tab(Tab t) const { return tabs_[t]; }
    // Each tab redraws from the model.
    void refreshTabs() override;

    bool hasUnsavedInput() const override;
    QCoro::Task<bool> canLeave() override;

    QPushButton* saveButton() const { return save_; }
    QToolButton* backButton() const { return back_; }
    QTabBar* tabBar() const { return tabBar_; }

private:
    ChatSettingsTab* buildTab(Tab t);

    ChatManagementModel model_;
    StorageService* storage_;
    MemoryService* memory_;
    std::function<void()> onReset_;
    std::function<void(const Json&)> onSave_;
    bool closed_ = false;
    bool bound_ = false;

    QToolButton* back_ = nullptr;
    QPushButton* save_ = nullptr;
    QTabBar* tabBar_ = nullptr;
    std::function<void()> fitTabStrip_; // the tab strip's height and scroll after a change
    QStackedWidget* stack_ = nullptr;
    std::array<ChatSettingsTab*, TabCount> tabs_{};
    std::array<QScrollArea*, TabCount> scrolls_{};
};
