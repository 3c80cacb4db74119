/*
 * Fills a bottom-anchored list view with rows built from a model's entries: message bubbles, a
 * closing hint, and pills for loading more and for topics. The setters store the chat record and
 * display choices or pass data to the model, whose change signals make the view act. The view then
 * calls back here, to makeRow when a row near the viewport has no widget and to updateRow when a
 * row's data changed. updateRow decides from tags that makeRow left on the widget whether it can
 * stay; on false the view drops it and builds a new one if the row is still near.
 */
#include "ui/chat/ChatMessageList.h"

#include "core/chatview/ChatMessageListModel.h"
#include "core/l10n/Tx.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/widgets/BusySpinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The row has no parent yet; makeRow gives it one. The vertical margins come out of the height, so
// 36 leaves 24 pixels for the child.
QWidget* centred(QWidget* child, int height)
{
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 6);
    h->addStretch(1);
    h->addWidget(child);
    h->addStretch(1);
    // The view clamps a measured height between the widget's minimum and maximum, so a fixed
    // height wins over whatever the child hints.
    row->setFixedHeight(height);
    return row;
}

QPushButton* pill(const QString& text, const QString& objectName, bool bold)
{
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,0.3); color: %1; border-radius: 14px; padding: 4px 14px;"
                                    " font-size: 12px; %2 } QPushButton:hover { background: rgba(0,0,0,0.45); }")
                         .arg(bold ? QStringLiteral("#E0E0E0") : QStringLiteral("white"),
                              bold ? QStringLiteral("font-weight: bold;") : QString()));
    return b;
}
}

ChatMessageList::ChatMessageList(QWidget* parent)
    : QWidget(parent), model_(new ChatMessageListModel(this)), view_(new ChatMessageListView(model_, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    view_->setRowFactory([this](int row, QWidget* parent) { return makeRow(row, parent); });
    view_->setRowUpdater([this](QWidget* w, int row) { return updateRow(w, row); });
    // Going through bubbleParams lets the customizer change the role first, so the spoken sender
    // matches the one the bubble is given.
    view_->setSenderNamer([this](int row) { return ChatBubble::senderOf(bubbleParams(row)); });
}

QString ChatMessageList::closingHint() { return tx("AI-generated · May contain mistakes", "内容由AI生成，使用时请遵守当地法律"); }
QString ChatMessageList::loadMoreText() { return tx("Load more messages", "加载更多后续消息"); }
QString ChatMessageList::topicsText() { return tx("Set or view topics", "设置和查看历史话题"); }

void ChatMessageList::resizeEvent(QResizeEvent*) { view_->setGeometry(rect()); }

// An explicit size wins over the record's. A missing or non-numeric `font_size` gives no value.
std::optional<double> ChatMessageList::bubbleFontSize() const
{
    if (fontSize_) return fontSize_;
    auto it = record_.find("font_size");
    if (it != record_.end() && it->is_number()) return it->get<double>();
    return std::nullopt;
}

void ChatMessageList::setChatRecord(const Json& record, const Json& chatEnvironment, bool showRoleAvatar,
                                    bool showMaskAvatar, bool showRoleName, std::optional<double> fontSize)
{
    // The lookups by key elsewhere need an object, so anything else becomes an empty one.
    record_ = record.is_object() ? record : Json::object();
    environment_ = chatEnvironment;
    style_ = BubbleStyle::fromChatRecord(record_);
    showRoleAvatar_ = showRoleAvatar;
    showMaskAvatar_ = showMaskAvatar;
    showRoleName_ = showRoleName;
    fontSize_ = fontSize;
    // Must come before dataChanged below: the view runs updateRow during that signal, and an
    // unchanged number would let old bubbles pass as current.
    ++styleGeneration_;
    // Every bubble is drawn again with the new values.
    const QList<int> rows = view_->rowsWithWidgets();
    // A row with a widget proves the model isn't empty, so the last index is valid.
    if (!rows.isEmpty()) Q_EMIT model_->dataChanged(model_->index(0), model_->index(model_->rowCount() - 1));
}

void ChatMessageList::setMessages(const Json& messages) { model_->setMessages(messages); }
void ChatMessageList::setHasChatHistories(bool has) { model_->setHasChatHistories(has); }

void ChatMessageList::setPaging(bool hasMore, bool isLoadingMore)
{
    model_->setHasMore(hasMore);
    model_->setLoadingMore(isLoadingMore);
}

QWidget* ChatMessageList::makeRow(int row, QWidget* parent)
{
    QWidget* w = nullptr;
    switch (model_->entryAt(row)) {
    case ChatMessageListModel::Entry::closingHint: {
        auto* hint = new QLabel(closingHint());
        hint->setObjectName(QStringLiteral("closingHint"));
        hint->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.3); color: white; font-size: 12px; border-radius: 10px; padding: 3px 10px;"));
        w = centred(hint, 36);
        break;
    }
    case ChatMessageListModel::Entry::loadMore: {
        if (model_->isLoadingMore()) {
            w = centred(new BusySpinner(18, QColor(0x9E, 0x9E, 0x9E)), 40);
            // updateRow compares this tag with the model to notice that loading has started or
            // ended.
            w->setProperty("loading", true);
        } else {
            QPushButton* b = pill(loadMoreText(), QStringLiteral("loadMore"), false);
            // The action is looked up at the click, so one set after the button was built still
            // works. Bubbles get theirs when their parameters are gathered.
            connect(b, &QPushButton::clicked, this, [this] { if (actions_.onLoadMore) actions_.onLoadMore(); });
            w = centred(b, 44);
        }
        break;
    }
    case ChatMessageListModel::Entry::topics: {
        QPushButton* b = pill(topicsText(), QStringLiteral("topics"), true);
        connect(b, &QPushButton::clicked, this, [this] { if (actions_.onOpenManagement) actions_.onOpenManagement(); });
        w = centred(b, 48);
        break;
    }
    case ChatMessageListModel::Entry::message: {
        ChatBubbleParams p = bubbleParams(row);
        w = new ChatBubble(std::move(p));
        break;
    }
    }
    w->setParent(parent);
    // These tags are what updateRow later checks, since the row number alone doesn't tell what a
    // widget was built for.
    w->setProperty("entry", int(model_->entryAt(row)));
    w->setProperty("styleGeneration", styleGeneration_);
    return w;
}

ChatBubbleParams ChatMessageList::bubbleParams(int row) const
{
    const Json& m = model_->messageAt(row);
    ChatBubbleParams p;
    p.message = m;
    p.revision = model_->revisionAt(row);
    // A key missing from the record gives a null Json.
    p.role = record_.value("role", Json());
    p.api = record_.value("api", Json());
    p.mask = record_.value("mask", Json());
    p.isUser = ChatMessageListModel::isUser(m);
    p.isSystem = ChatMessageListModel::isSystem(m);
    p.isPending = ChatMessageListModel::isPending(m);
    p.showRoleAvatar = showRoleAvatar_;
    p.showMaskAvatar = showMaskAvatar_;
    p.showRoleName = showRoleName_;
    p.fontSize = bubbleFontSize();
    p.onSpeak = actions_.onSpeak;
    p.onEdit = actions_.onEdit;
    p.onDelete = actions_.onDelete;
    p.onBacktrack = actions_.onBacktrack;
    p.onContinue = actions_.onContinue;
    p.style = style_;
    p.chatId = jsonString(record_, "id");
    p.chatEnvironment = environment_;
    // Runs last so that it can override any value set above.
    if (customizer_) customizer_(p);
    return p;
}

bool ChatMessageList::updateRow(QWidget* w, int row)
{
    const auto entry = model_->entryAt(row);
    if (w->property("entry").toInt() != int(entry)) return false;
    // A spinner tagged true while the model says false gives false here, and the row is rebuilt as
    // a button.
    if (entry == ChatMessageListModel::Entry::loadMore) return w->property("loading").toBool() == model_->isLoadingMore();
    if (entry != ChatMessageListModel::Entry::message) return true;
    auto* bubble = qobject_cast<ChatBubble*>(w);
    if (!bubble) return false;
    // Another message or another style: a new bubble. The same message with a new text: in place.
    if (bubble->messageId() != model_->idAt(row)) return false;
    // A bubble tagged 1 no longer matches once setChatRecord has raised the number to 2.
    if (w->property("styleGeneration").toInt() != styleGeneration_) return false;
    // A change of the pending state alone, as when a reply finishes, takes the setMessage path
    // below even if the revision is the same.
    const bool pending = model_->isPendingAt(row);
    const quint64 revision = model_->revisionAt(row);
    // A streamed reply changes only its text, many times a second: the bubble takes the text.
    if (revision == bubble->revision() && pending == bubble->isPending()) bubble->setText(model_->textAt(row));
    else bubble->setMessage(model_->messageAt(row), pending, revision);
    // The widget stays, but the view has already forgotten its height and measures it again at the
    // next layout if it is near the viewport.
    return true;
}
