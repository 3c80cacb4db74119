/*
 * Shows the replaceable templates as cards and edits them one at a time. The list page owns the
 * storage and the model; a tap or the bar button starts a coroutine that waits for the editor or a
 * typed confirmation, writes through the model and then calls rebuild() to bring the list up to
 * date. The editor does not touch storage: it gets its texts by value and hands its result back
 * through the navigator as a QVariantMap. A page can be destroyed while its coroutine waits, so
 * each coroutine tests a QPointer after the wait before it uses members.
 */
#include "ui/prompt/PromptSettingsPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/prompt/PromptPageParts.h"
#include "ui/prompt/TypedConfirmDialog.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb, double alpha = 1.0) { return AppTheme::color(argb, alpha); }

QPlainTextEdit* readOnlyBox(const QString& text, QWidget* parent)
{
    auto* box = new QPlainTextEdit(text, parent);
    box->setReadOnly(true);
    // setReadOnly(true) sets interaction flags of its own, without selection by keyboard, so these
    // flags have to be set after it.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setMinimumHeight(140);
    box->setMaximumHeight(260);
    return box;
}
}

// ---------------------------------------------------------------- the list page

PromptSettingsPage::PromptSettingsPage(QWidget* parent)
    : QWidget(parent), storage_(std::make_unique<StorageService>()), model_(std::make_unique<PromptOverridesModel>(*storage_))
{
    setObjectName(QStringLiteral("promptSettingsPage"));
    QWidget* body = SettingsPageFrame::wrap(this, tx("Prompt Settings", "提示词设置"));
    if (auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        auto* reset = PromptPageParts::iconButton(bar, QStringLiteral("restore"), tx("Reset All Prompts", "重置所有提示词"),
                                                  QStringLiteral("resetAll"));
        bar->layout()->addWidget(reset);
        // A slot cannot co_await, so the task is handed to spawn.
        connect(reset, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(showResetConfirmDialog()); });
    }
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(8, 4, 8, 0);
    error_ = new QLabel(body);
    error_->setObjectName(QStringLiteral("overridesError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color:%1;").arg(c(AppTheme::scheme().error).name()));
    error_->hide();
    col->addWidget(error_);
    rows_ = new JsonListModel(this);
    list_ = new CardListView(body);
    list_->setObjectName(QStringLiteral("promptList"));
    list_->setAccessibleName(tx("Prompts", "提示词"));
    list_->setSwipeEnabled(false);
    list_->setModel(rows_);
    list_->setRowBuilder([this](const QModelIndex& index, int width) { return buildRow(index.row(), width); });
    col->addWidget(list_, 1);
    // The tapped row is resolved to its key, and the key is what the editor and the model work
    // with from here on.
    connect(list_, &CardListView::itemClicked, this, [this](int row, const QString&) {
        AppErrorHandler::spawn(editPrompt(jsonString(rows_->row(row), "key")));
    });
    // Storage is local and quick: the page is loaded before it is first shown.
    model_->load();
    // Must follow load(), as it reads the model's error, and the cards ask the model which
    // templates are customized.
    rebuild();
}

// Defined here, where StorageService is a complete type, which unique_ptr needs to delete it; the
// header only declares it. Members go in reverse order of declaration, so the model is destroyed
// before the storage it was built on.
PromptSettingsPage::~PromptSettingsPage() = default;

// The rows hold just key and name. Whether a template is customized is asked of the model while a
// card is built, so an edit leaves the row data the same and the list is refreshed explicitly for
// the badge to follow.
void PromptSettingsPage::rebuild()
{
    Json rows = Json::array();
    for (const auto& e : PromptOverridesModel::entries()) rows.push_back(Json{{"key", ss(e.key)}, {"name", ss(e.name())}});
    rows_->setRows(rows);
    error_->setVisible(!model_->error().isEmpty());
    error_->setText(model_->error());
    list_->refreshRows();
}

// Lays out one card for the given width: emoji, title above description, a badge if customized,
// and a chevron. The order matters: the badge's width limits the text, the wrapped text decides
// the height, and badge and chevron are then centred on that height.
CardRow PromptSettingsPage::buildRow(int row, int width) const
{
    const auto& s = AppTheme::scheme();
    const auto* e = PromptOverridesModel::entry(jsonString(rows_->row(row), "key"));
    CardRow r;
    // A key without an entry gives an empty card.
    if (!e) return r;
    r.background = c(s.surfaceContainerHigh);
    QFont emojiFont = font();
    emojiFont.setPixelSize(26);
    CardItem emoji;
    emoji.text = e->emoji;
    emoji.font = emojiFont;
    emoji.align = Qt::AlignCenter;
    // Height 0 marks an item that is to fill the card; the real height is not known yet and is set
    // by the loop at the end.
    emoji.rect = QRect(8, 0, 44, 0);
    r.items << emoji;
    QFont titleFont = font();
    titleFont.setBold(true);
    QFont badgeFont = font();
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.8);
    const bool customized = model_->isCustomized(e->key);
    int badgeWidth = 0;
    CardItem badge;
    if (customized) {
        int x = 0;
        // Made at the origin to learn its width; it is moved into place once the card's height is
        // known.
        badge = CardRows::chip(tx("Customized", "已自定义"), c(s.onPrimaryContainer), c(s.primaryContainer), badgeFont, x, 0);
        badgeWidth = badge.rect.width() + 8;
    }
    const int left = 60;
    // With a width of 400 and no badge, the text runs from 60 to 364. A badge 70 wide takes 78, so
    // the text ends at 286, the badge covers 290 to 360 and the chevron starts at 370. The max(10,
    // ...) below keeps the text width positive in a very narrow list.
    const int right = width - 36 - badgeWidth;
    const CardItem title = CardRows::line(e->name(), titleFont, c(s.onSurface), left, 10, std::max(10, right - left));
    r.items << title;
    CardItem desc = CardRows::wrapped(e->description(), font(), c(s.onSurfaceVariant), left, title.rect.bottom() + 4,
                                      std::max(10, right - left));
    r.items << desc;
    // A description whose bottom is at 85 gives a height of 95; a short one still gets 60.
    r.height = std::max(60, desc.rect.bottom() + 10);
    if (customized) {
        badge.rect.moveTo(right + 4, (r.height - badge.rect.height()) / 2);
        r.items << badge;
    }
    CardItem chevron;
    chevron.kind = CardItem::Kind::icon;
    chevron.pixmap = LineIcons::pixmap(QStringLiteral("chevron_right"), c(s.onSurfaceVariant), 18);
    chevron.rect = QRect(width - 30, (r.height - 18) / 2, 18, 18);
    r.items << chevron;
    // The emoji thus gets the full height, and its centre alignment puts it midway down the card.
    for (CardItem& it : r.items)
        if (it.rect.height() == 0) it.rect.setHeight(r.height);
    return r;
}

// Opens the editor for `key` and stores what it hands back. `key` is taken by value, because a
// reference could dangle while the coroutine waits. An unknown key, or a page without a navigator,
// ends it with nothing done.
QCoro::Task<void> PromptSettingsPage::editPrompt(QString key)
{
    QPointer<PromptSettingsPage> self(this);
    const auto* e = PromptOverridesModel::entry(key);
    Navigator* nav = Navigator::of(this);
    if (!e || !nav) co_return;
    const QString title = e->name();
    const QString def = PromptOverridesModel::defaultText(key);
    const std::optional<QString> current = model_->replacement(key);
    // The texts are copied into the lambda, so the editor needs neither this page nor the model.
    auto pushed = nav->push([title, def, current] { return new PromptEditDialog(title, def, current); });
    const QVariant result = co_await std::move(pushed);
    // An invalid result means the editor was left without saving. An empty map is valid and goes
    // on: it passes nullopt to apply(), for no replacement.
    if (!self || !result.isValid()) co_return;
    const QVariantMap map = result.toMap();
    try {
        self->model_->apply(key, map.contains(QStringLiteral("value")) ? std::optional<QString>(map.value(QStringLiteral("value")).toString())
                                                                        : std::nullopt);
    } catch (const std::exception& ex) {
        UiServices::showError(errorText(ex));
    }
    // Runs after a failure too, so the list shows what the model holds and not what was asked for.
    self->rebuild();
}

QCoro::Task<void> PromptSettingsPage::showResetConfirmDialog()
{
    QPointer<PromptSettingsPage> self(this);
    TypedConfirm ask;
    ask.title = tx("Reset All Prompts", "重置所有提示词");
    ask.text = tx("This operation will clear all custom prompt settings. Please enter 'reset' to confirm.",
                  "此操作将清除所有自定义提示词设置。请输入'reset'确认。");
    ask.hint = tx("Please enter 'reset'", "请输入'reset'");
    ask.word = QStringLiteral("reset");
    ask.closeOnWrong = true; // a wrong word closes it without a message
    auto asked = TypedConfirm::ask(this, ask);
    const auto answer = co_await std::move(asked);
    // Any answer but `confirmed` leaves the replacements as they are.
    if (!self || answer != TypedConfirm::Answer::confirmed) co_return;
    try {
        const QString aside = self->model_->resetAll();
        // A path comes back when unreadable stored text was put aside; an empty string means there
        // is no such file to tell of.
        if (!aside.isEmpty()) UiServices::showFileSaved(PromptPageParts::keptAsideText(aside), aside);
    } catch (const std::exception& ex) {
        UiServices::showError(errorText(ex));
    }
    self->rebuild();
}

// ---------------------------------------------------------------- the editor

PromptEditDialog::PromptEditDialog(const QString& title, const QString& defaultText, const std::optional<QString>& current,
                                   QWidget* parent)
    : QWidget(parent), defaultText_(defaultText), opening_(current.value_or(defaultText))
{
    // opening_ is the replacement if there is one, else the built-in text. It is not changed
    // afterwards: edits are measured against it, and the undo button returns to it.
    setObjectName(QStringLiteral("promptEditDialog"));
    QVBoxLayout* col = PromptPageParts::formPage(this, title, [this] { save(); });
    // The widgets must be children of this inner form, not of the page, to scroll with the column.
    QWidget* form = col->parentWidget();
    if (auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        auto* reset = PromptPageParts::iconButton(bar, QStringLiteral("restore"), tx("Reset", "重置"), QStringLiteral("resetOne"));
        auto* barRow = static_cast<QBoxLayout*>(bar->layout());
        // Save is the last item, so this puts Reset just before it: with 3 items Reset goes in at
        // index 2 and Save moves to 3. The cast requires the bar to have a box layout.
        barRow->insertWidget(barRow->count() - 1, reset);
        connect(reset, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(resetToDefault()); });
    }
    // The back control is a close button here; the page leaves through it unchanged.
    toggle_ = new QPushButton(QStringLiteral("▸ ") + tx("View Default Prompt", "查看默认提示词"), form);
    toggle_->setObjectName(QStringLiteral("viewDefault"));
    toggle_->setFlat(true);
    toggle_->setStyleSheet(QStringLiteral("text-align:left;"));
    col->addWidget(toggle_);
    defaultBox_ = new QWidget(form);
    auto* dc = new QVBoxLayout(defaultBox_);
    dc->setContentsMargins(0, 0, 0, 0);
    dc->addWidget(readOnlyBox(defaultText_, defaultBox_));
    auto* copy = new QPushButton(LineIcons::icon(QStringLiteral("copy"), Qt::white, 16), tx("Copy", "复制"), defaultBox_);
    copy->setObjectName(QStringLiteral("copyDefault"));
    dc->addWidget(copy, 0, Qt::AlignLeft);
    defaultBox_->hide();
    col->addWidget(defaultBox_);
    connect(toggle_, &QPushButton::clicked, this, [this] {
        const bool open = !defaultBox_->isVisible();
        defaultBox_->setVisible(open);
        toggle_->setText((open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + tx("View Default Prompt", "查看默认提示词"));
    });
    connect(copy, &QPushButton::clicked, this, &PromptEditDialog::copyDefault);

    col->addWidget(HeadingLabel::create(tx("Custom Prompt", "自定义提示词"), form));
    TextareaWithFullScreen::Params tp;
    tp.hintText = tx("Please enter custom prompt", "请输入自定义提示词");
    // Turns a height of about 300 pixels into lines: a line spacing of 20 gives 15. The max guards
    // against dividing by zero.
    tp.maxLines = 300 / std::max(1, fontMetrics().lineSpacing());
    tp.fullscreenTitle = title;
    field_ = new TextareaWithFullScreen(tp, form);
    field_->setObjectName(QStringLiteral("customPrompt"));
    field_->setText(opening_);
    col->addWidget(field_);
    // A child of the text field itself and in no layout, so it floats over the text;
    // onTextChanged() places it.
    clear_ = new QToolButton(field_->field());
    clear_->setObjectName(QStringLiteral("clearChanges"));
    clear_->setIcon(LineIcons::icon(QStringLiteral("close"), c(AppTheme::scheme().onSurfaceVariant), 16));
    clear_->setToolTip(tx("Undo changes", "撤销修改"));
    clear_->setAutoRaise(true);
    clear_->hide();
    connect(clear_, &QToolButton::clicked, this, [this] {
        field_->setText(opening_);
        // Called directly so that the state is right whether or not setText() emits a signal; a
        // second run gives the same outcome.
        onTextChanged();
    });

    previewHeading_ = HeadingLabel::create(tx("Preview:", "预览:"), form);
    col->addWidget(previewHeading_);
    preview_ = readOnlyBox(QString(), form);
    preview_->setObjectName(QStringLiteral("preview"));
    col->addWidget(preview_);
    col->addStretch();
    connect(field_->field(), &QPlainTextEdit::textChanged, this, &PromptEditDialog::onTextChanged);
    // The opening text was set before the signal was connected, so the first state is worked out
    // here, after the preview widgets it uses exist.
    onTextChanged();
    rememberTypedInput(this);
}

// Works everything out from the current text alone. Typing a letter and deleting it makes the text
// equal to opening_ again, which hides the undo button.
void PromptEditDialog::onTextChanged()
{
    const QString text = field_->text();
    changed_ = text != opening_;
    clear_->setVisible(changed_);
    // Placed 6 pixels from the right edge: a field 400 wide and a button 24 wide give x = 370.
    clear_->move(field_->field()->width() - clear_->sizeHint().width() - 6, 4);
    // The marker must match exactly; `{{ original }}` with spaces brings up no preview.
    const bool withOriginal = text.contains(QLatin1String("{{original}}"));
    previewHeading_->setVisible(withOriginal);
    preview_->setVisible(withOriginal);
    if (withOriginal) preview_->setPlainText(PromptOverridesModel::processTemplate(text, defaultText_));
}

void PromptEditDialog::copyDefault()
{
    QGuiApplication::clipboard()->setText(defaultText_);
    UiServices::showInfo(tx("Copied default prompt to clipboard", "已复制默认提示词到剪贴板"));
}

QCoro::Task<void> PromptEditDialog::resetToDefault()
{
    QPointer<PromptEditDialog> self(this);
    auto asked = Dialogs::confirm(this, tx("Confirm Reset", "确认重置"),
                                  tx("Are you sure you want to reset to the system default value? This will clear all custom content.",
                                     "确定要重置为系统默认值吗？这将清除所有自定义内容。"));
    const bool yes = co_await std::move(asked);
    if (!self || !yes) co_return;
    // Just the field changes: the stored replacement stays until Save, and opening_ is kept, so
    // the undo button can still bring the earlier text back.
    self->field_->setText(self->defaultText_);
    self->onTextChanged();
}

// editorValue() decides whether the text counts as a replacement; the outcome is encoded for
// editPrompt(), which waits for it.
void PromptEditDialog::save()
{
    const std::optional<QString> value = PromptOverridesModel::editorValue(field_->text(), defaultText_);
    QVariantMap result; // no "value" member: no replacement
    // An empty replacement is not the same as none, so it still gets a "value" member, with a null
    // string turned into an empty one.
    if (value) result.insert(QStringLiteral("value"), QVariant(value->isNull() ? QString(QLatin1String("")) : *value));
    // Without a navigator, or if it does not take the page off, the page removes itself.
    // deleteLater() is needed because this runs inside the click of the page's own Save button.
    if (Navigator* nav = Navigator::of(this); !nav || !nav->popRoute(this, result)) deleteLater();
}
