#pragma once
#include "core/common/Json.h"
#include "core/shell/ApiConfigDeckModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class ApiConfigDeck;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class StorageService;

// The Settings tab: language, theme colour, the API configuration deck, window option and
// the entries to the other settings pages. It lives as long as the home screen and reads the
// configurations again whenever the user switches to it.
class ApiSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ApiSettingsPage(QWidget* parent = nullptr);
    ~ApiSettingsPage() override;

    // The live page (the tab's one instance), if any.
    static ApiSettingsPage* pageKey();
    // Reads the configurations of the live page again (the home screen calls it on a tab switch).
    static void refreshTab();

    // How configurations are edited: the dialog gets the configuration (none for a new one)
    // and a save callback; this returns when the dialog has closed.
    using ConfigDialogFn = std::function<void(QWidget* parent, const std::optional<Json>& config, std::function<void(Json)> onSave)>;
    static ConfigDialogFn& configDialog();

    // State, for the tab's own sections and tests.
    const std::vector<Json>& configs() const { return model_.configs; }
    std::vector<Json> filteredConfigs() const;
    int selectedCardIndex() const { return selectedCardIndex_; }
    bool deckSpread() const { return deckSpread_; }
    bool initialised() const { return initialised_; }
    bool searchVisible() const { return searchVisible_; }
    QString searchQuery() const { return searchQuery_; }
    ApiConfigDeck* deck() const { return deck_; }
    QLineEdit* searchField() const { return searchField_; }
    QToolButton* searchButton() const { return searchButton_; }
    QToolButton* addButton() const { return addButton_; }

    void refreshApiConfigs();
    void updateApiConfigs();
    void handleAddConfig();
    void handleEditConfig(int index);
    void toggleExpand();
    void tapCard(int filteredIndex);
    void activateCard(int filteredIndex);
    // True when the card leaves (deleted after confirmation).
    bool deleteCard(int filteredIndex);
    void showSearch(bool visible);
    void setSearchQuery(const QString& q);

protected:
    QVBoxLayout* contentLayout() const { return content_; }

private:
    void initStorageService();
    void saveConfigs();
    void redrawDeck(bool animate = false);
    int fullIndexOf(int filteredIndex) const;
    QWidget* buildApiSection();
    // Builds the sections again (language, theme, mask chip and advanced group are read anew).
    void rebuildSections();

    int selectedCardIndex_ = 0;
    bool initialised_ = false;
    bool searchVisible_ = false;
    QString searchQuery_;
    bool advancedExpanded_ = false;
    bool alwaysOnTop_ = false;
    ApiConfigDeckModel model_;
    Json storedConfigs_ = Json::array(); // the list as last read or written: what a write merges from
    std::unique_ptr<StorageService> storage_;
    bool deckSpread_ = false;

    QVBoxLayout* content_ = nullptr;
    QWidget* apiSection_ = nullptr;
    QList<QWidget*> generalSections_;
    ApiConfigDeck* deck_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QToolButton* searchButton_ = nullptr;
    QToolButton* addButton_ = nullptr;
};
