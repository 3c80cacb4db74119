// The API configuration dialog's advanced section: the six per-purpose groups, temperature,
// chat parameters and the API's system prompt with its templates.
#include "core/apiconfig/ApiPromptTemplates.h"
#include "core/l10n/Tx.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/prompt/QueryParameterEditor.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString hintK() { return tx("If not filled, the base API key will be used", "不填则使用基础API密钥"); }
QString hintQ() { return tx("Use query format, e.g.: quality=hd&role.name=xiaoxiao", "使用query格式，如: quality=hd&role.name=xiaoxiao"); }

struct SubField {
    const char* key;
    enum Kind { Text, Dialect, Params } kind;
    QString label;
    QString hint;
};

struct GroupSpec {
    const char* modelKey;
    QString modelLabel;
    QList<SubField> fields;
};

GroupSpec groupSpec(ApiConfigDialog::Group g)
{
    switch (g) {
    case ApiConfigDialog::Embedding:
        return {"embeddingModel", tx("Embedding Model", "嵌入模型"),
                {{"embeddingApiUrl", SubField::Text, tx("Embedding API URL", "嵌入API URL"), {}},
                 {"embeddingApiKey", SubField::Text, tx("Embedding API Key", "嵌入API密钥"), hintK()}}};
    case ApiConfigDialog::Summary:
        return {"summaryModel", tx("Summary Model", "总结模型"),
                {{"summaryApiSpec", SubField::Dialect, tx("Summary API Specification", "总结API规范"), {}},
                 {"summaryApiUrl", SubField::Text, tx("Summary API URL", "总结API URL"), {}},
                 {"summaryApiKey", SubField::Text, tx("Summary API Key", "总结API密钥"), hintK()}}};
    case ApiConfigDialog::Speech:
        return {"speechModel", tx("Speech Model", "语音模型"),
                {{"speechApiUrl", SubField::Text, tx("Speech API URL", "语音API URL"), {}},
                 {"speechApiKey", SubField::Text, tx("Speech API Key", "语音API密钥"), hintK()},
                 {"speechModelParams", SubField::Params, tx("Speech Model Parameters", "语音模型参数"), hintQ()}}};
    case ApiConfigDialog::Image:
        return {"imageModel", tx("Image Model", "生图模型"),
                {{"imageApiUrl", SubField::Text, tx("Image API URL", "生图API URL"), {}},
                 {"imageApiKey", SubField::Text, tx("Image API Key", "生图API密钥"), hintK()},
                 {"imageModelParams", SubField::Params, tx("Image Model Parameters", "生图模型参数"), hintQ()}}};
    case ApiConfigDialog::Vision:
        return {"visionModel", tx("Vision model", "视觉模型"),
                {{"visionApiSpec", SubField::Dialect, tx("Vision API Specification", "视觉API规范"), {}},
                 {"visionApiUrl", SubField::Text, tx("Vision API URL", "视觉API地址"), {}},
                 {"visionApiKey", SubField::Text, tx("Vision API key", "视觉API密钥"), tx("Input Vision API key", "输入视觉API密钥")}}};
    case ApiConfigDialog::Recognition:
    default:
        return {"asrModel", tx("ASR Model", "语音识别模型"),
                {{"asrApiUrl", SubField::Text, tx("ASR API URL", "语音识别API URL"), {}},
                 {"asrApiKey", SubField::Text, tx("ASR API Key", "语音识别API密钥"), hintK()},
                 {"asrModelParams", SubField::Params, tx("ASR Model Parameters", "语音识别模型参数"), hintQ()}}};
    }
}
}

void ApiConfigDialog::buildAdvancedSection(QVBoxLayout* col)
{
    QWidget* parent = col->parentWidget();
    advancedHeader_ = new QToolButton(parent);
    advancedHeader_->setObjectName(QStringLiteral("advancedHeader"));
    advancedHeader_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedHeader_->setAutoRaise(true);
    advancedHeader_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont hf = advancedHeader_->font();
    hf.setBold(true);
    advancedHeader_->setFont(hf);
    connect(advancedHeader_, &QToolButton::clicked, this, [this] { setAdvancedExpanded(!advancedExpanded_); });
    col->addWidget(advancedHeader_);

    advancedBody_ = new QWidget(parent);
    advancedBody_->setObjectName(QStringLiteral("advancedBody"));
    auto* body = new QVBoxLayout(advancedBody_);
    body->setContentsMargins(0, 0, 0, 0);
    for (int g = 0; g < GroupCount; ++g) body->addWidget(buildGroup(Group(g)));

    // Temperature.
    auto* tempHead = new QHBoxLayout;
    tempHead->addWidget(boldLabel(tx("Temperature Control", "温度控制"), advancedBody_), 1);
    temperatureSwitch_ = new QCheckBox(advancedBody_);
    temperatureSwitch_->setObjectName(QStringLiteral("enableTemperature"));
    temperatureSwitch_->setChecked(model_.enableTemperature);
    connect(temperatureSwitch_, &QCheckBox::toggled, this, [this](bool on) { setTemperatureEnabled(on); });
    tempHead->addWidget(temperatureSwitch_);
    body->addSpacing(8);
    body->addLayout(tempHead);
    temperatureRow_ = new QWidget(advancedBody_);
    auto* tempLine = new QHBoxLayout(temperatureRow_);
    tempLine->setContentsMargins(0, 0, 0, 0);
    bool ok = false;
    const double v = text(QStringLiteral("temperature")).toDouble(&ok);
    slider_ = SettingsRows::slider(ok ? v : 0, 0, 2, 20, 0.1, 1, [this](double value) {
        setText(QStringLiteral("temperature"), QString::number(value, 'f', 1));
        refreshTemperature();
    }, temperatureRow_, text(QStringLiteral("temperature")));
    temperatureLabel_ = new QLabel(temperatureRow_);
    temperatureLabel_->setObjectName(QStringLiteral("temperatureText"));
    temperatureLabel_->setMinimumWidth(36);
    tempLine->addWidget(slider_, 1);
    tempLine->addWidget(temperatureLabel_);
    body->addWidget(temperatureRow_);

    // Chat parameters.
    body->addSpacing(8);
    auto* chatHost = new QVBoxLayout;
    chatHost->setContentsMargins(0, 0, 0, 0);
    paramHosts_.insert(QStringLiteral("chatModelParams"), chatHost);
    paramLabels_.insert(QStringLiteral("chatModelParams"), tx("Chat Model Parameters", "对话模型参数"));
    body->addLayout(chatHost);
    mountParameterEditor(QStringLiteral("chatModelParams"));
    auto* onlyOpenAi = new QLabel(tx("This parameter is only valid for OpenAI specification interfaces",
                                     "此参数仅对OpenAI规范接口有效"),
                                  advancedBody_);
    onlyOpenAi->setStyleSheet(QStringLiteral("color:palette(dark);"));
    body->addWidget(onlyOpenAi);

    // System prompt and its templates.
    TextareaWithFullScreen::Params tp;
    tp.labelText = tx("API System Prompt", "API提示词");
    tp.hintText = tx("The system prompt that will be added after the global system prompt when using this API",
                     "使用本API时会生效的系统提示词，将在全局系统提示词之后添加");
    tp.maxLines = 5;
    systemPrompt_ = new TextareaWithFullScreen(tp, advancedBody_);
    systemPrompt_->setText(model_.text(QStringLiteral("apiSystemPrompt")));
    systemPrompt_->onChanged = [this](const QString& t) { model_.setText(QStringLiteral("apiSystemPrompt"), t); };
    body->addSpacing(8);
    body->addWidget(systemPrompt_);
    auto* templates = new QHBoxLayout;
    templates->setSpacing(8);
    const auto& list = apiPromptTemplatesEN();
    for (int i = 0; i < list.size(); ++i) {
        auto* b = new QPushButton(list[i].name, advancedBody_);
        b->setObjectName(QStringLiteral("template_") + list[i].id);
        connect(b, &QPushButton::clicked, this, [this, i] { applyPromptTemplate(i); });
        templates->addWidget(b);
    }
    templates->addStretch(1);
    body->addLayout(templates);

    col->addWidget(advancedBody_);
    setAdvancedExpanded(advancedExpanded_);
    refreshTemperature();
}

QWidget* ApiConfigDialog::buildGroup(Group g)
{
    const GroupSpec spec = groupSpec(g);
    auto* box = new QWidget(advancedBody_);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* row = new QHBoxLayout;
    auto* modelCol = new QVBoxLayout;
    const QString modelKey = QString::fromLatin1(spec.modelKey);
    addLabelled(modelCol, modelKey, spec.modelLabel, makeField(modelKey, box), box);
    row->addLayout(modelCol, 1);
    auto* toggle = new QToolButton(box);
    toggle->setObjectName(modelKey + QStringLiteral("Toggle"));
    toggle->setAutoRaise(true);
    toggle->setText(QStringLiteral("+"));
    // "+" and "−" say nothing read aloud: the button is read as the settings it opens.
    toggle->setAccessibleName(tx("More settings: ", "更多设置：") + spec.modelLabel);
    toggle->setToolTip(toggle->accessibleName());
    connect(toggle, &QToolButton::clicked, this, [this, g] { toggleGroup(g); });
    row->addWidget(toggle, 0, Qt::AlignBottom);
    groupToggles_[g] = toggle;
    col->addLayout(row);

    auto* sub = new QWidget(box);
    auto* subCol = new QVBoxLayout(sub);
    subCol->setContentsMargins(16, 0, 0, 8);
    for (const SubField& f : spec.fields) {
        const QString key = QString::fromLatin1(f.key);
        if (f.kind == SubField::Dialect) {
            buildApiSpecDropdown(key, f.label, subCol, sub);
        } else if (f.kind == SubField::Params) {
            auto* host = new QVBoxLayout;
            host->setContentsMargins(0, 0, 0, 0);
            paramHosts_.insert(key, host);
            paramLabels_.insert(key, f.label);
            subCol->addLayout(host);
            mountParameterEditor(key);
        } else {
            QLineEdit* e = makeField(key, sub);
            e->setPlaceholderText(f.hint);
            addLabelled(subCol, key, f.label, e, sub);
        }
    }
    sub->hide();
    groupBodies_[g] = sub;
    col->addWidget(sub);
    return box;
}

void ApiConfigDialog::mountParameterEditor(const QString& key)
{
    QVBoxLayout* host = paramHosts_.value(key);
    if (!host) return;
    if (QueryParameterEditor* old = paramEditors_.take(key)) {
        old->hide();
        old->deleteLater();
    }
    QueryParameterEditor::Params p;
    p.text = text(key);
    p.label = paramLabels_.value(key);
    p.hint = key == QLatin1String("chatModelParams")
        ? tx("Use query format, e.g.: max_tokens=4096&top_p=0.9", "使用query格式，如: max_tokens=4096&top_p=0.9")
        : hintQ();
    p.onChanged = [this, key](const QString& t) { setText(key, t); };
    auto* editor = new QueryParameterEditor(p, host->parentWidget());
    editor->setObjectName(key + QStringLiteral("Editor"));
    host->addWidget(editor);
    paramEditors_.insert(key, editor);
}

void ApiConfigDialog::setAdvancedExpanded(bool on)
{
    advancedExpanded_ = on;
    if (advancedBody_) advancedBody_->setVisible(on);
    if (advancedHeader_)
        advancedHeader_->setText((on ? QStringLiteral("▾  ") : QStringLiteral("▸  ")) + tx("Advanced Settings", "进阶设置"));
}

void ApiConfigDialog::toggleGroup(Group g)
{
    groupOpen_[g] = !groupOpen_[g];
    if (groupOpen_[g]) {
        if (g == Summary) syncDropdown(QStringLiteral("summaryApiSpec"));
        if (g == Vision) syncDropdown(QStringLiteral("visionApiSpec"));
    }
    if (groupBodies_[g]) groupBodies_[g]->setVisible(groupOpen_[g]);
    if (groupToggles_[g]) groupToggles_[g]->setText(groupOpen_[g] ? QStringLiteral("−") : QStringLiteral("+"));
}
