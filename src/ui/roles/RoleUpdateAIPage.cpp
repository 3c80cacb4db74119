/*
 * Lets the user describe a change to a role card in plain words, has the chat model rewrite the
 * card, and shows the result as a coloured diff to accept or discard. The constructor fixes the
 * starting card in initialData_; a reply that passes the checks becomes modifiedData_ and raises
 * hasChanges_. The flags hasChanges_ and loading_ decide what is visible, and refresh() must run
 * after either one changes. Nothing is stored here: accepting hands the card to the Navigator as
 * the route's result, and closing hands over an empty value.
 */
#include "ui/roles/RoleUpdateAIPage.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"

#include "core/chat/ChatService.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/PromptTemplates.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/roles/JsonVariant.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleModelCall.h"
#include "core/roles/TextDiff.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/framework/Navigator.h"
#include "ui/roles/RoleIcons.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

RoleUpdateAIPage::RoleUpdateAIPage(const QVariant& roleData, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageSurface"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    const Json data = JsonVariant::unwrap(roleData);
    // Anything but a JSON object, such as null or an array, becomes {}, so the diff and the prompt
    // always start from an object.
    initialData_ = data.is_object() ? data : Json::object();
    modifiedData_ = initialData_;
    try {
        // A failed read must not keep the page from opening; the prompt is then built with no
        // overrides.
        customPrompts_ = StorageService().getCustomPrompts();
    } catch (const std::exception& e) {
        qWarning() << "Reading the prompt overrides failed:" << e.what();
        customPrompts_ = Json::object();
    }

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    auto* close = new QToolButton(this);
    close->setIcon(RoleIcons::icon(QStringLiteral("close")));
    close->setAutoRaise(true);
    close->setObjectName(QStringLiteral("updateClose"));
    close->setToolTip(tx("Close", "关闭"));
    Navigator::markBackControl(close);
    connect(close, &QToolButton::clicked, this, &RoleUpdateAIPage::closePage);
    auto* title = new QLabel(tx("AI update role", "智能修改角色"), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    bar->addWidget(close);
    bar->addWidget(title, 1);
    v->addLayout(bar);

    auto* input = new QWidget(this);
    input->setObjectName(QStringLiteral("updateInput"));
    // The #updateInput selector keeps the border on this widget; a bare rule would cascade to the
    // label, editor and button inside it.
    input->setStyleSheet(QStringLiteral("#updateInput { border-bottom: 1px solid rgba(255,255,255,40); }"));
    input->setAttribute(Qt::WA_StyledBackground, true);
    auto* iv = new QVBoxLayout(input);
    iv->setContentsMargins(16, 8, 16, 12);
    auto* head = new QLabel(tx("Describe the change you want:", "描述你想要的修改："), input);
    head->setStyleSheet(QStringLiteral("font-weight: bold;"));
    iv->addWidget(head);
    modification_ = new TextareaWithFullScreen(
        {tx("Modify description", "修改描述"), tx("Modify for example", "例如：将角色的性格改为更加开朗活泼，增加一些幽默感..."), 3}, input);
    iv->addWidget(modification_);
    submit_ = new QPushButton(input);
    submit_->setObjectName(QStringLiteral("submitModification"));
    // submitModification() is a coroutine, so its task is handed to spawn() because the click
    // handler cannot await it.
    connect(submit_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(submitModification()); });
    iv->addWidget(submit_);
    v->addWidget(input);

    changesBand_ = new QWidget(this);
    auto* cb = new QHBoxLayout(changesBand_);
    cb->setContentsMargins(16, 8, 16, 8);
    auto* discard = new QPushButton(RoleIcons::icon(QStringLiteral("close")), tx("Discard modification", "放弃修改"), changesBand_);
    auto* accept = new QPushButton(RoleIcons::icon(QStringLiteral("check"), QColor(0x38, 0x1E, 0x72)), tx("Accept modification", "接受修改"), changesBand_);
    accept->setDefault(true);
    ViewBinding::bind(accept, [accept] {
        const ColorScheme& s = AppTheme::scheme();
        accept->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 16px; padding: 6px; }")
                                  .arg(AppTheme::color(s.primary).name(), AppTheme::color(s.onPrimary).name()));
    });
    connect(discard, &QPushButton::clicked, this, &RoleUpdateAIPage::discardChanges);
    connect(accept, &QPushButton::clicked, this, &RoleUpdateAIPage::acceptChanges);
    cb->addWidget(discard, 1);
    cb->addWidget(accept, 1);
    v->addWidget(changesBand_);

    comparisonPanel_ = new QWidget(this);
    auto* cv = new QVBoxLayout(comparisonPanel_);
    cv->setContentsMargins(16, 8, 16, 16);
    auto* ch = new QLabel(tx("Before and after:", "修改对比："), comparisonPanel_);
    ch->setStyleSheet(QStringLiteral("font-weight: bold;"));
    cv->addWidget(ch);
    comparison_ = new QTextBrowser(comparisonPanel_);
    comparison_->setObjectName(QStringLiteral("comparison"));
    comparison_->setStyleSheet(QStringLiteral("QTextBrowser { border: 1px solid rgba(255,255,255,60); border-radius: 8px; }"));
    cv->addWidget(comparison_, 1);
    v->addWidget(comparisonPanel_, 1);

    hint_ = new QWidget(this);
    auto* hv = new QVBoxLayout(hint_);
    hv->addStretch(1);
    auto* wand = new QLabel(hint_);
    wand->setAlignment(Qt::AlignHCenter);
    wand->setPixmap(RoleIcons::icon(QStringLiteral("wand"), QColor(150, 150, 150), 128).pixmap(72, 72));
    auto* hintText = new QLabel(tx("Describe the change and send it:\nthe AI changes the role's settings for you", "输入修改描述并提交，\nAI将帮你智能修改角色设定"), hint_);
    hintText->setAlignment(Qt::AlignHCenter);
    hintText->setProperty("hint", true);
    hv->addWidget(wand);
    hv->addWidget(hintText);
    hv->addStretch(2);
    // The hint and the comparison panel have the same stretch and are never shown together, so
    // whichever is visible fills the space below the input.
    v->addWidget(hint_, 1);
    // Has to come last, since it touches widgets built above. It also gives the submit button its
    // first label and hides the changes band and the comparison.
    refresh();
}

void RoleUpdateAIPage::refresh()
{
    submit_->setEnabled(!loading_);
    submit_->setText(loading_ ? QStringLiteral("◌  ") + tx("Processing...", "处理中...") : tx("Submit modification", "提交修改"));
    changesBand_->setVisible(hasChanges_);
    comparisonPanel_->setVisible(hasChanges_);
    hint_->setVisible(!hasChanges_);
    // The diff is rebuilt on each refresh while a proposal exists, so an earlier proposal stays on
    // screen while a further request runs.
    if (hasChanges_) generateDiff();
}

// Turns both cards into text with the same function, diffs the texts and joins the pieces in
// order. A Delete piece "calm" followed by an Insert piece "cheerful" comes out as red "calm",
// then green "cheerful"; Equal pieces get no colour.
QString RoleUpdateAIPage::comparisonHtml() const
{
    const QList<DiffPiece> diffs =
        TextDiff::semanticDiff(TextDiff::comparisonText(initialData_), TextDiff::comparisonText(modifiedData_));
    QString html = QStringLiteral("<pre style=\"font-family: monospace; font-size: 12px; white-space: pre-wrap;\">");
    for (const DiffPiece& d : diffs) {
        // Card text may hold markup of its own: "<b>" has to appear as typed, not turn the rest
        // bold.
        const QString text = d.text.toHtmlEscaped();
        switch (d.op) {
        case DiffPiece::Insert:
            html += QStringLiteral("<span style=\"color:#388E3C; background-color:#E8F5E9;\">%1</span>").arg(text);
            break;
        case DiffPiece::Delete:
            html += QStringLiteral("<span style=\"color:#D32F2F; background-color:#FFEBEE;\">%1</span>").arg(text);
            break;
        case DiffPiece::Equal: html += text; break;
        }
    }
    html += QStringLiteral("</pre>");
    return html;
}

void RoleUpdateAIPage::generateDiff() { comparison_->setHtml(comparisonHtml()); }

QString RoleUpdateAIPage::systemMessage() const
{
    // The template is expanded first and role_data filled in afterwards, so the card's own text
    // does not pass through expand().
    const QString templ = CustomPrompts::expand(customPrompts_, QStringLiteral("roleUpdateAISystemPrompt"));
    return PromptTemplates::eval(templ, {{QStringLiteral("role_data"), qs(initialData_.dump(-1, ' ', false))}});
}

QCoro::Task<void> RoleUpdateAIPage::submitModification()
{
    // Trimming makes a request of only spaces or line breaks count as empty.
    const QString request = modification_->text().trimmed();
    if (request.isEmpty()) {
        ToastUtils::showWarning(tx("Please input modify description", "请输入修改描述"));
        co_return;
    }
    if (loading_) co_return;
    // The page can be destroyed while the reply is awaited. The QPointer then turns null, and
    // members may be touched after the await only once it has been checked.
    QPointer<RoleUpdateAIPage> self(this);
    loading_ = true;
    refresh();
    try {
        const Json config = RoleModelCall::chooseApiConfig(StorageService().getApiConfigs());
        // Throwing sends this case through the handler below, which reports it and still lets
        // loading_ be reset.
        if (config.empty()) throw KivelError(tx("No available API config", "未找到可用的API配置"));
        const Json messages = Json::array({Json{{"role", "system"}, {"content", ss(systemMessage())}},
                                           Json{{"role", "user"}, {"content", ss(request)}}});
        // The answer is the whole card: no short-answer cap.
        auto call = ChatService::sendMessage(config, messages, ChatCallOptions::uncapped());
        const QString reply = co_await std::move(call);
        if (!self) co_return;
        const Json parsed = RoleModelCall::parseJsonObjectReply(reply);
        // A reply the editor could not take over whole is refused here, before Accept is offered.
        const RoleFormUpdate check = RoleCard::fromAiResult(parsed);
        if (!check.ok()) throw KivelError(check.error);
        // Assigned only after the check passes, so a failed request leaves an earlier proposal and
        // its diff untouched.
        modifiedData_ = parsed;
        hasChanges_ = true;
    } catch (const std::exception& e) {
        // The await itself can throw after the page is gone, so the handler needs its own check.
        if (!self) co_return;
        ToastUtils::showError(tx("AI modification failed: ", "修改失败: ") + QStringLiteral("Exception: ") + errorText(e));
    }
    if (!self) co_return;
    // Reached after success and after a reported failure alike; otherwise the submit button would
    // stay disabled.
    loading_ = false;
    refresh();
}

void RoleUpdateAIPage::acceptChanges()
{
    // Passes the whole card, not just the changed fields.
    if (Navigator* n = Navigator::of(this)) n->popRoute(this, JsonVariant::wrap(modifiedData_));
}

void RoleUpdateAIPage::discardChanges()
{
    // The typed request stays in the editor, so it can be reworded and sent again.
    modifiedData_ = initialData_;
    hasChanges_ = false;
    refresh();
}

void RoleUpdateAIPage::closePage()
{
    // The invalid QVariant carries no card, which sets closing apart from accepting.
    if (Navigator* n = Navigator::of(this)) n->popRoute(this, QVariant());
}
