/*
 * Searches the messages of one chat by keyword and opens a hit among its neighbouring messages.
 * Text from the field or from a tapped history entry goes to the search model, whose changed
 * signal makes refresh choose between spinner, past keywords, hits and a centred message. Tapping
 * a hit pushes the result page, which has a model of its own, built from the chat and message ids,
 * and can extend the record with a button. Both pages follow the same order when built: widgets
 * first, then the signal connections, then initServices, then one explicit refresh.
 */
#include "ui/sidepages/ChatSearchPage.h"

#include "core/l10n/Tx.h"
#include "core/sidepages/ChatSearchModel.h"
#include "core/store/PathUtils.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/world/WorldUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb) { return AppTheme::color(argb); }

// Shared by both pages for the text that stands in for a list; wrapping keeps a longer translation
// inside a narrow window.
QLabel* centredText(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setMargin(24);
    return l;
}
}

ChatSearchPage::ChatSearchPage(QString chatId, QString roleName, QString userName, std::optional<double> fontSize,
                               Json chatRecord, QWidget* parent)
    : QWidget(parent),
      model_(new ChatSearchModel(chatId, roleName, userName, std::make_shared<ChatScreenToasts>(), this)),
      roleName_(std::move(roleName)), userName_(std::move(userName)), fontSize_(fontSize),
      displayRecord_(chatRecord.is_object() ? std::move(chatRecord) : Json::object())
{
    // The names go to the model and are also kept unchanged, since the result page derives its own
    // labels from them. A chat record that is not an object was replaced by an empty one above, so
    // later code can rely on the type.
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, QString(), &actions);
    // The bar's title is the keyword field.
    if (QLabel* t = findChild<QLabel*>(QStringLiteral("pageTitle"))) t->hide();
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("keyword"));
    field_->setPlaceholderText(tx("Search message...", "搜索消息..."));
    field_->setFrame(false);
    actions->addWidget(field_, 1);
    search_ = WorldPages::barButton(this, QStringLiteral("search"), tx("Search", "搜索"), QStringLiteral("search"));
    actions->addWidget(search_);
    // The bar's row has to give its spare width to the actions layout; the field's own stretch
    // only divides what that layout receives.
    if (auto* bar = findChild<QWidget*>(QStringLiteral("pageBar")))
        if (auto* row = qobject_cast<QHBoxLayout*>(bar->layout())) row->setStretchFactor(actions, 1);
    connect(field_, &QLineEdit::returnPressed, this, [this] { performSearch(field_->text()); });
    connect(search_, &QToolButton::clicked, this, [this] { performSearch(field_->text()); });

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(8, 4, 8, 0);
    stack_ = new QStackedWidget(body);
    // The spinner must remain the second widget added, because refresh selects it by the number 1.
    // The other pages are selected by pointer.
    message_ = centredText(stack_);
    message_->setObjectName(QStringLiteral("searchMessage"));
    stack_->addWidget(message_);
    stack_->addWidget(WorldPages::loadingView(stack_));

    historyView_ = new QWidget(stack_);
    auto* hv = new QVBoxLayout(historyView_);
    hv->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(tx("Search history", "搜索历史"), historyView_);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    head->addWidget(title);
    head->addStretch(1);
    clearHistory_ = new QPushButton(tx("Clear search history", "已清空搜索历史"), historyView_);
    clearHistory_->setFlat(true);
    connect(clearHistory_, &QPushButton::clicked, this, [this] { model_->clearSearchHistory(); });
    head->addWidget(clearHistory_);
    hv->addLayout(head);
    historyRows_ = new JsonListModel(this);
    history_ = new CardListView(historyView_);
    history_->setObjectName(QStringLiteral("historyList"));
    history_->setModel(historyRows_);
    history_->setSwipeEnabled(false);
    // Fixed rows of 44: the icon of 18 sits at (44 - 18) / 2 = 13 from the top. The text starts at
    // 36 and leaves 8 free at the right, so at width 360 it is 316 wide.
    history_->setRowBuilder([this](const QModelIndex& index, int width) {
        CardRow r;
        r.height = 44;
        CardItem icon;
        icon.kind = CardItem::Kind::icon;
        icon.pixmap = LineIcons::pixmap(QStringLiteral("history"), c(AppTheme::scheme().onSurfaceVariant), 18);
        icon.rect = QRect(8, 13, 18, 18);
        r.items << icon;
        CardItem text;
        text.text = jsonString(historyRows_->row(index.row()), "name");
        text.font = font();
        text.fg = c(AppTheme::scheme().onSurface);
        text.rect = QRect(36, 0, std::max(10, width - 44), 44);
        r.items << text;
        return r;
    });
    // The keyword is also put in the field, so that what is typed there matches the results shown.
    connect(history_, &CardListView::itemClicked, this, [this](int row, const QString&) {
        const QString keyword = jsonString(historyRows_->row(row), "name");
        field_->setText(keyword);
        performSearch(keyword);
    });
    hv->addWidget(history_, 1);
    stack_->addWidget(historyView_);

    resultRows_ = new JsonListModel(this);
    results_ = new CardListView(stack_);
    results_->setObjectName(QStringLiteral("resultList"));
    results_->setModel(resultRows_);
    results_->setSwipeEnabled(false);
    results_->setRowBuilder([this](const QModelIndex& index, int width) {
        const auto& s = AppTheme::scheme();
        const Json& m = resultRows_->row(index.row());
        CardRow r;
        r.background = c(s.surfaceContainerHigh);
        const bool user = jsonString(m, "role") == QLatin1String("user");
        QFont bold = font();
        bold.setBold(true);
        QFont small = font();
        small.setPixelSize(12);
        const QString time = ChatSearchModel::timeText(m);
        // The time is measured first, as the name gets what is left after two margins and a gap of
        // 12 each. At width 360 with a time 60 wide, the name runs from 12 to 276 and the time
        // from 288 to 348.
        const int timeW = QFontMetrics(small).horizontalAdvance(time) + 4;
        const CardItem who = CardRows::line(user ? model_->userLabel() : model_->roleLabel(), bold, user ? QColor(Qt::white) : c(s.primary), 12,
                                            10, std::max(10, width - 36 - timeW));
        r.items << who;
        CardItem at;
        at.text = time;
        at.font = small;
        at.fg = QColor(0xBD, 0xBD, 0xBD);
        at.align = Qt::AlignRight | Qt::AlignVCenter;
        // Takes the name's height, so that vertical centring puts both on one line.
        at.rect = QRect(width - 12 - timeW, 10, timeW, who.rect.height());
        r.items << at;
        QFont body = font();
        // A fractional size is cut, not rounded: 14.5 gives 14. Without a chosen size the preview
        // uses 16.
        body.setPixelSize(int(fontSize_.value_or(16)));
        const int textW = std::max(10, width - 24);
        CardItem preview = CardRows::wrapped(ChatSearchModel::preview(jsonString(m, "content")), body, c(s.onSurface), 12,
                                             who.rect.bottom() + 8, textW);
        r.items << preview;
        // The height follows the wrapped preview, so cards differ: if its bottom is at 76, the
        // card is 88 high.
        r.height = preview.rect.bottom() + 12;
        return r;
    });
    connect(results_, &CardListView::itemClicked, this, [this](int row, const QString&) { openMessagePreview(resultRows_->row(row)); });
    stack_->addWidget(results_);
    col->addWidget(stack_, 1);

    connect(model_, &ChatSearchModel::changed, this, &ChatSearchPage::refresh);
    model_->initServices();
    // Called directly as well, so that the first view does not depend on initServices signalling a
    // change.
    refresh();
    // The page is not on screen yet while it is being built, so the focus is set on the next turn
    // of the event loop. With the field as context, the call is dropped if the field is gone by
    // then.
    QTimer::singleShot(0, field_, [f = field_] { f->setFocus(); });
}

QString ChatSearchPage::messageText() const { return stack_->currentWidget() == message_ ? message_->text() : QString(); }

// The states are tested in order: a running search hides everything else, a finished one shows
// hits or the "not found" text, and before any search the past keywords show. The early return
// while searching leaves the old rows in place behind the spinner.
void ChatSearchPage::refresh()
{
    const bool searching = model_->isSearching();
    search_->setEnabled(!searching);
    search_->setIcon(LineIcons::icon(searching ? QStringLiteral("calendar") : QStringLiteral("search"), Qt::white, 22));
    if (searching) {
        stack_->setCurrentIndex(1);
        return;
    }
    if (model_->hasSearched()) {
        resultRows_->setRows(model_->results());
        results_->refreshRows();
        if (model_->results().empty()) {
            message_->setText(tx("No matching messages found", "未找到匹配的消息"));
            stack_->setCurrentWidget(message_);
        } else {
            stack_->setCurrentWidget(results_);
        }
        return;
    }
    Json rows = Json::array();
    // Each keyword is wrapped in an object because the row model holds JSON; the row builder and
    // the tap handler read it back under the same key "name".
    for (const QString& k : model_->history()) rows.push_back(Json{{"name", k.toStdString()}});
    historyRows_->setRows(rows);
    history_->refreshRows();
    if (rows.empty()) {
        message_->setText(tx("No search history", "暂无搜索历史"));
        stack_->setCurrentWidget(message_);
    } else {
        stack_->setCurrentWidget(historyView_);
    }
}

void ChatSearchPage::performSearch(const QString& keyword) { model_->performSearch(keyword); }

void ChatSearchPage::openMessagePreview(const Json& message)
{
    const QString id = jsonString(message, "id");
    // The result page finds its message by id, so a message without one is reported and nothing is
    // pushed.
    if (id.isEmpty()) {
        ToastUtils::showError(tx("Cannot open preview, message ID is empty", "无法打开预览，消息ID为空"));
        return;
    }
    Navigator* nav = Navigator::of(this);
    if (!nav) return;
    // Nothing has to happen here when the result page closes, so the returned task is not awaited.
    auto shown = nav->push(new ChatSearchResultPage(model_->chatId(), id, roleName_, userName_, model_->backgroundPath(), fontSize_,
                                                    displayRecord_));
    (void)shown;
}

// ---- the result page ---------------------------------------------------------------------

ChatSearchResultPage::ChatSearchResultPage(QString chatId, QString targetId, QString roleName, QString userName, QString background,
                                           std::optional<double> fontSize, Json displayRecord, QWidget* parent)
    : QWidget(parent), model_(new ChatSearchResultModel(chatId, std::move(targetId), std::make_shared<ChatScreenToasts>(), this))
{
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Chat Record", "聊天记录"), &actions);
    auto* down = WorldPages::barButton(this, QStringLiteral("expand_more"), tx("Scroll to bottom", "滚动到底部"), QStringLiteral("toBottom"));
    actions->addWidget(down);
    // With an empty path the pixmap stays null, which paintEvent takes as no background.
    if (!background.isEmpty()) background_ = QPixmap(PathUtils::getAbsolutePath(background));

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 32, 0, 0);
    stack_ = new QStackedWidget(body);
    // Added in the order refresh counts on: 0 spinner, 1 "not found", 2 messages. The button
    // further down lies outside the stack, so it can show below the list.
    stack_->addWidget(WorldPages::loadingView(stack_));
    message_ = centredText(stack_);
    message_->setText(tx("Message not found", "未找到消息"));
    stack_->addWidget(message_);
    list_ = new ChatMessageList(stack_);
    stack_->addWidget(list_);
    col->addWidget(stack_, 1);
    loadMore_ = new QPushButton(tx("Load more messages", "加载更多消息"), body);
    loadMore_->setObjectName(QStringLiteral("loadMore"));
    col->addWidget(loadMore_);
    connect(loadMore_, &QPushButton::clicked, this, [this] { model_->loadMoreMessages(); });
    connect(down, &QToolButton::clicked, this, [this] { list_->view()->scrollToBottom(true); });

    // Read-only bubbles named by the two labels, without the roles' avatars.
    const QString roleLabel = ChatSearchModel::roleLabel(roleName);
    const QString userLabel = ChatSearchModel::userLabel(userName);
    // The labels are captured by value, as the list keeps this function after the constructor has
    // returned. Replacing role and mask by objects that hold just a name is what removes the
    // avatars; clearing onSpeak removes the speech callback.
    list_->setBubbleCustomizer([roleLabel, userLabel](ChatBubbleParams& p) {
        p.role = Json{{"name", roleLabel.toStdString()}};
        p.mask = Json{{"name", userLabel.toStdString()}};
        p.api = Json::object();
        p.isSystem = false;
        p.isPending = false;
        p.onSpeak = nullptr;
    });
    list_->setChatRecord(displayRecord, Json::object(), false, true, true, fontSize);
    // Paging in the list is off because further messages come through the button and the model.
    list_->setPaging(false, false);
    connect(model_, &ChatSearchResultModel::changed, this, &ChatSearchResultPage::refresh);
    connect(model_, &ChatSearchResultModel::scrollToBottomRequested, this, [this] {
        // The delay gives newly set bubbles time to be laid out; scrolling at once could stop at
        // the old end of the list.
        QTimer::singleShot(100, list_, [l = list_] { l->view()->scrollToBottom(true); });
    });
    model_->initServices();
    refresh();
}

QString ChatSearchResultPage::messageText() const { return stack_->currentWidget() == message_ ? message_->text() : QString(); }

// The button stays visible but disabled while more messages load, so its text can report progress
// and a second press does nothing. It disappears once the model has nothing after the last message
// shown.
void ChatSearchResultPage::refresh()
{
    list_->setMessages(model_->messages());
    stack_->setCurrentIndex(model_->isLoading() ? 0 : model_->messages().empty() ? 1 : 2);
    loadMore_->setVisible(!model_->isLoading() && model_->hasMoreAfter());
    loadMore_->setEnabled(!model_->isLoadingMore());
    loadMore_->setText(model_->isLoadingMore() ? tx("Loading...", "加载中...") : tx("Load more messages", "加载更多消息"));
}

// Scales the picture to cover the page and centres it, so the overflow is cut equally on both
// sides: 300x400 on a 900x600 page becomes 900x1200 and is drawn at y = -300. Scaling at each
// paint keeps it right after a resize.
void ChatSearchResultPage::paintEvent(QPaintEvent*)
{
    if (background_.isNull()) return;
    QPainter p(this);
    const QPixmap scaled = background_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
}
