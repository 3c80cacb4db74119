#pragma once
#include "core/common/Json.h"
#include "ui/framework/Navigator.h"

#include <QPointer>
#include <QWidget>
#include <array>

class QStackedWidget;
class QToolButton;
class QButtonGroup;
class PopupDialog;
class StorageService;

// The home screen: the first-run privacy consent, then the five tabs (Discovery, Roles, Chat,
// Story, Settings) kept alive side by side. There is one home page per window; the "/" route
// hands out the same one, so its state (the selected tab) survives every rebuild.
class MyHomePage : public QWidget {
    Q_OBJECT
public:
    enum Tab { discovery = 0, roles = 1, chat = 2, story = 3, settings = 4 };

    // The home page (created on first use, like a global key).
    static MyHomePage* obtain();
    static MyHomePage* current();

    // Tab pages: builders replace the default page of a tab (later subsystems and tests).
    static void setTabBuilder(int index, PageBuilder builder);
    // The page the consent dialog's privacy link opens.
    static void setPrivacyPolicyBuilder(PageBuilder builder);

    int selectedTab() const { return selected_; }
    QWidget* page(int index) const;
    QWidget* messageStrip() const { return messageStrip_; }
    bool privacyAccepted() const { return privacyAccepted_; }
    bool privacyDialogShown() const { return privacyDialogShown_; }

    void onItemTapped(int index);
    // A Discovery import request: {"type": "role"|"stories", "data": url | [urls]}.
    void handleImport(const Json& request);
    // Builds again the tabs whose construction failed (the error screen's Retry).
    void retryFailedTabs();

    static QString tabLabel(int index);
    StorageService* storage() const { return storage_.get(); }

private:
    explicit MyHomePage(QWidget* parent);
    ~MyHomePage() override;
    void checkPrivacySettings();
    void showPrivacyDialogIfNeeded();
    QCoro::Task<void> showPrivacyDialog();
    void initStorageService();
    void buildTabs();
    void buildLogoScreen();
    QWidget* buildTab(int index);
    QWidget* createDefaultTab(int index);
    void select(int index);
    QWidget* ensureTab(int index);

    int selected_ = 0;
    bool privacyAccepted_ = false;
    bool privacyDialogShown_ = false;
    bool tabsBuilt_ = false;
    QWidget* logoScreen_ = nullptr; // until the privacy terms are accepted
    QWidget* tabsScreen_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* messageStrip_ = nullptr; // room of its own for the message that stays
    QButtonGroup* navGroup_ = nullptr;
    std::array<QWidget*, 5> pages_{};
    std::array<bool, 5> failed_{};
    std::unique_ptr<StorageService> storage_;
};
