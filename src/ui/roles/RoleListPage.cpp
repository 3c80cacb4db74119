#include "ui/roles/RoleListPage.h"
#include "ui/moments/CharacterMomentsPage.h"

#include <algorithm>

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/roles/RoleConfig.h"
#include "core/roles/RoleList.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/chatlist/ChatNavigation.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/roles/ImageToCardPage.h"
#include "ui/roles/RoleIcons.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/PictureThumbnails.h"
#include "ui/widgets/SearchBar.h"
#include "ui/widgets/TabPageHeader.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QPointer<RoleListPage>& pageRef()
{
    static QPointer<RoleListPage> p;
    return p;
}
const char* const kSwipeHelpKey = "has_shown_swipe_help1";

constexpr int kRowHeight = 76;
constexpr int kAvatar = 40;
constexpr int kIcon = 28;

// The row icons, drawn once per name at the screen's pixel ratio.
QPixmap rowIcon(const QString& name, qreal dpr)
{
    static QHash<QString, QPixmap> icons;
    const QString key = name + QLatin1Char('@') + QString::number(dpr);
    auto it = icons.find(key);
    if (it == icons.end()) it = icons.insert(key, RoleIcons::icon(name).pixmap(QSize(kIcon, kIcon), dpr));
    return *it;
}
}

RoleListPage::RoleListPage(QWidget* parent) : QWidget(parent)
{
    pageRef() = this;
    const TabPageHeader::Frame frame = TabPageHeader::create(this, [] { return tx("Role list", "角色列表"); });
    QVBoxLayout* v = frame.column;
    searchButton_ = new QToolButton(this);
    searchButton_->setIcon(RoleIcons::icon(QStringLiteral("search"), Qt::white));
    searchButton_->setIconSize(QSize(22, 22));
    searchButton_->setObjectName(QStringLiteral("roleSearch"));
    searchButton_->setAutoRaise(true);
    ViewBinding::bind(searchButton_, [this] { searchButton_->setToolTip(tx("Search role", "搜索角色")); });
    connect(searchButton_, &QToolButton::clicked, this, &RoleListPage::showSearch);
    auto* add = new QToolButton(this);
    add->setIcon(RoleIcons::icon(QStringLiteral("add"), Qt::white));
    add->setIconSize(QSize(24, 24));
    add->setObjectName(QStringLiteral("roleAdd"));
    add->setAutoRaise(true);
    ViewBinding::bind(add, [add] { add->setToolTip(tx("Add role", "添加角色")); });
    add->setStyleSheet(QStringLiteral("QToolButton { font-size: 22px; }"));
    connect(add, &QToolButton::clicked, this, &RoleListPage::handleAddRole);
    frame.bar->addWidget(searchButton_);
    frame.bar->addWidget(add);

    searchBar_ = new SearchBar(RoleIcons::icon(QStringLiteral("search")).pixmap(20, 20), RoleIcons::icon(QStringLiteral("close")), this);
    search_ = searchBar_->field();
    ViewBinding::bind(search_, [this] { search_->setPlaceholderText(tx("Search role...", "搜索角色...")); });
    connect(search_, &QLineEdit::textChanged, this, &RoleListPage::setSearchText);
    connect(searchBar_, &SearchBar::closeClicked, this, &RoleListPage::hideSearch);
    v->addWidget(searchBar_);

    body_ = new QStackedWidget(this);
    auto* loading = new QLabel(QStringLiteral("◌"), body_);
    loading->setAlignment(Qt::AlignCenter);
    body_->addWidget(loading);
    auto* emptyPage = new QWidget(body_);
    auto* ev = new QVBoxLayout(emptyPage);
    ev->addSpacing(100);
    empty_ = new QLabel(emptyPage);
    empty_->setAlignment(Qt::AlignHCenter);
    empty_->setProperty("hint", true);
    ev->addWidget(empty_);
    ev->addStretch(1);
    body_->addWidget(emptyPage);
    // Drawn rows over a model: thousands of roles cost their data and the rows in view only.
    model_ = new JsonListModel(this);
    list_ = new CardListView(body_);
    list_->setObjectName(QStringLiteral("roleList"));
    // Read as the page calls it, as the rows' own names follow.
    ViewBinding::bind(list_, [this] { list_->setAccessibleName(tx("Role list", "角色列表")); });
    list_->setModel(model_);
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContentsMargins(8, 0, 8, 8);
    list_->setRowBuilder([this](const QModelIndex& index, int width) { return buildRow(index.row(), width); });
    connect(&PictureThumbnails::instance(), &PictureThumbnails::ready, list_->viewport(), qOverload<>(&QWidget::update));
    connect(list_, &CardListView::itemClicked, this, &RoleListPage::onRowClicked);
    connect(list_, &SwipeListView::editRequested, this, [this](int row) {
        const QString id = idAt(row);
        if (!id.isEmpty()) AppErrorHandler::spawn(handleEditRole(id));
    });
    // The row springs back; it leaves with the reload that follows a deletion.
    connect(list_, &SwipeListView::deleteRequested, this, [this](int row) {
        const QString id = idAt(row);
        if (id.isEmpty()) return;
        AppErrorHandler::spawn([](QPointer<RoleListPage> p, QString id) -> QCoro::Task<void> {
            auto t = p->handleDeleteRole(id);
            co_await std::move(t);
        }(QPointer<RoleListPage>(this), id));
    });
    body_->addWidget(list_);
    v->addWidget(body_, 1);

    // A new UI language: the entries are drawn again and the swipe help may show in it.
    ViewBinding::bind(this, [this] {
        if (!loaded_) return;
        rebuildList();
        QPointer<RoleListPage> me(this);
        QTimer::singleShot(0, this, [me] { if (me && me->roles_.size() == 1) me->checkAndShowSwipeHelp(); });
    });
    // The first load runs once the page is in place.
    QPointer<RoleListPage> self(this);
    QTimer::singleShot(0, this, [self] { if (self) self->initStorageService(); });
}

RoleListPage::~RoleListPage() { delete storage_; }

RoleListPage* RoleListPage::instance() { return pageRef(); }

void RoleListPage::refreshTabStatic()
{
    if (RoleListPage* p = pageRef()) p->refreshTab();
}

void RoleListPage::refreshTab() { initStorageService(); }

void RoleListPage::importFromUrl(const QString& url) { AppErrorHandler::spawn(processUrlResource(url)); }

void RoleListPage::keyPressEvent(QKeyEvent* e)
{
    // Pulling the list down reloads it on touch screens; F5 does the same here.
    if (e->key() == Qt::Key_F5) {
        if (loaded_) initStorageService();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- load, sort, search

void RoleListPage::initStorageService()
{
    delete storage_;
    storage_ = new StorageService;
    Json loaded = Json::array();
    try {
        loaded = storage_->getRoleConfigs();
    } catch (const std::exception& e) {
        qWarning() << "Reading the roles failed:" << e.what();
        ToastUtils::showError(tx("Load roles failed: ", "加载角色失败: ") + errorText(e));
        if (!loaded_) {
            loaded_ = true;
            rebuildList();
        }
        return;
    }
    storedRoles_ = loaded;
    roles_ = std::move(loaded);
    sortRoles();
    loaded_ = true;
    rebuildList();
    if (roles_.size() == 1) checkAndShowSwipeHelp();
}

void RoleListPage::sortRoles() { RoleList::sortRoles(roles_); }

Json RoleListPage::getFilteredRoles() const { return RoleList::filterRoles(roles_, searchText_); }

void RoleListPage::setSearchText(const QString& text)
{
    if (text == searchText_) return;
    searchText_ = text;
    rebuildList();
}

void RoleListPage::showSearch()
{
    searchShown_ = true;
    searchButton_->hide();
    searchBar_->open();
}

void RoleListPage::hideSearch()
{
    searchShown_ = false;
    search_->blockSignals(true);
    search_->clear();
    search_->blockSignals(false);
    searchText_.clear();
    searchBar_->shut();
    searchButton_->show();
    rebuildList();
}

QStringList RoleListPage::shownNames() const
{
    QStringList out;
    for (const Json& r : getFilteredRoles())
        out << (r.contains(RoleConfig::kName) ? RoleConfig::text(r, RoleConfig::kName) : tx("Unnamed Role", "未命名角色"));
    return out;
}

void RoleListPage::rebuildList()
{
    if (!loaded_) {
        body_->setCurrentIndex(0);
        return;
    }
    // The rows hold what a row draws and where its role is: a copy of every whole role would
    // cost as much as reading them.
    const QString query = searchText_.trimmed().toLower();
    Json shown = Json::array();
    auto& rows = shown.get_ref<Json::array_t&>();
    rows.reserve(roles_.size());
    for (size_t i = 0; i < roles_.size(); ++i) {
        const Json& role = roles_[i];
        if (!searchText_.isEmpty()
            && !(role.is_object() && role.contains(RoleConfig::kName)
                 && RoleConfig::text(role, RoleConfig::kName).toLower().contains(query)))
            continue;
        Json& row = rows.emplace_back(Json::object());
        auto& fields = row.get_ref<Json::object_t&>();
        fields.reserve(6);
        if (role.is_object())
            for (const char* key : {RoleConfig::kId, RoleConfig::kName, RoleConfig::kAvatar, RoleConfig::kBackground, RoleConfig::kIsPinned})
                if (const auto it = role.find(key); it != role.end()) fields.emplace_back(key, *it);
        fields.emplace_back("at", i);
    }
    if (shown.empty()) {
        model_->setRows(Json::array());
        empty_->setText(searchText_.isEmpty() ? tx("Role is AI identity\nCan be added by clicking the top right corner",
                                                   "角色是聊天时AI扮演的身份\n可点击右上角添加")
                                              : tx("No matching role found", "没有找到匹配的角色"));
        body_->setCurrentIndex(1);
        return;
    }
    model_->setRows(std::move(shown));
    body_->setCurrentIndex(2);
}

QString RoleListPage::idAt(int row) const
{
    if (row < 0 || row >= model_->rowCount()) return {};
    return RoleConfig::text(model_->row(row), RoleConfig::kId);
}

CardRow RoleListPage::buildRow(int index, int width) const
{
    const Json& role = model_->row(index);
    const qreal dpr = list_->devicePixelRatioF();
    CardRow row;
    row.height = kRowHeight;
    row.background = Qt::black;
    const QString background = RoleConfig::text(role, RoleConfig::kBackground);
    if (!background.isEmpty()) {
        // Decoded for a width rounded up to 128 pixels, so a window being resized does not
        // decode the picture again at every step.
        const int bucket = (width + 127) / 128 * 128;
        row.picture = PictureThumbnails::instance().cover(PathUtils::getAbsolutePath(background),
                                                          QSize(int(bucket * dpr), int(kRowHeight * dpr)));
        if (!row.picture.isNull()) row.pictureShade = QColor(0, 0, 0, 128);
    }

    CardItem face;
    face.kind = CardItem::Kind::icon;
    face.round = true;
    face.rect = QRect(14, (kRowHeight - kAvatar) / 2, kAvatar, kAvatar);
    face.pixmap = avatarPicture(RoleConfig::text(role, RoleConfig::kAvatar), int(kAvatar * dpr));
    row.items << face;

    const QString id = RoleConfig::text(role, RoleConfig::kId);
    QStringList icons;
    if (!id.isEmpty()) icons << QStringLiteral("moments");
    icons << QStringLiteral("chat") << QStringLiteral("pin");
    int x = width - 8 - int(icons.size()) * (kIcon + 8);
    const int nameLeft = face.rect.right() + 13;

    CardItem name;
    name.kind = CardItem::Kind::text;
    name.text = role.contains(RoleConfig::kName) ? RoleConfig::text(role, RoleConfig::kName) : tx("Unnamed Role", "未命名角色");
    name.font = font();
    name.font.setPointSizeF(18);
    name.font.setBold(true);
    name.fg = Qt::white;
    name.shadow = true;
    name.rect = QRect(nameLeft, 0, std::max(0, x - nameLeft - 4), kRowHeight);
    row.items << name;

    for (const QString& key : icons) {
        CardItem icon;
        icon.kind = CardItem::Kind::icon;
        icon.key = key;
        icon.rect = QRect(x, (kRowHeight - kIcon) / 2, kIcon, kIcon);
        const QString picture = key == QLatin1String("moments") ? QStringLiteral("people")
                                : key == QLatin1String("chat")  ? QStringLiteral("chat")
                                : RoleConfig::isPinned(role)    ? QStringLiteral("star")
                                                                : QStringLiteral("starOutline");
        icon.pixmap = rowIcon(picture, dpr);
        icon.text = key == QLatin1String("moments") ? tx("Moments", "朋友圈")
                    : key == QLatin1String("chat")  ? tx("Chat", "聊天")
                                                    : tx("Pin", "置顶");
        row.items << icon;
        x += kIcon + 8;
    }
    return row;
}

QPixmap RoleListPage::avatarPicture(const QString& avatar, int sizePx) const
{
    return AvatarWidget::pixmapFor(avatar, sizePx, list_->viewport());
}

const Json* RoleListPage::roleAt(int row) const
{
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    const Json& at = model_->row(row)["at"];
    if (!at.is_number_unsigned() || at.get<size_t>() >= roles_.size()) return nullptr;
    return &roles_[at.get<size_t>()];
}

void RoleListPage::onRowClicked(int row, const QString& key)
{
    const Json* found = roleAt(row);
    if (!found) return;
    const Json role = *found;
    const QString id = RoleConfig::text(role, RoleConfig::kId);
    if (key == QLatin1String("moments")) {
        openMoments(role);
    } else if (key == QLatin1String("pin")) {
        // The list is rebuilt: let the click finish first.
        QPointer<RoleListPage> self(this);
        QTimer::singleShot(0, this, [self, id] { if (self) self->togglePinRole(id); });
    } else {
        // The chat icon and a tap on the card itself.
        AppErrorHandler::spawn(enterChatWithRole(role));
    }
}

void RoleListPage::checkAndShowSwipeHelp()
{
    if (Preferences::instance().boolean(QString::fromLatin1(kSwipeHelpKey), false)) return;
    ToastUtils::showPersistent(tx("You can edit role, chat and message by swiping left and right",
                                  "可以通过「左滑修改、右滑删除」的方式编辑角色、对话和消息气泡"),
                               tx("OK", "知道了"),
                               [] { Preferences::instance().setBool(QString::fromLatin1(kSwipeHelpKey), true); });
    // It stays until pressed and speaks of the home screen: not over a chat opened from it.
    ToastUtils::dockOnScreenOf(this);
}

void RoleListPage::writeRoles()
{
    try {
        if (!storage_) storage_ = new StorageService;
        // Onto the list as stored now: roles another process added or changed meanwhile stay.
        // The page's order stays (a new role shows at the top until the next load).
        Json merged = storage_->mergeRoleConfigs(storedRoles_, roles_);
        storedRoles_ = merged;
        if (merged != roles_) {
            roles_ = std::move(merged);
            rebuildList();
        }
    } catch (const std::exception& e) {
        qWarning() << "Writing the roles failed:" << e.what();
        ToastUtils::showError(tx("Save role failed: ", "保存角色失败: ") + errorText(e));
    }
}

// ---------------------------------------------------------------- actions on a role

void RoleListPage::togglePinRole(const QString& id)
{
    const int at = RoleList::indexOfId(roles_, id);
    if (at < 0) return;
    Json& r = roles_[size_t(at)];
    r[RoleConfig::kIsPinned] = RoleConfig::isPinned(r) ? "false" : "true";
    sortRoles();
    rebuildList();
    writeRoles();
}

QCoro::Task<void> RoleListPage::handleEditRole(QString id)
{
    if (!loaded_) co_return;
    const int at = RoleList::indexOfId(roles_, id);
    if (at < 0) co_return;
    QPointer<RoleListPage> self(this);
    auto dialog = std::make_shared<QPointer<RoleConfigDialog>>();
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* editor = new RoleConfigDialog(roles_[size_t(at)], [self, id, dialog](const Json& role) {
        if (!self) return;
        const bool confirmed = *dialog && (*dialog)->overwriteConfirmed();
        RoleList::replaceAt(self->roles_, RoleList::indexOfId(self->roles_, id), role, confirmed);
        self->rebuildList();
        self->writeRoles();
    });
    *dialog = editor;
    auto shown = nav->push(editor);
    co_await std::move(shown);
}

QCoro::Task<bool> RoleListPage::handleDeleteRole(QString id)
{
    if (RoleList::indexOfId(roles_, id) < 0) co_return false;
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return false;
    QPointer<RoleListPage> self(this);
    auto* d = new PopupDialog(tx("Confirm Delete", "确认删除"));
    d->setObjectName(QStringLiteral("deleteRoleDialog"));
    d->addText(tx("Please enter \"delete\" to confirm deleting", "请输入 \"delete\" 以确认删除"));
    QPointer<QLineEdit> field = d->addField(tx("Please enter the delete word", "请输入delete确认"));
    QLabel* wrong = d->addText(QString());
    wrong->setStyleSheet(QStringLiteral("color: #F2B8B5;"));
    wrong->hide();
    d->addButton(tx("Cancel", "取消"), false);
    QPushButton* del = d->addButton(tx("Delete", "删除"), true, PopupDialog::ButtonStyle::danger);
    QObject::disconnect(del, &QPushButton::clicked, d, nullptr);
    QPointer<PopupDialog> dref(d);
    QPointer<QLabel> wrongRef(wrong);
    QObject::connect(del, &QPushButton::clicked, d, [dref, field, wrongRef] {
        if (!dref || !field) return;
        if (field->text() == QLatin1String("delete")) {
            dref->closeWith(true);
            return;
        }
        if (wrongRef) {
            wrongRef->setText(tx("Incorrect confirmation word", "输入的确认词不正确"));
            wrongRef->show();
        }
    });
    QObject::connect(field, &QLineEdit::returnPressed, del, &QPushButton::click);
    field->setFocus();
    auto shown = nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    if (!self || !v.isValid() || !v.toBool()) co_return false;
    try {
        StorageService().deleteRoleConfig(id);
    } catch (const std::exception& e) {
        qWarning() << "Deleting the role failed:" << e.what();
        ToastUtils::showError(errorText(e));
    }
    initStorageService();
    co_return true;
}

QCoro::Task<void> RoleListPage::enterChatWithRole(Json role)
{
    QPointer<RoleListPage> self(this);
    const QString id = RoleConfig::text(role, RoleConfig::kId);
    StorageService storage;
    const std::optional<Json> newest = RoleList::newestChatFor(storage.getChatConfigs(), id);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    if (newest) {
        auto open = ChatNavigation::openChat(nav, jsonString(*newest, "id"));
        co_await std::move(open);
        co_return;
    }
    // No conversation with this role yet: the new-chat dialog, then the new conversation.
    auto created = std::make_shared<std::optional<Json>>();
    auto dialog = ChatRecordDialog::open(this, [created](const Json& record) { *created = record; }, id);
    co_await std::move(dialog);
    if (!self || !*created) co_return;
    auto open = ChatNavigation::openChat(nav, jsonString(**created, "id"));
    co_await std::move(open);
}

void RoleListPage::openMoments(const Json& role)
{
    Navigator* nav = Navigator::of(this);
    if (!nav) return;
    QPointer<RoleListPage> self(this);
    // The feed hands a changed role (its header picture) back to the list, which saves it.
    auto t = nav->push([role, self] {
        return new CharacterMomentsPage(role, [self](const Json& changed) {
            if (!self) throw KivelError(tx("The role list is closed", "角色列表已关闭"));
            self->onMomentsRoleChanged(changed);
        });
    });
    Q_UNUSED(t);
}

void RoleListPage::onMomentsRoleChanged(const Json& role)
{
    const int at = RoleList::indexOfId(roles_, RoleConfig::text(role, RoleConfig::kId));
    if (at < 0) return;
    roles_[size_t(at)] = role;
    rebuildList();
    writeRoles();
}

// ---------------------------------------------------------------- adding

void RoleListPage::saveByName(const Json& role)
{
    const RoleList::Placement p = RoleList::saveByName(roles_, role);
    rebuildList();
    writeRoles();
    if (p.inserted) {
        QPointer<RoleListPage> self(this);
        QTimer::singleShot(0, this, [self] { if (self && self->roles_.size() == 1) self->checkAndShowSwipeHelp(); });
    }
}

QCoro::Task<void> RoleListPage::handleCreateRole()
{
    if (!loaded_) co_return;
    QPointer<RoleListPage> self(this);
    auto open = RoleConfigDialog::open(this, Json(), [self](const Json& role) { if (self) self->saveByName(role); });
    co_await std::move(open);
}

void RoleListPage::handleAddRole()
{
    if (!loaded_) return;
    showAddMenu();
}

void RoleListPage::showAddMenu()
{
    Navigator* nav = Navigator::of(this);
    if (!nav) return;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pageSurface"));
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    auto* close = new QToolButton(page);
    close->setIcon(RoleIcons::icon(QStringLiteral("close")));
    close->setAutoRaise(true);
    close->setObjectName(QStringLiteral("addMenuClose"));
    close->setToolTip(tx("Close", "关闭"));
    Navigator::markBackControl(close);
    auto* title = new QLabel(tx("Add role", "添加角色"), page);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    bar->addWidget(close);
    bar->addWidget(title, 1);
    v->addLayout(bar);
    QPointer<QWidget> pageRef(page);
    connect(close, &QToolButton::clicked, page, [pageRef] {
        if (pageRef) Navigator::of(pageRef)->popRoute(pageRef);
    });
    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(16, 8, 16, 16);
    cards->setSpacing(16);
    QPointer<RoleListPage> self(this);
    const struct {
        const char* icon;
        const char* titleEn;
        const char* titleZh;
        const char* subEn;
        const char* subZh;
        int action;
    } items[] = {
        {"add", "Create", "创建", "Create a new role manually", "手动创建一个新的角色", 0},
        {"upload", "Import", "导入", "Import role configuration from file, support role card V1/V2, PNG/JSON format",
         "从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式", 1},
        {"qr", "Scan QR", "扫码", "Scan QR code to import role card (link)", "扫描二维码导入角色卡(链接)", 2},
        {"image", "One click image to role card", "一键图片转角色卡", "Use AI to recognize people and scenes, automatically generate role cards",
         "用AI识别人物和场景，自动生成角色卡", 3},
        {"info", "Usage notice", "使用须知", "Please use this software in accordance with local laws and the wishes of the role card author",
         "请在遵守当地法律和角色卡作者意愿的前提下使用本软件", -1},
    };
    for (const auto& it : items) {
        auto* card = new QPushButton(page);
        card->setObjectName(QStringLiteral("addCard"));
        card->setProperty("cardTitle", tx(it.titleEn, it.titleZh));
        card->setStyleSheet(QStringLiteral("QPushButton#addCard { text-align: left; border-radius: 12px; padding: 0; "
                                           "background: rgba(255,255,255,14); }"));
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(16, 14, 16, 14);
        h->setSpacing(14);
        auto* icon = new QLabel(card);
        icon->setObjectName(QStringLiteral("addCardIcon"));
        icon->setFixedSize(44, 44);
        icon->setAlignment(Qt::AlignCenter);
        const QString iconName = QString::fromLatin1(it.icon);
        ViewBinding::bind(icon, [icon, iconName] {
            const QColor accent = AppTheme::color(AppTheme::scheme().primary);
            icon->setPixmap(RoleIcons::icon(iconName, accent).pixmap(24, 24));
            icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; font-size: 20px;")
                                    .arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().primary, 40.0 / 255))));
        });
        auto* texts = new QVBoxLayout;
        auto* t = new QLabel(tx(it.titleEn, it.titleZh), card);
        t->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; background: transparent;"));
        auto* s = new QLabel(tx(it.subEn, it.subZh), card);
        s->setWordWrap(true);
        s->setProperty("hint", true);
        s->setStyleSheet(QStringLiteral("font-size: 12px; background: transparent;"));
        texts->addWidget(t);
        texts->addWidget(s);
        h->addWidget(icon);
        h->addLayout(texts, 1);
        // A push button does not size itself by its layout: take the wrapped subtitle's height
        // at the narrowest window width, so two-line descriptions are never clipped.
        card->setMinimumHeight(std::max(76, h->totalHeightForWidth(360)));
        for (auto* l : card->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
        const int action = it.action;
        connect(card, &QPushButton::clicked, page, [self, pageRef, action] {
            if (action < 0 || !pageRef) return;
            Navigator::of(pageRef)->popRoute(pageRef);
            if (!self) return;
            switch (action) {
            case 0: AppErrorHandler::spawn(self->handleCreateRole()); break;
            case 1: AppErrorHandler::spawn(self->handleImport()); break;
            case 2: AppErrorHandler::spawn(self->handleScanQR()); break;
            case 3: AppErrorHandler::spawn(self->handleOpenRoleConverter()); break;
            }
        });
        cards->addWidget(card);
    }
    cards->addStretch(1);
    v->addLayout(cards, 1);
    auto t = nav->push(page);
    Q_UNUSED(t);
}

QCoro::Task<void> RoleListPage::handleOpenRoleConverter()
{
    std::optional<QString> picked;
    try {
        picked = Platform::picker().pickImage(tx("One click image to role card", "一键图片转角色卡"));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Failed to select image: ", "选择图片失败: ") + errorText(e));
        co_return;
    }
    if (!picked) co_return;
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    const QString path = *picked;
    auto t = nav->push([path] {
        ImageToCardPage::Args a;
        a.importedImage = path;
        return new ImageToCardPage(a);
    });
    co_await std::move(t);
}
