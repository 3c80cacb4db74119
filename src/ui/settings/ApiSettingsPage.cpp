/*
 * Shows the API configurations as a searchable deck of cards between the general settings
 * sections, and keeps an in-memory model in step with storage. Gestures on the deck arrive as
 * positions in the filtered list, are translated to model indices, change the model, and are then
 * saved by merging onto what storage holds now. Storage opens one event-loop turn after
 * construction, and until that succeeds loading, adding and editing do nothing. Redraws and
 * dialogs started from a deck callback are mostly deferred by a timer, so the deck finishes its
 * own event handling first.
 */
#include "ui/settings/ApiSettingsPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/ApiConfigDeck.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/framework/FocusCycle.h"
#include "ui/settings/SettingsGeneralSections.h"
#include "core/l10n/LocaleService.h"
#include "core/shell/WindowManagerService.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/PanelHiddenScope.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/WidgetToasts.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Being a QPointer, this turns null when the page is destroyed, and the next page constructed then
// takes its place.
QPointer<ApiSettingsPage>& livePage()
{
    static QPointer<ApiSettingsPage> p;
    return p;
}
}

// Returns the function by reference, so assigning to the result changes which dialog later add and
// edit calls open.
ApiSettingsPage::ConfigDialogFn& ApiSettingsPage::configDialog()
{
    static ConfigDialogFn fn = [](QWidget* parent, const std::optional<Json>& config, std::function<void(Json)> onSave) {
        // Lives until `exec()` returns, so the scope covers the whole time the dialog is open.
        PanelHiddenScope hidePanel;
        ApiConfigDialog dlg(config, [onSave](const ApiConfig& c) { onSave(c); }, parent ? parent->window() : nullptr);
        // Blocks in a nested event loop. The callers' code after `configDialog()(...)` therefore
        // runs once the dialog has closed, with any saves already made through `onSave`.
        dlg.exec();
    };
    return fn;
}

ApiSettingsPage* ApiSettingsPage::pageKey() { return livePage(); }

// A hidden or absent page is left alone; only a visible live page reads storage again.
void ApiSettingsPage::refreshTab()
{
    if (ApiSettingsPage* p = livePage(); p && p->isVisible()) p->refreshApiConfigs();
}

ApiSettingsPage::ApiSettingsPage(QWidget* parent) : QWidget(parent)
{
    // The tab's page is the live one; a copy inside the creator panel does not replace it.
    if (!livePage()) livePage() = this;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(scroll);
    content_ = new QVBoxLayout(host);
    content_->setContentsMargins(16, 16, 16, 24);
    content_->setSpacing(12);
    apiSection_ = buildApiSection();
    content_->addWidget(apiSection_);
    content_->addStretch();
    // Needs `apiSection_` to be in `content_` already, since the other sections are placed
    // relative to its index.
    rebuildSections();
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] {
        // The API section's texts follow the language too: build it again around the same state.
        apiSection_->deleteLater();
        apiSection_ = buildApiSection();
        content_->insertWidget(0, apiSection_);
        rebuildSections();
        redrawDeck();
    });
    scroll->setWidget(host);
    outer->addWidget(scroll);
    QPointer<ApiSettingsPage> self(this);
    // Opening storage waits until the constructor has returned to the event loop.
    QTimer::singleShot(0, this, [self] { if (self) self->initStorageService(); });
}

ApiSettingsPage::~ApiSettingsPage() = default;

// Called again on every language change, so it overwrites the pointers to the buttons, search
// field and deck. A fresh deck is empty until `redrawDeck()` fills it. The section has no parent
// until the caller puts it in the layout.
QWidget* ApiSettingsPage::buildApiSection()
{
    auto* section = new QWidget;
    auto* col = new QVBoxLayout(section);
    col->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(HeadingLabel::create(tx("API Settings", "API设置"), section), 1);
    searchButton_ = new QToolButton(section);
    searchButton_->setObjectName(QStringLiteral("search"));
    searchButton_->setIcon(LineIcons::icon(QStringLiteral("search"), palette().color(QPalette::WindowText), 20));
    searchButton_->setAutoRaise(true);
    searchButton_->setToolTip(tx("Search", "搜索"));
    addButton_ = new QToolButton(section);
    addButton_->setObjectName(QStringLiteral("add"));
    addButton_->setIcon(LineIcons::icon(QStringLiteral("add"), palette().color(QPalette::WindowText), 20));
    addButton_->setAutoRaise(true);
    addButton_->setToolTip(tx("Add API configuration", "添加API配置"));
    header->addWidget(searchButton_);
    header->addWidget(addButton_);
    col->addLayout(header);

    searchBox_ = new QWidget(section);
    auto* srow = new QHBoxLayout(searchBox_);
    srow->setContentsMargins(0, 0, 0, 0);
    auto* searchIcon = new QLabel(searchBox_);
    searchIcon->setPixmap(LineIcons::pixmap(QStringLiteral("search"), palette().color(QPalette::WindowText), 18));
    srow->addWidget(searchIcon);
    searchField_ = new QLineEdit(searchBox_);
    searchField_->setPlaceholderText(tx("Search API configurations...", "搜索API配置..."));
    srow->addWidget(searchField_, 1);
    auto* close = new QToolButton(searchBox_);
    close->setObjectName(QStringLiteral("closeSearch"));
    close->setIcon(LineIcons::icon(QStringLiteral("close"), palette().color(QPalette::WindowText), 18));
    close->setAutoRaise(true);
    close->setToolTip(tx("Close search", "关闭搜索"));
    srow->addWidget(close);
    // Height 0 is the starting value for the opening animation in `showSearch()`; hiding alone
    // would leave the maximum height unrestricted.
    searchBox_->setMaximumHeight(0);
    searchBox_->hide();
    col->addWidget(searchBox_);

    deck_ = new ApiConfigDeck(section);
    col->addWidget(deck_);

    connect(searchButton_, &QToolButton::clicked, this, [this] { showSearch(true); });
    connect(close, &QToolButton::clicked, this, [this] { showSearch(false); });
    connect(addButton_, &QToolButton::clicked, this, [this] { handleAddConfig(); });
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& t) { setSearchQuery(t); });
    deck_->onTap = [this](int i) { tapCard(i); };
    deck_->onActivate = [this](int i) { activateCard(i); };
    deck_->onEdit = [this](int i) {
        // The position is translated before the delay, while it still refers to the list the user
        // swiped; a filter change in between would give it another meaning.
        const int full = fullIndexOf(i);
        QTimer::singleShot(0, this, [this, full] { handleEditConfig(full); });
    };
    deck_->onDelete = [this](int i) { return deleteCard(i); };
    return section;
}

// Replaces the four general sections around the API section, which itself stays. It runs at
// construction, after storage opens, on a language change and when a section asks for it through
// `state`.
void ApiSettingsPage::rebuildSections()
{
    // A keyboard user who opened "Advanced Settings" stays on it in the new rows.
    QString focusedEntry;
    // The focused button is about to be deleted, so it is remembered by accessible name rather
    // than by pointer.
    if (auto* b = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
        for (QWidget* w : generalSections_)
            if (w->isAncestorOf(b)) focusedEntry = b->accessibleName();
    // Deferred deletion leaves the old widgets in the layout for now, which is why the insert
    // positions below are counted from the API section and not from 0.
    for (QWidget* w : generalSections_) w->deleteLater();
    generalSections_.clear();
    QPointer<ApiSettingsPage> self(this);
    // The sections get pointers to this page's own flags, so the values outlive each rebuild. The
    // callback rebuilds on a later event-loop turn, because the control that calls it belongs to a
    // section being replaced.
    SettingsGeneralSections::State state{&advancedExpanded_, &alwaysOnTop_, [self] {
        if (self) QTimer::singleShot(0, self, [self] { if (self) self->rebuildSections(); });
    }};
    QWidget* language = SettingsGeneralSections::languageSection(this);
    QWidget* theme = SettingsGeneralSections::themeSection(this);
    QWidget* window = SettingsGeneralSections::windowSection(this, state);
    QWidget* other = SettingsGeneralSections::otherSection(this, state);
    const int api = content_->indexOf(apiSection_);
    content_->insertWidget(api, language);
    content_->insertWidget(api + 1, theme);
    // The two inserts above moved the API section down by two. With `api` = 2, language goes to 2,
    // theme to 3, the API section ends at 4, and window and other take 5 and 6.
    content_->insertWidget(api + 3, window);
    content_->insertWidget(api + 4, other);
    generalSections_ = {language, theme, window, other};
    // The API section was made first but shows below the theme: Tab follows the screen.
    FocusCycle::orderAsLaidOut(this);
    if (!focusedEntry.isEmpty())
        for (QAbstractButton* b : other->findChildren<QAbstractButton*>())
            if (b->accessibleName() == focusedEntry) b->setFocus(Qt::OtherFocusReason);
}

// If opening fails, `initialised_` is not set and the page stays usable for the general sections,
// with the failure only logged.
void ApiSettingsPage::initStorageService()
{
    try {
        storage_ = std::make_unique<StorageService>();
        initialised_ = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Settings tab could not open its storage:" << errorText(e);
        return;
    }
    updateApiConfigs();
    // Read before the rebuild, because the new sections are given a pointer to this value.
    alwaysOnTop_ = WindowManagerService::isAlwaysOnTop();
    rebuildSections();
}

void ApiSettingsPage::refreshApiConfigs() { updateApiConfigs(); }

// Loads the model from storage and sorts it. If the read throws, the previous configurations stay
// in the model and are drawn again.
void ApiSettingsPage::updateApiConfigs()
{
    if (!initialised_ || !storage_) return;
    try {
        const Json list = storage_->getApiConfigs();
        // Kept as the base for the next merge in `saveConfigs()`: it records what this page last
        // saw in storage, against which its own changes can be told from those of others.
        storedConfigs_ = list;
        model_.configs.clear();
        for (const Json& c : list) model_.configs.push_back(c);
        model_.sortConfigs();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Reading the API configurations failed:" << errorText(e);
    }
    redrawDeck();
}

std::vector<Json> ApiSettingsPage::filteredConfigs() const
{
    std::vector<Json> out;
    for (int i : model_.filtered(searchQuery_)) out.push_back(model_.configs[size_t(i)]);
    return out;
}

// Maps a card position to an index in `model_.configs`, or -1 when out of range. If the search
// matches models 1 and 3, card 1 gives 3 and card 2 gives -1. Methods that change the model must
// use this index, not the card position.
int ApiSettingsPage::fullIndexOf(int filteredIndex) const
{
    const std::vector<int> idx = model_.filtered(searchQuery_);
    return filteredIndex >= 0 && filteredIndex < int(idx.size()) ? idx[size_t(filteredIndex)] : -1;
}

void ApiSettingsPage::redrawDeck(bool animate) { deck_->setConfigs(filteredConfigs(), deckSpread_, animate); }

// Sends the model to storage as a three-way merge and takes the result as the new base. A failure
// is shown to the user, while the model keeps the unsaved change.
void ApiSettingsPage::saveConfigs()
{
    if (!storage_) return;
    Json arr = Json::array();
    for (const Json& c : model_.configs) arr.push_back(c);
    try {
        // Onto the list as stored now: configurations another process added or changed stay.
        const Json merged = storage_->mergeApiConfigs(storedConfigs_, arr);
        storedConfigs_ = merged;
        // Reload and sort only if the merge gave something other than what was sent. Otherwise the
        // model keeps its current order, so activating a card does not move it at once.
        if (merged != arr) {
            model_.configs.clear();
            for (const Json& c : merged) model_.configs.push_back(c);
            model_.sortConfigs();
            redrawDeck();
        }
    } catch (const std::exception& e) {
        UiServices::showError(tx("Saving the API configurations failed: ", "保存API配置失败: ") + errorText(e));
    }
}

void ApiSettingsPage::toggleExpand()
{
    deckSpread_ = !deckSpread_;
}

// A tap on another card selects it and spreads the deck; a tap on the selected position toggles
// between spread and stacked. From selection 0, tapping 2 spreads, tapping 2 again stacks and
// sorts, and a third tap spreads once more.
void ApiSettingsPage::tapCard(int filteredIndex)
{
    if (filteredIndex == selectedCardIndex_) {
        toggleExpand();
        model_.sortConfigs();
    } else {
        selectedCardIndex_ = filteredIndex;
        deckSpread_ = true;
    }
    // Only this redraw asks for the position animation; the others place the cards directly.
    QTimer::singleShot(0, this, [this] { redrawDeck(true); });
}

void ApiSettingsPage::activateCard(int filteredIndex)
{
    const int full = fullIndexOf(filteredIndex);
    if (full < 0) return;
    model_.activate(full); // not re-sorted here: the active card moves last at the next sort
    saveConfigs();
    QTimer::singleShot(0, this, [this] { redrawDeck(); });
}

// The return value tells the deck whether the card leaves. False covers an unknown position, the
// last remaining configuration and a cancelled confirmation.
bool ApiSettingsPage::deleteCard(int filteredIndex)
{
    const int full = fullIndexOf(filteredIndex);
    if (full < 0) return false;
    // Counts the whole model, not the search result: a search showing one of three configurations
    // still allows that one to be deleted.
    if (model_.configs.size() <= 1) {
        WidgetToasts::warning(tx("At least one API configuration must be kept, cannot delete", "至少需要保留一个API配置，无法删除"));
        return false;
    }
    ConfirmWordDialog::Params p;
    p.title = tx("Confirm Delete", "确认删除");
    p.lines = {tx("Please enter \"delete\" to confirm deletion:", "请输入\"delete\"以确认删除：")};
    p.hint = tx("Please enter delete", "请输入delete");
    p.cancelText = tx("Cancel", "取消");
    p.confirmText = tx("Delete", "删除");
    p.accepts = [](const QString& t) { return t == QLatin1String("delete"); }; // exact: no trimming
    p.wrongWordWarning = tx("Configuration name does not match", "配置名称不匹配");
    if (!ConfirmWordDialog::ask(this, p)) return false;
    model_.removeAt(full);
    saveConfigs();
    QTimer::singleShot(220, this, [this] { redrawDeck(); }); // after the card has slid out
    return true;
}

void ApiSettingsPage::handleEditConfig(int index)
{
    if (!initialised_ || !storage_ || index < 0 || index >= int(model_.configs.size())) return;
    QPointer<ApiSettingsPage> self(this);
    // Shared with the callback because the dialog may save more than once. Each save stores what
    // `replace()` returned, so the next one looks up the configuration as it now stands and not as
    // it was when the dialog opened.
    auto tracked = std::make_shared<Json>(model_.configs[size_t(index)]);
    configDialog()(this, *tracked, [self, tracked](Json edited) {
        // The dialog's event loop can outlive the page, so the page is checked here and again
        // after the dialog returns.
        if (!self) return;
        *tracked = self->model_.replace(*tracked, std::move(edited));
        self->saveConfigs();
        self->redrawDeck();
    });
    // Reads storage again after the dialog closes, even without a save, which also puts the cards
    // back in sorted order.
    if (self) refreshApiConfigs();
}

void ApiSettingsPage::handleAddConfig()
{
    if (!initialised_ || !storage_) return;
    QPointer<ApiSettingsPage> self(this);
    // Later saves of the same new configuration update it rather than adding more.
    auto added = std::make_shared<std::optional<Json>>();
    configDialog()(this, std::nullopt, [self, added](Json config) {
        if (!self) return;
        if (*added) {
            **added = self->model_.replace(**added, std::move(config));
        } else {
            self->model_.add(config);
            // Set on the remembered copy only after `add()` has taken the configuration. The flag
            // is the string "true", not a JSON boolean.
            config["isActive"] = "true";
            *added = config;
        }
        self->saveConfigs();
        self->redrawDeck();
    });
    if (self) refreshApiConfigs();
}

// Closing also drops the query, so the full list returns at once while the box is still sliding
// shut.
void ApiSettingsPage::showSearch(bool visible)
{
    searchVisible_ = visible;
    searchButton_->setVisible(!visible);
    if (!visible) {
        // With signals blocked, clearing the field does not run `setSearchQuery()`, and the deck
        // is redrawn once instead of twice.
        searchField_->blockSignals(true);
        searchField_->clear();
        searchField_->blockSignals(false);
        searchQuery_.clear();
        redrawDeck();
    }
    const int target = visible ? searchBox_->sizeHint().height() : 0;
    searchBox_->show();
    auto* anim = new QPropertyAnimation(searchBox_, "maximumHeight", searchBox_);
    anim->setDuration(200);
    // Starting from the current limit lets a reversal continue from where the box is: reopened at
    // 12 pixels, it grows from 12 and does not jump to 0.
    anim->setStartValue(searchBox_->maximumHeight());
    anim->setEndValue(target);
    // The flag is tested when the animation ends, since the search may have been reopened within
    // those 200 ms and the box must then stay visible.
    if (!visible) connect(anim, &QPropertyAnimation::finished, searchBox_, [this] { if (!searchVisible_) searchBox_->hide(); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    if (visible) searchField_->setFocus();
}

// Runs on every edit of the field, filtering the loaded model without reading storage.
void ApiSettingsPage::setSearchQuery(const QString& q)
{
    searchQuery_ = q;
    redrawDeck();
}
