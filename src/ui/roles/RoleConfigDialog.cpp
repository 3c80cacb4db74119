/*
 * Lays out the role editor and runs its save, leave and menu actions over model_. Picked values
 * such as the avatar and the videos go straight into model_.form, while typed texts stay in their
 * widgets until currentForm() reads them, so methods that change or hand over the form assign
 * model_.form = currentForm() first. Save passes through validate(), the avatar check, the name
 * clash question, buildConfig() and handOver(), and ends in close(). Longer work is spawned as
 * coroutines, and handleSubmit() keeps a QPointer to the dialog because the page can be gone after
 * a wait or after the callback.
 */
#include "ui/roles/RoleConfigDialog.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/prompt/RegexScript.h"
#include "core/roles/RoleModelCall.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/roles/CropHelper.h"
#include "ui/roles/RoleIcons.h"
#include "ui/media/VideoSelector.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include "ui/prompt/QueryParameterEditor.h"
#include "ui/prompt/RegexRulesWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// One value for the whole process, created on first use and shared by all dialogs. While it is
// empty, viewSize() measures the real window.
std::optional<QSize>& viewSizeOverride()
{
    static std::optional<QSize> s;
    return s;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    return l;
}

// `value` is what the form keeps; `en` and `zh` are only the two texts given to tx() for display.
struct FilterItem {
    const char* value;
    const char* en;
    const char* zh;
};
// The order here is the order in the combo box. Since the form keeps `value`, a label can be
// reworded without touching existing roles, but a changed `value` would no longer match them.
const FilterItem kFilters[] = {
    {"outside_brackets", "Outside brackets", "朗读括号以外的文字"},
    {"inside_half_quotes", "Inside () quotes", "朗读半角双引号内的文字"},
    {"inside_full_quotes", "Inside （） quotes", "朗读全角双引号内的文字"},
    {"inside_corner_brackets", "Inside 「」 brackets", "朗读「」号内的文字"},
};

// A rounded picture that covers its box.
class CoverPicture : public QLabel {
public:
    using QLabel::QLabel;
    // May stay null, for instance when the file cannot be loaded; then only the dark backing is
    // painted.
    QPixmap picture;
    // May be empty; it is tested before the call.
    std::function<void()> onTap;

protected:
    // Replaces QLabel's painting altogether, so a text or pixmap set on the label itself would not
    // appear.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.setClipPath(clip);
        p.fillRect(rect(), QColor(0x30, 0x30, 0x30));
        if (picture.isNull()) return;
        // The larger of the two ratios makes the picture cover the box. A 100x100 picture in a
        // 400x200 box gives max(4, 2) = 4, so it is drawn at 400x400 from y = (200 - 400) / 2 =
        // -100, and the clip cuts 100 pixels off the top and the bottom. The null test above also
        // keeps this from dividing by zero.
        const double s = std::max(double(width()) / picture.width(), double(height()) / picture.height());
        const QSizeF d(picture.width() * s, picture.height() * s);
        p.drawPixmap(QRectF((width() - d.width()) / 2, (height() - d.height()) / 2, d.width(), d.height()), picture,
                     QRectF(picture.rect()));
    }
    // Any mouse button counts as a tap.
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (onTap) onTap();
    }
};
}

// Applies to every open and later dialog until it is called again with an empty value.
void RoleConfigDialog::setViewSizeOverride(std::optional<QSize> size) { viewSizeOverride() = size; }

// Starts hidden, so the layout gives it no room until validate() has a message for it.
QLabel* RoleConfigDialog::errorLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("fieldError"));
    l->setStyleSheet(QStringLiteral("color: #F2B8B5; font-size: 12px;"));
    l->setVisible(false);
    return l;
}

// model_ is filled in the initialiser list because buildUi() already reads the title, the menu
// entries and several starting values from it.
RoleConfigDialog::RoleConfigDialog(const Json& initialConfig, SaveCallback onSave, QWidget* parent)
    : QWidget(parent), model_(initialConfig), onSave_(std::move(onSave))
{
    setObjectName(QStringLiteral("pageSurface"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    buildUi();
    // Needs the widgets buildUi() has just made.
    loadFormIntoWidgets();

    QPointer<RoleConfigDialog> self(this);
    // Waits for the event loop, so the constructor returns and the caller can place the page
    // before this work starts. With `this` as context the call is dropped if the dialog dies
    // first.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->checkImageModelConfig();
        AppErrorHandler::spawn(self->loadKnowledgeBooks());
        if (!self->model_.form.importedImage.isEmpty()) AppErrorHandler::spawn(self->processImportedImage(self->model_.form.importedImage));
    });
}

RoleConfigDialog::~RoleConfigDialog() = default;

QString RoleConfigDialog::title() const { return model_.title(); }

// The record and the callback are taken by value because the coroutine outlives the call that
// started it. Without a navigator it completes at once and the callback is never called.
QCoro::Task<void> RoleConfigDialog::open(QWidget* context, Json initialConfig, SaveCallback onSave)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return;
    auto* dialog = new RoleConfigDialog(initialConfig, std::move(onSave));
    auto shown = nav->push(dialog);
    co_await std::move(shown);
}

// Falls back to deleting the dialog when there is no navigator or it does not pop this page.
// deleteLater() is used since the caller, such as handleSubmit(), is still running inside the
// dialog.
void RoleConfigDialog::close()
{
    if (Navigator* n = Navigator::of(this)) {
        if (n->popRoute(this)) return;
    }
    deleteLater();
}

// Escape leaves by the same route as the close button. Returning without the base call keeps the
// key event accepted, so it does not travel on to the parent.
void RoleConfigDialog::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        Navigator::leave(this);
        return;
    }
    QWidget::keyPressEvent(e);
}

// An override wins over the window's size; the dialog's own size is the last resort.
QSize RoleConfigDialog::viewSize() const
{
    if (viewSizeOverride()) return *viewSizeOverride();
    if (QWidget* w = window()) return w->size();
    return size();
}

// ---------------------------------------------------------------- layout

void RoleConfigDialog::buildUi()
{
    // The bar stays fixed at the top and only the body below it scrolls. Zero margins let both
    // reach the edges of the page.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("appBar"));
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(8, 4, 8, 4);
    auto* closeButton = new QToolButton(bar);
    closeButton->setIcon(RoleIcons::icon(QStringLiteral("close")));
    closeButton->setAutoRaise(true);
    closeButton->setObjectName(QStringLiteral("editorClose"));
    Navigator::markBackControl(closeButton);
    closeButton->setToolTip(tx("Close", "关闭"));
    connect(closeButton, &QToolButton::clicked, this, [this] { Navigator::leave(this); });
    auto* titleLabel = new QLabel(title(), bar);
    titleLabel->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    menuButton_ = new QToolButton(bar);
    menuButton_->setIcon(RoleIcons::icon(QStringLiteral("more")));
    menuButton_->setAutoRaise(true);
    // A tool button with a menu would otherwise draw an arrow beside its icon.
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    menuButton_->setToolTip(tx("More options", "更多选项"));
    // One click opens the menu at once, with no press and hold.
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton_);
    const struct {
        const char* value;
        const char* icon;
        const char* en;
        const char* zh;
    } entries[] = {
        {"translate", "globe", "Translate role settings", "翻译角色设置"},
        {"import", "upload", "Import role settings", "导入角色设置"},
        {"export_json", "json", "Export Role as JSON", "导出角色为JSON"},
        {"export_png", "image", "Export Role as PNG", "导出角色为PNG"},
        {"export_avatar_png", "face", "Export Avatar", "导出头像"},
        {"ai_update", "sparkle", "AI update", "智能修改"},
    };
    // The model decides which entries appear, while the table above fixes their order, icons and
    // labels. A value known to the model but absent from the table gets no entry.
    const QStringList shown = menuEntries();
    for (const auto& e : entries) {
        if (!shown.contains(QLatin1String(e.value))) continue;
        QAction* a = menu->addAction(RoleIcons::icon(QString::fromLatin1(e.icon)), tx(e.en, e.zh));
        const QString value = QString::fromLatin1(e.value);
        a->setData(value);
        // `value` is captured by copy because the loop variable is gone when the action fires.
        connect(a, &QAction::triggered, this, [this, value] { runMenuEntry(value); });
    }
    menuButton_->setMenu(menu);
    auto* save = new QPushButton(tx("Save", "保存"), bar);
    save->setObjectName(QStringLiteral("editorSave"));
    save->setFlat(true);
    connect(save, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(handleSubmit()); });
    bl->addWidget(closeButton);
    // The stretch gives the title all spare width and so pushes the menu and Save to the right
    // edge.
    bl->addWidget(titleLabel, 1);
    bl->addWidget(menuButton_);
    bl->addWidget(save);
    outer->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(0);

    v->addSpacing(64);
    v->addWidget(buildAvatarArea());
    v->addSpacing(32);

    auto* nameLabel = new QLabel(tx("Role name", "角色名称"), body);
    v->addWidget(nameLabel);
    name_ = new QLineEdit(body);
    name_->setObjectName(QStringLiteral("roleName"));
    name_->setPlaceholderText(tx("Please enter role name", "请输入角色名称"));
    nameLabel->setBuddy(name_); // read as "Role name", not as its hint
    v->addWidget(name_);
    nameError_ = errorLabel(body);
    v->addWidget(nameError_);

    addMainFields(v, body);

    v->addSpacing(16);
    // The callback writes each reported change into the form. The line edit inside is kept as
    // well, for code that needs the field itself.
    auto* qe = new QueryParameterEditor({model_.form.languageParams, [this](const QString& t) { model_.form.languageParams = t; },
                                         tx("Speech Model Parameters", "语音模型参数"),
                                         tx("Use query format, e.g.: quality=hd&role.name=xiaoxiao",
                                            "使用query格式，如: quality=hd&role.name=xiaoxiao")},
                                        body);
    speechParams_ = qe;
    speechParamsLine_ = qe->field();
    v->addWidget(qe);

    v->addSpacing(16);
    auto* filterLabel = new QLabel(tx("Speech content filter", "朗读的文字内容"), body);
    v->addWidget(filterLabel);
    speechFilter_ = new QComboBox(body);
    filterLabel->setBuddy(speechFilter_);
    speechFilter_->setPlaceholderText(tx("Please enter speech content filter", "选择语音朗读时的文字过滤方式"));
    // The untranslated value travels as item data, so reading the choice back does not depend on
    // the interface language.
    for (const FilterItem& f : kFilters) speechFilter_->addItem(tx(f.en, f.zh), QString::fromLatin1(f.value));
    // activated fires only for a choice made by the user, not when code sets the index, so filling
    // the form cannot write back into it.
    connect(speechFilter_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        const QString value = speechFilter_->itemData(i).toString();
        if (!value.isEmpty()) model_.form.speechContentFilter = value;
    });
    v->addWidget(speechFilter_);

    v->addSpacing(32);
    v->addWidget(heading(tx("Background Image", "背景图片"), body));
    v->addSpacing(8);
    v->addWidget(buildBackgroundArea());

    v->addSpacing(32);
    idleVideo_ = new VideoSelector(model_.form.idleVideo, tx("Standing video", "站立视频"),
                                       tx("The background video while the role stands", "角色站立时的背景视频"),
                                       [this](const QString& v) { setIdleVideo(v); }, body);
    v->addWidget(idleVideo_);
    v->addSpacing(16);
    talkingVideo_ = new VideoSelector(model_.form.talkingVideo, tx("Talking video", "说话视频"),
                                          tx("The background video while the role talks", "角色说话时的背景视频"),
                                          [this](const QString& v) { setTalkingVideo(v); }, body);
    v->addWidget(talkingVideo_);

    v->addSpacing(32);
    v->addWidget(buildAdvancedSection());
    v->addSpacing(16);
    v->addWidget(buildKnowledgeSection());
    v->addSpacing(16);
    v->addWidget(buildRegexSection());
    v->addSpacing(20);
    v->addStretch(1);

    // The body needs its layout before it is handed to the scroll area; Qt does not show it
    // properly otherwise.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
}

QWidget* RoleConfigDialog::buildAvatarArea()
{
    auto* w = new QWidget(this);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    avatarView_ = new AvatarWidget(model_.form.avatar, 120, false, false, w);
    v->addWidget(avatarView_, 0, Qt::AlignHCenter);
    v->addSpacing(16);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* gallery = new QPushButton(tx("Gallery", "相册"), w);
    auto* camera = new QPushButton(tx("Take Photo", "拍摄"), w);
    gallery->setObjectName(QStringLiteral("pickGallery"));
    camera->setObjectName(QStringLiteral("pickCamera"));
    // One binding, tied to the gallery button, colours both icons. The bare pointers rely on both
    // buttons being children of the same widget.
    ViewBinding::bind(gallery, [gallery, camera] {
        const QColor accent = AppTheme::color(AppTheme::scheme().primary);
        gallery->setIcon(RoleIcons::icon(QStringLiteral("image"), accent));
        camera->setIcon(RoleIcons::icon(QStringLiteral("camera"), accent));
    });
    // Made without text or icon: refreshGenerateButton() supplies both and decides whether it is
    // shown.
    generate_ = new QPushButton(w);
    generate_->setObjectName(QStringLiteral("generateAvatar"));
    connect(gallery, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(pickImage(false)); });
    connect(camera, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(pickImage(true)); });
    connect(generate_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(generateAIAvatar()); });
    row->addWidget(gallery);
    row->addWidget(camera);
    row->addWidget(generate_);
    row->addStretch(1);
    v->addLayout(row);
    ViewBinding::bind(generate_, [this] { refreshGenerateButton(); });
    return w;
}

// Hidden without an image model. With one it is enabled and shows the sparkle icon, or, during a
// generation, is disabled and has "◌ " before its text in place of the icon, which also blocks a
// second start by click.
void RoleConfigDialog::refreshGenerateButton()
{
    if (!generate_) return;
    generate_->setVisible(imageModelAvailable_);
    generate_->setEnabled(!generatingAvatar_);
    generate_->setIcon(generatingAvatar_ ? QIcon() : RoleIcons::icon(QStringLiteral("sparkle"), AppTheme::color(AppTheme::scheme().primary)));
    generate_->setText((generatingAvatar_ ? QStringLiteral("◌ ") : QString()) + tx("Generate", "生成"));
}

QWidget* RoleConfigDialog::buildBackgroundArea()
{
    // Holds two alternatives, the select button and the picture panel; refreshBackground() shows
    // exactly one of them.
    backgroundArea_ = new QWidget(this);
    auto* v = new QVBoxLayout(backgroundArea_);
    v->setContentsMargins(0, 0, 0, 0);
    selectBackground_ = new QPushButton(tx("Select background image", "选择背景图片"), backgroundArea_);
    selectBackground_->setObjectName(QStringLiteral("selectBackground"));
    connect(selectBackground_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(pickBackground()); });
    v->addWidget(selectBackground_, 0, Qt::AlignHCenter);

    backgroundPanel_ = new QWidget(backgroundArea_);
    auto* pic = new CoverPicture(backgroundPanel_);
    backgroundPicture_ = pic;
    pic->onTap = [this] { toggleBackgroundEnlarged(); };
    auto* change = new QPushButton(tx("Change background", "更换背景"), backgroundPanel_);
    change->setObjectName(QStringLiteral("changeBackground"));
    // Both picture buttons wear the theme's accent, with its own text colour on it.
    QPointer<QPushButton> selectRef(selectBackground_);
    // The binding belongs to `change` but also styles the select button, hence the QPointer and
    // the test before it is used.
    ViewBinding::bind(change, [selectRef, change] {
        const ColorScheme& s = AppTheme::scheme();
        const QColor on = AppTheme::color(s.onPrimary);
        const QString text = AppTheme::cssColor(on);
        change->setIcon(RoleIcons::icon(QStringLiteral("image"), on));
        change->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 16px; padding: 6px 14px; }")
                                  .arg(AppTheme::cssColor(AppTheme::color(s.primary, 0.8)), text));
        if (!selectRef) return;
        selectRef->setIcon(RoleIcons::icon(QStringLiteral("image"), on));
        selectRef->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 18px; padding: 8px 16px; }")
                                     .arg(AppTheme::cssColor(AppTheme::color(s.primary)), text));
    });
    connect(change, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(pickBackground()); });
    auto* pv = new QVBoxLayout(backgroundPanel_);
    pv->setContentsMargins(0, 0, 0, 16);
    pv->addWidget(pic);
    // The change button floats over the picture's lower right corner.
    change->raise();
    backgroundPanel_->installEventFilter(this);
    QPointer<QPushButton> changeRef(change);
    QPointer<QWidget> picRef(pic);
    // Both widgets are children of backgroundPanel_, so the picture's geometry can be used
    // directly to place the button. For a 400x200 picture at (0, 0), right() is 399 and bottom()
    // 199, so a 120x30 button lands at x = 399 - 16 - 120 = 263 and y = 199 - 32 - 30 = 137.
    // adjustSize() is needed because no layout sizes this button.
    auto place = [changeRef, picRef] {
        if (!changeRef || !picRef) return;
        changeRef->adjustSize();
        const QRect r = picRef->geometry();
        changeRef->move(r.right() - 16 - changeRef->width(), r.bottom() - 32 - changeRef->height());
        changeRef->raise();
    };
    // Follows the picture's size and position, including each step of the enlarge animation. It
    // returns false so that the picture still receives the event.
    struct Hook : QObject {
        std::function<void()> fn;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Resize || e->type() == QEvent::Move || e->type() == QEvent::Show) fn();
            return false;
        }
    };
    auto* hook = new Hook;
    // Parented to the picture, so the filter lives exactly as long as the widget it watches.
    hook->setParent(pic);
    hook->fn = place;
    pic->installEventFilter(hook);
    v->addWidget(backgroundPanel_);
    // Comes last because it uses the button, the panel and the picture created above.
    refreshBackground();
    return backgroundArea_;
}

// Brings the area in line with model_.form.background; does nothing before the area is built.
void RoleConfigDialog::refreshBackground()
{
    if (!backgroundArea_) return;
    const bool has = !model_.form.background.isEmpty();
    selectBackground_->setVisible(!has);
    backgroundPanel_->setVisible(has);
    if (has) {
        // The cast holds because buildBackgroundArea() assigns a CoverPicture. The member is a
        // plain QLabel pointer since that class is local to this source file.
        auto* pic = static_cast<CoverPicture*>(backgroundPicture_);
        // The form keeps a stored reference, which is resolved to an absolute path and loaded
        // again on each refresh.
        pic->picture = QPixmap(PathUtils::getAbsolutePath(model_.form.background));
        const int screenH = screen() ? screen()->availableGeometry().height() : 800;
        // Enlarged is 80% of the usable screen height: 1000 gives 800, and the fallback of 800
        // gives 640. Keep these numbers equal to those in toggleBackgroundEnlarged(), or the next
        // refresh makes the picture jump.
        pic->setFixedHeight(backgroundEnlarged_ ? int(screenH * 0.8) : 200);
        pic->update();
    }
}

void RoleConfigDialog::toggleBackgroundEnlarged()
{
    // The flag changes even without a picture widget, and refreshBackground() applies it later.
    backgroundEnlarged_ = !backgroundEnlarged_;
    if (!backgroundPicture_) return;
    const int screenH = screen() ? screen()->availableGeometry().height() : 800;
    const int target = backgroundEnlarged_ ? int(screenH * 0.8) : 200;
    // setFixedHeight() pinned both the minimum and the maximum. The animation moves the minimum
    // and the valueChanged handler lets the maximum follow; otherwise the old maximum would stop
    // the picture from growing.
    auto* anim = new QPropertyAnimation(backgroundPicture_, "minimumHeight", backgroundPicture_);
    anim->setDuration(300);
    anim->setEasingCurve(QEasingCurve::InOutCubic);
    // Starts from the present height, so a tap during a running animation does not begin with a
    // jump.
    anim->setStartValue(backgroundPicture_->height());
    anim->setEndValue(target);
    QPointer<QLabel> pic(backgroundPicture_);
    connect(anim, &QPropertyAnimation::valueChanged, backgroundPicture_, [pic](const QVariant& v) {
        if (pic) pic->setMaximumHeight(v.toInt());
    });
    // Pins both limits to the exact target once the motion ends.
    connect(anim, &QPropertyAnimation::finished, backgroundPicture_, [pic, target] {
        if (pic) pic->setFixedHeight(target);
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---------------------------------------------------------------- greetings

void RoleConfigDialog::addAlternateGreeting(const QString& text)
{
    // The typed texts are read in before the model changes its list; otherwise edits made since
    // the last read would be missing when the boxes are rebuilt.
    model_.form = currentForm();
    model_.addGreeting(text);
    rebuildGreetings();
}

void RoleConfigDialog::removeAlternateGreeting(int index)
{
    // `index` counts in the list as it has just been read from the boxes.
    model_.form = currentForm();
    model_.removeGreeting(index);
    rebuildGreetings();
}

void RoleConfigDialog::setAlternateGreetingsFromList(const QStringList& texts)
{
    model_.form = currentForm();
    model_.replaceGreetings(texts);
    rebuildGreetings();
}

// Each line becomes one entry and empty lines are kept: "a\n\nb" gives "a", "" and "b", and an
// empty text gives one empty entry. What becomes of empty entries is left to the model.
void RoleConfigDialog::setAlternateGreetingsFromString(const QString& text)
{
    setAlternateGreetingsFromList(text.split(QLatin1Char('\n')));
}

// Reads the boxes' live texts, not the list in model_.form, which may be older.
QStringList RoleConfigDialog::getAlternateGreetingsAsList() const
{
    return RoleConfig::greetingsAsList(greetingTexts_);
}

QString RoleConfigDialog::getAlternateGreetingsAsString() const { return getAlternateGreetingsAsList().join(QLatin1Char('\n')); }

// ---------------------------------------------------------------- saving

Json RoleConfigDialog::buildConfig()
{
    // Refreshing the form first makes the record match what is on screen, which is why this method
    // is not const.
    model_.form = currentForm();
    return model_.buildConfig();
}

// Checks both fields without stopping at the first problem, so both messages are current after one
// press. An empty problem text also clears and hides a message from an earlier attempt.
bool RoleConfigDialog::validate()
{
    const QString nameProblem = RoleFormModel::nameError(name_->text());
    nameError_->setText(nameProblem);
    nameError_->setVisible(!nameProblem.isEmpty());
    const QString recallProblem = RoleFormModel::maxRecallError(maxRecall_->text());
    maxRecallError_->setText(recallProblem);
    maxRecallError_->setVisible(!recallProblem.isEmpty());
    if (!recallProblem.isEmpty() && !knowledgeOpen_) {
        // The message stands under its field: open the section that holds it.
        knowledgeOpen_ = true;
        // Setting the flag alone changes nothing on screen; this applies it.
        refreshSections();
    }
    return nameProblem.isEmpty() && recallProblem.isEmpty();
}

// The input is marked as saved before the callback runs, so a callback that asks hasUnsavedInput()
// or leaves the page sees nothing pending. The callback may delete the dialog, so no member is
// touched after it here.
void RoleConfigDialog::handOver(const Json& record)
{
    model_.markSaved(currentForm());
    if (onSave_) onSave_(Json(record));
}

// Compares the live widget texts rather than model_.form, so typing that nobody has read in yet
// still counts.
bool RoleConfigDialog::hasUnsavedInput() const { return model_.hasUnsavedInput(currentForm()); }

QCoro::Task<bool> RoleConfigDialog::canLeave()
{
    // With nothing pending the page may go without a question.
    if (!hasUnsavedInput()) co_return true;
    auto ask = DiscardChanges::ask(this);
    co_return co_await std::move(ask);
}

QCoro::Task<void> RoleConfigDialog::handleSubmit()
{
    if (submitting_) co_return; // a second press while the first waits is ignored
    QPointer<RoleConfigDialog> self(this);
    // Runs before the avatar test, so a missing name and a missing avatar are both reported by the
    // same press.
    const bool fieldsOk = validate();
    if (!fieldsOk || model_.form.avatar.isEmpty()) {
        if (model_.form.avatar.isEmpty()) ToastUtils::showWarning(tx("Please select avatar image", "请选择头像图片"));
        co_return;
    }
    // Set only after the early exits above. From here the Reset object clears it on every way out,
    // exceptions included, and its QPointer covers the case where the dialog is already deleted.
    submitting_ = true;
    struct Reset {
        QPointer<RoleConfigDialog> d;
        ~Reset() { if (d) d->submitting_ = false; }
    } reset{self};

    const QString name = name_->text();
    // The stored roles are read afresh at each save, so a role added while the editor was open is
    // noticed.
    const bool clash = model_.nameClashes(StorageService().getRoleConfigs(), name);
    if (clash) {
        auto ask = Dialogs::confirm(this, tx("Role already exists", "角色已存在"),
                                    tx("Role ", "已存在名为 ") + name + tx(" already exists, do you want to overwrite it?", " 的角色，是否覆盖？"),
                                    tx("Overwrite", "覆盖"), tx("Cancel", "取消"));
        const bool yes = co_await std::move(ask);
        // `self` is tested first because the page may have been destroyed while the question stood
        // open.
        if (!self || !yes) co_return;
    }
    // Built after the question, so declining it leaves the form and the saved state as they were.
    const Json record = buildConfig();
    // Reaching this line with a clash means the user agreed. It must be set before handOver(),
    // since the callback reads it through overwriteConfirmed().
    overwriteConfirmed_ = clash;
    handOver(record);
    // The callback may have removed the dialog; the members below must not be touched then.
    if (!self) co_return;
    overwriteConfirmed_ = false;
    close();
}

// Saves without validate() or a question; canAutoSave() alone decides, and a refusal is silent.
void RoleConfigDialog::autoSaveConfig()
{
    model_.form = currentForm();
    if (!model_.canAutoSave()) return;
    // No one was asked here, so the callback must not take this record for an agreed overwrite.
    overwriteConfirmed_ = false;
    handOver(buildConfig());
    if (isVisible()) ToastUtils::showInfo(tx("Configuration saved successfully", "配置保存成功"));
}

// ---------------------------------------------------------------- menu

QStringList RoleConfigDialog::menuEntries() const { return model_.menuEntries(); }

void RoleConfigDialog::runMenuEntry(const QString& value)
{
    // Uses the same list as the menu, so an entry that is not shown cannot be run by its value
    // either.
    if (!menuEntries().contains(value)) return;
    if (value == QLatin1String("translate")) AppErrorHandler::spawn(handleTranslate());
    else if (value == QLatin1String("import")) {
        // The import dialog is built only once there is a navigator to show it.
        if (Navigator* n = Navigator::of(this)) {
            auto t = n->showPopup(buildImportDialog());
            // The popup is not awaited, as its result is not needed here.
            Q_UNUSED(t);
        }
    } else if (value == QLatin1String("export_json")) AppErrorHandler::spawn(exportAsJson());
    else if (value == QLatin1String("export_png")) AppErrorHandler::spawn(exportAsPng());
    else if (value == QLatin1String("export_avatar_png")) AppErrorHandler::spawn(exportAvatarAsPng());
    else if (value == QLatin1String("ai_update")) AppErrorHandler::spawn(navigateToAIUpdate());
}
