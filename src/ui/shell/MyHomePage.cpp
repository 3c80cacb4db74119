#include "ui/shell/MyHomePage.h"
#include "ui/framework/PictureFile.h"

#include "core/common/KivelError.h"
#include "core//common/AppPaths.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/TabButtons.h"
#include "ui/framework/ViewBinding.h"
#include "ui/roles/RoleListPage.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ErrorViewWidget.h"
#include "ui/shell/HomeTab.h"
#include "ui/chatlist/ChatListPage.h"
#include "ui/discovery/DiscoveryPage.h"
#include "ui/shell/PrivacyConsentDialog.h"
#include "ui/shell/ToastUtils.h"
#include "ui/story/StoryListPage.h"
#include "ui/widgets/GlyphIconEngine.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The pointer turns null by itself when the page is destroyed, so `obtain` then makes a new page
// instead of returning a dead one.
QPointer<MyHomePage>& homeRef()
{
    static QPointer<MyHomePage> h;
    return h;
}
// Held inside a function so that the array exists on first use, even when a builder is set while
// other globals are still being initialised.
std::array<PageBuilder, 5>& tabBuilders()
{
    static std::array<PageBuilder, 5> b;
    return b;
}
PageBuilder& privacyBuilder()
{
    static PageBuilder b;
    return b;
}
// The comma expression runs the registration while globals are initialised; the bool only gives it
// a place to happen. The reset empties the builders, but pages already built stay as they are.
const bool registered = (TestReset::add([] {
    tabBuilders() = {};
    privacyBuilder() = nullptr;
}), true);

// Outline glyphs of the five destinations (24 x 24).
const char* const kIcons[5] = {
    // compass
    "<circle cx='12' cy='12' r='9' fill='none' stroke='C' stroke-width='2'/>"
    "<path d='M15.5 8.5 L13.4 13.4 L8.5 15.5 L10.6 10.6 Z' fill='C'/>",
    // person
    "<circle cx='12' cy='8' r='4' fill='none' stroke='C' stroke-width='2'/>"
    "<path d='M4 20 C4 15.5 8 14 12 14 C16 14 20 15.5 20 20' fill='none' stroke='C' stroke-width='2' stroke-linecap='round'/>",
    // speech bubble
    "<path d='M4 5 H20 V16 H9 L5 19.5 V16 H4 Z' fill='none' stroke='C' stroke-width='2' stroke-linejoin='round'/>"
    "<path d='M8 10.5 H16' stroke='C' stroke-width='2' stroke-linecap='round'/>",
    // open book
    "<path d='M3 5.5 C6 4.5 9 4.5 12 6.5 C15 4.5 18 4.5 21 5.5 V19 C18 18 15 18 12 20 C9 18 6 18 3 19 Z' fill='none' stroke='C' stroke-width='2' stroke-linejoin='round'/>"
    "<path d='M12 6.5 V20' stroke='C' stroke-width='2'/>",
    // gear
    "<circle cx='12' cy='12' r='3.2' fill='none' stroke='C' stroke-width='2'/>"
    "<path d='M12 2.8 V5.6 M12 18.4 V21.2 M2.8 12 H5.6 M18.4 12 H21.2 M5.5 5.5 L7.5 7.5 M16.5 16.5 L18.5 18.5 M5.5 18.5 L7.5 16.5 M16.5 7.5 L18.5 5.5' stroke='C' stroke-width='2.2' stroke-linecap='round'/>"
    "<circle cx='12' cy='12' r='6.6' fill='none' stroke='C' stroke-width='2'/>",
};

// `index` is not checked here and must be 0 to 4, the range of `kIcons`.
QIcon glyph(int index, const QColor& normal, const QColor& selected)
{
    const auto svg = [index](const QColor& color) {
        QString text = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>%1</svg>").arg(QString::fromLatin1(kIcons[index]));
        // The quotes are part of the searched text, so only the colour placeholder is replaced:
        // `stroke='C'` becomes, say, `stroke='#ffffff'`, while the curve command in `C4 15.5`
        // stays. A new glyph must write its colour exactly as 'C'.
        text.replace(QStringLiteral("'C'"), QStringLiteral("'%1'").arg(color.name()));
        return text.toUtf8();
    };
    return GlyphIconEngine::icon(svg(normal), svg(selected), QSize(48, 48));
}

// A configuration counts when its `apiKey` is a non-empty text.
bool anyApiKey(const Json& configs)
{
    // The checks run from left to right and guard the read at the end, because `get<std::string>`
    // throws on a value of another type. An entry with a missing, numeric or empty key is passed
    // over, and an empty list gives false.
    for (const Json& c : configs)
        if (c.is_object() && c.contains("apiKey") && c["apiKey"].is_string() && !c["apiKey"].get<std::string>().empty())
            return true;
    return false;
}
}

QString MyHomePage::tabLabel(int index)
{
    switch (index) {
    case discovery: return tx("Discovery", "发现");
    case roles: return tx("Roles", "角色");
    case chat: return tx("Chat", "对话");
    case story: return tx("Story", "故事");
    case settings: return tx("Settings", "设置");
    }
    return QString();
}

// An index outside 0 to 4 is ignored. The builder is used when the tab is next built, so set it
// before the tab is first shown; an empty builder brings back the default page.
void MyHomePage::setTabBuilder(int index, PageBuilder builder)
{
    if (index >= 0 && index < 5) tabBuilders()[index] = std::move(builder);
}

void MyHomePage::setPrivacyPolicyBuilder(PageBuilder builder) { privacyBuilder() = std::move(builder); }

MyHomePage* MyHomePage::current() { return homeRef(); }

MyHomePage* MyHomePage::obtain()
{
    // Handing the page out again is also the moment at which failed tabs get another try.
    if (MyHomePage* h = homeRef()) {
        h->retryFailedTabs();
        return h;
    }
    // Made inside the frame it is pushed into (the start's first route), not moved in.
    auto* h = new MyHomePage(Navigator::buildingFrame());
    // Stored only after the constructor has returned. That constructor may already build the first
    // tab, so a tab page that calls `current()` while being built then gets null.
    homeRef() = h;
    return h;
}

MyHomePage::MyHomePage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageSurface"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The navigator keeps this page when its route goes; "/" hands it out again.
    setProperty("kivelKeepAlive", true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // Comes last because both of its outcomes add a widget to the layout made above.
    checkPrivacySettings();
}

void MyHomePage::buildLogoScreen()
{
    // Shown only until the privacy terms are accepted: a start after that never draws it (and
    // does not decode its picture).
    if (logoScreen_) return;
    logoScreen_ = new QWidget(this);
    logoScreen_->setObjectName(QStringLiteral("logoScreen"));
    logoScreen_->setAttribute(Qt::WA_StyledBackground, true);
    logoScreen_->setStyleSheet(QStringLiteral("#logoScreen { background: black; }"));
    auto* lv = new QVBoxLayout(logoScreen_);
    lv->addStretch(1);
    auto* logo = new QLabel(logoScreen_);
    const QPixmap pm = QPixmap::fromImage(PictureFile::read(AppPaths::asset(QStringLiteral("logo.white.png")), "png"));
    // Fits the picture into 100 x 40 without distorting it: one of 200 x 40 becomes 100 x 20. A
    // null picture leaves the label empty.
    if (!pm.isNull()) logo->setPixmap(pm.scaled(100, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignHCenter);
    lv->addWidget(logo);
    lv->addSpacing(48);
    layout()->addWidget(logoScreen_);
}

MyHomePage::~MyHomePage() = default;

// Gives null for an index out of range and until the terms are accepted, as there is no stack
// before that.
QWidget* MyHomePage::page(int index) const
{
    if (index < 0 || index >= 5 || !stack_) return nullptr;
    // Asking for a tab is the reason to have it.
    return const_cast<MyHomePage*>(this)->ensureTab(index);
}

// Needs an existing stack and an index from 0 to 4; neither is checked here, so callers must see
// to both.
QWidget* MyHomePage::ensureTab(int index)
{
    if (pages_[index]) return pages_[index];
    // Tabs are built when first shown: the first window pays only for the tab it shows, and a
    // list of thousands of roles or chats is not read before anyone looks at it.
    QWidget* standIn = stack_->widget(index);
    pages_[index] = buildTab(index);
    stack_->insertWidget(index, pages_[index]);
    stack_->removeWidget(standIn);
    // Removing a widget from the stack does not delete it.
    delete standIn;
    return pages_[index];
}

void MyHomePage::checkPrivacySettings()
{
    // A flag that was never stored reads as false and counts as a first run.
    privacyAccepted_ = Preferences::instance().boolean(QStringLiteral("has_accepted_privacy"), false);
    if (privacyAccepted_) {
        buildTabs();
        initStorageService();
    } else {
        buildLogoScreen();
        // Waits for the next turn of the event loop, when the constructor has returned. With
        // `this` as context, the call is dropped if the page is gone by then.
        QTimer::singleShot(0, this, [this] { showPrivacyDialogIfNeeded(); });
    }
}

void MyHomePage::showPrivacyDialogIfNeeded()
{
    if (!privacyDialogShown_ && !privacyAccepted_) {
        // The coroutine starts at once and runs on after its task object is dropped, so nobody has
        // to wait for it here.
        auto t = showPrivacyDialog();
        Q_UNUSED(t);
    }
}

QCoro::Task<void> MyHomePage::showPrivacyDialog()
{
    // The page can be destroyed while the dialog is open, so members may be touched after the wait
    // only once this pointer has been checked.
    QPointer<MyHomePage> self(this);
    privacyDialogShown_ = true;
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* dialog = new PrivacyConsentDialog;
    connect(dialog, &PrivacyConsentDialog::privacyLinkActivated, dialog, [dialog] {
        Navigator* n = Navigator::of(dialog);
        if (!n) return;
        // The builder is looked up at each click, so one set after the dialog opened still counts.
        auto t = n->push(privacyBuilder() ? privacyBuilder() : PageBuilder([] { return new PrivacyPolicyPage; }));
        Q_UNUSED(t);
    });
    const QVariant result = co_await nav->showPopup(dialog);
    if (!self) co_return;
    // A dialog closed without an answer gives an invalid value, which is treated like "Disagree"
    // and quits the application.
    if (result.isValid() && result.toBool()) {
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        privacyAccepted_ = true;
        buildTabs();
        initStorageService();
    } else {
        Platform::quitter().quit();
    }
}

void MyHomePage::initStorageService()
{
    // Set before the list is read, so `storage()` is not null afterwards even if reading throws;
    // in that case the message below is skipped.
    storage_ = std::make_unique<StorageService>(Preferences::instance());
    Json configs;
    try {
        configs = storage_->getApiConfigs();
    } catch (...) {
        // An unreadable configuration list is an uncaught error of the start-up.
        AppErrorHandler::uncaught(std::current_exception());
        return;
    }
    if (anyApiKey(configs)) return;
    QPointer<MyHomePage> self(this);
    ToastUtils::showPersistentThemed(tx("Please add API configuration first", "请先到设置页面添加API配置"), tx("OK", "知道了"),
                                     [self] { if (self) self->select(settings); },
                                     [] { return AppTheme::color(AppTheme::scheme().onPrimaryContainer); },
                                     [] { return QColor(Qt::black); });
    // It stays until pressed: laid into a strip of its own above the tab bar, not over the
    // bottom rows of the tab (the Settings tab's last rows lay under it).
    if (ToastHost* host = ToastUtils::host(); host && messageStrip_) host->dockIn(messageStrip_);
}

// Gives null for an unknown index. The parent is the stack, so `stack_` must exist before the
// call.
QWidget* MyHomePage::createDefaultTab(int index)
{
    // Each subsystem replaces its line with its tab page when it lands.
    // Made inside the tab stack, not moved into it: a widget moved takes its style again,
    // down through every widget under it.
    switch (index) {
    case discovery: return new DiscoveryPage(stack_);
    case roles: return new RoleListPage(stack_);
    case chat: return new ChatListPage(stack_);
    case story: return new StoryListPage(stack_);
    case settings: return new ApiSettingsPage(stack_);
    }
    return nullptr;
}

// Tries the registered builder first and falls back to the default page if there is none or it
// returns null. A `std::exception` from either one becomes an error view in the tab's place, so
// the other tabs stay usable; anything else thrown passes through.
QWidget* MyHomePage::buildTab(int index)
{
    // Cleared first, so a retry that succeeds also takes the tab off the list of failed ones.
    failed_[index] = false;
    try {
        if (const PageBuilder& b = tabBuilders()[index]) {
            if (QWidget* w = b()) return w;
        }
        return createDefaultTab(index);
    } catch (const std::exception& e) {
        failed_[index] = true;
        qWarning() << "Building the tab" << index << "failed:" << e.what();
        return new ErrorViewWidget(errorText(e), QString());
    }
}

void MyHomePage::buildTabs()
{
    if (tabsBuilt_) return;
    tabsBuilt_ = true;
    if (logoScreen_) logoScreen_->hide();
    tabsScreen_ = new QWidget(this);
    auto* v = new QVBoxLayout(tabsScreen_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    stack_ = new QStackedWidget(tabsScreen_);
    // Five empty pages hold the positions, so that tab 3 sits at stack index 3 even when no other
    // tab is built.
    for (int i = 0; i < 5; ++i) stack_->addWidget(new QWidget(stack_));
    ensureTab(selected_);
    v->addWidget(stack_, 1);
    messageStrip_ = new QWidget(tabsScreen_);
    messageStrip_->setObjectName(QString(ToastUtils::kStripName));
    // Has no height at first, so the tab bar follows the pages directly.
    messageStrip_->setFixedHeight(0);
    v->addWidget(messageStrip_);

    auto* nav = new QWidget(tabsScreen_);
    nav->setObjectName(QStringLiteral("bottomNav"));
    nav->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(nav);
    row->setContentsMargins(4, 6, 4, 8);
    row->setSpacing(0);
    navGroup_ = new QButtonGroup(nav);
    navGroup_->setExclusive(true);
    for (int i = 0; i < 5; ++i) {
        auto* b = new QToolButton(nav);
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(24, 24));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setCursor(Qt::PointingHandCursor);
        b->setObjectName(QStringLiteral("tab%1").arg(i));
        // The colours are written into the icon's SVG, so a change of theme needs a new icon; the
        // binding makes it, along with the label in the current language.
        ViewBinding::bind(b, [b, i] {
            b->setText(tabLabel(i));
            const ColorScheme& s = AppTheme::scheme();
            b->setIcon(glyph(i, AppTheme::color(s.onSurfaceVariant), AppTheme::color(s.primary)));
        });
        navGroup_->addButton(b, i);
        row->addWidget(b);
    }
    // Checking a button from code does not emit `idClicked`, so this does not count as a tap.
    navGroup_->button(selected_)->setChecked(true);
    TabButtons::install(nav, navGroup_);
    connect(navGroup_, &QButtonGroup::idClicked, this, [this](int id) { onItemTapped(id); });
    v->addWidget(nav);
    layout()->addWidget(tabsScreen_);
    stack_->setCurrentIndex(selected_);
}

void MyHomePage::select(int index)
{
    // Kept even when there is no stack yet; `buildTabs` then opens with this tab.
    selected_ = index;
    if (!stack_) return;
    ensureTab(index);
    stack_->setCurrentIndex(index);
    if (auto* b = navGroup_->button(index)) b->setChecked(true);
}

void MyHomePage::onItemTapped(int index)
{
    if (index < 0 || index > 4) return;
    // A tab built by this tap has just read its data; one built before reads it again.
    if (index != selected_ && index != discovery && pages_[index]) {
        QPointer<QWidget> target = pages_[index];
        // After the tap has been handled, never inside it.
        QTimer::singleShot(0, this, [target, index] {
            // Both casts give null for a page deleted in the meantime, and then nothing happens. A
            // Settings page put in by a builder takes the second branch and is refreshed only if
            // it is a `HomeTab`.
            if (index == settings && qobject_cast<ApiSettingsPage*>(target.data())) ApiSettingsPage::refreshTab();
            else if (auto* tab = dynamic_cast<HomeTab*>(target.data())) tab->refreshTab();
        });
    }
    select(index);
}

// Needs the tabs to be built, because `ensureTab` works on the stack. "role" carries one text and
// "stories" a list; any other type is ignored.
void MyHomePage::handleImport(const Json& request)
{
    const QString type = jsonString(request, "type");
    if (type == QLatin1String("role")) {
        select(roles);
        if (auto* tab = dynamic_cast<HomeTab*>(ensureTab(roles))) tab->importFromUrl(jsonString(request, "data"));
    } else if (type == QLatin1String("stories")) {
        select(story);
        if (auto* tab = dynamic_cast<HomeTab*>(ensureTab(story))) tab->importFromUrls(jsonStringList(request, "data"));
    }
}

void MyHomePage::retryFailedTabs()
{
    if (!stack_) return;
    for (int i = 0; i < 5; ++i) {
        // `failed_` is true only where the page is an error view, so working tabs keep their
        // widgets and state.
        if (!failed_[i] || !pages_[i]) continue;
        QWidget* old = pages_[i];
        pages_[i] = buildTab(i);
        stack_->insertWidget(i, pages_[i]);
        stack_->removeWidget(old);
        // Deleted later because the retry may have been started from inside this very widget.
        old->deleteLater();
    }
    // Swapping the visible page can move the stack to a neighbour, so the selected tab is set
    // again.
    stack_->setCurrentIndex(selected_);
}
