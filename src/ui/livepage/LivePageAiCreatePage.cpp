#include "ui/livepage/LivePageAiCreatePage.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/livepage/LivePageEditorModel.h"
#include "core/livepage/LivePageFile.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "core/shell/ShareUtils.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/livepage/LivePageOverlay.h"
#include "ui/livepage/PageMenuButton.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
void showMessage(const LivePageEditorModel::Message& m)
{
    using K = LivePageEditorModel::Message::Kind;
    if (m.kind == K::info) UiServices::showInfo(m.text);
    else if (m.kind == K::warning) UiServices::showWarning(m.text);
    else UiServices::showError(m.text);
}

QLineEdit* lineField(QWidget* parent, QVBoxLayout* col, const QString& label, const QString& hint, const char* name)
{
    auto* l = new QLabel(label, parent);
    col->addWidget(l);
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(hint);
    col->addWidget(e);
    return e;
}

TextareaWithFullScreen* area(QWidget* parent, QVBoxLayout* col, const QString& label, const QString& hint, int lines, const char* name)
{
    TextareaWithFullScreen::Params p;
    p.labelText = label;
    p.hintText = hint;
    p.maxLines = lines;
    auto* t = new TextareaWithFullScreen(p, parent);
    t->setObjectName(QString::fromLatin1(name));
    col->addWidget(t);
    return t;
}
}

LivePageAiCreatePage::LivePageAiCreatePage(std::optional<QString> editId, QWidget* parent)
    : QWidget(parent), model_(new LivePageEditorModel(std::move(editId), nullptr, this))
{
    setObjectName(QStringLiteral("livePageEditor"));
    const bool edit = model_->isEditMode();
    QWidget* frame = SettingsPageFrame::wrap(this, edit ? tx("Edit LivePage", "编辑 LivePage") : tx("Create LivePage", "创建 LivePage"));

    // App bar actions follow the tab: Generate on the AI tab; menu, preview and Save on the form.
    barActions_ = new QStackedWidget(this);
    auto* aiActions = new QWidget(barActions_);
    auto* aiRow = new QHBoxLayout(aiActions);
    aiRow->setContentsMargins(0, 0, 0, 0);
    generateBar_ = new QPushButton(tx("Generate", "生成"), aiActions);
    generateBar_->setObjectName(QStringLiteral("generateBar"));
    generateBar_->setFlat(true);
    aiRow->addWidget(generateBar_);
    auto* formActions = new QWidget(barActions_);
    auto* formRow = new QHBoxLayout(formActions);
    formRow->setContentsMargins(0, 0, 0, 0);
    auto* more = new PageMenuButton({{"download", tx("Export", "导出"), QStringLiteral("export")},
                                     {"paste", tx("Paste", "粘贴"), QStringLiteral("paste")},
                                     {"clear_all", tx("Clear all", "清空"), QStringLiteral("clear")}},
                                    [this](const QString& v) { runMenuEntry(v); }, formActions);
    more->setObjectName(QStringLiteral("editorMenu"));
    menu_ = more->menu();
    auto* preview = new QToolButton(formActions);
    preview->setObjectName(QStringLiteral("previewButton"));
    preview->setIcon(LineIcons::icon(QStringLiteral("eye"), Qt::white, 20));
    preview->setToolTip(tx("Preview", "预览"));
    preview->setAutoRaise(true);
    saveBar_ = new QPushButton(tx("Save", "保存"), formActions);
    saveBar_->setObjectName(QStringLiteral("saveBar"));
    saveBar_->setFlat(true);
    formRow->addWidget(more);
    formRow->addWidget(preview);
    formRow->addWidget(saveBar_);
    barActions_->addWidget(aiActions);
    barActions_->addWidget(formActions);
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) bar->layout()->addWidget(barActions_);

    connect(preview, &QToolButton::clicked, this, &LivePageAiCreatePage::previewLivePage);
    connect(saveBar_, &QPushButton::clicked, this, &LivePageAiCreatePage::saveLivePage);
    connect(generateBar_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(generateWithAI()); });

    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(frame);
    tabs_->setObjectName(QStringLiteral("editorTabs"));
    tabs_->addTab(buildAiTab(), edit ? tx("AI Update", "AI 更新") : tx("AI Create", "AI 创建"));
    tabs_->addTab(buildManualTab(), edit ? tx("Manual Update", "手动更新") : tx("Manual Create", "手动创建"));
    col->addWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, &LivePageAiCreatePage::refreshActions);
    connect(model_, &LivePageEditorModel::changed, this, &LivePageAiCreatePage::syncFromModel);
    connect(model_, &LivePageEditorModel::answerApplied, this, [this] { tabs_->setCurrentIndex(1); });

    if (edit) {
        tabs_->setCurrentIndex(1);
        QPointer<LivePageAiCreatePage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            if (auto error = self->model_->loadExistingData()) showMessage(*error);
            self->syncFromModel();
            self->rememberTypedInput(self);
        });
    }
    syncFromModel();
    rememberTypedInput(this);
}

LivePageAiCreatePage::~LivePageAiCreatePage() = default;

QWidget* LivePageAiCreatePage::buildAiTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(16, 16, 16, 16);
    TextareaWithFullScreen::Params p;
    const bool edit = model_->isEditMode();
    p.labelText = edit ? tx("Describe what you want to modify", "描述你想修改的内容") : tx("Describe the LivePage you want", "描述你想要的 LivePage");
    p.hintText = edit ? tx("Example: Change the border to dark red", "例如：把边框改成深红色")
                      : tx("Example: Create a character status panel displaying HP, MP, level...",
                           "例如：创建一个角色状态面板，显示 HP、MP、等级……");
    p.maxLines = 0;
    description_ = new TextareaWithFullScreen(p, tab);
    description_->setObjectName(QStringLiteral("aiDescription"));
    description_->onChanged = [this](const QString& t) {
        if (!syncing_) model_->description = t;
    };
    col->addWidget(description_);
    col->addStretch(1);

    imageStrip_ = new QScrollArea(tab);
    auto* strip = static_cast<QScrollArea*>(imageStrip_);
    strip->setFixedHeight(96);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    auto* host = new QWidget(strip);
    imageRow_ = new QHBoxLayout(host);
    imageRow_->setContentsMargins(0, 0, 0, 0);
    imageRow_->addStretch();
    strip->setWidget(host);
    col->addWidget(imageStrip_);

    auto* row = new QHBoxLayout;
    selectImage_ = new QPushButton(LineIcons::icon(QStringLiteral("image"), Qt::white, 16), tx("Select image", "选择图片"), tab);
    selectImage_->setObjectName(QStringLiteral("selectImage"));
    copyPrompt_ = new QPushButton(LineIcons::icon(QStringLiteral("copy"), Qt::white, 16), tx("Copy", "复制"), tab);
    copyPrompt_->setObjectName(QStringLiteral("copyPrompt"));
    aiGenerate_ = new QPushButton(LineIcons::icon(QStringLiteral("sparkle"), Qt::black, 16), tx("AI Generate", "AI 生成"), tab);
    aiGenerate_->setObjectName(QStringLiteral("aiGenerate"));
    aiGenerate_->setProperty("kind", QStringLiteral("filledButton"));
    row->addWidget(selectImage_);
    row->addWidget(copyPrompt_);
    row->addStretch();
    row->addWidget(aiGenerate_);
    col->addLayout(row);
    connect(selectImage_, &QPushButton::clicked, this, &LivePageAiCreatePage::selectImages);
    connect(copyPrompt_, &QPushButton::clicked, this, &LivePageAiCreatePage::copyAiPrompt);
    connect(aiGenerate_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(generateWithAI()); });
    return tab;
}

QWidget* LivePageAiCreatePage::buildManualTab()
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(scroll);
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(16, 16, 16, 24);
    col->setSpacing(8);
    name_ = lineField(host, col, tx("Name *", "名称 *"), tx("Example: Status Panel", "例如：状态面板"), "nameField");
    slug_ = lineField(host, col, tx("Slug *", "Slug *"), tx("Example: status-panel", "例如：status-panel"), "slugField");
    auto* help = new QLabel(tx("Only lowercase letters, digits, underscores, and hyphens", "只能包含小写字母、数字、下划线和连字符"), host);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color:grey;font-size:12px;"));
    col->addWidget(help);
    icon_ = lineField(host, col, tx("Icon (emoji)", "图标 (emoji)"), tx("Example: 📊", "例如：📊"), "iconField");
    showIcon_ = new QCheckBox(tx("Show icon on card", "在卡片上显示图标"), host);
    showIcon_->setObjectName(QStringLiteral("showIconSwitch"));
    col->addWidget(showIcon_);
    html_ = area(host, col, tx("HTML Code *", "HTML 代码 *"), tx("Full HTML code...", "完整的 HTML 代码……"), 10, "htmlField");
    dataDefine_ = area(host, col, tx("Data Define (JSON Schema)", "数据定义 (JSON Schema)"),
                       tx("Define the required data structure...", "定义所需的数据结构……"), 5, "dataDefineField");
    dataDemo_ = area(host, col, tx("Sample Data (JSON)", "示例数据 (JSON)"), tx("Sample JSON data for preview...", "用于预览的示例 JSON 数据……"),
                     5, "dataDemoField");
    auto* copy = new QPushButton(LineIcons::icon(QStringLiteral("copy"), Qt::white, 16), tx("Copy", "复制"), host);
    copy->setObjectName(QStringLiteral("copyTag"));
    copy->setToolTip(tx("Copy a LivePage tag with the sample data", "复制带示例数据的 LivePage 标签"));
    col->addWidget(copy, 0, Qt::AlignLeft);
    note_ = area(host, col, tx("Note", "备注"), tx("Description about this LivePage...", "关于此 LivePage 的说明……"), 3, "noteField");
    auto* buttons = new QHBoxLayout;
    clearAll_ = new QPushButton(LineIcons::icon(QStringLiteral("clear_all"), Qt::white, 16), tx("Clear all", "清空"), host);
    clearAll_->setObjectName(QStringLiteral("clearAll"));
    save_ = new QPushButton(LineIcons::icon(QStringLiteral("save"), Qt::black, 16), tx("Save", "保存"), host);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setProperty("kind", QStringLiteral("filledButton"));
    buttons->addWidget(clearAll_, 1);
    buttons->addWidget(save_, 2);
    col->addLayout(buttons);
    col->addStretch();
    scroll->setWidget(host);

    auto bindLine = [this](QLineEdit* e, QString LivePageForm::*field) {
        connect(e, &QLineEdit::textChanged, this, [this, field](const QString& t) {
            if (!syncing_) model_->form.*field = t;
        });
    };
    bindLine(name_, &LivePageForm::name);
    bindLine(slug_, &LivePageForm::slug);
    bindLine(icon_, &LivePageForm::icon);
    auto bindArea = [this](TextareaWithFullScreen* a, QString LivePageForm::*field) {
        a->onChanged = [this, field](const QString& t) {
            if (!syncing_) model_->form.*field = t;
        };
    };
    bindArea(html_, &LivePageForm::htmlCode);
    bindArea(dataDefine_, &LivePageForm::dataDefine);
    bindArea(dataDemo_, &LivePageForm::dataDemo);
    bindArea(note_, &LivePageForm::note);
    connect(showIcon_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) model_->form.showIcon = on;
    });
    connect(copy, &QPushButton::clicked, this, &LivePageAiCreatePage::copyTag);
    connect(clearAll_, &QPushButton::clicked, this, &LivePageAiCreatePage::clearForm);
    connect(save_, &QPushButton::clicked, this, &LivePageAiCreatePage::saveLivePage);
    return scroll;
}

void LivePageAiCreatePage::syncFromModel()
{
    syncing_ = true;
    const LivePageForm& f = model_->form;
    auto setLine = [](QLineEdit* e, const QString& t) {
        if (e->text() != t) e->setText(t);
    };
    auto setArea = [](TextareaWithFullScreen* a, const QString& t) {
        if (a->text() != t) a->setText(t);
    };
    setLine(name_, f.name);
    setLine(slug_, f.slug);
    setLine(icon_, f.icon);
    showIcon_->setChecked(f.showIcon);
    setArea(html_, f.htmlCode);
    setArea(dataDefine_, f.dataDefine);
    setArea(dataDemo_, f.dataDemo);
    setArea(note_, f.note);
    setArea(description_, model_->description);
    syncing_ = false;
    rebuildImageStrip();
    refreshActions();
}

void LivePageAiCreatePage::refreshActions()
{
    const bool generating = model_->generating(), saving = model_->saving();
    barActions_->setCurrentIndex(tabs_->currentIndex() == 0 ? 0 : 1);
    generateBar_->setEnabled(!generating);
    generateBar_->setText(generating ? tx("Generating...", "生成中……") : tx("Generate", "生成"));
    aiGenerate_->setEnabled(!generating);
    aiGenerate_->setText(generating ? tx("Generating...", "生成中……") : tx("AI Generate", "AI 生成"));
    selectImage_->setVisible(model_->hasVisionModel());
    selectImage_->setEnabled(!generating);
    copyPrompt_->setEnabled(!generating);
    description_->field()->setReadOnly(generating);
    saveBar_->setEnabled(!saving);
    save_->setEnabled(!saving);
    save_->setText(saving ? tx("Saving...", "保存中……") : tx("Save", "保存"));
    clearAll_->setEnabled(!saving);
}

void LivePageAiCreatePage::rebuildImageStrip()
{
    while (imageRow_->count() > 1) {
        QLayoutItem* item = imageRow_->takeAt(0);
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const QStringList& images = model_->images;
    for (int i = 0; i < images.size(); ++i) {
        auto* thumb = new QLabel;
        thumb->setFixedSize(80, 80);
        thumb->setObjectName(QStringLiteral("imageThumb"));
        QPixmap pm(images[i]);
        if (pm.isNull()) {
            thumb->setStyleSheet(QStringLiteral("background:#555;border-radius:8px;"));
            thumb->setPixmap(LineIcons::pixmap(QStringLiteral("close"), Qt::white, 24));
            thumb->setAlignment(Qt::AlignCenter);
        } else {
            thumb->setPixmap(pm.scaled(80, 80, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation).copy(0, 0, 80, 80));
        }
        auto* remove = new QToolButton(thumb);
        remove->setObjectName(QStringLiteral("removeImage"));
        remove->setFixedSize(20, 20);
        remove->move(58, 2);
        remove->setIcon(LineIcons::icon(QStringLiteral("close"), Qt::white, 12));
        remove->setToolTip(tx("Remove", "移除"));
        remove->setStyleSheet(QStringLiteral("QToolButton{background:#d32f2f;border:none;border-radius:10px;}"));
        connect(remove, &QToolButton::clicked, this, [this, i] { model_->removeImage(i); });
        imageRow_->insertWidget(i, thumb);
    }
    imageStrip_->setVisible(!images.isEmpty());
}

void LivePageAiCreatePage::saveLivePage()
{
    const auto out = model_->save();
    showMessage(out.message);
    if (out.closed) {
        if (Navigator* nav = Navigator::of(this)) nav->popRoute(this, true);
    }
}

void LivePageAiCreatePage::previewLivePage()
{
    const auto p = model_->preview();
    if (p.warning) showMessage(*p.warning);
    if (p.options) AppErrorHandler::spawn(LivePageOverlay::open(this, *p.options));
}

void LivePageAiCreatePage::copyTag()
{
    QApplication::clipboard()->setText(model_->tagText());
    UiServices::showInfo(tx("Copy to clipboard success", "已复制到剪贴板"));
}

void LivePageAiCreatePage::clearForm() { model_->clearForm(); }

void LivePageAiCreatePage::runMenuEntry(const QString& value)
{
    if (value == QLatin1String("export")) AppErrorHandler::spawn(exportLivePage());
    else if (value == QLatin1String("paste")) AppErrorHandler::spawn(showPasteDialog());
    else if (value == QLatin1String("clear")) clearForm();
}

QCoro::Task<void> LivePageAiCreatePage::exportLivePage()
{
    QPointer<LivePageAiCreatePage> self(this);
    const Json file = LivePageFile::buildExport(model_->form);
    const QString name = jsonString(file, "name");
    if (name.isEmpty() || jsonString(file, "slug").isEmpty() || jsonString(file, "htmlCode").isEmpty()) {
        UiServices::showWarning(tx("Please fill in Name, Slug and HTML code", "请填写名称、Slug 和 HTML 代码"));
        co_return;
    }
    QString path;
    try {
        path = LivePageFile::writeExport(file);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Export failed: ", "导出失败: ") + errorText(e));
        co_return;
    }
    auto* ask = new PopupDialog(tx("LivePage generated successfully!", "LivePage 生成成功！"));
    ask->addText(tx("The LivePage file has been generated. Would you like to share it or save it to the download directory?",
                    "LivePage 文件已生成，要分享还是保存到下载目录？"));
    ask->addButton(tx("Save to download directory", "保存到下载目录"), false);
    ask->addButton(tx("Share", "分享"), true, PopupDialog::ButtonStyle::filled);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto shown = nav->showPopup(ask);
    const QVariant share = co_await std::move(shown);
    if (!self) co_return;
    if (share.toBool()) {
        try {
            const ShareResult shared =
                ShareUtils::shareFiles({ShareUtils::fromFile(path)}, QString(), tx("LivePage config: ", "LivePage 配置: ") + name);
            // On the desktop sharing saves the file: say where.
            if (shared.status == ShareStatus::success) UiServices::showExported(tx("Export Success", "导出成功"));
        } catch (const std::exception& e) {
            UiServices::showError(tx("Export failed: ", "导出失败: ") + errorText(e));
        }
        co_return;
    }
    const QString downloads = AppPaths::downloadsDir();
    if (downloads.isEmpty()) {
        UiServices::showError(tx("Cannot access download directory", "无法访问下载目录"));
        co_return;
    }
    try {
        const QString copy = LivePageFile::copyToDownloads(path, downloads);
        UiServices::showFileSaved(tx("Backup file saved to download directory: ", "备份文件已保存到下载目录: ") + QFileInfo(copy).fileName()
                                      + tx("\nPath: ", "\n路径: ") + copy,
                                  copy);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Save to download directory failed: ", "保存到下载目录失败: ") + errorText(e));
    }
}

QCoro::Task<void> LivePageAiCreatePage::showPasteDialog()
{
    QPointer<LivePageAiCreatePage> self(this);
    auto* d = new PopupDialog(tx("Paste", "粘贴"));
    TextareaWithFullScreen::Params p;
    p.labelText = tx("Paste", "粘贴");
    p.hintText = tx("Paste AI output...", "粘贴 AI 输出……");
    p.maxLines = 8;
    auto* field = new TextareaWithFullScreen(p, d->card());
    field->setObjectName(QStringLiteral("pasteField"));
    d->body()->addWidget(field);
    QPushButton* fromClipboard = d->addButton(tx("Paste", "粘贴"), QVariant());
    QObject::disconnect(fromClipboard, &QPushButton::clicked, d, nullptr);
    QObject::connect(fromClipboard, &QPushButton::clicked, d, [field] {
        const QString text = QApplication::clipboard()->text();
        if (!text.isEmpty()) field->setText(text);
    });
    // The dialog (and its field) may be gone when the await resumes: the text is kept aside.
    auto answer = std::make_shared<QString>();
    QPushButton* fillIn = d->addButton(tx("Fill In", "填入"), true, PopupDialog::ButtonStyle::filled);
    QObject::disconnect(fillIn, &QPushButton::clicked, d, nullptr);
    QObject::connect(fillIn, &QPushButton::clicked, d, [d, field, answer] {
        *answer = field->text();
        d->closeWith(true);
    });
    d->setMaximumCardWidth(720);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto shown = nav->showPopup(d);
    const QVariant fill = co_await std::move(shown);
    if (!self || !fill.toBool()) co_return;
    if (model_->parseAndApplyAiResponse(*answer)) showMessage(LivePageEditorModel::appliedMessage());
    else showMessage(LivePageEditorModel::noTagMessage());
}

QCoro::Task<void> LivePageAiCreatePage::generateWithAI()
{
    QPointer<LivePageAiCreatePage> self(this);
    model_->reloadApiConfig();
    auto task = model_->generateWithAI();
    const auto message = co_await std::move(task);
    if (self && message) showMessage(*message);
}

void LivePageAiCreatePage::copyAiPrompt()
{
    const auto out = model_->promptForCopy();
    if (const auto* m = std::get_if<LivePageEditorModel::Message>(&out)) {
        showMessage(*m);
        return;
    }
    QApplication::clipboard()->setText(std::get<QString>(out));
    UiServices::showInfo(tx("Copied default prompt to clipboard", "已复制默认提示词到剪贴板"));
}

void LivePageAiCreatePage::selectImages()
{
    QStringList picked;
    try {
        picked = Platform::picker().pickFiles(tx("Select image", "选择图片"), {tx("Images", "图片") + QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.webp *.bmp)")});
    } catch (const std::exception& e) {
        UiServices::showError(tx("Failed to select image: ", "选择图片失败: ") + errorText(e));
        return;
    }
    if (picked.isEmpty()) return;
    model_->images << picked;
    rebuildImageStrip();
}
