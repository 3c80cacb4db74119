#include "ui/prompt/RegexRulesWidget.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "ui/prompt/ModalDialogs.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QPlainTextEdit* multiLine(int lines, QWidget* parent)
{
    auto* e = new QPlainTextEdit(parent);
    e->setTabChangesFocus(true);
    const int h = e->fontMetrics().lineSpacing() * lines + 14;
    e->setFixedHeight(h);
    return e;
}

enum ImportSource { FromFile = 0, FromClipboard = 1 };
}

RegexRulesWidget::RegexRulesWidget(Params params, QWidget* parent)
    : QWidget(parent), p_(std::move(params))
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(QStringLiteral("⇄"), this);
    auto* title = new QLabel(tx("Regex Processing Settings", "正则处理设置"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    master_ = new QCheckBox(this);
    master_->setObjectName(QStringLiteral("regexMasterSwitch"));
    title->setBuddy(master_);
    master_->setChecked(p_.enabled);
    header->addWidget(icon);
    header->addWidget(title, 1);
    header->addWidget(master_);
    col->addLayout(header);
    auto* info = new QLabel(tx("When enabled, message content can be processed with regular expressions, supporting "
                               "text replacement before sending to API or saving to database",
                               "启用后可以对消息内容进行正则表达式处理，支持在发送到API前或保存到数据库前进行文本替换"),
                            this);
    info->setWordWrap(true);
    info->setStyleSheet(QStringLiteral("color:palette(dark);"));
    col->addWidget(info);
    bodyHost_ = new QVBoxLayout;
    bodyHost_->setContentsMargins(0, 0, 0, 0);
    col->addLayout(bodyHost_);
    col->addStretch(1);

    connect(master_, &QCheckBox::toggled, this, [this](bool on) {
        // The owner decides; the switch shows what it passes back.
        if (p_.onEnabledChanged) p_.onEnabledChanged(on);
    });

    model_.setRules(p_.rules);
    rebuild();
}

void RegexRulesWidget::setRules(const QList<RegexScript>& rules)
{
    p_.rules = rules;
    model_.setRules(rules);
    rebuild();
}

void RegexRulesWidget::setProcessingEnabled(bool on)
{
    const bool changedState = p_.enabled != on;
    p_.enabled = on;
    if (master_->isChecked() != on) {
        QSignalBlocker block(master_);
        master_->setChecked(on);
    }
    if (changedState) rebuild();
}

int RegexRulesWidget::shownRowCount() const { return list_ ? int(shown_.size()) : 0; }

void RegexRulesWidget::selectGroup(const QString& group)
{
    model_.selectGroup(group);
    rebuild();
}

void RegexRulesWidget::changed(const QList<RegexScript>& rules)
{
    QPointer<RegexRulesWidget> self(this);
    if (p_.onRulesChanged) p_.onRulesChanged(rules);
    if (!self) return;
    if (p_.onAutoSave) p_.onAutoSave();
}

void RegexRulesWidget::rebuild()
{
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = nullptr;
    groups_ = nullptr;
    addRule_ = nullptr;
    empty_ = nullptr;
    list_ = nullptr;
    shown_.clear();
    if (!p_.enabled) return;

    body_ = new QWidget(this);
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(0, 8, 0, 0);

    GroupSelector::Params gp;
    gp.groups = model_.groups();
    gp.selectedGroup = model_.selectedGroup();
    gp.onSelected = [this](const QString& g) { QMetaObject::invokeMethod(this, [this, g] { selectGroup(g); }, Qt::QueuedConnection); };
    gp.onEnableAll = [this] { setShownEnabled(true); };
    gp.onDisableAll = [this] { setShownEnabled(false); };
    gp.onExport = [this] { exportCurrentGroup(); };
    gp.onImport = [this] { importRegexRules(); };
    gp.padding = QMargins(0, 4, 0, 4);
    groups_ = new GroupSelector(gp, body_);
    groups_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    col->addWidget(groups_);

    auto* listHeader = new QHBoxLayout;
    auto* heading = new QLabel(tx("Regex Rules List", "正则规则列表"), body_);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    addRule_ = new QToolButton(body_);
    addRule_->setObjectName(QStringLiteral("addRule"));
    addRule_->setText(QStringLiteral("+ ") + tx("Add Rule", "添加规则") + QStringLiteral(" ▾"));
    addRule_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(addRule_);
    QAction* create = menu->addAction(tx("Create Rule", "创建规则"));
    create->setData(QStringLiteral("create"));
    QAction* import = menu->addAction(tx("Import", "导入"));
    import->setData(QStringLiteral("import"));
    connect(create, &QAction::triggered, this, [this] { showRegexScriptDialog(); });
    connect(import, &QAction::triggered, this, [this] { showImportDialog(); });
    addRule_->setMenu(menu);
    listHeader->addWidget(heading, 1);
    listHeader->addWidget(addRule_);
    col->addLayout(listHeader);

    const QList<RegexScript> shown = model_.filteredScripts();
    if (shown.isEmpty()) {
        empty_ = new QLabel(model_.emptyText(), body_);
        empty_->setObjectName(QStringLiteral("regexEmpty"));
        empty_->setAlignment(Qt::AlignCenter);
        empty_->setWordWrap(true);
        empty_->setMinimumHeight(60);
        empty_->setStyleSheet(QStringLiteral("QLabel{border:1px solid palette(mid);border-radius:8px;color:palette(dark);}"));
        col->addWidget(empty_);
    }
    if (!shown.isEmpty()) {
        // Drawn rows: a card can bring hundreds of rules, and none of them needs a widget.
        shown_ = shown;
        auto* rows = new JsonListModel(body_);
        Json names = Json::array();
        for (const RegexScript& rule : shown) names.push_back(Json{{"name", ss(rule.scriptName)}});
        rows->setRows(std::move(names));
        list_ = new CardListView(body_);
        list_->setObjectName(QStringLiteral("regexRules"));
        list_->setModel(rows);
        list_->setFrameShape(QFrame::NoFrame);
        // The list lives in the owner's scrolling form: it is as tall as its rows.
        list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setRowBuilder([this](const QModelIndex& index, int width) { return buildRow(index.row(), width); });
        connect(list_, &CardListView::itemClicked, this, [this](int row, const QString& key) {
            if (row < 0 || row >= shown_.size()) return;
            const RegexScript rule = shown_[row];
            if (key == QLatin1String("switch")) {
                const int pos = model_.positionOf(rule);
                if (pos >= 0) QMetaObject::invokeMethod(this, [this, pos, on = !rule.enabled] { setRuleEnabled(pos, on); }, Qt::QueuedConnection);
            } else if (key == QLatin1String("group") && rule.group) {
                QMetaObject::invokeMethod(this, [this, g = *rule.group] { selectGroup(g); }, Qt::QueuedConnection);
            }
        });
        connect(list_, &SwipeListView::editRequested, this, [this](int row) {
            if (row < 0 || row >= shown_.size()) return;
            const int pos = model_.positionOf(shown_[row]);
            if (pos >= 0) QMetaObject::invokeMethod(this, [this, pos] { editRegexScript(pos); }, Qt::QueuedConnection);
        });
        connect(list_, &SwipeListView::deleteRequested, this, [this](int row) {
            if (row < 0 || row >= shown_.size()) return;
            const int pos = model_.positionOf(shown_[row]);
            if (pos >= 0) QMetaObject::invokeMethod(this, [this, pos] { confirmAndDelete(pos); }, Qt::QueuedConnection);
        });
        col->addWidget(list_);
        fitListHeight();
    }
    bodyHost_->addWidget(body_);
}

CardRow RegexRulesWidget::buildRow(int index, int width) const
{
    const RegexScript& rule = shown_[index];
    const QPalette pal = palette();
    QFont bold = font();
    bold.setBold(true);
    QFont small = font();
    small.setPointSizeF(std::max(7.0, font().pointSizeF() - 1));
    const int line = QFontMetrics(font()).height();
    CardRow row;
    row.background = pal.color(QPalette::Base);
    row.border = pal.color(QPalette::Mid);

    // First line: name, chips, switch.
    const int top = 8;
    const int lineHeight = std::max(line, QFontMetrics(small).height() + 6);
    CardItem toggle;
    toggle.kind = CardItem::Kind::toggle;
    toggle.key = QStringLiteral("switch");
    toggle.on = rule.enabled;
    toggle.bg = pal.color(QPalette::Highlight);
    toggle.rect = QRect(width - 10 - 44, top, 44, lineHeight);
    toggle.text = rule.enabled ? tx("On", "开") : tx("Off", "关");

    QList<CardItem> chips;
    int x = 0;
    if (model_.allSelected() && rule.group && !rule.group->isEmpty())
        chips << CardRows::chip(*rule.group, pal.color(QPalette::Text), pal.color(QPalette::AlternateBase), small, x, 0,
                                QStringLiteral("group"));
    const QString depth = RegexRulesModel::depthTag(rule);
    if (!depth.isEmpty()) chips << CardRows::chip(depth, QColor(0xFF1B1B1F), QColor(0xFFE8E8E8), small, x, 0);
    const bool request = rule.placement == RegexPlacement::beforeToApi;
    chips << CardRows::chip(regexPlacementLabel(rule.placement), request ? QColor(0xFF001B3E) : QColor(0xFF141B2C),
                            request ? QColor(0xFFD6E3FF) : QColor(0xFFDBE2F9), small, x, 0);
    const int chipsWidth = x;
    const int nameLeft = 10;
    const int nameWidth = std::max(40, toggle.rect.left() - 8 - chipsWidth - nameLeft - 6);
    CardItem name;
    name.kind = CardItem::Kind::text;
    name.text = rule.scriptName;
    name.font = bold;
    name.rect = QRect(nameLeft, top, std::min(nameWidth, QFontMetrics(bold).horizontalAdvance(rule.scriptName) + 2), lineHeight);
    row.items << name;
    const int chipsLeft = name.rect.right() + 8;
    for (CardItem c : chips) {
        c.rect.translate(chipsLeft, top + (lineHeight - c.rect.height()) / 2);
        row.items << c;
    }
    row.items << toggle;

    // Then the pattern and its replacement, one line each.
    int y = top + lineHeight + 4;
    auto plain = [&](const QString& text) {
        CardItem t;
        t.kind = CardItem::Kind::text;
        t.text = text;
        t.font = font();
        t.rect = QRect(10, y, width - 20, line);
        row.items << t;
        y += line + 2;
    };
    plain(tx("Find", "查找") + QStringLiteral(": ") + rule.findRegex);
    if (!rule.replaceString.isEmpty()) plain(tx("Replace", "替换") + QStringLiteral(": ") + rule.replaceString);
    row.height = y + 6;
    return row;
}

void RegexRulesWidget::fitListHeight()
{
    if (!list_) return;
    int h = 0;
    for (int i = 0; i < shown_.size(); ++i) h += list_->sizeHintForRow(i);
    list_->setFixedHeight(h + 2 * list_->frameWidth() + 2);
}

void RegexRulesWidget::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    fitListHeight();
}

void RegexRulesWidget::setRuleEnabled(int position, bool on)
{
    changed(model_.withRuleEnabled(position, on));
}

void RegexRulesWidget::setShownEnabled(bool on)
{
    changed(model_.withShownEnabled(on));
}

void RegexRulesWidget::showRegexScriptDialog(std::optional<int> position)
{
    std::optional<RegexScript> edited;
    if (position && *position >= 0 && *position < model_.rules().size()) edited = model_.rules()[*position];
    else position.reset();
    QPointer<RegexRulesWidget> self(this);
    RegexScriptEditorDialog dialog(edited ? &*edited : nullptr, window());
    if (dialog.exec() != QDialog::Accepted || !self || !dialog.savedRule()) return;
    changed(model_.withSavedRule(*dialog.savedRule(), position));
}

bool RegexRulesWidget::confirmAndDelete(int position)
{
    if (position < 0 || position >= model_.rules().size()) return false;
    const QString name = model_.rules()[position].scriptName;
    QPointer<RegexRulesWidget> self(this);
    const bool yes = ModalDialogs::ask(window(), tx("Confirm Delete", "确认删除"),
                                       {tx("Are you sure you want to delete ", "确定要删除 ") + name + tx("?", " 吗？")},
                                       tx("Cancel", "取消"), tx("Delete", "删除"));
    if (!yes || !self) return false;
    QMetaObject::invokeMethod(this, [this, position] { deleteRegexScript(position); }, Qt::QueuedConnection);
    return true;
}

void RegexRulesWidget::deleteRegexScript(int position)
{
    if (position < 0 || position >= model_.rules().size()) return;
    QPointer<RegexRulesWidget> self(this);
    const QList<RegexScript> next = model_.withoutRule(position);
    if (p_.onRulesChanged) p_.onRulesChanged(next);
    if (!self) return;
    UiServices::showInfo(tx("Regex rule deleted", "正则规则已删除"));
    if (p_.onAutoSave) p_.onAutoSave();
}

void RegexRulesWidget::showImportDialog()
{
    const auto chosen = ModalDialogs::choose(window(), tx("Import Regex Rules", "导入正则规则"),
                                             {tx("Import from File", "从文件导入"), tx("Import from Clipboard", "从剪贴板导入")},
                                             tx("Cancel", "取消"));
    if (chosen) importFrom(*chosen);
}

void RegexRulesWidget::importRegexRules()
{
    const auto chosen = ModalDialogs::choose(window(), tx("Import Method", "导入方式"),
                                             {tx("Import from File", "从文件导入"), tx("Import from Clipboard", "从剪贴板导入")});
    if (chosen) importFrom(*chosen);
}

void RegexRulesWidget::importFrom(int source)
{
    if (source == FromFile) importFromFile();
    else importFromClipboard();
}

void RegexRulesWidget::importFromFile()
{
    QPointer<RegexRulesWidget> self(this);
    try {
        const auto path = UiServices::pickJsonFile(tx("Import Regex Rules", "导入正则规则"));
        if (!path || !self) return;
        const QString text = RegexRulesModel::readImportFile(*path);
        processImportData(text);
    } catch (const std::exception& e) {
        if (self) UiServices::showError(errorText(e));
    }
}

void RegexRulesWidget::importFromClipboard()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText()) {
        UiServices::showError(tx("Clipboard is empty", "剪贴板为空"));
        return;
    }
    processImportData(mime->text());
}

void RegexRulesWidget::processImportData(const QString& text)
{
    QPointer<RegexRulesWidget> self(this);
    try {
        const RegexImportPlan plan = model_.planImport(text);
        bool acceptDuplicates = false;
        if (!plan.duplicates.isEmpty()) {
            const QString d = QString::number(plan.duplicates.size());
            acceptDuplicates = ModalDialogs::ask(
                window(), tx("Duplicate Rules Found", "发现重复规则"),
                {tx("Found ", "发现 ") + d + tx(" duplicate rules", " 个重复规则"),
                 tx("Duplicate rules are those with the same ID or identical find and replace content.",
                    "重复规则是指ID相同或者查找和替换内容完全相同的规则。"),
                 tx("Do you want to overwrite these duplicate rules?", "是否要覆盖这些重复的规则？")},
                tx("Cancel", "取消"), tx("Overwrite", "覆盖"));
            if (!self) return;
        }
        const qsizetype n = plan.fresh.size() + (acceptDuplicates ? plan.duplicates.size() : 0);
        if (n == 0) return;
        const QString count = QString::number(n);
        QStringList lines{tx("Will import ", "将导入 ") + count + tx(" regex rules, continue?", " 条正则规则，是否继续？")};
        if (plan.rejected > 0)
            lines << QString::number(plan.rejected)
                         + tx(" rules of the file fail the rule editor's checks (name, pattern, depths) and are left out.",
                              " 条规则未通过规则编辑器的检查（名称、表达式、深度），不会导入。");
        const bool go = ModalDialogs::ask(window(), tx("Import", "导入"), lines, tx("Cancel", "取消"), tx("Import", "导入"));
        if (!go || !self) return;
        const QList<RegexScript> next = model_.withImport(plan, acceptDuplicates);
        if (p_.onRulesChanged) p_.onRulesChanged(next);
        if (!self) return;
        if (p_.onAutoSave) p_.onAutoSave();
        if (!self) return;
        UiServices::showInfo(tx("Successfully imported ", "成功导入 ") + count + tx(" regex rules", " 条正则规则"));
    } catch (const std::exception& e) {
        if (self) UiServices::showError(errorText(e));
    }
}

void RegexRulesWidget::exportCurrentGroup()
{
    try {
        const QDateTime now = Clock::now();
        const RegexExportFile file = model_.exportFile(now);
        const QString path = model_.writeExport(now);
        UiServices::revealFile(path);
        if (UiServices::shareFile(path, file.shareText)) UiServices::showExported(tx("Export Success", "导出成功"));
    } catch (const KivelError& e) {
        UiServices::showError(errorText(e));
    } catch (const std::exception& e) {
        UiServices::showError(tx("Export failed: ", "导出失败: ") + errorText(e));
    }
}

// ---- the rule editor ----

RegexScriptEditorDialog::RegexScriptEditorDialog(const RegexScript* rule, QWidget* parent)
    : QDialog(parent)
{
    if (rule) edited_ = *rule;
    setWindowTitle(rule ? tx("Edit Regex Rule", "编辑正则规则") : tx("Add Regex Rule", "添加正则规则"));
    setModal(true);
    if (parent) resize(parent->window()->size());
    else resize(720, 800);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("back"));
    back->setText(QStringLiteral("←"));
    back->setAutoRaise(true);
    auto* title = new QLabel(windowTitle(), this);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    title->setFont(tf);
    auto* saveButton = new QPushButton(tx("Save", "保存"), this);
    saveButton->setFlat(true);
    bar->addWidget(back);
    bar->addWidget(title, 1);
    bar->addWidget(saveButton);
    outer->addLayout(bar);
    connect(back, &QToolButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &RegexScriptEditorDialog::save);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(16, 8, 16, 16);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    const RegexRuleDraft d = RegexRuleDraft::fromRule(rule);
    auto labelled = [&](const QString& label, QWidget* w) {
        col->addWidget(new QLabel(label, body));
        col->addWidget(w);
    };
    name_ = new QLineEdit(d.scriptName, body);
    name_->setPlaceholderText(tx("Enter rule name", "请输入规则名称"));
    labelled(tx("Rule Name", "规则名称"), name_);
    pattern_ = multiLine(2, body);
    pattern_->setPlainText(d.findRegex);
    pattern_->setPlaceholderText(tx("e.g.: \\d+", "例如: \\d+"));
    labelled(tx("Find Regex Pattern", "查找正则表达式"), pattern_);
    replacement_ = multiLine(2, body);
    replacement_->setPlainText(d.replaceString);
    replacement_->setPlaceholderText(tx("e.g.: [number] or use $1, $2 to reference capture groups",
                                        "例如: [数字] 或使用 $1, $2 引用捕获组"));
    labelled(tx("Replace String", "替换字符串"), replacement_);
    auto* help = new QLabel(tx("Use $1, $2, $3... to reference capture groups in regex",
                               "使用 $1, $2, $3... 引用正则表达式中的捕获组"),
                            body);
    help->setStyleSheet(QStringLiteral("color:palette(dark);"));
    col->addWidget(help);
    group_ = new QLineEdit(d.group, body);
    labelled(tx("Group", "分组"), group_);

    auto* depths = new QGridLayout;
    minDepth_ = new QLineEdit(d.minDepth, body);
    minDepth_->setPlaceholderText(QStringLiteral("0"));
    minDepth_->setInputMethodHints(Qt::ImhDigitsOnly);
    maxDepth_ = new QLineEdit(d.maxDepth, body);
    maxDepth_->setPlaceholderText(QStringLiteral("10"));
    maxDepth_->setInputMethodHints(Qt::ImhDigitsOnly);
    depths->addWidget(new QLabel(tx("Minimum Depth", "最小深度"), body), 0, 0);
    depths->addWidget(new QLabel(tx("Maximum Depth", "最大深度"), body), 0, 1);
    depths->addWidget(minDepth_, 1, 0);
    depths->addWidget(maxDepth_, 1, 1);
    col->addLayout(depths);

    auto* placeRow = new QGridLayout;
    placement_ = new QComboBox(body);
    placement_->addItem(regexPlacementLabel(RegexPlacement::beforeToApi), int(RegexPlacement::beforeToApi));
    placement_->addItem(regexPlacementLabel(RegexPlacement::beforeToDatabase), int(RegexPlacement::beforeToDatabase));
    placement_->setCurrentIndex(int(d.placement));
    enabled_ = new QCheckBox(body);
    enabled_->setChecked(d.enabled);
    placeRow->addWidget(new QLabel(tx("Position", "位置"), body), 0, 0);
    placeRow->addWidget(new QLabel(tx("Enable Rule", "启用规则"), body), 0, 1);
    placeRow->addWidget(placement_, 1, 0);
    placeRow->addWidget(enabled_, 1, 1);
    col->addLayout(placeRow);

    auto* testBox = new QFrame(body);
    testBox->setFrameShape(QFrame::StyledPanel);
    auto* tcol = new QVBoxLayout(testBox);
    auto* theader = new QHBoxLayout;
    auto* theading = new QLabel(QStringLiteral("⚗ ") + tx("Regex Test", "正则测试"), testBox);
    QFont bold = theading->font();
    bold.setBold(true);
    theading->setFont(bold);
    auto* testButton = new QPushButton(tx("Regex Test", "正则测试"), testBox);
    testButton->setObjectName(QStringLiteral("runTest"));
    theader->addWidget(theading, 1);
    theader->addWidget(testButton);
    tcol->addLayout(theader);
    testText_ = multiLine(3, testBox);
    testResult_ = multiLine(5, testBox);
    testResult_->setReadOnly(true);
    tcol->addWidget(testText_);
    tcol->addWidget(testResult_);
    col->addWidget(testBox);
    col->addStretch(1);
    connect(testButton, &QPushButton::clicked, this, &RegexScriptEditorDialog::testRegex);
}

RegexRuleDraft RegexScriptEditorDialog::draft() const
{
    RegexRuleDraft d;
    d.scriptName = name_->text();
    d.findRegex = pattern_->toPlainText();
    d.replaceString = replacement_->toPlainText();
    d.group = group_->text();
    d.minDepth = minDepth_->text();
    d.maxDepth = maxDepth_->text();
    d.placement = RegexPlacement(placement_->currentData().toInt());
    d.enabled = enabled_->isChecked();
    return d;
}

void RegexScriptEditorDialog::testRegex()
{
    try {
        const RegexTestOutcome out = RegexRulesModel::testRegex(pattern_->toPlainText(), replacement_->toPlainText(),
                                                               testText_->toPlainText());
        testResult_->setPlainText(out.result);
        UiServices::showInfo(out.message);
    } catch (const std::exception& e) {
        if (!pattern_->toPlainText().trimmed().isEmpty() && !testText_->toPlainText().isEmpty()) testResult_->clear();
        UiServices::showError(errorText(e));
    }
}

void RegexScriptEditorDialog::save()
{
    try {
        saved_ = RegexRulesModel::ruleFromDraft(draft(), edited_ ? &*edited_ : nullptr);
        accept();
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
}
