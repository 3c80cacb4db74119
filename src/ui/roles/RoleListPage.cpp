#include "ui/roles/RoleListPage.h"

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
#include "ui/shell/PlaceholderPage.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/SwipeRow.h"

#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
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

// One role on the list: the background picture (if any) under black at half opacity.
class RoleEntryCard : public QWidget {
public:
    explicit RoleEntryCard(const QString& background, QWidget* parent) : QWidget(parent)
    {
        if (!background.isEmpty()) picture_ = QPixmap(PathUtils::getAbsolutePath(background));
        setMinimumHeight(76);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        p.setClipPath(clip);
        p.fillRect(rect(), Qt::black);
        if (!picture_.isNull()) {
            const double s = std::max(double(width()) / picture_.width(), double(height()) / picture_.height());
            const QSizeF d(picture_.width() * s, picture_.height() * s);
            p.drawPixmap(QRectF((width() - d.width()) / 2, (height() - d.height()) / 2, d.width(), d.height()), picture_,
                         QRectF(picture_.rect()));
            p.fillRect(rect(), QColor(0, 0, 0, 128));
        }
    }

private:
    QPixmap picture_;
};

QToolButton* iconButton(const QString& icon, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(RoleIcons::icon(icon));
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton { color: rgba(255,255,255,204); font-size: 20px; border: none; padding: 4px; }"));
    return b;
}
}

RoleListPage::RoleListPage(QWidget* parent) : QWidget(parent)
{
    pageRef() = this;
    setObjectName(QStringLiteral("pageSurface"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 8, 8);
    auto* title = new QLabel(this);
    ViewBinding::text(title, [] { return tx("Role list", "角色列表"); });
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    searchButton_ = new QToolButton(this);
    searchButton_->setIcon(RoleIcons::icon(QStringLiteral("search"), Qt::white));
    searchButton_->setIconSize(QSize(22, 22));
    searchButton_->setObjectName(QStringLiteral("roleSearch"));
    searchButton_->setAutoRaise(true);
    connect(searchButton_, &QToolButton::clicked, this, &RoleListPage::showSearch);
    auto* add = new QToolButton(this);
    add->setIcon(RoleIcons::icon(QStringLiteral("add"), Qt::white));
    add->setIconSize(QSize(24, 24));
    add->setObjectName(QStringLiteral("roleAdd"));
    add->setAutoRaise(true);
    add->setStyleSheet(QStringLiteral("QToolButton { font-size: 22px; }"));
    connect(add, &QToolButton::clicked, this, &RoleListPage::handleAddRole);
    bar->addWidget(title, 1);
    bar->addWidget(searchButton_);
    bar->addWidget(add);
    v->addLayout(bar);

    searchBar_ = new QWidget(this);
    auto* sl = new QHBoxLayout(searchBar_);
    sl->setContentsMargins(16, 0, 16, 8);
    auto* glass = new QLabel(searchBar_);
    glass->setPixmap(RoleIcons::icon(QStringLiteral("search")).pixmap(20, 20));
    sl->addWidget(glass);
    search_ = new QLineEdit(searchBar_);
    ViewBinding::bind(search_, [this] { search_->setPlaceholderText(tx("Search role...", "搜索角色...")); });
    connect(search_, &QLineEdit::textChanged, this, &RoleListPage::setSearchText);
    auto* closeSearch = new QToolButton(searchBar_);
    closeSearch->setIcon(RoleIcons::icon(QStringLiteral("close")));
    closeSearch->setAutoRaise(true);
    connect(closeSearch, &QToolButton::clicked, this, &RoleListPage::hideSearch);
    sl->addWidget(search_, 1);
    sl->addWidget(closeSearch);
    searchBar_->setMaximumHeight(0);
    searchBar_->hide();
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
    scroll_ = new QScrollArea(body_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll_);
    listHost_ = new QVBoxLayout(list);
    listHost_->setContentsMargins(12, 4, 12, 12);
    listHost_->setSpacing(10);
    listHost_->addStretch(1);
    scroll_->setWidget(list);
    body_->addWidget(scroll_);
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
    roles_ = loaded;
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
    searchBar_->show();
    auto* anim = new QPropertyAnimation(searchBar_, "maximumHeight", searchBar_);
    anim->setDuration(200);
    anim->setStartValue(0);
    anim->setEndValue(60);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    search_->setFocus();
}

void RoleListPage::hideSearch()
{
    searchShown_ = false;
    search_->blockSignals(true);
    search_->clear();
    search_->blockSignals(false);
    searchText_.clear();
    searchBar_->setMaximumHeight(0);
    searchBar_->hide();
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
    for (SwipeRow* r : rows_) r->deleteLater();
    rows_.clear();
    if (!loaded_) {
        body_->setCurrentIndex(0);
        return;
    }
    const Json shown = getFilteredRoles();
    if (shown.empty()) {
        empty_->setText(searchText_.isEmpty() ? tx("Role is AI identity\nCan be added by clicking the top right corner",
                                                   "角色是聊天时AI扮演的身份\n可点击右上角添加")
                                              : tx("No matching role found", "没有找到匹配的角色"));
        body_->setCurrentIndex(1);
        return;
    }
    body_->setCurrentIndex(2);
    int at = 0;
    for (const Json& role : shown) {
        auto* row = new SwipeRow(buildEntry(role, nullptr), scroll_->widget());
        const QString id = RoleConfig::text(role, RoleConfig::kId);
        QPointer<RoleListPage> self(this);
        row->onEdit = [self, id] { if (self) AppErrorHandler::spawn(self->handleEditRole(id)); };
        // The row springs back; it leaves with the reload that follows a deletion.
        row->onDelete = [self, id] {
            if (self) AppErrorHandler::spawn([](QPointer<RoleListPage> p, QString id) -> QCoro::Task<void> {
                auto t = p->handleDeleteRole(id);
                co_await std::move(t);
            }(self, id));
            return false;
        };
        row->onTap = [self, role] { if (self) AppErrorHandler::spawn(self->enterChatWithRole(role)); };
        listHost_->insertWidget(at++, row);
        rows_ << row;
    }
}

QWidget* RoleListPage::buildEntry(const Json& role, QWidget* parent)
{
    auto* card = new RoleEntryCard(RoleConfig::text(role, RoleConfig::kBackground), parent);
    card->setObjectName(QStringLiteral("roleEntry"));
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(14, 10, 8, 10);
    h->setSpacing(12);
    h->addWidget(new AvatarWidget(RoleConfig::text(role, RoleConfig::kAvatar), 40, false, true, card));
    auto* name = new QLabel(role.contains(RoleConfig::kName) ? RoleConfig::text(role, RoleConfig::kName)
                                                             : tx("Unnamed Role", "未命名角色"),
                            card);
    name->setObjectName(QStringLiteral("roleName"));
    name->setStyleSheet(QStringLiteral("color: white; font-size: 18pt; font-weight: bold; background: transparent;"));
    auto* shadow = new QGraphicsDropShadowEffect(name);
    shadow->setColor(QColor(0, 0, 0, 200));
    shadow->setBlurRadius(4);
    shadow->setOffset(1, 1);
    name->setGraphicsEffect(shadow);
    h->addWidget(name, 1);
    const QString id = RoleConfig::text(role, RoleConfig::kId);
    QPointer<RoleListPage> self(this);
    if (!id.isEmpty()) {
        auto* moments = iconButton(QStringLiteral("people"), tx("Moments", "朋友圈"), card);
        moments->setObjectName(QStringLiteral("roleMoments"));
        connect(moments, &QToolButton::clicked, this, [self, role] { if (self) self->openMoments(role); });
        h->addWidget(moments);
    }
    auto* chat = iconButton(QStringLiteral("chat"), tx("Chat", "聊天"), card);
    chat->setObjectName(QStringLiteral("roleChat"));
    connect(chat, &QToolButton::clicked, this, [self, role] { if (self) AppErrorHandler::spawn(self->enterChatWithRole(role)); });
    h->addWidget(chat);
    auto* pin = iconButton(RoleConfig::isPinned(role) ? QStringLiteral("star") : QStringLiteral("starOutline"), tx("Pin", "置顶"), card);
    pin->setObjectName(QStringLiteral("rolePin"));
    connect(pin, &QToolButton::clicked, this, [self, id] {
        if (!self) return;
        // The list is rebuilt: let the click finish first.
        QTimer::singleShot(0, self, [self, id] { if (self) self->togglePinRole(id); });
    });
    h->addWidget(pin);
    return card;
}

void RoleListPage::checkAndShowSwipeHelp()
{
    if (Preferences::instance().boolean(QString::fromLatin1(kSwipeHelpKey), false)) return;
    ToastUtils::showPersistent(tx("You can edit role, chat and message by swiping left and right",
                                  "可以通过「左滑修改、右滑删除」的方式编辑角色、对话和消息气泡"),
                               tx("OK", "知道了"),
                               [] { Preferences::instance().setBool(QString::fromLatin1(kSwipeHelpKey), true); });
}

void RoleListPage::writeRoles()
{
    try {
        if (!storage_) storage_ = new StorageService;
        storage_->saveRoleConfigs(roles_);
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
    auto* editor = new RoleConfigDialog(roles_[size_t(at)], [self, at, dialog](const Json& role) {
        if (!self) return;
        const bool confirmed = *dialog && (*dialog)->overwriteConfirmed();
        RoleList::replaceAt(self->roles_, at, role, confirmed);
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
    const QString name = RoleConfig::text(role, RoleConfig::kName);
    // The moments feed arrives with the moments subsystem; it hands changed roles to
    // onMomentsRoleChanged.
    auto t = nav->push([name] { return new PlaceholderPage([name] { return tx("Moments", "朋友圈") + QStringLiteral(" · ") + name; }); });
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
        icon->setPixmap(RoleIcons::icon(QString::fromLatin1(it.icon), QColor(0xD0, 0xBC, 0xFF)).pixmap(24, 24));
        icon->setFixedSize(44, 44);
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QStringLiteral("background: rgba(208,188,255,40); border-radius: 8px; font-size: 20px;"));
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
