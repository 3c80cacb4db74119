/*
 * Edits one API configuration: a form model holds the values, and the widgets show and change
 * them. A text key has a hidden line edit from the start, which the form later adopts, so values
 * can be read and set whether or not their section is on screen. Edits reach the model through the
 * fields' signals, while setText() writes model and widget together. refresh() then derives what
 * is visible from the model. Saving validates, hands a record to the callback given at
 * construction and closes; closing with unsaved input asks first.
 */
#include "ui/apiconfig/ApiConfigDialog.h"

#include "core/ai/AIErrorText.h"
#include "core/apiconfig/ApiConfigExchange.h"
#include "core/apiconfig/ApiConnectionTest.h"
#include "core/apiconfig/ApiPromptTemplates.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/apiconfig/ApiTestReportDialog.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/apiconfig/ModelPickerDialog.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/FocusCycle.h"
#include "ui/framework/InWindowSheet.h"
#include "ui/apiconfig/ProviderPickerDialog.h"
#include "ui/apiconfig/QRScanPage.h"
#include "ui/prompt/ModalDialogs.h"
#include "ui/prompt/QueryParameterEditor.h"
#include "ui/prompt/RegexRulesWidget.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The keys for which applyForm() calls mountParameterEditor() after their text has changed,
// besides setting the field.
const QStringList& parameterKeys()
{
    static const QStringList keys{"speechModelParams", "imageModelParams", "asrModelParams", "chatModelParams"};
    return keys;
}

bool isKeyField(const QString& key)
{
    // "apiKey" needs its own test because the suffix match is case-sensitive: "summaryApiKey" ends
    // in "ApiKey", but "apiKey" does not.
    return key == QLatin1String("apiKey") || (key.endsWith(QLatin1String("ApiKey")));
}
}

ApiConfigDialog::ApiConfigDialog(std::optional<ApiConfig> config, SaveFn onSave, QWidget* parent)
    : QDialog(parent), model_(config), onSave_(std::move(onSave))
{
    setWindowTitle(tx("API Configuration", "API配置"));
    if (parent) resize(parent->window()->size());
    else resize(760, 900);

    // Every text key gets its holder first, so the form can be read and filled before and
    // independently of what is on screen.
    for (const QString& key : ApiConfigExchange::exchangeKeys()) {
        // The system prompt has no line edit: its text lives in the model and, once built, in
        // systemPrompt_. text() and setText() treat the key apart for the same reason.
        if (key == QLatin1String("apiSystemPrompt")) continue;
        auto* f = new QLineEdit(this);
        f->setObjectName(key);
        f->hide();
        if (isKeyField(key)) f->setEchoMode(QLineEdit::Password);
        // Filled before the connection below, so loading a record does not write back into the
        // model as if it had been typed.
        f->setText(model_.text(key));
        connect(f, &QLineEdit::textChanged, this, [this, key](const QString& t) { model_.setText(key, t); });
        fields_.insert(key, f);
    }
    advancedExpanded_ = model_.opensAdvanced();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // App bar.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("appBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 8, 6);
    auto* close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("close"));
    // Line icons, not symbol characters: fonts without the symbol show an empty box instead.
    const QColor iconColour = palette().color(QPalette::ButtonText);
    close->setIcon(LineIcons::icon(QStringLiteral("close"), iconColour, 18));
    close->setToolTip(tx("Close", "关闭"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    auto* title = new QLabel(windowTitle(), bar);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.35);
    title->setFont(tf);
    barRow->addWidget(close);
    barRow->addWidget(title, 1);
    // Only an existing configuration can be duplicated, so a new one gets no such button.
    if (isEditing()) {
        duplicate_ = new QToolButton(bar);
        duplicate_->setObjectName(QStringLiteral("duplicate"));
        duplicate_->setIcon(LineIcons::icon(QStringLiteral("copy"), iconColour, 18));
        duplicate_->setToolTip(tx("Create Duplicate", "创建副本"));
        duplicate_->setAutoRaise(true);
        connect(duplicate_, &QToolButton::clicked, this, &ApiConfigDialog::createDuplicate);
        barRow->addWidget(duplicate_);
    }
    menuButton_ = new QToolButton(bar);
    menuButton_->setObjectName(QStringLiteral("more"));
    menuButton_->setIcon(LineIcons::icon(QStringLiteral("more"), iconColour, 18));
    // The popup mode below would add a small arrow to the button; the style takes it away.
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    menuButton_->setToolTip(tx("More options", "更多选项"));
    menuButton_->setAutoRaise(true);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(menuButton_);
    // The model decides which entries exist, and this list is read once, while the bar is built.
    // An id that matches none of the three tests gets the QR code label, so a new id needs its own
    // branch here and in triggerMenuItem().
    for (const QString& id : menuItems()) {
        QString label, icon;
        if (id == QLatin1String("import")) label = tx("Import API Config", "导入API配置"), icon = QStringLiteral("download");
        else if (id == QLatin1String("export_json")) label = tx("Export API Config", "导出API配置"), icon = QStringLiteral("upload");
        else if (id == QLatin1String("scan_qr")) label = tx("Scan QR Import", "扫码导入"), icon = QStringLiteral("qr");
        else label = tx("Generate QR Code", "生成二维码"), icon = QStringLiteral("qr");
        QAction* a = menu_->addAction(LineIcons::icon(icon, iconColour, 18), label);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { triggerMenuItem(id); });
    }
    menuButton_->setMenu(menu_);
    barRow->addWidget(menuButton_);
    save_ = new QPushButton(tx("Save", "保存"), bar);
    save_->setObjectName(QStringLiteral("save"));
    save_->setFlat(true);
    // The lambda drops the result of handleSubmit(); a failed check shows in the form's error
    // labels instead.
    connect(save_, &QPushButton::clicked, this, [this] { handleSubmit(); });
    barRow->addWidget(save_);
    outer->addWidget(bar);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(16, 12, 16, 16);
    col->setSpacing(8);
    buildForm(col);
    col->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    fab_ = new LongPressButton(QStringLiteral("☰"), this);
    fab_->setObjectName(QStringLiteral("providersFab"));
    fab_->setFixedSize(56, 56);
    fab_->setToolTip(tx("Providers", "常用服务商"));
    fab_->setStyleSheet(QStringLiteral("QPushButton{border-radius:28px;background:palette(highlight);"
                                       "color:palette(highlighted-text);font-size:20px;}"));
    connect(fab_, &LongPressButton::tapped, this, [this] { showProviderList(false); });
    connect(fab_, &LongPressButton::longPressed, this, [this] { showProviderList(true); });
    // The round button has a strip of its own under the form: over the scrolled form it hid
    // check boxes and buttons.
    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(16, 4, 24, 12);
    foot->addStretch(1);
    foot->addWidget(fab_);
    outer->addLayout(foot);

    // Runs after buildForm(), when the buttons and the key link exist, and gives them their first
    // visibility.
    refresh();
    // The fields are made before the form that shows them: Tab follows the screen instead.
    FocusCycle::orderAsLaidOut(this);
    // The caret starts in the first field, as in every form; the window takes it when shown.
    if (QWidget* first = FocusCycle::firstStop(body)) first->setFocus(Qt::OtherFocusReason);
}

ApiConfigDialog::~ApiConfigDialog() = default;

QLabel* ApiConfigDialog::boldLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QString ApiConfigDialog::text(const QString& key) const
{
    if (key == QLatin1String("apiSystemPrompt")) return model_.text(key);
    // Reads the widget, not the model. A key without a field gives an empty string, not an error.
    QLineEdit* f = fields_.value(key);
    return f ? f->text() : QString();
}

void ApiConfigDialog::setText(const QString& key, const QString& value)
{
    // The model is written first, so the value is kept even when the key has no widget at the
    // moment. A changed field then sends the same value to the model once more through
    // textChanged.
    model_.setText(key, value);
    if (key == QLatin1String("apiSystemPrompt")) {
        if (systemPrompt_) systemPrompt_->setText(value);
        return;
    }
    if (QLineEdit* f = fields_.value(key)) f->setText(value);
}

// Null for an unknown key and for apiSystemPrompt, which has no line edit.
QLineEdit* ApiConfigDialog::field(const QString& key) const { return fields_.value(key); }

Json ApiConfigDialog::form() const { return model_.form(); }

void ApiConfigDialog::applyForm(const Json& form)
{
    for (const QString& key : ApiConfigExchange::exchangeKeys()) {
        const QString value = jsonString(form, ss(key).c_str());
        // Unchanged keys are skipped, so their fields send no signals and their parameter editors
        // are not mounted again.
        if (value != text(key)) {
            setText(key, value);
            if (parameterKeys().contains(key)) mountParameterEditor(key);
        }
    }
    // Fields that are filled from code do not move their dropdowns by themselves, so these are
    // synced once all the texts are in.
    syncDropdown(QStringLiteral("apiSpec"));
    // Closed groups are left out on purpose: syncDropdown() turns an empty text into "openai",
    // which would put a value into a group that is not open.
    if (groupOpen_[Summary]) syncDropdown(QStringLiteral("summaryApiSpec"));
    if (groupOpen_[Vision]) syncDropdown(QStringLiteral("visionApiSpec"));
    refreshTemperature();
    refresh();
}

// ---- building ----

QLineEdit* ApiConfigDialog::makeField(const QString& key, QWidget* parent)
{
    // Moves the field made in the constructor into its place in the form instead of creating
    // another, so its text and connections stay. The key must be one that has a field. setParent()
    // hides a widget, hence the show().
    QLineEdit* f = fields_.value(key);
    f->setParent(parent);
    f->show();
    return f;
}

void ApiConfigDialog::addLabelled(QVBoxLayout* col, const QString& key, const QString& label, QWidget* w, QWidget* parent)
{
    auto* l = new QLabel(label, parent);
    // The label names its field (a row holds the field and its buttons).
    QWidget* field = w;
    // When w is a row, such as the API key with its link button, the label must point to the line
    // edit inside it for focus and screen readers.
    if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w))
        if (auto* inner = w->findChild<QLineEdit*>()) field = inner;
    l->setBuddy(field);
    // Qt reads a buddy's text only from a label beside the field, not above its row.
    if (field != w) field->setAccessibleName(label);
    col->addWidget(l);
    col->addWidget(w);
    // Each labelled entry carries a hidden error line below it. It is filed under the key, which
    // is how validate() and validationMessage() find it.
    auto* err = new QLabel(parent);
    err->setObjectName(key + QStringLiteral("Error"));
    err->setStyleSheet(QStringLiteral("color:#b3261e;"));
    err->hide();
    col->addWidget(err);
    errors_.insert(key, err);
}

QComboBox* ApiConfigDialog::buildApiSpecDropdown(const QString& key, const QString& label, QVBoxLayout* into,
                                                 QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(key + QStringLiteral("Dropdown"));
    // The first part is shown, the second is stored in the field: choosing "CozeBot" writes
    // "coze".
    const std::pair<QString, const char*> items[] = {
        {QStringLiteral("OpenAI"), "openai"}, {QStringLiteral("Claude"), "claude"}, {QStringLiteral("Gemini"), "gemini"},
        {QStringLiteral("CozeBot"), "coze"}, {tx("Default", "默认"), "default"}};
    for (const auto& [name, value] : items) box->addItem(name, QString::fromLatin1(value));
    dropdowns_.insert(key, box);
    // activated fires for a choice by the user but not for setCurrentIndex(), so syncDropdown()
    // cannot set off this handler.
    connect(box, &QComboBox::activated, this, [this, key, box](int index) {
        setText(key, box->itemData(index).toString());
        // Called here as well because only apiKey, apiBaseUrl and apiSpec refresh on a text
        // change; the other specification keys do not.
        refresh();
    });
    addLabelled(into, key, label, box, parent);
    return box;
}

void ApiConfigDialog::syncDropdown(const QString& key)
{
    // The key may belong to a group whose dropdown has not been built; then there is nothing to
    // show and the text stays untouched, even if empty.
    QComboBox* box = dropdowns_.value(key);
    if (!box) return;
    // A dropdown shows its field's text; an empty field becomes "openai" when it is shown.
    if (text(key).isEmpty()) {
        model_.fillDefault(key, QStringLiteral("openai"));
        // For apiSpec this can come back here through textChanged and refresh(). The text is no
        // longer empty by then, so the inner call only selects the entry and the recursion ends.
        setText(key, QStringLiteral("openai"));
    }
    // An exact match is tried first, then one that ignores case: "GEMINI" is not found exactly but
    // selects index 2. A text that matches nothing leaves -1, so the box shows no choice while the
    // field keeps its text.
    int index = box->findData(text(key));
    if (index < 0) {
        for (int i = 0; i < box->count(); ++i)
            if (box->itemData(i).toString().compare(text(key), Qt::CaseInsensitive) == 0) index = i;
    }
    // The selection only mirrors the field, so it is made without signals.
    QSignalBlocker block(box);
    box->setCurrentIndex(index);
}

void ApiConfigDialog::buildForm(QVBoxLayout* col)
{
    // The layout must already be installed on a widget, since that widget becomes the parent of
    // the form's parts. The constructor creates it on the scroll body.
    QWidget* parent = col->parentWidget();
    addLabelled(col, QStringLiteral("name"), tx("Name", "名称"), makeField(QStringLiteral("name"), parent), parent);
    buildApiSpecDropdown(QStringLiteral("apiSpec"), tx("API Specification", "API规范"), col, parent);
    syncDropdown(QStringLiteral("apiSpec"));

    auto* keyRow = new QWidget(parent);
    auto* keyLine = new QHBoxLayout(keyRow);
    keyLine->setContentsMargins(0, 0, 0, 0);
    QLineEdit* key = makeField(QStringLiteral("apiKey"), keyRow);
    key->setPlaceholderText(tx("After selecting a common provider, the registration link will be displayed on the right",
                               "选常用服务商后，右侧会显示注册链接"));
    keyLink_ = new QPushButton(keyRow);
    keyLink_->setObjectName(QStringLiteral("keyLink"));
    keyLink_->setFlat(true);
    keyLink_->setStyleSheet(QStringLiteral("color:palette(link);"));
    connect(keyLink_, &QPushButton::clicked, this, [this] {
        // Without a chosen provider a click does nothing.
        if (model_.selectedProvider) launchUrl(model_.keyApplyUrl());
    });
    keyLine->addWidget(key, 1);
    keyLine->addWidget(keyLink_);
    addLabelled(col, QStringLiteral("apiKey"), tx("API Key", "API密钥"), keyRow, parent);

    addLabelled(col, QStringLiteral("apiBaseUrl"), tx("API Base URL", "API基础URL"),
                makeField(QStringLiteral("apiBaseUrl"), parent), parent);

    auto* modelRow = new QWidget(parent);
    auto* modelLine = new QHBoxLayout(modelRow);
    modelLine->setContentsMargins(0, 0, 0, 0);
    modelLine->addWidget(makeField(QStringLiteral("chatModel"), modelRow), 1);
    modelPicker_ = new QToolButton(modelRow);
    modelPicker_->setObjectName(QStringLiteral("modelPicker"));
    modelPicker_->setText(QStringLiteral("▾"));
    modelPicker_->setAccessibleName(tx("Choose a model", "选择模型"));
    modelPicker_->setToolTip(modelPicker_->accessibleName());
    modelPicker_->setAutoRaise(true);
    connect(modelPicker_, &QToolButton::clicked, this, &ApiConfigDialog::showModelPicker);
    modelLine->addWidget(modelPicker_);
    addLabelled(col, QStringLiteral("chatModel"), tx("Chat Model", "对话模型"), modelRow, parent);

    getModels_ = new QPushButton(QStringLiteral("☰  ") + tx("Get Model List", "获取模型列表"), parent);
    getModels_->setObjectName(QStringLiteral("getModelList"));
    connect(getModels_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(fetchModelList()); });
    col->addWidget(getModels_);

    auto* pair = new QHBoxLayout;
    providers_ = new LongPressButton(tx("Providers", "常用服务商"), parent);
    providers_->setObjectName(QStringLiteral("providers"));
    test_ = new LongPressButton(tx("Test API", "测试API"), parent);
    test_->setObjectName(QStringLiteral("testApi"));
    connect(providers_, &LongPressButton::tapped, this, [this] { showProviderList(true); });
    connect(providers_, &LongPressButton::longPressed, this, [this] { showProviderList(true); });
    connect(test_, &LongPressButton::tapped, this, [this] { AppErrorHandler::spawn(testApiConfig()); });
    connect(test_, &LongPressButton::longPressed, this, [this] { showProviderList(true); });
    pair->addWidget(providers_, 1);
    pair->addWidget(test_, 1);
    col->addLayout(pair);

    // These three fields call refresh() whenever their text changes, typed or set from code, so
    // the model buttons and the key link follow. The connection comes after the first
    // syncDropdown() above, so a default filled in there does not refresh a half-built form.
    for (const char* k : {"apiKey", "apiBaseUrl", "apiSpec"})
        connect(fields_.value(QString::fromLatin1(k)), &QLineEdit::textChanged, this, [this] { refresh(); });

    buildAdvancedSection(col);

    // Agent mode.
    auto* agentRow = new QHBoxLayout;
    QLabel* agentLabel = boldLabel(tx("Agent Mode", "Agent 模式"), parent);
    agentRow->addWidget(agentLabel, 1);
    agentSwitch_ = new QCheckBox(parent);
    agentLabel->setBuddy(agentSwitch_);
    agentSwitch_->setObjectName(QStringLiteral("agentMode"));
    // Set before the connection, so the starting state is not reported as a change.
    agentSwitch_->setChecked(model_.agentMode);
    connect(agentSwitch_, &QCheckBox::toggled, this, [this](bool on) { model_.agentMode = on; });
    agentRow->addWidget(agentSwitch_);
    col->addSpacing(8);
    col->addLayout(agentRow);
    auto* agentText = new QLabel(tx("Enable enhanced AI services with support for tool calling, multi-step reasoning, "
                                    "and other advanced features. May result in additional API calls",
                                    "启用增强型 AI 服务，支持工具调用、多步推理等高级功能。可能增加额外的调用次数"),
                                 parent);
    agentText->setWordWrap(true);
    agentText->setStyleSheet(QStringLiteral("color:palette(dark);"));
    col->addWidget(agentText);

    // Regex rules, in a bordered box.
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("regexBox"));
    box->setStyleSheet(QStringLiteral("QFrame#regexBox{border:1px solid palette(mid);border-radius:8px;}"));
    auto* boxCol = new QVBoxLayout(box);
    boxCol->setContentsMargins(4, 4, 4, 4);
    RegexRulesWidget::Params rp;
    rp.rules = model_.rules;
    rp.enabled = model_.regexEnabled;
    // A change made in the rules widget goes to the model first, and the widget is then set from
    // the model, so both hold the same list. The callbacks test regex_ because it is assigned only
    // after the constructor that receives them has returned.
    rp.onRulesChanged = [this](const QList<RegexScript>& rules) {
        model_.rules = rules;
        if (regex_) regex_->setRules(model_.rules);
    };
    rp.onEnabledChanged = [this](bool on) {
        model_.regexEnabled = on;
        if (regex_) regex_->setProcessingEnabled(on);
    };
    rp.onAutoSave = [this] { autoSaveConfig(); };
    regex_ = new RegexRulesWidget(rp, box);
    boxCol->addWidget(regex_);
    col->addSpacing(8);
    col->addWidget(box);
}

void ApiConfigDialog::setTemperatureEnabled(bool on)
{
    // The model takes the value whether or not the switch has been built. The row with the slider
    // then follows the model, not the switch.
    model_.enableTemperature = on;
    if (temperatureSwitch_ && temperatureSwitch_->isChecked() != on) temperatureSwitch_->setChecked(on);
    refreshTemperature();
}

void ApiConfigDialog::setAgentMode(bool on)
{
    model_.agentMode = on;
    // Changing the check box fires its toggled handler, which stores the same value again and goes
    // no further.
    if (agentSwitch_ && agentSwitch_->isChecked() != on) agentSwitch_->setChecked(on);
}

void ApiConfigDialog::refreshTemperature()
{
    if (temperatureRow_) temperatureRow_->setVisible(model_.enableTemperature);
    const QString t = text(QStringLiteral("temperature"));
    // The label shows the text as it stands, while the slider needs a number: "0.7" sets 0.7, but
    // an empty or unreadable text sets 0 with the label unchanged.
    if (temperatureLabel_) temperatureLabel_->setText(t);
    if (slider_) {
        bool ok = false;
        const double v = t.toDouble(&ok);
        slider_->setValue(ok ? v : 0);
    }
}

void ApiConfigDialog::applyPromptTemplate(int index)
{
    const auto& list = apiPromptTemplatesEN();
    // An index outside the list changes nothing. A valid one replaces the whole system prompt, in
    // the model and in the editor if there is one.
    if (index < 0 || index >= list.size()) return;
    setText(QStringLiteral("apiSystemPrompt"), list[index].content);
}

void ApiConfigDialog::refresh()
{
    // Only visibility, the link's text and the main dropdown are derived here. The pointers are
    // tested because the method may run before all parts of the form are built. The temperature
    // row has its own refreshTemperature().
    if (getModels_) getModels_->setVisible(model_.canFetchModels());
    if (modelPicker_) modelPicker_->setVisible(!offeredModels().isEmpty());
    if (keyLink_) {
        keyLink_->setVisible(!model_.keyApplyUrl().isEmpty());
        keyLink_->setText(model_.keyApplyLabel());
    }
    syncDropdown(QStringLiteral("apiSpec"));
}

// ---- menu ----

QStringList ApiConfigDialog::menuItems() const { return model_.menuItems(); }

void ApiConfigDialog::triggerMenuItem(const QString& id)
{
    // The model's current list decides: an id that is known below but not offered right now is
    // ignored.
    if (!menuItems().contains(id)) return;
    if (id == QLatin1String("import")) showImportDialog();
    else if (id == QLatin1String("export_json")) exportAsJson();
    else if (id == QLatin1String("scan_qr")) scanQRCode();
    else if (id == QLatin1String("generate_qr")) generateQrCode();
}

// ---- saving ----

QString ApiConfigDialog::validationMessage(const QString& key) const
{
    QLabel* err = errors_.value(key);
    // isHidden() looks at the label's own flag. isVisible() would also be false while the dialog
    // itself is not on screen, and messages would be lost when it is checked unshown.
    return err && !err->isHidden() ? err->text() : QString();
}

bool ApiConfigDialog::validate()
{
    const QStringList missing = model_.missingFields();
    for (const ApiConfigFormModel::Requirement& r : ApiConfigFormModel::requirements()) {
        // Labels of fields that are filled by now are hidden in the same pass, so old errors
        // vanish on the next try. A requirement without a label shows nothing but still makes the
        // check fail, because the result comes from the missing list.
        if (QLabel* err = errors_.value(r.key)) {
            err->setText(r.message);
            err->setVisible(missing.contains(r.key));
        }
    }
    return missing.isEmpty();
}

void ApiConfigDialog::saveConfig(bool closeDialog, bool showToast)
{
    // Saving without closing is the automatic kind and happens only when the model allows it. A
    // save that closes skips this test, because handleSubmit() has validated the form before.
    if (!closeDialog && !model_.canAutoSave()) return;
    const ApiConfig record = model_.record();
    // The callback is foreign code and may delete the dialog, so from here on members are touched
    // only after self has been tested.
    QPointer<ApiConfigDialog> self(this);
    if (onSave_) onSave_(record);
    // Comes after the callback: should that throw, the input is not marked as saved.
    if (self) model_.markSaved();
    if (showToast) UiServices::showInfo(tx("Configuration saved successfully", "配置保存成功"));
    // A dialog that the callback has already closed is not accepted a second time.
    if (closeDialog && self && isVisible()) accept();
}

bool ApiConfigDialog::hasUnsavedInput() const { return model_.hasUnsavedInput(); }

void ApiConfigDialog::reject()
{
    // Close, Escape and the mouse's back button all end here: typed input is not lost unasked.
    if (!hasUnsavedInput()) {
        QDialog::reject();
        return;
    }
    // Pressing Escape again while the question is open must not open another one. askThenReject()
    // clears the flag.
    if (askingToDiscard_) return;
    askingToDiscard_ = true;
    AppErrorHandler::spawn(askThenReject());
}

QCoro::Task<void> ApiConfigDialog::askThenReject()
{
    QPointer<ApiConfigDialog> self(this);
    auto ask = DiscardChanges::ask(this);
    const bool discard = co_await std::move(ask);
    // The dialog can be destroyed while the question waits for its answer, so this test has to
    // stand before any use of a member.
    if (!self) co_return;
    // Cleared for either answer, so after "keep editing" the next attempt to close asks again.
    askingToDiscard_ = false;
    // Calls the base class directly: the dialog's own reject() would find the input still unsaved
    // and ask once more.
    if (discard) QDialog::reject();
}

bool ApiConfigDialog::handleSubmit()
{
    // On false the dialog stays open with the error lines showing, and nothing reaches the save
    // callback.
    if (!validate()) return false;
    saveConfig(true, false);
    return true;
}

void ApiConfigDialog::launchUrl(const QString& url)
{
    // The dialog may be gone when openUrl() returns. The error is shown only while it still exists
    // and is on screen.
    QPointer<ApiConfigDialog> self(this);
    const bool opened = UiServices::openUrl(url);
    if (!opened && self && isVisible()) UiServices::showError(tx("Failed to open link", "无法打开链接"));
}
