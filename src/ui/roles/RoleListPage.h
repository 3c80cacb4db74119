#pragma once
#include "core/common/Json.h"
#include "ui/shell/HomeTab.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class CardListView;
class JsonListModel;
struct CardRow;
class StorageService;
class RoleConfigDialog;
class SearchBar;

// The Roles tab: every stored role, pinned ones first then by name, with search, pin, edit
// (swipe left), delete into the recycle bin (swipe right), the moments feed and the chat entry;
// its add page creates roles, imports cards and opens the picture-to-role page.
class RoleListPage : public QWidget, public HomeTab {
    Q_OBJECT
public:
    explicit RoleListPage(QWidget* parent = nullptr);
    ~RoleListPage() override;

    // The page the home screen holds (null when none exists).
    static RoleListPage* instance();
    // Reloads the list when the page exists.
    static void refreshTabStatic();
    void refreshTab() override;
    void importFromUrl(const QString& url) override;

    // Load, order and search.
    void initStorageService();
    void sortRoles();
    Json getFilteredRoles() const;
    bool isLoaded() const { return loaded_; }
    const Json& roles() const { return roles_; }
    void setSearchText(const QString& text);
    void showSearch();
    void hideSearch();
    bool searchShown() const { return searchShown_; }
    void checkAndShowSwipeHelp();

    // Actions on one role.
    void togglePinRole(const QString& id);
    QCoro::Task<void> handleEditRole(QString id);
    QCoro::Task<bool> handleDeleteRole(QString id);
    QCoro::Task<void> enterChatWithRole(Json role);
    void openMoments(const Json& role);
    // What the moments feed calls with a changed role.
    void onMomentsRoleChanged(const Json& role);

    // Adding.
    void handleAddRole();
    void showAddMenu();
    QCoro::Task<void> handleCreateRole();
    QCoro::Task<void> handleOpenRoleConverter();
    // The save callback of created and imported roles.
    void saveByName(const Json& role);

    // Card import roads.
    QCoro::Task<void> handleImport();
    QCoro::Task<void> handleScanQR();
    QCoro::Task<void> processJsonFile(QString path);
    QCoro::Task<void> processPngFile(QString path);
    QCoro::Task<void> processUrlResource(QString address);
    QCoro::Task<void> openRoleConfigWithImportedData(std::optional<QString> file, Json card);
    QCoro::Task<void> handleCharacterBook(Json data);
    // The same-name question of the imports.
    QCoro::Task<bool> askOverwrite(QString name);

    // Widgets, for tests.
    QLabel* emptyLabel() const { return empty_; }
    QLineEdit* searchField() const { return search_; }
    CardListView* list() const { return list_; }
    QStringList shownNames() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void rebuildList();
    CardRow buildRow(int index, int width) const;
    QPixmap avatarPicture(const QString& avatar, int sizePx) const;
    QString idAt(int row) const;
    const Json* roleAt(int row) const; // the whole role behind a row
    void onRowClicked(int row, const QString& key);
    // Writes the list; a failed write is reported.
    void writeRoles();

    Json roles_ = Json::array();
    Json storedRoles_ = Json::array(); // the list as last read or written: what writes merge from
    bool loaded_ = false;
    bool searchShown_ = false;
    QString searchText_;
    StorageService* storage_ = nullptr;

    QStackedWidget* body_ = nullptr;
    SearchBar* searchBar_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* searchButton_ = nullptr;
    QLabel* empty_ = nullptr;
    CardListView* list_ = nullptr;
    JsonListModel* model_ = nullptr;
};
