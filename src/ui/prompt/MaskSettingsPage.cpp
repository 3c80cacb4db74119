/*
 * Shows the stored masks as cards and edits one mask at a time in a pushed dialog. Add, edit,
 * delete and toggle each work out a new list from the one the page holds and hand it to store(),
 * which saves it, adopts what the save returned and redraws through rebuild(). Resetting bypasses
 * store(): it sets the stored text aside and loads again. The dialog never touches the list; it
 * passes its mask to a callback, which leaves it in a shared slot that the page's coroutine reads
 * once the push has finished. Coroutines that use their widget after a wait check a QPointer
 * first, because the widget may be gone by then.
 */
#include "ui/prompt/MaskSettingsPage.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/Navigator.h"
#include "ui/prompt/PromptPageParts.h"
#include "ui/prompt/TypedConfirmDialog.h"
#include "ui/prompt/UiServices.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/roles/CropHelper.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb, double alpha = 1.0) { return AppTheme::color(argb, alpha); }

// The state button: a filled check circle for the active mask, an empty ring otherwise.
QPixmap stateMark(bool active)
{
    const qreal dpr = 2;
    // The pixmap is 48 by 48 device pixels, but with the ratio set to 2 the painter works in 24 by
    // 24 logical units, so the coordinates below stay within 0 to 24 and the mark is sharp on
    // dense screens.
    QPixmap pm(QSize(24, 24) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (active) {
        p.setPen(Qt::NoPen);
        p.setBrush(c(AppTheme::scheme().primary));
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.setPen(QPen(c(AppTheme::scheme().onPrimary), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath mark;
        mark.moveTo(7, 12.5);
        mark.lineTo(10.5, 16);
        mark.lineTo(17, 8.5);
        p.setBrush(Qt::NoBrush);
        p.drawPath(mark);
    } else {
        // A pen of width 2 is centred on the outline, so the ring drawn on 3 to 21 reaches from 2
        // to 22, the same outer size as the filled circle. The mark does not change size when it
        // is toggled.
        p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 2));
        p.drawEllipse(QRectF(3, 3, 18, 18));
    }
    return pm;
}
}

// ---------------------------------------------------------------- the list page

MaskSettingsPage::MaskSettingsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("maskSettingsPage"));
    QWidget* body = SettingsPageFrame::wrap(this, tx("Mask List", "面具列表"));
    // The bar is looked up by object name after wrap(), since a new page has no children before
    // that call. Without a bar add_ stays null, which is why rebuild() tests it.
    if (auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        add_ = PromptPageParts::iconButton(bar, QStringLiteral("add"), tx("Add Mask", "添加面具"), QStringLiteral("addMask"));
        bar->layout()->addWidget(add_);
        connect(add_, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(handleAddMask()); });
    }
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(8, 4, 8, 0);
    // The row callback reads rows_, which is assigned from the result a few lines below, so rows
    // must not be built before then.
    const auto parts = PromptPageParts::cardList(body, col, QStringLiteral("maskList"), QStringLiteral("maskMessage"),
                                                 [this](const QModelIndex& index, int width) { return buildRow(index.row(), width); });
    stack_ = parts.stack;
    message_ = parts.message;
    message_->setMargin(24);
    rows_ = parts.rows;
    list_ = parts.list;
    list_->setSwipeEnabled(true);
    const auto reset = PromptPageParts::resetRow(body, col, tx("Reset the masks", "重置面具"), QStringLiteral("resetMasks"));
    resetBox_ = reset.box;
    reset_ = reset.button;
    connect(reset_, &QPushButton::clicked, this, &MaskSettingsPage::resetMasks);
    // A click acts only when it carries the key "state", which buildRow() puts on the state mark;
    // clicks with another key are ignored.
    connect(list_, &CardListView::itemClicked, this, [this](int row, const QString& key) {
        if (key == QLatin1String("state")) toggleActive(row);
    });
    connect(list_, &CardListView::editRequested, this, [this](int row) { AppErrorHandler::spawn(handleEditMask(row)); });
    connect(list_, &CardListView::deleteRequested, this, [this](int row) { AppErrorHandler::spawn(deleteMask(row)); });
    // Storage has to exist before load() reads through it, and load() has to come last because
    // rebuild() uses the stack, message, rows, list and reset box set above.
    storage_ = std::make_unique<StorageService>();
    load();
}

// Defined here because the header only forward-declares StorageService, and unique_ptr needs the
// complete type to destroy it.
MaskSettingsPage::~MaskSettingsPage() = default;

// Replaces the whole list, including its readable state and error text, with what storage holds
// now, then redraws. Changes made through store() replace the masks alone.
void MaskSettingsPage::load()
{
    masks_ = MaskConfig::load(*storage_);
    rebuild();
}

// Brings every part of the page in line with masks_. An unreadable list gives the error text in
// the error colour, a disabled Add button and a visible reset row; a readable one gives the hint
// text, an enabled Add button and no reset row.
void MaskSettingsPage::rebuild()
{
    rows_->setRows(masks_.masks);
    if (!masks_.readable()) {
        message_->setText(masks_.error);
        message_->setStyleSheet(QStringLiteral("color:%1;").arg(c(AppTheme::scheme().error).name()));
    } else {
        message_->setText(tx("Mask is the user's setting in chat, you can click the top right corner to add",
                             "面具是聊天时用户对自己的设定，可点击右上角添加"));
        message_->setStyleSheet(QStringLiteral("color:%1;").arg(c(AppTheme::scheme().onSurfaceVariant).name()));
    }
    // The choice rests on whether there are masks, not on readability. The cast gives both
    // branches a common pointer type, as a label and a list view do not convert to each other.
    stack_->setCurrentWidget(masks_.masks.empty() ? static_cast<QWidget*>(message_) : list_);
    if (add_) add_->setEnabled(masks_.readable());
    resetBox_->setVisible(!masks_.readable());
    list_->refreshRows();
}

// Loads again before announcing the kept file, so the page already shows the new state when the
// notice appears. An empty path means there is no file to announce. After a failure the page also
// reloads, so it shows what storage really holds.
void MaskSettingsPage::resetMasks()
{
    try {
        const QString aside = MaskConfig::setAsideUnreadable(*storage_);
        load();
        if (!aside.isEmpty()) UiServices::showFileSaved(PromptPageParts::keptAsideText(aside), aside);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
        load();
    }
}

// Takes the complete new list, not a single change. masks_ is assigned only after the save
// returns, so when saving throws, the page keeps its old list and cards and the user sees the
// error.
bool MaskSettingsPage::store(const Json& masks)
{
    try {
        masks_.masks = MaskConfig::save(*storage_, masks_, masks);
        rebuild();
        return true;
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
        return false;
    }
}

// Keeps one hidden AvatarWidget per avatar string, so repeated drawing of a row reuses its picture
// and masks with the same avatar share one widget. The widgets are children of the page and are
// destroyed with it. The const_cast is needed because a parent must be non-const while row
// building is const.
QPixmap MaskSettingsPage::avatarPixmap(const QString& avatar) const
{
    // Indexing inserts a null pointer for an unknown avatar, and the reference lets the new widget
    // be written straight into that slot.
    AvatarWidget*& w = avatars_[avatar];
    if (!w) {
        w = new AvatarWidget(avatar, 40, false, false, const_cast<MaskSettingsPage*>(this));
        w->hide();
    }
    const QPixmap pm = w->currentPixmap();
    if (w->isLoading()) {
        // A web picture is on its way: draw again shortly.
        QPointer<CardListView> list = list_;
        // Redrawing calls this method again through buildRow(), so a picture that is still loading
        // sets another 300 ms timer, and the polling ends once loading does. The QPointer covers a
        // list destroyed in the meantime.
        QTimer::singleShot(300, list_, [list] { if (list) list->viewport()->update(); });
    }
    return pm;
}

CardRow MaskSettingsPage::buildRow(int row, int width) const
{
    const auto& s = AppTheme::scheme();
    const Json& m = rows_->row(row);
    CardRow r;
    // The fixed height centres the avatar, 14 + 40 + 14 = 68, and the state mark, 20 + 28 + 20 =
    // 68. Changing it means moving both.
    r.height = 68;
    r.background = c(s.surfaceContainerHigh);
    CardItem avatar;
    avatar.kind = CardItem::Kind::icon;
    avatar.rect = QRect(14, 14, 40, 40);
    avatar.round = true;
    avatar.pixmap = avatarPixmap(jsonString(m, "avatar"));
    r.items << avatar;
    // Text starts at 66, 12 pixels right of the avatar's edge at 54. At a width of 400 it gets 400
    // - 66 - 56 = 278 pixels and ends at 344, leaving 8 before the state mark at 352. The floor of
    // 10 keeps the width positive in a very narrow list: a width of 100 would otherwise give -22.
    const CardItem name = CardRows::line(MaskConfig::displayName(m), CardRows::font(font(), 18, true), c(s.onSurface), 66, 10,
                                         std::max(10, width - 66 - 56));
    r.items << name;
    r.items << CardRows::line(MaskConfig::shortDescription(m), font(), c(s.onSurfaceVariant), 66, name.rect.bottom() + 4, name.rect.width());
    CardItem state;
    state.kind = CardItem::Kind::icon;
    state.pixmap = stateMark(MaskConfig::isActive(m));
    state.rect = QRect(width - 48, 20, 28, 28);
    // Must match the key the itemClicked handler in the constructor compares with, or clicking the
    // mark does nothing.
    state.key = QStringLiteral("state");
    state.text = tx("Active mask", "当前面具");
    r.items << state;
    return r;
}

// Refuses to open the dialog while the stored list is unreadable, so a direct call is held back
// just as the disabled button is.
QCoro::Task<void> MaskSettingsPage::handleAddMask()
{
    QPointer<MaskSettingsPage> self(this);
    if (!masks_.readable()) {
        UiServices::showError(masks_.error);
        co_return;
    }
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    // Shared between this coroutine and the dialog's callback, so the slot stays valid whichever
    // of them ends first. It is still empty after the wait when the dialog was left without
    // saving.
    auto saved = std::make_shared<std::optional<Json>>();
    auto pushed = nav->push([saved] { return new MaskConfigDialog(std::nullopt, [saved](Json m) { *saved = std::move(m); }); });
    co_await std::move(pushed);
    if (!self || !*saved) co_return;
    // The list is read after the wait, so the mask is added to what the page holds now, not to
    // what it held when the dialog opened.
    self->store(MaskConfig::withAdded(self->masks_.masks, **saved));
}

QCoro::Task<void> MaskSettingsPage::handleEditMask(int index)
{
    QPointer<MaskSettingsPage> self(this);
    // The negative test comes first because the conversion to size_t would turn -1 into a huge
    // number. With three masks, 0 to 2 pass and anything else ends quietly.
    if (index < 0 || size_t(index) >= masks_.masks.size()) co_return;
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    // A copy, so the dialog's starting values do not depend on masks_, which a reload or save can
    // replace while the dialog is open.
    const Json edited = masks_.masks[size_t(index)];
    auto saved = std::make_shared<std::optional<Json>>();
    auto pushed = nav->push([edited, saved] { return new MaskConfigDialog(edited, [saved](Json m) { *saved = std::move(m); }); });
    co_await std::move(pushed);
    if (!self || !*saved) co_return;
    self->store(MaskConfig::withEdited(self->masks_.masks, index, **saved));
}

// Nothing is changed unless the typed confirmation comes back as confirmed; every other answer
// leaves the list as it was.
QCoro::Task<void> MaskSettingsPage::deleteMask(int index)
{
    QPointer<MaskSettingsPage> self(this);
    auto asked = TypedConfirm::ask(this, TypedConfirm::toDelete(tx("Please enter \"delete\" to confirm deletion:", "请输入\"delete\"以确认删除："),
                                                                tx("Please enter delete", "请输入delete"), tx("Input mismatch", "输入不匹配")));
    const auto answer = co_await std::move(asked);
    if (!self || answer != TypedConfirm::Answer::confirmed) co_return;
    self->store(MaskConfig::withoutIndex(self->masks_.masks, index));
}

// The mark changes on screen only after a successful save, since store() redraws from the saved
// list; a failed save leaves the old mark in place.
void MaskSettingsPage::toggleActive(int index) { store(MaskConfig::withActiveToggled(masks_.masks, index)); }

// ---------------------------------------------------------------- the dialog

MaskConfigDialog::MaskConfigDialog(std::optional<Json> mask, std::function<void(Json)> onSave, QWidget* parent)
    : QWidget(parent), mask_(std::move(mask)), onSave_(std::move(onSave))
{
    // An empty mask_ means adding and a filled one means editing; this decides the title, the
    // starting values and what handleSubmit() passes on as the original mask.
    setObjectName(QStringLiteral("maskConfigDialog"));
    QVBoxLayout* col = PromptPageParts::formPage(this, mask_ ? tx("Edit Mask", "编辑面具") : tx("Add Mask", "添加面具"),
                                                 [this] { handleSubmit(); });
    QWidget* form = col->parentWidget();
    if (mask_) avatarFile_ = MaskConfig::localAvatarPath(*mask_);

    auto* ground = new QWidget(form);
    ground->setObjectName(QStringLiteral("avatarGround"));
    ground->setFixedSize(120, 120);
    ground->setAttribute(Qt::WA_StyledBackground);
    // The radius is half of the 120 pixel side, which makes the ground a circle. The id selector
    // keeps the style from spreading to the preview inside it.
    ground->setStyleSheet(QStringLiteral("#avatarGround{background:#E0E0E0;border-radius:60px;}"));
    preview_ = new AvatarWidget(avatarFile_ ? QStringLiteral("file://") + *avatarFile_ : QString(), 120, false, false, ground);
    preview_->setObjectName(QStringLiteral("avatarPreview"));
    col->addWidget(ground, 0, Qt::AlignHCenter);
    auto* pickRow = new QHBoxLayout;
    pickRow->addStretch();
    auto* gallery = new QPushButton(LineIcons::icon(QStringLiteral("image"), Qt::white, 18), tx("Gallery", "相册"), form);
    gallery->setObjectName(QStringLiteral("gallery"));
    auto* camera = new QPushButton(LineIcons::icon(QStringLiteral("camera"), Qt::white, 18), tx("Take Photo", "拍摄"), form);
    camera->setObjectName(QStringLiteral("camera"));
    pickRow->addWidget(gallery);
    pickRow->addWidget(camera);
    pickRow->addStretch();
    col->addLayout(pickRow);
    connect(gallery, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(pickImage(QStringLiteral("gallery"))); });
    connect(camera, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(pickImage(QStringLiteral("camera"))); });

    col->addWidget(new QLabel(tx("Name", "名称"), form));
    name_ = new QLineEdit(mask_ ? jsonString(*mask_, "name") : QString(), form);
    name_->setObjectName(QStringLiteral("maskName"));
    col->addWidget(name_);
    nameError_ = new QLabel(tx("Please enter name", "请输入名称"), form);
    nameError_->setObjectName(QStringLiteral("nameError"));
    nameError_->setStyleSheet(QStringLiteral("color:%1;").arg(c(AppTheme::scheme().error).name()));
    nameError_->hide();
    col->addWidget(nameError_);
    // Typing only takes the error away; it is handleSubmit() that shows it, so clearing the field
    // does not bring it back before the next save attempt.
    connect(name_, &QLineEdit::textChanged, nameError_, [this] { if (!name_->text().isEmpty()) nameError_->hide(); });
    TextareaWithFullScreen::Params tp;
    tp.labelText = tx("Description", "描述");
    tp.maxLines = 5;
    desp_ = new TextareaWithFullScreen(tp, form);
    desp_->setObjectName(QStringLiteral("maskDesp"));
    desp_->setText(mask_ ? jsonString(*mask_, "desp") : QString());
    col->addWidget(desp_);
    col->addStretch();
    // The starting values are read back from the filled fields rather than from the mask, so any
    // change a field makes to text it is given does not count as the user's input. This has to
    // stay after the fields are set.
    openedName_ = name_->text();
    openedDesp_ = desp_->text();
    openedAvatar_ = avatarFile_;
}

// Compares values, so text typed and then restored counts as unchanged. A newly picked picture
// counts as a change, even the same one again, because pickImage() stores it under a new
// time-based name.
bool MaskConfigDialog::hasUnsavedInput() const
{
    return name_->text() != openedName_ || desp_->text() != openedDesp_ || avatarFile_ != openedAvatar_;
}

// Leaves at once when nothing changed; otherwise the user's answer to the discard question
// decides.
QCoro::Task<bool> MaskConfigDialog::canLeave()
{
    if (!hasUnsavedInput()) co_return true;
    auto ask = DiscardChanges::ask(this);
    co_return co_await std::move(ask);
}

// Chooses, crops and copies a picture, then makes it the dialog's avatar. Cancelling the chooser
// or the crop ends quietly with the earlier picture kept, while a chooser error or a failed copy
// is shown. The source only picks the chooser's title, and anything but "camera" gets the gallery
// one.
QCoro::Task<void> MaskConfigDialog::pickImage(QString source)
{
    QPointer<MaskConfigDialog> self(this);
    const QString failed = tx("Failed to select image: ", "选择图片失败: ");
    std::optional<QString> picked;
    try {
        picked = Platform::picker().pickImage(source == QLatin1String("camera") ? tx("Take Photo", "拍摄") : tx("Gallery", "相册"));
    } catch (const std::exception& e) {
        UiServices::showError(failed + errorText(e));
        co_return;
    }
    if (!picked) co_return;
    auto cropping = CropHelper::cropAvatar(this, *picked);
    const std::optional<QString> cropped = co_await std::move(cropping);
    if (!self || !cropped) co_return;
    // Kept in the documents folder itself under a new name, whatever the crop's format.
    const QString target = PathUtils::documentsPath() + QStringLiteral("/avatar_") + QString::number(Clock::nowMs()) + QStringLiteral(".jpg");
    // QFile::copy refuses to overwrite, so a file already bearing this name has to go first or the
    // copy would fail.
    QFile::remove(target);
    if (!QFile::copy(*cropped, target)) {
        UiServices::showError(failed + tx("cannot copy the picture to ", "无法复制图片到 ") + target);
        co_return;
    }
    // Set only after the copy succeeded, and together with the preview, so the picture shown is
    // the one a save would store.
    self->avatarFile_ = target;
    self->preview_->setAvatar(QStringLiteral("file://") + target);
}

// The name error is updated before the avatar check returns, so a form lacking both shows both
// problems at once. Nothing reaches the callback until there is a name and a picture.
void MaskConfigDialog::handleSubmit()
{
    const bool nameOk = !name_->text().isEmpty();
    nameError_->setVisible(!nameOk);
    if (!avatarFile_) {
        UiServices::showWarning(tx("Please select avatar image", "请选择头像图片"));
        return;
    }
    if (!nameOk) return;
    // The picture goes into the mask as a relative path, while avatarFile_ holds the full path
    // used by the preview. The original mask is passed when editing, and null when adding.
    const Json m = MaskConfig::fromDialog(mask_ ? &*mask_ : nullptr, name_->text(), PathUtils::getRelativePath(*avatarFile_),
                                          desp_->text());
    // The callback is the opener's code and may destroy this dialog, so close() runs only if it
    // still exists.
    QPointer<MaskConfigDialog> self(this);
    if (onSave_) onSave_(m);
    if (self) close();
}

// Hides QWidget::close(), which is not virtual, so a call through a QWidget pointer would run Qt's
// version instead. When no navigator pops the route, the dialog deletes itself, and does so later
// because it may still be inside one of its own button handlers.
void MaskConfigDialog::close()
{
    if (Navigator* nav = Navigator::of(this); nav && nav->popRoute(this)) return;
    deleteLater();
}
