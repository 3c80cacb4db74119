/*
 * Shows a message text as a column of widgets, one for each row of a MessageContentModel.
 * setContent only hands the text to the model; the model's row signals then build, delete or
 * refresh the views, so views_ and layout_ must keep exactly the model's order. Widths are found
 * by asking the views, heights by asking the layout. These row changes, and a layout request from
 * inside, end in sizeChanged, the sign to measure again.
 */
#include "ui/chat/MarkdownBubbleText.h"

#include "core/chatview/LivePageLookup.h"
#include "core/chatview/MessageContentModel.h"
#include "ui/chat/DetailsWidget.h"
#include "ui/chat/LivePageCards.h"
#include "ui/chat/MarkdownBodyView.h"
#include "ui/chat/ThinkWidget.h"
#include "ui/widgets/LineIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
using Kind = MessagePiece::Kind;

QWidget* notFoundBox(const QString& slug, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("livePageMissing"));
    box->setStyleSheet(QStringLiteral("#livePageMissing { background: rgba(229,57,53,0.15); border: 1px solid rgba(229,57,53,0.5); border-radius: 8px; }"));
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(10, 8, 10, 8);
    auto* icon = new QLabel(box);
    icon->setPixmap(LineIcons::pixmap(QStringLiteral("error"), QColor(0xEF, 0x9A, 0x9A), 18));
    icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // The same words in both languages.
    auto* text = new QLabel(QStringLiteral("LivePage \"%1\" not found").arg(slug), box);
    text->setObjectName(QStringLiteral("livePageMissingText"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #EF9A9A; background: transparent; border: none;"));
    h->addWidget(icon);
    h->addWidget(text, 1);
    return box;
}
}

MarkdownBubbleText::MarkdownBubbleText(const MessageTextInputs& inputs, QWidget* parent)
    : QWidget(parent), inputs_(inputs), model_(new MessageContentModel(this)), layout_(new QVBoxLayout(this))
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    setAttribute(Qt::WA_TranslucentBackground);
    // It draws nothing itself; its pieces keep their places when it grows.
    setAttribute(Qt::WA_StaticContents);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // Ascending order makes each row a valid insert position: for rows 2 to 3, view 2 is in
        // place before view 3 goes in.
        for (int r = first; r <= last; ++r) {
            QWidget* v = makeView(r);
            views_.insert(r, v);
            layout_->insertWidget(r, v);
        }
        Q_EMIT sizeChanged();
    });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        // Backwards, because each takeAt shifts the rows behind it; deleting the widget also takes
        // it out of layout_.
        for (int r = last; r >= first; --r) delete views_.takeAt(r);
        Q_EMIT sizeChanged();
    });
    connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& a, const QModelIndex& b) {
        for (int r = a.row(); r <= b.row(); ++r) updateView(r);
        Q_EMIT sizeChanged();
    });
}

// Model, layout and views are children of this widget and go with it; views_ only lists them.
MarkdownBubbleText::~MarkdownBubbleText() = default;

void MarkdownBubbleText::clearLivePageCache() { LivePageLookup::clearLivePageCache(); }

void MarkdownBubbleText::setContent(const QString& content) { model_->setContent(content); }
QString MarkdownBubbleText::content() const { return model_->content(); }
QWidget* MarkdownBubbleText::pieceView(int row) const { return row >= 0 && row < views_.size() ? views_.at(row) : nullptr; }

QWidget* MarkdownBubbleText::makeView(int row)
{
    const MessagePiece& p = model_->piece(row);
    QWidget* v = nullptr;
    switch (p.kind) {
    case Kind::markdown: {
        auto* body = new MarkdownBodyView(inputs_.markdownStyle(), inputs_.selectable, this);
        // Set before the text, so the first layout already has the wanted width.
        if (layoutWidth_ > 0) body->setLayoutWidth(layoutWidth_);
        body->setText(p.text);
        v = body;
        break;
    }
    case Kind::think: {
        auto* think = new ThinkWidget(inputs_.fontSize, inputs_.textColor, this);
        think->setThink(p.text, p.thinking);
        v = think;
        break;
    }
    case Kind::details: {
        auto* details = new DetailsWidget(inputs_, this);
        details->setDetails(p.summary, p.text);
        v = details;
        break;
    }
    case Kind::livePage: {
        const std::optional<LivePageConfig> page = LivePageLookup::find(p.slug);
        if (!page) {
            // The box still gets the livePage kind below, so idealWidth gives it the full width
            // like a card.
            v = notFoundBox(p.slug, this);
            break;
        }
        LivePageCardRequest req;
        req.page = *page;
        req.data = p.data;
        req.isDark = true; // the application's theme is always dark
        req.textColor = inputs_.textColor;
        req.chatId = inputs_.chatId;
        req.chatEnvironment = inputs_.chatEnvironment;
        req.api = inputs_.api;
        v = LivePageCards::create(req, this);
        break;
    }
    }
    // Kept on the widget: the kind tells idealWidth which type to cast to, and updateView compares
    // slug and data to see whether a card is still the right one.
    v->setProperty("pieceKind", int(p.kind));
    v->setProperty("pieceSlug", p.slug);
    v->setProperty("pieceData", dumpJson(p.data));
    return v;
}

void MarkdownBubbleText::updateView(int row)
{
    const MessagePiece& p = model_->piece(row);
    QWidget* v = views_.at(row);
    switch (p.kind) {
    // The static casts need a view built for this same kind, so a changed row must keep its kind.
    case Kind::markdown: static_cast<MarkdownBodyView*>(v)->setText(p.text); return;
    case Kind::think: static_cast<ThinkWidget*>(v)->setThink(p.text, p.thinking); return;
    case Kind::details: static_cast<DetailsWidget*>(v)->setDetails(p.summary, p.text); return;
    // An unchanged card is left in place with whatever state it holds; the data is compared as the
    // text dumpJson gives.
    case Kind::livePage: {
        // Another tag took this place: build its view again.
        if (v->property("pieceSlug").toString() == p.slug && v->property("pieceData").toString() == dumpJson(p.data)) return;
        QWidget* fresh = makeView(row);
        layout_->replaceWidget(v, fresh);
        views_[row] = fresh;
        delete v;
        return;
    }
    }
}

int MarkdownBubbleText::idealWidth(int maxWidth) const
{
    // The widest view decides: with a maxWidth of 400, bodies of 180 and 220 give 220, but one
    // card among them gives 400.
    int w = 0;
    for (QWidget* v : views_) {
        switch (MessagePiece::Kind(v->property("pieceKind").toInt())) {
        case Kind::markdown: w = std::max(w, static_cast<MarkdownBodyView*>(v)->idealWidth(maxWidth)); break;
        case Kind::think: w = std::max(w, static_cast<ThinkWidget*>(v)->idealWidth(maxWidth)); break;
        case Kind::details: w = std::max(w, static_cast<DetailsWidget*>(v)->idealWidth(maxWidth)); break;
        case Kind::livePage: w = maxWidth; break;
        }
    }
    return std::min(w, maxWidth);
}

void MarkdownBubbleText::setLayoutWidth(int width)
{
    if (layoutWidth_ == width) return;
    // Remembered for bodies that makeView builds later; the other kinds of view are not told.
    layoutWidth_ = width;
    for (QWidget* v : views_)
        if (auto* body = qobject_cast<MarkdownBodyView*>(v)) body->setLayoutWidth(width);
}

int MarkdownBubbleText::heightForWidth(int width) const
{
    if (views_.isEmpty()) return 0;
    // Includes the gaps of 6 between the views: three views add 12.
    return layout_->totalHeightForWidth(width);
}

QSize MarkdownBubbleText::sizeHint() const
{
    const int w = width() > 0 ? width() : 300;
    return QSize(w, heightForWidth(w));
}

bool MarkdownBubbleText::event(QEvent* e)
{
    // When a view calls updateGeometry, as a Markdown body does after a new layout, Qt posts this
    // event to the parent, and whoever listens learns that the height may have changed.
    if (e->type() == QEvent::LayoutRequest) Q_EMIT sizeChanged();
    return QWidget::event(e);
}
