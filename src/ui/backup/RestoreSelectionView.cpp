/*
 * Builds the page that shows an analysed archive and records what the user wants restored.
 * showPreview() clears the old page and builds an info card and a content card from the preview
 * Json; the content card has a switch for each category and a folded list where there are items to
 * show. Choices go straight into the two Json objects given to the constructor: options_ for
 * switches, detailed_ for single items. Models, switches and select-all boxes are kept in maps by
 * category key, and their pointers hold only until the next clear(), which every rebuild runs
 * first.
 */
#include "ui/backup/RestoreSelectionView.h"

#include "core/backup/BackupMerge.h"
#include "core/l10n/Tx.h"
#include "ui/backup/RestoreItemDelegate.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/ClickableWidget.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwitchTile.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// One category of the content card. The table's order is the order on screen.
struct Category {
    // Names the category everywhere: the field of the preview, the entry in options_ and
    // detailed_, the branch in makeRow(), the maps of this view and the object names of its
    // widgets.
    const char* key;
    const char* en;
    const char* zh;
    // Label in front of the number of items. Where it is null, buildContentCard() needs a branch
    // of its own for the subtitle.
    const char* countEn;
    const char* countZh;
    // Title of the folded list. Null means that no list is built, whatever the preview holds.
    const char* listEn;
    const char* listZh;
    const char* icon;
    bool items; // the restore reads its item choice
};
const Category kCategories[] = {
    {"apiConfigs", "API Config", "API配置", "API count: ", "API条数: ", "API Config List", "API配置列表", "key", false},
    {"roleConfigs", "Role Config", "角色配置", "Role count: ", "角色条数: ", "Role Config List", "角色配置列表", "user", true},
    {"maskConfigs", "Mask Config", "面具配置", "Mask count: ", "面具条数: ", "Mask Config List", "面具配置列表", "sparkle", true},
    {"systemPrompt", "System Prompt", "系统提示词", nullptr, nullptr, nullptr, nullptr, "settings", false},
    {"customPrompts", "Custom Prompt", "自定义提示词", nullptr, nullptr, nullptr, nullptr, "description", false},
    {"chats", "Chat Record", "聊天记录", "Chat record count: ", "聊天记录条数: ", "Chat Record List", "聊天记录列表", "chat", true},
    {"stories", "Story Config", "故事配置", "Story count: ", "故事条数: ", "Story Config List", "故事配置列表", "book", true},
    {"knowledgeBooks", "Knowledge Book", "知识库", "Knowledge book count: ", "知识库条数: ", "Knowledge Book List", "知识库列表", "embedding", true},
    {"injectedPrompts", "Injected Prompt", "提示词注入", "Injected prompt count: ", "提示词注入条数: ", "Injected Prompt List", "提示词注入列表", "inject", false},
    {"eventBooks", "Event Book", "事件书", "Event book count: ", "事件书条数: ", "Event Book List", "事件书列表", "eventbook", true},
    {"homeSettings", "Home settings", "发现页设置", "Home settings: ", "发现页设置: ", "Home settings list", "发现页设置列表", "web", false},
    {"kvdata", "Notepad data", "记事本数据", "Notepad data: ", "记事本数据: ", "Notepad data list", "记事本数据列表", "notebook", true},
    {"momentsConfigs", "Moments Config", "朋友圈配置", "Moments config count: ", "朋友圈配置条数: ", "Moments Config List", "朋友圈配置列表", "heart", false},
};

const QColor kGreen(0x66, 0xBB, 0x6A);
const QColor kRed(0xEF, 0x53, 0x50);
const QColor kOrange(0xFF, 0xB7, 0x4D);
const QColor kBlue(0x64, 0xB5, 0xF6);

// The colour is read when the icon is made, so rows get a new theme's colour only by being built
// again.
QIcon icon(const char* name) { return LineIcons::icon(QString::fromLatin1(name), AppTheme::color(AppTheme::scheme().onSurfaceVariant), 20); }

QString textOr(const Json& item, const char* key, const QString& fallback)
{
    // An empty value counts as missing, so a row does not end up with a blank title.
    const QString v = jsonString(item, key);
    return v.isEmpty() ? fallback : v;
}

QString countText(const Json& item, const char* key) { return QString::number(jsonInt(item, key)); }

// One list row of `cat` for the preview item `item` (the rows of the item table).
QStandardItem* makeRow(const QString& cat, const Json& item)
{
    // A category without a branch below keeps these values: an empty title, no lines and the
    // circle icon. A new table entry with a list therefore needs a branch here as well.
    QString title;
    QStringList lines;
    QString note, badge;
    QColor badgeColor;
    const char* iconName = "circle";
    if (cat == "apiConfigs") {
        title = textOr(item, "name", tx("Unnamed API", "未命名API"));
        lines << tx("Model: ", "模型: ") + textOr(item, "chatModel", tx("Unknown Model", "未指定"));
        iconName = "key";
    } else if (cat == "roleConfigs" || cat == "maskConfigs") {
        const bool role = cat == "roleConfigs";
        title = textOr(item, "name", role ? tx("Unnamed Role", "未命名角色") : tx("Unnamed Mask", "未命名面具"));
        if (!jsonString(item, "avatar").isEmpty()) lines << tx("Contains Avatar", "包含头像");
        iconName = role ? "user" : "sparkle";
    } else if (cat == "chats") {
        title = textOr(item, "title", tx("Unknown Chat", "未知聊天"));
        lines << tx("Message count: ", "消息条数: ") + countText(item, "messageCount");
        const bool db = jsonBool(item, "fromDatabase");
        const bool file = jsonBool(item, "fromFile");
        // Both sources give the green badge, the database alone the orange one, and the rest the
        // blue one. For example, fromDatabase true with fromFile false reads "Only Database" in
        // orange.
        badge = db && file ? tx("Database and File", "数据库和文件") : db ? tx("Only Database", "仅数据库") : tx("Only File", "仅文件");
        badgeColor = db && file ? kGreen : db ? kOrange : kBlue;
        iconName = "chat";
    } else if (cat == "stories") {
        title = textOr(item, "title", tx("Unnamed Story", "未命名故事"));
        lines << tx("Author: ", "作者: ") + textOr(item, "author", tx("Unknown Author", "未知作者"));
        // Line breaks are folded into spaces because the delegate gives each entry exactly one
        // line of height.
        if (!jsonString(item, "description").isEmpty()) lines << jsonString(item, "description").simplified();
        iconName = "book";
    } else if (cat == "knowledgeBooks") {
        title = textOr(item, "fileName", tx("Unnamed Knowledge Book", "未命名知识库"));
        if (item.contains("type")) lines << tx("Type: ", "类型: ") + jsonString(item, "type");
        if (item.contains("size")) lines << tx("Size: ", "大小: ") + jsonString(item, "size");
        iconName = "description";
    } else if (cat == "injectedPrompts") {
        title = textOr(item, "name", tx("Unnamed Prompt", "未命名提示词"));
        iconName = "inject";
    } else if (cat == "eventBooks") {
        title = textOr(item, "name", tx("Unnamed Event Book", "未命名事件书"));
        if (item.contains("description")) lines << jsonString(item, "description").simplified();
        lines << tx("Event count: ", "事件条数: ") + countText(item, "eventCount");
        iconName = "eventbook";
    } else if (cat == "homeSettings") {
        title = textOr(item, "name", tx("Unnamed API", "未命名API"));
        lines << jsonString(item, "url");
        iconName = "web";
    } else if (cat == "kvdata") {
        title = textOr(item, "name", tx("Unnamed", "未命名"));
        lines << QStringLiteral("ID: ") + jsonToString(item.value("id", Json()));
        iconName = "notebook";
    } else if (cat == "momentsConfigs") {
        title = textOr(item, "name", tx("Unnamed Config", "未命名配置"));
        const QString id = jsonString(item, "id");
        // The entries of this category differ in kind, and the id tells which fields to read:
        // settings for one, totals for the other. Any other id shows just its name.
        if (id == QLatin1String("moments_config")) {
            lines << tx("Max chat records: ", "最大聊天记录: ") + countText(item, "maxChatRecords");
            lines << tx("Enable image generation: ", "启用图片生成: ") + (jsonBool(item, "enableImageGeneration") ? QStringLiteral("true") : QStringLiteral("false"));
            if (!jsonString(item, "selectedApiId").isEmpty()) lines << tx("Selected API: ", "选择的API: ") + jsonString(item, "selectedApiId");
            iconName = "settings";
        } else if (id == QLatin1String("moments_data")) {
            lines << tx("Total moments: ", "总动态数: ") + countText(item, "totalMoments");
            const Json stats = item.value("roleStats", Json());
            if (stats.is_array() && !stats.empty()) lines << tx("Role count: ", "角色条数: ") + QString::number(stats.size());
            note = tx("Note: Moments data will be restored from the database", "注意：朋友圈动态数据会从数据库中恢复");
            iconName = "history";
        } else {
            iconName = "heart";
        }
    }
    // An item the restore cannot bring back says why, in place of any other note.
    if (const QString why = jsonString(item, "notRestorable"); !why.isEmpty())
        note = tx("Not restorable: ", "无法恢复：") + why;
    auto* row = new QStandardItem(icon(iconName), title);
    row->setEditable(false);
    row->setData(lines, RestoreItemDelegate::LinesRole);
    // Note and badge are stored only when there is one; the delegate reserves no height for an
    // empty role.
    if (!note.isEmpty()) row->setData(note, RestoreItemDelegate::NoteRole);
    if (!badge.isEmpty()) {
        row->setData(badge, RestoreItemDelegate::BadgeRole);
        row->setData(badgeColor, RestoreItemDelegate::BadgeColorRole);
    }
    // The delegate cuts long text with an ellipsis, so the tooltip carries the title, lines, note
    // and badge in full.
    QStringList tip{title};
    tip << lines;
    if (!note.isEmpty()) tip << note;
    if (!badge.isEmpty()) tip << badge;
    row->setToolTip(tip.join(QLatin1Char('\n')));
    return row;
}

QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

QWidget* iconHeading(const char* iconName, const QString& text, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    auto* i = new QLabel(w);
    i->setPixmap(LineIcons::pixmap(QString::fromLatin1(iconName), AppTheme::color(AppTheme::scheme().primary), 20));
    auto* t = wrapped(text, w);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    // Top alignment keeps the icon beside the first line when the heading wraps.
    h->addWidget(i, 0, Qt::AlignTop);
    h->addWidget(t, 1);
    return w;
}

QFrame* card(QWidget* parent)
{
    auto* f = new QFrame(parent);
    // The style sheet selects by this name. Without it the background and rounded corners would
    // spread to the labels and frames inside the card, since a QLabel is a QFrame too.
    f->setObjectName(QStringLiteral("restoreCard"));
    ViewBinding::bind(f, [f] {
        f->setStyleSheet(QStringLiteral("QFrame#restoreCard{background:%1;border-radius:12px;}")
                             .arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().surfaceContainer))));
    });
    return f;
}

// A list that shows every row (the page scrolls, not the list).
QListView* fullList(QStandardItemModel* model, const QString& objectName, QWidget* parent)
{
    auto* v = new QListView(parent);
    v->setObjectName(objectName);
    v->setModel(model);
    // The list is the delegate's parent, as a view does not take ownership of the delegate set on
    // it.
    v->setItemDelegate(new RestoreItemDelegate(v));
    v->setFrameShape(QFrame::NoFrame);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setMouseTracking(true);
    // Nothing is highlighted as selected, yet a row can still be the current one, which is what
    // lets Space reach the delegate.
    v->setSelectionMode(QAbstractItemView::NoSelection);
    v->viewport()->setAutoFillBackground(false);
    v->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
    // The height is summed once from the rows present now: three rows of 80 px make 240. The model
    // must therefore be filled before this call, and rows added later would not enlarge the list.
    // Resizing the page is fine, because row heights do not depend on the width.
    int h = 0;
    for (int i = 0; i < model->rowCount(); ++i) h += v->sizeHintForRow(i);
    v->setFixedHeight(h + 2 * v->frameWidth());
    return v;
}

// A block folded at first: a header with the title and an arrow, and its body under it.
QWidget* foldable(const QString& title, QWidget* body, const QString& objectName, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(objectName);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto* header = new ClickableWidget(w);
    header->setObjectName(objectName + QStringLiteral("Header"));
    header->setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(4, 6, 4, 6);
    auto* text = wrapped(title, header);
    auto* arrow = new QLabel(header);
    h->addWidget(text, 1);
    h->addWidget(arrow);
    v->addWidget(header);
    // Adding the body to the layout makes it a child of this block, whatever parent it came with.
    v->addWidget(body);
    body->hide();
    auto setArrow = [arrow, body] {
        // isHidden() tells whether the body itself was folded. isVisible() would also be false
        // while the page around it is not on screen, and the arrow would then be wrong at build
        // time.
        arrow->setPixmap(LineIcons::pixmap(body->isHidden() ? QStringLiteral("expand_more") : QStringLiteral("expand_less"),
                                           AppTheme::color(AppTheme::scheme().onSurfaceVariant), 20));
    };
    setArrow();
    // The plain pointers caught here are safe to keep as long as the header lives, since body and
    // arrow belong to the same block and go with it.
    header->onClick = [body, setArrow] {
        body->setVisible(body->isHidden());
        setArrow();
    };
    return w;
}

} // namespace

RestoreSelectionView::RestoreSelectionView(Json& options, Json& detailed, QWidget* parent)
    : QWidget(parent), options_(options), detailed_(detailed)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // showPreview() fills this column and clear() empties it, while the scroll area and the
    // buttons stay for the life of the view.
    content_ = new QWidget(scroll);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(9, 0, 9, 0);
    scroll->setWidget(content_);
    outer->addWidget(scroll, 1);

    // The buttons sit outside the scroll area, so they stay in reach however long the lists are.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(9, 4, 9, 4);
    cancel_ = new QPushButton(tx("Cancel", "取消"), this);
    cancel_->setObjectName(QStringLiteral("cancelSelection"));
    restore_ = new QPushButton(tx("Restore Backup", "恢复备份"), this);
    restore_->setObjectName(QStringLiteral("restoreBackup"));
    ViewBinding::bind(cancel_, [this] {
        const ColorScheme& s = AppTheme::scheme();
        cancel_->setStyleSheet(QStringLiteral("QPushButton{background:#424242;color:%1;border-radius:8px;padding:8px;}")
                                   .arg(AppTheme::cssColor(AppTheme::color(s.onSurface))));
    });
    buttons->addWidget(cancel_, 1);
    buttons->addWidget(restore_, 1);
    outer->addLayout(buttons);
    ViewBinding::text(cancel_, [] { return tx("Cancel", "取消"); });
    ViewBinding::text(restore_, [] { return tx("Restore Backup", "恢复备份"); });
    // A change of language or theme draws the shown preview anew from the page's state (the
    // choices live there; the folded blocks start folded again, as on every rebuild).
    ViewBinding::bind(this, [this] {
        // shown_ is an object only while a preview is on display, so before the first one and
        // after clear() there is nothing to redraw.
        if (shown_.is_object()) showPreview(shownFile_, shown_);
    });
}

QStandardItemModel* RestoreSelectionView::itemModel(const QString& category) const
{
    // Null when the current preview has no list for the category. Besides the categories,
    // "memories" finds the list of memory files.
    const auto it = models_.find(category);
    return it == models_.end() ? nullptr : it->second;
}

SwitchTile* RestoreSelectionView::categorySwitch(const QString& category) const
{
    const auto it = switches_.find(category);
    return it == switches_.end() ? nullptr : it->second;
}

QCheckBox* RestoreSelectionView::selectAll(const QString& category) const
{
    // Null also for categories whose items are listed without a choice, as only selectable lists
    // get this box.
    const auto it = selectAll_.find(category);
    return it == selectAll_.end() ? nullptr : it->second;
}

void RestoreSelectionView::clear()
{
    // Takes every entry out of the column, including the stretch, which has no widget. Widgets go
    // through deleteLater() so that one still handling an event is not destroyed under it.
    // options_ and detailed_ are left alone: a rebuild reads the user's choices back from them.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // The models are children of this view and not of the cards, so they would pile up with each
    // rebuild if they were not deleted here.
    for (auto& [key, model] : models_) model->deleteLater();
    models_.clear();
    switches_.clear();
    selectAll_.clear();
    shown_ = Json();
    shownFile_.clear();
}

void RestoreSelectionView::showPreview(const QString& fileName, const Json& preview)
{
    // Both may be the stored copies themselves (a rebuild), which clear() empties.
    const Json copy = preview;
    const QString name = fileName;
    clear();
    // A preview that is not an object leaves the page empty, with shown_ cleared.
    if (!copy.is_object()) return;
    shownFile_ = name;
    shown_ = copy;
    auto* title = wrapped(tx("Backup Details", "备份详情"), content_);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.4);
    title->setFont(f);
    ViewBinding::bind(title, [title] {
        title->setStyleSheet(QStringLiteral("color:%1;").arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().primary))));
    });
    column_->addWidget(title);
    column_->addWidget(buildInfoCard(shownFile_, shown_));
    column_->addWidget(buildContentCard(shown_));
    column_->addStretch();
}

QWidget* RestoreSelectionView::buildInfoCard(const QString& fileName, const Json& preview)
{
    QFrame* c = card(content_);
    auto* v = new QVBoxLayout(c);
    v->addWidget(iconHeading("info", tx("Backup Info", "备份信息"), c));
    // The label is escaped here but the value is inserted as HTML, so that a caller can colour it.
    // A caller passing free text must escape it first. The label is returned for the caller to
    // name.
    auto line = [&](const QString& label, const QString& valueHtml) {
        auto* l = wrapped(label.toHtmlEscaped() + QStringLiteral(" <b>") + valueHtml + QStringLiteral("</b>"), c);
        l->setTextFormat(Qt::RichText);
        v->addWidget(l);
        return l;
    };
    auto note = [&](const QString& text, const QString& objectName) {
        auto* l = wrapped(text, c);
        l->setObjectName(objectName);
        QFont nf = l->font();
        nf.setItalic(true);
        nf.setPointSizeF(nf.pointSizeF() * 0.9);
        l->setFont(nf);
        l->setStyleSheet(QStringLiteral("color:%1;").arg(kGreen.name()));
        v->addWidget(l);
    };
    // The archive's time is shown in the user's zone: 16:30 UTC reads 00:30 of the next day at
    // UTC+8. A timestamp that cannot be parsed gives an invalid date, which prints as an empty
    // value.
    const QDateTime when = QDateTime::fromString(jsonString(preview, "timestamp"), Qt::ISODate).toLocalTime();
    {
        // A picked file may have any name: it wraps onto two lines and then ends in "…".
        auto* row = new QWidget(c);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(tx("File Name:", "文件名:"), row), 0, Qt::AlignTop);
        auto* name = new ElidedLabel(QFileInfo(fileName).fileName(), row);
        name->setObjectName(QStringLiteral("infoFileName"));
        name->setMaximumLines(2);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        h->addWidget(name, 1);
        v->addWidget(row);
    }
    line(tx("Create Time:", "创建时间:"), when.toString(QStringLiteral("yyyy-MM-dd HH:mm")))->setObjectName(QStringLiteral("infoCreateTime"));
    // Bytes to units of 1024 * 1024, with two decimals: 1572864 becomes "1.50 MB".
    line(tx("File Size:", "文件大小:"), QString::number(double(jsonInt(preview, "size")) / 1048576.0, 'f', 2) + QStringLiteral(" MB"))
        ->setObjectName(QStringLiteral("infoFileSize"));
    const bool hasDb = jsonBool(preview, "hasDatabase");
    // A preview without this field gets no database line at all, instead of a red "No".
    if (preview.contains("hasDatabase"))
        line(tx("Contains Database:", "包含数据库:"), QStringLiteral("<span style='color:%1'>%2</span>")
                                                         .arg((hasDb ? kGreen : kRed).name(), (hasDb ? tx("Yes", "是") : tx("No", "否")).toHtmlEscaped()))
            ->setObjectName(QStringLiteral("infoDatabase"));
    if (hasDb)
        note(tx("This backup contains chat database, it will be restored according to the selected chat records.",
                "此备份包含聊天数据库，将根据选择的聊天记录进行恢复。"),
             QStringLiteral("databaseNote"));
    const Json mem = preview.value("memories", Json::array());
    if (mem.is_array() && !mem.empty()) {
        note(tx("This backup contains %1 long term memory files, it will be restored with the chat records.", "此备份包含%1个长期记忆文件，将随聊天记录一起恢复。")
                 .arg(mem.size()),
             QStringLiteral("memoryNote"));
        auto* model = new QStandardItemModel(this);
        for (const Json& m : mem) {
            if (!m.is_object()) continue;
            // Falls back step by step: the chat's title, then the file name, then a general label.
            QString t = jsonString(m, "chatTitle");
            if (t.isEmpty()) t = textOr(m, "fileName", tx("Unknown Chat", "未知聊天"));
            auto* row = new QStandardItem(icon("memory"), t);
            row->setEditable(false);
            const QString sub = tx("Memory count: ", "记忆条数: ") + countText(m, "count");
            row->setData(QStringList{sub}, RestoreItemDelegate::LinesRole);
            row->setToolTip(t + QLatin1Char('\n') + sub);
            model->appendRow(row);
        }
        // Registered although it is no category, so that clear() deletes it with the others. The
        // rows are not checkable: nothing here is recorded as a choice.
        models_[QStringLiteral("memories")] = model;
        QListView* list = fullList(model, QStringLiteral("items_memories"), c);
        v->addWidget(foldable(tx("Long Term Memory Files List", "长期记忆文件列表"), list, QStringLiteral("section_memories"), c));
    }
    return c;
}

QWidget* RestoreSelectionView::buildDatabaseBox(const Json& preview)
{
    auto* box = new QFrame(content_);
    box->setObjectName(QStringLiteral("databaseBox"));
    QColor tint = kGreen;
    tint.setAlpha(38);
    box->setStyleSheet(QStringLiteral("QFrame#databaseBox{background:rgba(%1,%2,%3,%4);border:1px solid %5;border-radius:8px;}")
                           .arg(tint.red()).arg(tint.green()).arg(tint.blue()).arg(tint.alpha()).arg(kGreen.name()));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(8, 6, 8, 6);
    auto iconLine = [&](const char* iconName, const QColor& color, const QString& text, const QString& objectName) {
        auto* row = new QWidget(box);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* i = new QLabel(row);
        i->setPixmap(LineIcons::pixmap(QString::fromLatin1(iconName), color, 16));
        auto* t = wrapped(text, row);
        t->setObjectName(objectName);
        t->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(color.name()));
        h->addWidget(i, 0, Qt::AlignTop);
        h->addWidget(t, 1);
        v->addWidget(row);
    };
    iconLine("info", kGreen,
             tx("This backup contains chat database, it will be restored according to the selected chat records.", "此备份包含聊天数据库，将根据选择的聊天记录进行恢复。"),
             QStringLiteral("databaseBoxNote"));
    const qint64 dbCount = jsonInt(preview, "dbChatCount");
    const Json files = preview.value("fileChatIds", Json::array());
    // Anything but an array counts as no chat files.
    const qint64 fileCount = files.is_array() ? qint64(files.size()) : 0;
    // Warns only when the database holds more chats than there are files: 12 against 10 shows the
    // line with both numbers, while 10 against 10 or 8 against 10 shows none.
    if (dbCount > fileCount)
        iconLine("error", kOrange,
                 tx("Database has %1 chats, file system has %2 chats", "数据库中有%1个聊天记录，文件系统中有%2个聊天文件。").arg(dbCount).arg(fileCount),
                 QStringLiteral("chatCountWarning"));
    return box;
}

QWidget* RestoreSelectionView::buildItemSection(const char* key, const QString& listTitle, const Json& list, bool selectable, QWidget* aboveList)
{
    const QString cat = QString::fromLatin1(key);
    auto* section = new QWidget(content_);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(24, 0, 0, 4); // indented under its category
    // Placed outside the folded block, so it can be read while the list is closed. It may be null.
    if (aboveList) v->addWidget(aboveList);

    auto* model = new QStandardItemModel(this);
    // Stays true only if no row is off, and then sets the select-all box.
    bool every = true;
    for (const Json& item : list) {
        if (!item.is_object()) continue;
        QStandardItem* row = makeRow(cat, item);
        if (selectable) {
            const QString itemKey = BackupMerge::itemKey(item);
            // An item without an entry counts as chosen, and only a stored true keeps it on. With
            // {"a": false} and the items a and b, a starts unchecked, b checked, and select-all
            // off.
            const bool on = detailed_[key].value(ss(itemKey), Json(true)) == Json(true);
            every = every && on;
            row->setCheckable(true);
            row->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            // Both change handlers read the key back from this role to find the entry in
            // detailed_. It must stay clear of the delegate's roles, which start at Qt::UserRole +
            // 20.
            row->setData(itemKey, Qt::UserRole + 1);
        }
        model->appendRow(row);
    }
    models_[cat] = model;

    auto* body = new QWidget(section);
    auto* bv = new QVBoxLayout(body);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(0);
    if (selectable) {
        auto* row = new QWidget(body);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 4, 8, 4);
        h->addWidget(wrapped(tx("Select All/Cancel", "全选/取消"), row), 1);
        auto* all = new QCheckBox(row);
        all->setObjectName(QStringLiteral("selectAll_") + cat);
        all->setAccessibleName(tx("Select All/Cancel", "全选/取消"));
        all->setChecked(every);
        h->addWidget(all);
        bv->addWidget(row);
        auto* divider = new QFrame(body);
        divider->setFrameShape(QFrame::HLine);
        bv->addWidget(divider);
        selectAll_[cat] = all;
        // clicked comes only from the user, unlike toggled. onItemChanged() can thus set the box
        // to match the rows without setting off a select-all.
        connect(all, &QCheckBox::clicked, this, [this, cat](bool on) { onSelectAll(cat, on); });
        // Connected after the rows are filled in, so the initial check states are not taken for
        // choices and written to detailed_.
        connect(model, &QStandardItemModel::itemChanged, this, [this, cat](QStandardItem* item) { onItemChanged(cat, item); });
    }
    bv->addWidget(fullList(model, QStringLiteral("items_") + cat, body));
    v->addWidget(foldable(listTitle, body, QStringLiteral("section_") + cat, section));
    return section;
}

QWidget* RestoreSelectionView::buildContentCard(const Json& preview)
{
    QFrame* c = card(content_);
    auto* v = new QVBoxLayout(c);
    v->addWidget(iconHeading("checklist", tx("Backup Content", "备份内容"), c));
    const bool hasDb = jsonBool(preview, "hasDatabase");
    for (const Category& cat : kCategories) {
        const QString key = QString::fromLatin1(cat.key);
        const Json list = preview.value(cat.key, Json::array());
        // A field of another type counts as empty, which gives a count of 0 and no list.
        const int n = list.is_array() ? int(list.size()) : 0;
        // The two categories without a count label must be caught by their own branches before the
        // last one. Chats show two numbers: 10 listed and 12 in the database read "Chat record
        // count: 10 (database record: 12)", and the second is 0 when the archive has no database.
        QString subtitle;
        if (key == "systemPrompt")
            subtitle = tx("Contains history record count and token limit settings", "包含历史记录数量和Token限制等设置");
        else if (key == "customPrompts")
            subtitle = tx("Custom prompt template", "自定义提示词模板");
        else if (key == "chats")
            subtitle = tx(cat.countEn, cat.countZh) + QString::number(n) + tx(" (database record: ", " (数据库记录: ")
                + QString::number(hasDb ? jsonInt(preview, "dbChatCount") : 0) + QStringLiteral(")");
        else if (key == "homeSettings")
            subtitle = tx(cat.countEn, cat.countZh) + QStringLiteral("（%1 ）").arg(n);
        else if (key == "kvdata")
            subtitle = tx(cat.countEn, cat.countZh) + QStringLiteral("（%1）").arg(n);
        else
            subtitle = tx(cat.countEn, cat.countZh) + QString::number(n);

        auto* row = new QWidget(c);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* i = new QLabel(row);
        i->setPixmap(LineIcons::pixmap(QString::fromLatin1(cat.icon), AppTheme::color(AppTheme::scheme().onSurfaceVariant), 22));
        auto* tile = new SwitchTile(tx(cat.en, cat.zh), subtitle, row);
        tile->setObjectName(QStringLiteral("switch_") + key);
        // On unless false was stored, so a category the user has not touched starts switched on.
        tile->setChecked(options_.value(cat.key, Json(true)) != Json(false));
        // Writes the category's entry only. The item choices in detailed_ keep their values, so
        // switching a category off and on again loses none of them.
        tile->onToggled = [this, key](bool on) { options_[ss(key)] = on; };
        switches_[key] = tile;
        h->addWidget(i);
        h->addWidget(tile, 1);
        v->addWidget(row);
        // cat.items decides whether the rows get checkboxes; the other lists only show what the
        // archive holds. The database box goes with the chats alone, so it does not appear when no
        // chats are listed.
        if (cat.listEn && n > 0)
            v->addWidget(buildItemSection(cat.key, tx(cat.listEn, cat.listZh), list, cat.items,
                                          key == "chats" && hasDb ? buildDatabaseBox(preview) : nullptr));
    }
    return c;
}

void RestoreSelectionView::onItemChanged(const QString& category, QStandardItem* item)
{
    // onSelectAll() is changing the rows and records the choices itself.
    if (updating_) return;
    // Stores false as well as true, because a missing entry would count as chosen on the next
    // rebuild.
    detailed_[ss(category)][ss(item->data(Qt::UserRole + 1).toString())] = item->checkState() == Qt::Checked;
    QStandardItemModel* model = itemModel(category);
    bool every = true;
    // Looks at every row again, so the box follows in both directions: unchecking one of three
    // clears it, and checking that row again sets it.
    for (int i = 0; i < model->rowCount(); ++i) every = every && model->item(i)->checkState() == Qt::Checked;
    if (QCheckBox* all = selectAll(category)) all->setChecked(every);
}

void RestoreSelectionView::onSelectAll(const QString& category, bool on)
{
    QStandardItemModel* model = itemModel(category);
    // The category may have no list in the current preview.
    if (!model) return;
    // Each setCheckState() that changes a row emits itemChanged. Without this flag, checking the
    // first of three unchecked rows would find two still off and clear the box the user has just
    // ticked, and every row would cause a scan of the whole list.
    updating_ = true;
    for (int i = 0; i < model->rowCount(); ++i) {
        QStandardItem* item = model->item(i);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        // Written for each row, including those already in the wanted state, so afterwards every
        // listed item has an explicit entry.
        detailed_[ss(category)][ss(item->data(Qt::UserRole + 1).toString())] = on;
    }
    // Must be reset before returning, or later clicks on single rows would no longer be recorded.
    updating_ = false;
}
