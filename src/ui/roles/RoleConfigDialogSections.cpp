// The role editor's text fields, its collapsible sections (advanced settings with the
// greetings, knowledge, regex rules) and the reading of the form out of its widgets.
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/roles/RoleFormModel.h"
#include "core/store/StorageService.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/roles/RoleIcons.h"
#include "ui/media/VideoSelector.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/LazyColumn.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/prompt/RegexRulesWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Text fields by record key, in the order the form shows them.
struct FieldSpec {
    // The record key under which the widget is registered in fields_. fieldText and setFieldText
    // find the widget by it.
    const char* key;
    // Both languages are kept in the table, and tx picks one when the widget is built.
    const char* labelEn;
    const char* labelZh;
    const char* hintEn;
    const char* hintZh;
    // Passed to the text area as its line count, so longer texts such as the role settings get 5
    // and shorter ones 3.
    int lines;
};
// These fields are always visible, outside the collapsible sections. A new entry here or in the
// next table gets its widget by itself, but its text reaches the form only if currentForm and
// loadFormIntoWidgets also name the key.
const FieldSpec kMainFields[] = {
    {RoleConfig::kDesp, "Role settings", "角色设定", "Please enter role settings", "请输入角色设定", 5},
    {RoleConfig::kFirstMessage, "First message", "第一条消息", "Please enter the first message of the role (optional)",
     "请输入角色的第一条消息（可选）", 3},
};
// Shown inside the advanced section, above the greetings editor.
const FieldSpec kAdvancedFields[] = {
    {RoleConfig::kPersonality, "Personality (Personality)", "性格特点 (Personality)", "Please enter personality",
     "请描述角色的性格特点", 3},
    {RoleConfig::kScenario, "Scenario (Scenario)", "场景设定 (Scenario)", "Describe the scene the role is in. Note: with an event book on, the scenario is ignored",
     "请描述角色所处的场景。注意：启用事件书时，场景设定将被忽略", 3},
    {RoleConfig::kMesExample, "Message example (Message Example)", "对话示例 (Message Example)",
     "Please enter message examples", "请输入对话示例", 5},
    {RoleConfig::kSystemPrompt, "Role system prompt (System Prompt)", "角色提示词 (System Prompt)",
     "Please enter the role's system prompt", "请输入角色提示词", 5},
    {RoleConfig::kPostHistoryInstructions, "Post history instructions (Post History Instructions)",
     "历史记录后指令 (Post History Instructions)", "Please enter the post history instructions", "请输入历史记录后指令", 3},
};
// Kept out of the table because the greetings editor sits between the advanced fields and this
// one.
const FieldSpec kCreatorNotes = {RoleConfig::kCreatorNotes, "Creator Notes (creator_notes)", "创作者笔记 (creator_notes)",
                                 "Please enter creator notes to record the character's creative background, design "
                                 "ideas, and other information",
                                 "请输入创作者笔记，用于记录角色的创作背景、设计思路等信息", 3};
}

void RoleConfigDialog::addMainFields(QVBoxLayout* v, QWidget* body)
{
    // Creates one text area for each table entry and registers it in fields_, from which the form
    // is later read and filled.
    for (const FieldSpec& f : kMainFields) {
        v->addSpacing(16);
        auto* t = new TextareaWithFullScreen({tx(f.labelEn, f.labelZh), tx(f.hintEn, f.hintZh), f.lines}, body);
        fields_.insert(QString::fromLatin1(f.key), t);
        v->addWidget(t);
    }
}

// Wraps a body in a header that shows or hides it. The open state lives in the caller's flag, not
// in the widget, so code can set the flag and then call refreshSections. The flag must outlive the
// section; the callers here pass members of the dialog.
QWidget* RoleConfigDialog::collapsible(const QString& en, const QString& zh, QWidget* body, bool* openFlag)
{
    auto* w = new QWidget(this);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* head = new QPushButton(w);
    head->setObjectName(QStringLiteral("sectionHeader"));
    head->setFlat(true);
    head->setStyleSheet(QStringLiteral("QPushButton { font-size: 16px; font-weight: bold; text-align: left; padding: 6px 0; "
                                       "background: transparent; border: none; color: palette(text); }"));
    head->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // tx takes C strings. The converted byte arrays exist until the end of this statement, which
    // is long enough for the call.
    const QString label = tx(en.toUtf8().constData(), zh.toUtf8().constData());
    // Brings the arrow and the body's visibility in line with the flag. It only reads the flag, so
    // it can be run as often as needed.
    auto refresh = [head, body, openFlag, label] {
        head->setText((*openFlag ? QStringLiteral("▾  ") : QStringLiteral("▸  ")) + label);
        body->setVisible(*openFlag);
    };
    connect(head, &QPushButton::clicked, w, [openFlag, refresh] {
        *openFlag = !*openFlag;
        refresh();
    });
    // The body arrives without a parent; from here on the section owns it.
    body->setParent(w);
    v->addWidget(head);
    v->addWidget(body);
    // Applies the starting state, so a section whose flag is false is closed from the beginning.
    refresh();
    // The same function is kept for refreshSections, which is how a flag changed elsewhere, as
    // after a card import, reaches the screen.
    sectionRefreshers_ << refresh;
    return w;
}

void RoleConfigDialog::refreshSections()
{
    // Applies the flags of all sections built so far; sections whose flag has not changed look the
    // same afterwards.
    for (const auto& r : sectionRefreshers_) r();
}

QWidget* RoleConfigDialog::buildAdvancedSection()
{
    // Set before anything else because buildGreetingsEditor uses this member as the parent of its
    // panel.
    advancedBody_ = new QWidget;
    auto* v = new QVBoxLayout(advancedBody_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    for (const FieldSpec& f : kAdvancedFields) {
        auto* t = new TextareaWithFullScreen({tx(f.labelEn, f.labelZh), tx(f.hintEn, f.hintZh), f.lines}, advancedBody_);
        fields_.insert(QString::fromLatin1(f.key), t);
        v->addWidget(t);
    }
    v->addWidget(buildGreetingsEditor());
    auto* notes = new TextareaWithFullScreen(
        {tx(kCreatorNotes.labelEn, kCreatorNotes.labelZh), tx(kCreatorNotes.hintEn, kCreatorNotes.hintZh), 3},
        advancedBody_);
    // Registered like the table fields, so fieldText and setFieldText treat the notes no
    // differently.
    fields_.insert(QString::fromLatin1(kCreatorNotes.key), notes);
    v->addWidget(notes);
    // The address of the member is passed, so importPastedCard can open this section by setting
    // advancedOpen_.
    return collapsible(QStringLiteral("Advanced Settings"), QStringLiteral("进阶设置"), advancedBody_, &advancedOpen_);
}

QWidget* RoleConfigDialog::buildGreetingsEditor()
{
    // Builds only the frame of the greetings: title, add button and an empty column. The boxes
    // appear when rebuildGreetings sets the count.
    greetingsPanel_ = new QWidget(advancedBody_);
    auto* v = new QVBoxLayout(greetingsPanel_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(tx("Alternate greetings (Alternate Greetings)", "备选问候语 (Alternate Greetings)"), greetingsPanel_);
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    title->setWordWrap(true);
    auto* add = new QToolButton(greetingsPanel_);
    add->setIcon(RoleIcons::icon(QStringLiteral("add")));
    add->setAutoRaise(true);
    add->setObjectName(QStringLiteral("addGreeting"));
    add->setToolTip(tx("Add Alternate Greeting", "添加备选问候语"));
    connect(add, &QToolButton::clicked, this, [this] { addAlternateGreeting(); });
    head->addWidget(title, 1);
    head->addWidget(add);
    v->addLayout(head);
    // This layout holds the column and, when there are no greetings, the placeholder panel that
    // rebuildGreetings adds and removes.
    greetingsHost_ = new QVBoxLayout;
    greetingsHost_->setSpacing(8);
    // The column calls back with a row index when it needs a box, so makeGreetingCard must be able
    // to build any row from greetingTexts_ at any time.
    greetingBoxes_ = new LazyColumn([this](int i, QWidget* parent) { return makeGreetingCard(i, parent); }, greetingsPanel_);
    greetingBoxes_->setObjectName(QStringLiteral("greetingBoxes"));
    greetingBoxes_->setSpacing(8);
    // One style sheet for every card: one per card made each card's polish cost a sheet of its own.
    greetingBoxes_->setStyleSheet(QStringLiteral("#greetingCard { border: 1px solid rgba(255,255,255,40); border-radius: 8px; }"
                                                 "#greetingHead { background: rgba(255,255,255,18); border-top-left-radius: 8px;"
                                                 " border-top-right-radius: 8px; }"));
    greetingsHost_->addWidget(greetingBoxes_);
    v->addLayout(greetingsHost_);
    return greetingsPanel_;
}

void RoleConfigDialog::rebuildGreetings()
{
    // The boxes are made again from model_.form; the column makes widgets only for the boxes
    // near the screen (a card may bring thousands of greetings).
    greetingTexts_ = model_.form.alternateGreetings;
    // The placeholder from an earlier call is removed first, so two rebuilds of an empty list do
    // not stack two of them. Deletion is deferred because the call may come from the placeholder's
    // own add button.
    if (noGreetings_) {
        greetingsHost_->removeWidget(noGreetings_);
        noGreetings_->deleteLater();
        noGreetings_ = nullptr;
    }
    // The texts were replaced above, before the count is set, so boxes made from now on read the
    // new list.
    greetingBoxes_->setCount(int(greetingTexts_.size()));
    greetingBoxes_->setVisible(!greetingTexts_.isEmpty());
    // An empty list gets a panel with its own add button in place of the hidden column.
    if (greetingTexts_.isEmpty()) {
        auto* panel = new QFrame(greetingsPanel_);
        panel->setObjectName(QStringLiteral("noGreetings"));
        panel->setStyleSheet(QStringLiteral("#noGreetings { border: 1px solid rgba(255,255,255,60); border-radius: 8px; }"));
        auto* pv = new QVBoxLayout(panel);
        pv->setContentsMargins(16, 16, 16, 16);
        auto* icon = new QLabel(panel);
        icon->setPixmap(RoleIcons::icon(QStringLiteral("chat"), QColor(150, 150, 150)).pixmap(48, 48));
        icon->setAlignment(Qt::AlignHCenter);
        auto* text = new QLabel(tx("No alternate greetings", "暂无备选问候语"), panel);
        text->setProperty("hint", true);
        text->setAlignment(Qt::AlignHCenter);
        auto* add = new QPushButton(RoleIcons::icon(QStringLiteral("add")), tx("Add Alternate Greeting", "添加备选问候语"), panel);
        connect(add, &QPushButton::clicked, this, [this] { addAlternateGreeting(); });
        pv->addWidget(icon);
        pv->addWidget(text);
        pv->addWidget(add, 0, Qt::AlignHCenter);
        greetingsHost_->addWidget(panel);
        // Remembered so that the next rebuild can take the panel away.
        noGreetings_ = panel;
    }
}

TextareaWithFullScreen* RoleConfigDialog::greetingField(int i) const
{
    // Gives null for a row that has no widget at the moment, which is normal for boxes far from
    // the screen. Callers must handle that; the text itself is in greetingTexts_ in any case.
    QWidget* card = greetingBoxes_ ? greetingBoxes_->rowWidget(i) : nullptr;
    return card ? card->findChild<TextareaWithFullScreen*>() : nullptr;
}

QWidget* RoleConfigDialog::makeGreetingCard(int i, QWidget* parent)
{
    // Builds the box for one greeting. The index is fixed into the title and the handlers, so
    // after an insertion or removal the boxes have to be rebuilt to match their rows again.
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("greetingCard"));
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    auto* headW = new QWidget(card);
    headW->setObjectName(QStringLiteral("greetingHead"));
    // A plain QWidget paints a style sheet background only with this attribute; without it the
    // header's tint would be missing.
    headW->setAttribute(Qt::WA_StyledBackground, true);
    auto* hl = new QHBoxLayout(headW);
    hl->setContentsMargins(12, 8, 12, 8);
    auto* chatIcon = new QLabel(headW);
    chatIcon->setPixmap(RoleIcons::icon(QStringLiteral("chat")).pixmap(16, 16));
    hl->addWidget(chatIcon);
    // Rows count from 0 but are shown from 1, so row 2 reads "Alternate Greeting 3".
    auto* title = new QLabel(tx("Alternate Greeting ", "备选问候语 ") + QString::number(i + 1), headW);
    hl->addWidget(title, 1);
    auto* del = new QToolButton(headW);
    del->setIcon(RoleIcons::icon(QStringLiteral("close")));
    del->setIconSize(QSize(16, 16));
    del->setAutoRaise(true);
    del->setMinimumSize(32, 32);
    del->setToolTip(tx("Delete Alternate Greeting", "删除备选问候语"));
    connect(del, &QToolButton::clicked, this, [this, i] {
        // Typed text is first gathered into the model. rebuildGreetings refills greetingTexts_
        // from model_.form, so edits that exist only in the widgets or in greetingTexts_ would be
        // lost in a rebuild.
        model_.form = currentForm();
        removeAlternateGreeting(i);
    });
    hl->addWidget(del);
    cv->addWidget(headW);
    auto* field = new TextareaWithFullScreen({QString(), tx("Please enter alternate greeting", "请输入备选问候语"), 3}, card);
    // value gives an empty string for an index past the end, so a late request for a removed row
    // yields an empty box instead of an invalid access.
    field->setText(greetingTexts_.value(i));
    field->setContentsMargins(12, 12, 12, 12);
    title->setBuddy(field->field()); // read as "Alternate Greeting 3", not by its hint
    // The box's text lives in the form, not in the widget: the row is made again when it
    // scrolls back in.
    field->onChanged = [this, i](const QString& text) {
        // The index is checked because a box from before a rebuild may still report a change after
        // the list has become shorter.
        if (i < greetingTexts_.size()) greetingTexts_[i] = text;
    };
    cv->addWidget(field);
    return card;
}

QWidget* RoleConfigDialog::buildKnowledgeSection()
{
    // The label, slider, recall field and list host are created first; the calls at the end then
    // fill them from the model.
    knowledgeBody_ = new QWidget;
    auto* v = new QVBoxLayout(knowledgeBody_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    thresholdLabel_ = new QLabel(knowledgeBody_);
    thresholdLabel_->setObjectName(QStringLiteral("thresholdLabel"));
    v->addWidget(thresholdLabel_);
    auto* slider = new EnhancedSlider({model_.form.similarityThreshold, 0, 1, 20, QString::number(model_.form.similarityThreshold, 'f', 2), 0.05, 2},
                                      [this](double x) { setSimilarityThreshold(x); }, knowledgeBody_);
    thresholdSlider_ = slider;
    v->addWidget(slider);
    auto* hint = new QLabel(tx("The higher the value, the higher the similarity threshold, the less content is recalled",
                               "值越高要求相似度越高，召回内容越少"),
                            knowledgeBody_);
    hint->setWordWrap(true);
    hint->setProperty("hint", true);
    hint->setStyleSheet(QStringLiteral("font-size: 12px;"));
    v->addWidget(hint);
    v->addSpacing(16);
    v->addWidget(new QLabel(tx("Max recall count", "最大召回条数"), knowledgeBody_));
    maxRecall_ = new QLineEdit(knowledgeBody_);
    maxRecall_->setObjectName(QStringLiteral("maxRecall"));
    maxRecall_->setPlaceholderText(tx("Please enter max recall count", "请输入最大召回条数"));
    // This is a hint for on-screen keyboards, not a check. Other characters can still be typed,
    // and currentForm takes the field's text unchanged.
    maxRecall_->setInputMethodHints(Qt::ImhDigitsOnly);
    v->addWidget(maxRecall_);
    // Keeps a place for a message directly below the field it belongs to.
    maxRecallError_ = errorLabel(knowledgeBody_);
    v->addWidget(maxRecallError_);
    auto* recallHint = new QLabel(tx("The larger the value, the more content is recalled, which may affect response speed",
                                     "数值越大召回内容越多，可能影响响应速度"),
                                  knowledgeBody_);
    recallHint->setWordWrap(true);
    recallHint->setProperty("hint", true);
    recallHint->setStyleSheet(QStringLiteral("font-size: 12px;"));
    v->addWidget(recallHint);
    v->addSpacing(16);
    auto* choose = new QLabel(tx("Select enabled knowledge books: ", "选择启用的知识库:"), knowledgeBody_);
    choose->setStyleSheet(QStringLiteral("font-weight: bold;"));
    v->addWidget(choose);
    // The books get a panel and layout of their own, so rebuildKnowledgeList can empty it without
    // touching the controls above.
    booksPanel_ = new QWidget(knowledgeBody_);
    booksHost_ = new QVBoxLayout(booksPanel_);
    booksHost_->setContentsMargins(0, 0, 0, 0);
    v->addWidget(booksPanel_);
    // Writes the caption for the first time; the label was created without text. The model's value
    // stays the same.
    setSimilarityThreshold(model_.form.similarityThreshold);
    // Needs booksHost_ and booksPanel_, so it can run only after both exist.
    rebuildKnowledgeList();
    return collapsible(QStringLiteral("Knowledge settings"), QStringLiteral("知识库设置"), knowledgeBody_, &knowledgeOpen_);
}

void RoleConfigDialog::setSimilarityThreshold(double x)
{
    // The single place that keeps the model, the caption and the slider on the same value, whether
    // the change comes from the slider or from code.
    model_.form.similarityThreshold = x;
    // Two decimals are always shown, so 0.5 appears as 0.50. The model keeps the unrounded number.
    const QString shown = QString::number(x, 'f', 2);
    thresholdLabel_->setText(tx("Similarity threshold: ", "相似度查询阈值: ") + QStringLiteral("<b>%1</b>").arg(shown));
    if (auto* s = static_cast<EnhancedSlider*>(thresholdSlider_)) s->setValue(x);
}

void RoleConfigDialog::rebuildKnowledgeList()
{
    // Empties the host before filling it again. Each layout item is deleted by hand because takeAt
    // gives up ownership; spacings are items without a widget. The widgets go through deleteLater,
    // since one of them may still be handling an event.
    while (QLayoutItem* item = booksHost_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // These members point at widgets that are about to be deleted, so they are cleared before
    // anything can use them.
    bookRows_.clear();
    booksEmpty_ = nullptr;
    groupSelector_ = nullptr;
    // A choice makes sense only between at least two groups; with none or one the selector is left
    // out and groupSelector_ stays null.
    if (model_.bookGroups().size() >= 2) {
        GroupSelector::Params gp;
        gp.groups = model_.bookGroups();
        gp.selectedGroup = model_.selectedGroup();
        QPointer<RoleConfigDialog> self(this);
        gp.onSelected = [self](const QString& g) {
            if (!self) return;
            // The chips' own click is still running: rebuild after it.
            QTimer::singleShot(0, self, [self, g] { if (self) self->selectKnowledgeGroup(g); });
        };
        gp.padding = QMargins(0, 8, 0, 8);
        auto* gs = new GroupSelector(gp, booksPanel_);
        groupSelector_ = gs;
        booksHost_->addWidget(gs);
        booksHost_->addSpacing(16);
    }
    // The books of the selected group as the model filters them, so the list depends on
    // selectKnowledgeGroup having updated the model first.
    const Json books = getFilteredKnowledgeBooks();
    if (books.empty()) {
        // Two cases look alike but need different advice: no book is available at all, or there
        // are books but none in the selected group.
        booksEmpty_ = new QLabel(model_.availableBooks().empty()
                                     ? tx("No available knowledge books set first", "暂无可用知识库，请先在设置中添加并将其设为启用状态")
                                     : tx("Current group has no knowledge books", "当前分组没有知识库"),
                                 booksPanel_);
        booksEmpty_->setWordWrap(true);
        booksHost_->addWidget(booksEmpty_);
        return;
    }
    for (const Json& b : books) {
        const QString file = jsonString(b, "fileName");
        const QString group = jsonString(b, "group");
        auto* row = new QWidget(booksPanel_);
        auto* rl = new QVBoxLayout(row);
        rl->setContentsMargins(0, 4, 0, 4);
        rl->setSpacing(0);
        auto* check = new QCheckBox(file, row);
        // The state is set before the signal is connected, so building the list does not report
        // each ticked book as a change by the user.
        check->setChecked(model_.form.enabledKnowledgeBooks.contains(file));
        // The file name identifies the book and is captured by value, so the handler does not
        // depend on the list this loop runs over.
        connect(check, &QCheckBox::toggled, this, [this, file](bool on) { setKnowledgeBookEnabled(file, on); });
        rl->addWidget(check);
        // A book without a group gets no second line, rather than an empty one.
        if (!group.isEmpty()) {
            auto* g = new QLabel(group, row);
            g->setStyleSheet(QStringLiteral("font-size: 12px; color: rgba(208, 188, 255, 179); margin-left: 24px;"));
            rl->addWidget(g);
        }
        // Keeps the check boxes in the order shown; the list is cleared at the start of each
        // rebuild.
        bookRows_ << check;
        booksHost_->addWidget(row);
    }
}

void RoleConfigDialog::setKnowledgeBookEnabled(const QString& fileName, bool on) { model_.setBookEnabled(fileName, on); }

void RoleConfigDialog::selectKnowledgeGroup(const QString& group)
{
    // The model changes first, because the rebuild reads both the selected group and the filtered
    // books from it.
    model_.selectGroup(group);
    rebuildKnowledgeList();
}

Json RoleConfigDialog::getFilteredKnowledgeBooks() const { return model_.filteredBooks(); }

QCoro::Task<void> RoleConfigDialog::loadKnowledgeBooks()
{
    try {
        StorageService storage;
        // The available books are read from storage and handed to the model, and the list is then
        // rebuilt from there. If reading throws, the previous books and rows stay and a message is
        // shown.
        model_.setAvailableBooks(RoleFormModel::readAvailableBooks(storage));
        rebuildKnowledgeList();
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Load knowledge books failed: ", "加载知识库失败: ") + errorText(e));
    }
    co_return;
}

QWidget* RoleConfigDialog::buildRegexSection()
{
    // Hosts the shared rules widget and routes its changes into the model through setRegexRules
    // and setRegexEnabled, each of which also saves.
    regexBody_ = new QWidget;
    auto* v = new QVBoxLayout(regexBody_);
    v->setContentsMargins(0, 0, 0, 0);
    RegexRulesWidget::Params p;
    // The widget starts from the rules already parsed into model_.storedRules, not from the JSON
    // text.
    p.rules = model_.storedRules.rules;
    p.enabled = model_.form.regexEnabled;
    QPointer<RoleConfigDialog> self(this);
    p.onRulesChanged = [self](const QList<RegexScript>& rules) {
        // The edited list is turned into text by the stored list it came from, and that text is
        // what the form keeps.
        if (self) self->setRegexRules(self->model_.storedRules.text(rules));
    };
    p.onEnabledChanged = [self](bool on) {
        if (self) self->setRegexEnabled(on);
    };
    p.inRoleEditor = true;
    auto* w = new RegexRulesWidget(p, regexBody_);
    regexRules_ = w;
    // Gives the dialog direct access to the switch inside the rules widget.
    regexSwitch_ = w->masterSwitch();
    v->addWidget(w);
    return collapsible(QStringLiteral("Regex Processing Settings"), QStringLiteral("正则处理设置"), regexBody_, &regexOpen_);
}

void RoleConfigDialog::setRegexRules(const QString& rulesJson)
{
    // The form keeps the rules as JSON text. The widget is then given the rules read back from
    // that same text, so both show one state, and the change is saved.
    model_.form.regexSettingsJson = rulesJson;
    // The cast gives null if the section has not been built; the model is updated and saved all
    // the same.
    if (auto* w = qobject_cast<RegexRulesWidget*>(regexRules_)) w->setRules(StoredRuleList::read(Json(ss(rulesJson))).rules);
    autoSaveConfig();
}

void RoleConfigDialog::setRegexEnabled(bool on)
{
    // Updates the model, then the widget, then saves, so the saved record already holds the new
    // state.
    model_.form.regexEnabled = on;
    if (auto* w = qobject_cast<RegexRulesWidget*>(regexRules_)) w->setProcessingEnabled(on);
    autoSaveConfig();
}

// ---------------------------------------------------------------- form state

TextareaWithFullScreen* RoleConfigDialog::textField(const QString& key) const { return fields_.value(key); }

QString RoleConfigDialog::fieldText(const QString& key) const
{
    // The name has its own line edit, the language parameters are held in the model and the
    // greetings in a list, so these three are answered before the lookup in fields_.
    if (key == QLatin1String(RoleConfig::kName)) return name_->text();
    if (key == QLatin1String(RoleConfig::kLanguageParams)) return model_.form.languageParams;
    if (key == QLatin1String(RoleConfig::kAlternateGreetings)) return getAlternateGreetingsAsString();
    if (auto* t = fields_.value(key)) return t->text();
    // An unknown key gives an empty string, the same as an empty field, so callers cannot tell the
    // two apart.
    return QString();
}

void RoleConfigDialog::setFieldText(const QString& key, const QString& text)
{
    // Handles the name and the text areas in fields_. A key found in neither place is ignored
    // without a message.
    if (key == QLatin1String(RoleConfig::kName)) {
        name_->setText(text);
        name_->deselect();
    } else if (auto* t = fields_.value(key)) {
        t->setText(text);
    }
}

RoleForm RoleConfigDialog::currentForm() const
{
    // Starts from the model, so values without a text widget here, such as pictures, threshold and
    // enabled books, are carried along. The text widgets then override their members. The model
    // itself is not changed; callers that want that assign the result.
    RoleForm f = model_.form;
    f.name = name_->text();
    f.desp = fieldText(RoleConfig::kDesp);
    f.firstMessage = fieldText(RoleConfig::kFirstMessage);
    f.personality = fieldText(RoleConfig::kPersonality);
    f.scenario = fieldText(RoleConfig::kScenario);
    f.mesExample = fieldText(RoleConfig::kMesExample);
    f.systemPrompt = fieldText(RoleConfig::kSystemPrompt);
    f.postHistoryInstructions = fieldText(RoleConfig::kPostHistoryInstructions);
    f.creatorNotes = fieldText(RoleConfig::kCreatorNotes);
    // The recall count is passed on as typed, without conversion to a number.
    f.maxRecallCount = maxRecall_->text();
    // Taken from the list rather than from the boxes, because boxes outside the visible part may
    // not exist. The boxes write each edit into this list.
    f.alternateGreetings = greetingTexts_;
    return f;
}

void RoleConfigDialog::loadFormIntoWidgets()
{
    // The counterpart of currentForm: it overwrites the widgets from the model, so typed text not
    // yet in model_.form is lost. importPastedCard and applyAIUpdateResult avoid that by starting
    // from currentForm.
    name_->setText(model_.form.name);
    setFieldText(RoleConfig::kDesp, model_.form.desp);
    setFieldText(RoleConfig::kFirstMessage, model_.form.firstMessage);
    setFieldText(RoleConfig::kPersonality, model_.form.personality);
    setFieldText(RoleConfig::kScenario, model_.form.scenario);
    setFieldText(RoleConfig::kMesExample, model_.form.mesExample);
    setFieldText(RoleConfig::kSystemPrompt, model_.form.systemPrompt);
    setFieldText(RoleConfig::kPostHistoryInstructions, model_.form.postHistoryInstructions);
    setFieldText(RoleConfig::kCreatorNotes, model_.form.creatorNotes);
    // This line may not exist, unlike the name and recall fields, which are used here without a
    // check.
    if (speechParamsLine_) speechParamsLine_->setText(model_.form.languageParams);
    maxRecall_->setText(model_.form.maxRecallCount);
    // findData gives -1 for a value that is not in the box, and index -1 selects nothing.
    const int fi = speechFilter_->findData(model_.form.speechContentFilter);
    speechFilter_->setCurrentIndex(fi); // a value not offered shows no item and stays the filter
    // Refills greetingTexts_ from the model and makes the boxes again, so it must run after the
    // model has received its new greetings.
    rebuildGreetings();
    avatarView_->setAvatar(model_.form.avatar);
    refreshBackground();
}

void RoleConfigDialog::setAvatarReference(const QString& stored)
{
    // Model and view change together. The callers in the picture actions pass a path relative to
    // the documents folder, already copied there.
    model_.form.avatar = stored;
    avatarView_->setAvatar(stored);
}

void RoleConfigDialog::setBackgroundReference(const QString& stored)
{
    // refreshBackground takes no argument, so the new reference has to be in the model before it
    // is called.
    model_.form.background = stored;
    refreshBackground();
}

void RoleConfigDialog::setIdleVideo(const QString& v)
{
    model_.form.idleVideo = v;
    // The selector may be missing, and it is written only when its value differs. This keeps a
    // change that came from the selector from being set on it again.
    if (idleVideo_ && idleVideo_->value() != v) idleVideo_->setValue(v);
}

void RoleConfigDialog::setTalkingVideo(const QString& v)
{
    model_.form.talkingVideo = v;
    // The same rule as for the idle video: the model always takes the value, the selector only a
    // different one.
    if (talkingVideo_ && talkingVideo_->value() != v) talkingVideo_->setValue(v);
}
