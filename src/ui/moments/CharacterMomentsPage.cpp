/*
 * Shows one role's moments as a list of painted rows, with two real widgets laid over it: a
 * selectable copy of one moment's text and a single comment input. MomentsFeed holds the data; its
 * changed signal leads to refresh, which fills the list model, and the list asks buildRow for its
 * rows. These pass through caches: makeRow lays out the parts, made keeps them and drawRow paints
 * them into one picture. Clicks return as item keys such as "like" or "img:3". Coroutines keep a
 * QPointer to the page and test it before using the page again after a wait.
 */
#include "ui/moments/CharacterMomentsPage.h"

#include "core/chatview/RemoteImageCache.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/moments/MomentsFeed.h"
#include "core/moments/MomentsListModel.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsScreenshot.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/chat/InputBarParts.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/moments/CommentHold.h"
#include "ui/moments/MomentsOverlays.h"
#include "ui/moments/MomentsPageNavigation.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/WorldUi.h"

#include <QApplication>
#include <QBuffer>
#include <QRegularExpression>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QTextBrowser>
#include <cmath>
#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb, double a = 1.0) { return AppTheme::color(argb, a); }
constexpr int kHeader = 280;
constexpr int kAvatar = 40;

// Suspends the calling coroutine while the event loop goes on running. Anything can happen in that
// time, the page's destruction included, so callers test their QPointer afterwards.
QCoro::Task<void> pause(int ms)
{
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}

// A picture at the size it is drawn, made once per row (the row is kept), so painting a frame
// never scales a large picture again.
QPixmap covering(const QPixmap& pm, const QSize& size)
{
    if (pm.isNull() || size.isEmpty()) return pm;
    // Scales until both sides are at least the wanted size, then cuts the surplus evenly from both
    // ends. A 600x600 picture for 400x280 becomes 400x400 and loses 60 pixels at the top and 60 at
    // the bottom.
    const QPixmap scaled = pm.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2, size.width(), size.height());
}
QPixmap fitting(const QPixmap& pm, const QSize& size)
{
    if (pm.isNull() || size.isEmpty()) return pm;
    // Both sides must fit for this: 100x50 in a 200x200 space stays as it is, while 400x200 is
    // reduced to 200x100.
    if (pm.width() <= size.width() && pm.height() <= size.height()) return pm; // never enlarged
    return pm.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// A picture fitted inside a cell and centred on a clear ground of exactly the cell's size: the
// list draws icons covering their rectangle, which would push a fitted picture over the cell.
QPixmap boxed(const QPixmap& pm, const QSize& size, qreal dpr)
{
    if (pm.isNull() || size.isEmpty()) return pm;
    // Works in device pixels: a 100x100 cell at ratio 2 gets a 200x200 canvas, and a 200x100
    // picture lies on it unscaled at y 50. The ratio is not set on the result, so its size() is in
    // device pixels.
    const QPixmap fitted = fitting(pm, size * dpr);
    QPixmap out(size * dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap((out.width() - fitted.width()) / 2, (out.height() - fitted.height()) / 2, fitted);
    p.end();
    return out;
}

}

CharacterMomentsPage::CharacterMomentsPage(Json role, RoleUpdated onRoleUpdated, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("characterMomentsPage"));
    MomentsFeed::Services services;
    services.toasts = std::make_shared<ChatScreenToasts>();
    // The feed comes before any widget because titleText, the row builder and refresh all read it.
    feed_ = MomentsFeed::create(std::move(role), std::move(onRoleUpdated), services);

    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, titleText(), &actions);
    // The app bar keeps its own strip above the list: lying over the list, posts scrolled
    // under it would be hidden behind it (no control covers another or text).
    appBar_ = findChild<QWidget*>(QStringLiteral("pageBar"));
    if (appBar_) {
        appBar_->setFixedHeight(56);
        // A plain QWidget paints a style sheet background only with this attribute set; the
        // comment bar below needs it for the same reason.
        appBar_->setAttribute(Qt::WA_StyledBackground);
        appBar_->setStyleSheet(QStringLiteral("QWidget#pageBar{background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(0,0,0,204), stop:1 rgba(0,0,0,0));}"
                                              "QWidget#pageBar QLabel, QWidget#pageBar QToolButton{color: white; background: transparent;}"));
    }
    shot_ = WorldPages::barButton(this, QStringLiteral("share"), tx("Share moments screenshot", "分享朋友圈截图"), QStringLiteral("momentsScreenshot"));
    menu_ = WorldPages::barButton(this, QStringLiteral("more"), tx("More", "更多"), QStringLiteral("momentsMenu"));
    actions->addWidget(shot_);
    actions->addWidget(menu_);
    auto* menu = new QMenu(menu_);
    menu->addAction(tx("Moments settings", "朋友圈设置"), this, [this] { showSettings(); });
    menu->addAction(tx("Edit background image", "编辑背景图"), this, [this] { showHeaderImageEditor(); });
    menu->addAction(tx("Thinking log", "推理日志"), this, [this] { showThinkingLog(); });
    connect(menu_, &QToolButton::clicked, this, [this, menu] { menu->popup(menu_->mapToGlobal(QPoint(0, menu_->height()))); });
    connect(shot_, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(shareScreenshot()); });

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    rows_ = new MomentsListModel(this);
    list_ = new CardListView(body);
    list_->setObjectName(QStringLiteral("momentsList"));
    list_->setAccessibleName(tx("Moments", "朋友圈"));
    list_->setModel(rows_);
    // The list calls this both to measure rows and to paint them. buildRow tells the two apart
    // with isPainting and makes the costly picture only for painting.
    list_->setRowBuilder([this](const QModelIndex& index, int width) { return buildRow(index.row(), width); });
    col->addWidget(list_, 1);
    list_->viewport()->installEventFilter(this);
    // The overlays are children of the viewport and not of a row, so they have to be moved after
    // the rows at each scroll step.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeOverlays(); });
    hold_ = new CommentHold(list_->viewport(), kHoldMs, this);
    connect(hold_, &CommentHold::elapsed, this, [this](int row, int index) { AppErrorHandler::spawn(showCommentActions(row, index)); });
    // The text of the moment under the mouse becomes selectable where it stands: this widget
    // takes the place of the text its row then leaves out (one text on screen, never two).
    selectableText_ = new QTextBrowser(list_->viewport());
    selectableText_->setObjectName(QStringLiteral("momentTextSelectable"));
    selectableText_->setFrameShape(QFrame::NoFrame);
    selectableText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    selectableText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    selectableText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    selectableText_->setOpenExternalLinks(true);
    selectableText_->setAutoFillBackground(false);
    // Not a text field: the theme's field ground, underline and padding would move the text
    // off the place where its row drew it.
    selectableText_->setStyleSheet(QStringLiteral("QTextBrowser#momentTextSelectable, QTextBrowser#momentTextSelectable:focus"
                                                  " { background: transparent; border: none; border-radius: 0px; padding: 0px; margin: 0px; }"));
    selectableText_->viewport()->setAutoFillBackground(false);
    selectableText_->hide();
    // Acted on after the list has finished handling the click: the action may reset its rows.
    connect(list_, &CardListView::itemClicked, this, [this](int row, const QString& key) {
        QPointer<CharacterMomentsPage> self(this);
        QTimer::singleShot(0, this, [self, row, key] {
            if (self) self->onRowClicked(row, key);
        });
    });
    connect(list_, &CardListView::deleteRequested, this, [this](int row) { AppErrorHandler::spawn(confirmDeleteMoment(row)); });
    connect(list_, &CardListView::editRequested, this, [this](int row) { AppErrorHandler::spawn(editMoment(row)); });

    // The comment input of the moment whose comment chip was tapped.
    commentBar_ = new QWidget(list_->viewport());
    commentBar_->setObjectName(QStringLiteral("momentsCommentBar"));
    auto* bar = new QVBoxLayout(commentBar_);
    bar->setContentsMargins(8, 6, 8, 6);
    commentBar_->setAttribute(Qt::WA_StyledBackground);
    commentBar_->setStyleSheet(QStringLiteral("QWidget#momentsCommentBar{background: %1; border-radius: 8px;}").arg(c(AppTheme::scheme().surfaceContainer).name()));
    TextareaWithFullScreen::Params p;
    p.hintText = tx("Write comment...", "写评论...");
    p.maxLines = 3;
    commentField_ = new TextareaWithFullScreen(p, commentBar_);
    bar->addWidget(commentField_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tx("Cancel", "取消"), commentBar_);
    cancel->setObjectName(QStringLiteral("commentCancel"));
    auto* publish = new QPushButton(tx("Publish", "发表"), commentBar_);
    publish->setObjectName(QStringLiteral("commentPublish"));
    publish->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(publish);
    bar->addLayout(buttons);
    commentBar_->hide();
    connect(cancel, &QPushButton::clicked, this, [this] { cancelComment(); });
    connect(publish, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(publishComment()); });
    commentField_->field()->installEventFilter(this);
    // Each change is stored under the moment being commented on, so a draft survives when its
    // input is closed by opening another. With no active moment there is nothing to store it
    // under.
    commentField_->onChanged = [this](const QString& t) {
        if (!activeComment_.isEmpty()) drafts_[activeComment_] = t;
    };

    connect(feed_.get(), &MomentsFeed::changed, this, &CharacterMomentsPage::refresh);
    // The list is the context object, so the connection to this shared cache ends with the list
    // and no late picture reaches a page that is gone.
    connect(&RemoteImageCache::instance(), &RemoteImageCache::finished, list_, [this](const QString& url) { pictureArrived(url); });
    // Shows the feed's present state at once. Initialising waits for the next turn of the event
    // loop, when the constructor has returned and the page is complete.
    refresh();
    QPointer<CharacterMomentsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->feed_->initialize();
    });
}

void CharacterMomentsPage::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
}

bool CharacterMomentsPage::eventFilter(QObject* watched, QEvent* e)
{
    // The viewport's filter is installed before the comment field is created, hence the test for
    // null before field() is called.
    if (commentField_ && watched == commentField_->field()) {
        // Typing in an input scrolled out of view brings its moment back, as a field of the
        // moment itself would be.
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::InputMethod) revealCommentInput();
        // Enter publishes and Shift+Enter breaks the line, as in the chat input; no Enter
        // reaches the list (Ctrl+Enter there edits the moment).
        if (e->type() == QEvent::KeyPress
            && InputBarParts::handleEnter(commentField_->field(), static_cast<QKeyEvent*>(e),
                                          !commentField_->text().trimmed().isEmpty(),
                                          [this] { AppErrorHandler::spawn(publishComment()); }))
            return true;
        return QWidget::eventFilter(watched, e);
    }
    if (watched != list_->viewport()) return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        // The filter sees the event before the viewport does. Waiting one turn lets the list lay
        // out its rows first, so that the rectangles asked for are the new ones.
        QTimer::singleShot(0, this, [this] { placeOverlays(); });
        break;
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        hold_->moved(m->position().toPoint());
        // With a button down, the move may be a drag or a held press, so the selectable text
        // changes rows only while no button is pressed.
        if (m->buttons() == Qt::NoButton) {
            const auto [row, key] = list_->hitTest(m->position().toPoint());
            // Being over the row already selected changes nothing, which avoids setting the text
            // again at every move and losing a selection made in it.
            if (key == QLatin1String("text") && row != selectableRow_) showSelectableText(row);
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        const auto [row, key] = list_->hitTest(m->position().toPoint());
        if (m->button() == Qt::LeftButton && key.startsWith(QLatin1String("c:"))) {
            // The key carries the comment's index: "c:2" gives 2. The hold gets the line's
            // rectangle and the pressed point, and its elapsed signal later returns the same row
            // and index.
            hold_->begin(list_->itemRect(row, key), row, key.mid(2).toInt(), m->position().toPoint());
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        hold_->stop();
        break;
    case QEvent::Wheel:
        hold_->stop(); // the line moves away from under the pointer
        break;
    case QEvent::ContextMenu: {
        // The desktop's long press: the context menu key or the right button on a comment.
        auto* m = static_cast<QContextMenuEvent*>(e);
        const auto [row, key] = list_->hitTest(m->pos());
        if (key.startsWith(QLatin1String("c:"))) {
            AppErrorHandler::spawn(showCommentActions(row, key.mid(2).toInt()));
            // Consumed, so the list does not answer the same request with a menu of its own.
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

void CharacterMomentsPage::revealCommentInput()
{
    // The moment is found again by id each time because its row number may have changed since the
    // input opened. Without an active moment, or with one no longer listed, reveal receives an
    // empty rectangle.
    const int row = activeComment_.isEmpty() ? -1 : rows_->rowOfMoment(activeComment_);
    if (MomentsOverlays::reveal(list_, row < 0 ? QRect() : list_->itemRect(row, QStringLiteral("commentSlot")))) placeOverlays();
}

QWidget* CharacterMomentsPage::holdCue() const { return hold_->cue(); }
double CharacterMomentsPage::holdProgress() const { return hold_->progress(); }

void CharacterMomentsPage::setSelectableRow(int row)
{
    // Leaving early when nothing changes saves a repaint of the whole viewport.
    if (row == selectableRow_) return;
    selectableRow_ = row;
    // The row that gives its text to the widget, and the one that takes it back, are drawn again.
    list_->viewport()->update();
}

// Puts the selectable widget in place of a row's painted text. When the row has no text rectangle
// or setText refuses the content, the widget is hidden and the row goes back to painting its own
// text.
void CharacterMomentsPage::showSelectableText(int row)
{
    const QRect rect = list_->itemRect(row, QStringLiteral("text"));
    if (rect.isNull() || !MomentsOverlays::setText(selectableText_, jsonString(rows_->moment(row), "content"), CardRows::font(font(), 15, false))) {
        selectableText_->hide();
        setSelectableRow(-1);
        return;
    }
    // The row is set before placing because placeOverlays reads selectableRow_ and leaves the text
    // widget alone while it is negative.
    setSelectableRow(row);
    placeOverlays();
}

void CharacterMomentsPage::placeOverlays()
{
    if (!list_) return;
    const int inputRow = activeComment_.isEmpty() ? -1 : rows_->rowOfMoment(activeComment_);
    // An empty rectangle stands for "no input to show": no moment is active, or its row is not in
    // the list.
    MomentsOverlays::placeCommentInput(list_, commentBar_, inputRow < 0 ? QRect() : list_->itemRect(inputRow, QStringLiteral("commentSlot")));
    if (selectableRow_ < 0) return;
    // selectableRow_ is a bare row number, so it is checked against the current rows: after a
    // change it may lie past the end or belong to another kind of row.
    const bool isMoment = selectableRow_ < rows_->rowCount() && rows_->kind(selectableRow_) == MomentsListModel::Kind::moment;
    // If the text can't be placed, the row takes its text back; otherwise it would be shown
    // neither by the widget nor by the row.
    if (!MomentsOverlays::placeText(selectableText_, isMoment ? list_->itemRect(selectableRow_, QStringLiteral("text")) : QRect())) setSelectableRow(-1);
}

CharacterMomentsPage::~CharacterMomentsPage()
{
    // Work under way keeps the feed; it tells nothing to this page any more.
    disconnect(feed_.get(), nullptr, this, nullptr);
    feed_->dispose();
}

QString CharacterMomentsPage::titleText() const
{
    const QString name = jsonString(feed_->role(), "name");
    // A role without a name gives "Unknown role's moments" in English.
    const QString shown = name.isEmpty() ? tx("Unknown role", "未知角色") : name;
    return shown + tx("'s moments", "的朋友圈");
}

// Brings the page in line with the feed. Cached rows are dropped and the model filled before
// refreshRows, since that makes the list ask buildRow for rows again.
void CharacterMomentsPage::refresh()
{
    forgetRows();
    rows_->setState(feed_->moments(), feed_->isLoading(), feed_->hasMore());
    list_->refreshRows();
    // A feed change during a capture must not enable the button early, so the flag decides here as
    // well.
    shot_->setEnabled(!capturing_);
    // The rows may have moved or gone: the selectable text follows the mouse again.
    selectableText_->hide();
    setSelectableRow(-1);
    // Placed on the next turn, after the list has had the chance to lay out the new rows.
    QTimer::singleShot(0, this, [this] { placeOverlays(); });
}

// Returns the picture if it is ready and a null one otherwise, without waiting. Only an absent
// address starts a fetch, so repainting does not request a loading or failed one again. When it
// arrives, pictureArrived has the rows that show it made anew.
QPixmap CharacterMomentsPage::picture(const QString& url) const
{
    auto& cache = RemoteImageCache::instance();
    const auto state = cache.state(url);
    if (state == RemoteImageCache::State::ready) return QPixmap::fromImage(cache.image(url));
    if (state == RemoteImageCache::State::absent) cache.fetch(url);
    return {};
}

// Returns the columns and the side of a cell, with gaps of 4. For a width of 400, one picture
// gives {1, 240}, four give 2 columns of 198 and five give 3 columns of 130, because (400 - 8) / 3
// is 130 in whole numbers.
std::pair<int, int> CharacterMomentsPage::gridFor(int count, int w)
{
    if (count <= 0) return {0, 0};
    if (count == 1) return {1, int(0.6 * w)};
    const int cols = count <= 4 ? 2 : 3;
    return {cols, (w - (cols - 1) * 4) / cols};
}

// Returns the laid-out row from the cache, making it if needed. Moments are kept by id, so they
// survive a change of position; other rows are kept by row number. The reference points into the
// cache and is good only while that entry stays.
const CharacterMomentsPage::Made& CharacterMomentsPage::made(int row, int width) const
{
    if (rows_->kind(row) == MomentsListModel::Kind::moment) {
        if (width != momentWidth_) {
            // Text wraps by width, so a new width makes all cached moment rows wrong at once. The
            // other rows keep a width of their own for the same purpose.
            momentRows_.clear();
            momentWidth_ = width;
        }
        const Json& m = rows_->moment(row);
        const QString id = jsonString(m, "id");
        const bool open = activeComment_ == id, replying = feed_->isReplying(id);
        const QString typing = replying ? feed_->typingText() : QString();
        auto it = momentRows_.find(id);
        // A cached row counts only if all it was made from is unchanged: the open input, the reply
        // under way with its typing text, and the moment itself. The quick comparisons come first
        // and the whole JSON value last.
        if (it != momentRows_.end() && it->open == open && it->replying == replying && it->typing == typing && it->moment == m) return *it;
        // The fresh serial is what retires the old painted picture: buildRow looks pictures up by
        // serial, so one drawn from the earlier layout is no longer found.
        return *momentRows_.insert(id, Made{makeRow(row, width), m, open, replying, typing, ++serials_});
    }
    if (width != otherWidth_) {
        otherRows_.clear();
        otherWidth_ = width;
    }
    auto it = otherRows_.find(row);
    // These entries store nothing to compare against, so they stay valid until forgetRows clears
    // them, a picture arrives or the width changes.
    if (it == otherRows_.end()) it = otherRows_.insert(row, Made{makeRow(row, width), Json(), false, false, QString(), ++serials_});
    return *it;
}

// Completes a cached row for the list. It works on a copy, puts in what can change without a new
// layout (the missing text, the avatar) and, while painting, attaches one finished picture of the
// whole row.
CardRow CharacterMomentsPage::buildRow(int row, int width) const
{
    const Made& m = made(row, width);
    CardRow out = m.row;
    // The row whose text the selectable widget shows leaves it out.
    const bool textGiven = row == selectableRow_;
    if (textGiven)
        for (CardItem& item : out.items)
            if (item.key == QLatin1String("text")) item.pixmap = QPixmap();
    // The avatar may have arrived since the row was made (it is decoded in the background).
    qint64 avatarKey = 0;
    for (CardItem& item : out.items)
        if (item.key == QLatin1String("avatar")) {
            item.pixmap = AvatarWidget::pixmapFor(jsonString(feed_->currentRole(), "avatar"), item.rect.width() * devicePixelRatio(), list_->viewport());
            // cacheKey identifies the pixmap's content. When the real avatar replaces a
            // placeholder the key differs, and the picture drawn with the old one is rejected
            // below.
            avatarKey = item.pixmap.cacheKey();
        }
    // Only a frame being painted draws the picture: measuring the rows for the layout asks
    // for every row and must stay cheap.
    if (!list_->isPainting()) return out;
    const qreal dpr = list_->viewport()->devicePixelRatioF();
    // A row can have two pictures side by side, for example "17" and "17-textless", so moving the
    // mouse in and out of its text switches between them without drawing again.
    const QString key = QString::number(m.serial) + (textGiven ? QStringLiteral("-textless") : QString());
    Drawn* drawn = drawnRows_.object(key);
    if (!drawn || drawn->avatarKey != avatarKey || drawn->dpr != dpr) {
        drawn = new Drawn{drawRow(out, width), m.serial, avatarKey, dpr};
        // The cost in kilobytes at four bytes a pixel: 800x600 gives 1,920,000 bytes, or 1875. The
        // minimum of 1 keeps a tiny picture from counting as free.
        const int kb = int(std::max<qint64>(1, qint64(drawn->picture.width()) * drawn->picture.height() * 4 / 1024));
        // The cache owns the entry from here on. If the insert fails it has already deleted it, so
        // drawn must not be read on that path.
        if (!drawnRows_.insert(key, drawn, kb)) return out; // larger than the whole cache: drawn as parts
        drawn = drawnRows_.object(key);
    }
    out.rendered = drawn->picture;
    return out;
}

QPixmap CharacterMomentsPage::drawRow(const CardRow& row, int width) const
{
    const qreal dpr = list_->viewport()->devicePixelRatioF();
    QPixmap pm(QSize(width, row.height) * dpr);
    // The pixmap is sized in device pixels and then told its ratio, so the painter works in the
    // row's own coordinates. At ratio 1.5, a row of 400x300 is painted into 600x450 pixels.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing); // as the list's own drawing
    CardDelegate::paintRow(&p, row, QRect(0, 0, width, row.height), list_->palette());
    return pm;
}

// Throws away cached rows that can no longer be trusted to match. Moments still in the feed are
// kept, because made compares them anyway; those removed from the feed go, so the cache does not
// grow with deleted moments.
void CharacterMomentsPage::forgetRows()
{
    // Moment rows check themselves against their moment; the others follow the feed's state.
    otherRows_.clear();
    QSet<QString> shown;
    for (const Json& m : feed_->moments()) shown.insert(jsonString(m, "id"));
    for (auto it = momentRows_.begin(); it != momentRows_.end();) {
        if (shown.contains(it.key())) ++it;
        else it = momentRows_.erase(it);
    }
}

void CharacterMomentsPage::pictureArrived(const QString& url)
{
    // A picture changes only the rows that show it, and never their height (its cell or the
    // header keeps its size): those rows are made again and drawn; nothing is measured again.
    QSet<int> showing;
    for (int i = 0; i < rows_->rowCount(); ++i) {
        const auto kind = rows_->kind(i);
        if (kind == MomentsListModel::Kind::header && feed_->headerImage() == url) showing.insert(i);
        // Only the first nine pictures are drawn, so the arrival of a tenth changes no row.
        if (kind == MomentsListModel::Kind::moment && jsonStringList(rows_->moment(i), "images").mid(0, 9).contains(url)) showing.insert(i);
    }
    if (showing.isEmpty()) return;
    for (int row : showing) {
        // Removing the layout is enough: the repaint asks buildRow for the row, made builds it
        // under a new serial, and the picture is drawn afresh.
        if (rows_->kind(row) == MomentsListModel::Kind::moment) momentRows_.remove(jsonString(rows_->moment(row), "id"));
        else otherRows_.remove(row);
        list_->update(rows_->index(row));
    }
}

// Lays out one row as a list of parts with rectangles relative to the row's top left corner. Parts
// are added from back to front, and y moves down as each block is placed, which gives the height
// at the end. Parts with a key can be found again by hitTest and itemRect.
CardRow CharacterMomentsPage::makeRow(int row, int width) const
{
    const auto& s = AppTheme::scheme();
    const QFont base = font();
    CardRow r;
    r.background = c(s.surfaceContainerLow);
    const int inner = std::max(40, width - 24);
    switch (rows_->kind(row)) {
    case MomentsListModel::Kind::header: {
        r.height = kHeader;
        const QString url = feed_->headerImage();
        // Loaded once, at the first header row made, and shared by all pages after that.
        static const QPixmap bundled(AppPaths::asset(QStringLiteral("moments_header.png")));
        QPixmap pm = url.isEmpty() ? bundled : picture(url);
        // While the header picture is still loading, pm is null and covering hands it back
        // unchanged; the row then shows its background colour and keeps its height.
        r.picture = covering(pm, QSize(std::max(1, width), kHeader));
        r.pictureShade = QColor(0, 0, 0, 150);
        r.background = c(s.surfaceContainerHigh);
        const int d = 80;
        CardItem avatar;
        avatar.kind = CardItem::Kind::icon;
        avatar.round = true;
        // Measured from the right and bottom edges: in a row 400 wide the 80-pixel avatar starts
        // at x 300 and y 156, which leaves 44 pixels below it for the name and the button.
        avatar.rect = QRect(width - d - 20, kHeader - d - 44, d, d);
        avatar.key = QStringLiteral("avatar");
        r.items << avatar;
        CardItem name = CardRows::line(feed_->roleName(), CardRows::font(base, 16, true), Qt::white, 12, kHeader - 34, width - 32);
        name.align = Qt::AlignRight | Qt::AlignVCenter;
        name.shadow = true;
        r.items << name;
        // Without moments the button is left to the "empty" row, so it does not appear twice.
        // While generating, the chip has no key, and a click on it therefore starts no second run.
        if (!feed_->moments().empty()) {
            int x = 16;
            r.items << CardRows::chip(feed_->isGenerating() ? tx("Refreshing...", "刷新中...") : QStringLiteral("✦ ") + tx("Refresh moments", "刷新动态"),
                                      Qt::white, QColor(0, 0, 0, 170), CardRows::font(base, 13, false), x, kHeader - 44,
                                      feed_->isGenerating() ? QString() : QStringLiteral("refresh"));
        }
        break;
    }
    case MomentsListModel::Kind::empty: {
        r.background = QColor();
        CardItem t = CardRows::line(tx("No moments now", "暂无朋友圈动态"), CardRows::font(base, 16, true), c(s.onSurfaceVariant), 12, 60, inner);
        t.align = Qt::AlignCenter;
        r.items << t;
        const QString label = feed_->isGenerating() ? tx("Refreshing...", "刷新中...") : QStringLiteral("✦ ") + tx("Refresh moments", "刷新动态");
        const int w = QFontMetrics(CardRows::font(base, 14, true)).horizontalAdvance(label) + 32;
        // Centred by its estimated width, but never closer than 12 to the left edge: a 120-pixel
        // chip in a row of 400 starts at 140.
        int x = std::max(12, (width - w) / 2);
        r.items << CardRows::chip(label, c(s.onPrimary), c(s.primary), CardRows::font(base, 14, true), x, 96,
                                  feed_->isGenerating() ? QString() : QStringLiteral("refresh"));
        r.height = 150;
        break;
    }
    case MomentsListModel::Kind::loading: {
        r.background = QColor();
        CardItem t = CardRows::line(tx("Loading...", "加载中..."), base, c(s.onSurfaceVariant), 12, 16, inner);
        t.align = Qt::AlignCenter;
        r.items << t;
        r.height = 56;
        break;
    }
    case MomentsListModel::Kind::loadMore: {
        r.background = QColor();
        const QString label = QStringLiteral("⌄ ") + tx("Load more", "加载更多");
        const int w = QFontMetrics(base).horizontalAdvance(label) + 32;
        int x = std::max(12, (width - w) / 2);
        r.items << CardRows::chip(label, c(s.primary), c(s.surfaceContainerHigh), base, x, 10, QStringLiteral("loadMore"));
        r.height = 52;
        break;
    }
    case MomentsListModel::Kind::logo: {
        r.background = QColor();
        CardItem logo;
        logo.kind = CardItem::Kind::icon;
        logo.rect = QRect((width - 120) / 2, 10, 120, 120);
        // The half-transparent copy is made once and kept. A logo that can't be loaded is returned
        // as a null pixmap before a painter is opened on it.
        static const QPixmap faded = [] {
            const QPixmap pm(AppPaths::asset(QStringLiteral("logo.white.png")));
            if (pm.isNull()) return pm;
            QPixmap out(pm.size());
            out.fill(Qt::transparent);
            QPainter p(&out);
            p.setOpacity(0.5);
            p.drawPixmap(0, 0, pm);
            return out;
        }();
        logo.pixmap = faded;
        r.items << logo;
        r.height = 150;
        break;
    }
    case MomentsListModel::Kind::moment: {
        const Json& m = rows_->moment(row);
        const QString id = jsonString(m, "id");
        CardItem avatar;
        avatar.kind = CardItem::Kind::icon;
        avatar.round = true;
        avatar.rect = QRect(12, 12, kAvatar, kAvatar);
        avatar.key = QStringLiteral("avatar");
        r.items << avatar;
        const int x0 = 12 + kAvatar + 10;
        // The text column starts right of the avatar at 12 + 40 + 10 = 62. In a row 400 wide it
        // gets 326 pixels, and the floor of 40 keeps it usable in a very narrow page.
        const int w = std::max(40, width - x0 - 12);
        int y = 12;
        const QString content = jsonString(m, "content");
        // The text is drawn from the document the selectable text shows (MomentsOverlays), so
        // that taking it over under the pointer wraps it exactly as drawn.
        // (The picture carries no text of its own: as an icon's tooltip and menu entry it would
        // be the text a second time.)
        CardItem text = CardRows::wrapped(content, CardRows::font(base, 15, false), c(s.onSurface, 0.9), x0, y, w);
        // An empty moment keeps the wrapped item made above, whose rectangle still tells where the
        // next block starts.
        if (!content.isEmpty()) {
            text = CardItem();
            text.kind = CardItem::Kind::icon;
            text.pixmap = MomentsOverlays::drawText(content, CardRows::font(base, 15, false), c(s.onSurface, 0.9), w, devicePixelRatioF());
            // The pixmap is drawn for the screen's ratio, so its size is converted back to layout
            // units; the raw size would make the row too tall on a dense screen.
            text.rect = QRect(QPoint(x0, y), text.pixmap.deviceIndependentSize().toSize());
        }
        text.key = QStringLiteral("text");
        r.items << text;
        // QRect::bottom() is the last row inside the rectangle. Text from y 12 with height 40 ends
        // at 51, the next block starts at 59, and 7 pixels stay free.
        y = text.rect.bottom() + 8;
        const QStringList images = jsonStringList(m, "images");
        if (!images.isEmpty()) {
            const int shown = std::min<int>(9, int(images.size()));
            // A row 400 wide leaves 312 for the grid, so five pictures get 3 columns with a side
            // of 101.
            const auto [cols, side] = gridFor(shown, std::max(40, width - 88));
            for (int i = 0; i < shown; ++i) {
                CardItem cell;
                cell.kind = CardItem::Kind::icon;
                cell.key = QStringLiteral("img:%1").arg(i);
                cell.text = tx("Picture", "图片");
                // The column is the remainder and the row the quotient: with 3 columns, picture 4
                // sits in column 1 of row 1, shifted by 105 both ways for a side of 101. A single
                // picture gets its own cell, 120 high.
                cell.rect = shown == 1 ? QRect(x0, y, side, 120) : QRect(x0 + (i % cols) * (side + 4), y + (i / cols) * (side + 4), side, side);
                const QPixmap pm = picture(images[i]);
                // Read after picture(), which may just have started the fetch, so the sign shown
                // matches the state after that call: a warning for a failed picture, dots for one
                // still awaited.
                const auto state = RemoteImageCache::instance().state(images[i]);
                if (!pm.isNull()) cell.pixmap = boxed(pm, cell.rect.size(), devicePixelRatioF());
                CardItem ground;
                ground.kind = CardItem::Kind::box;
                ground.rect = cell.rect;
                ground.bg = c(s.surfaceContainerHighest);
                ground.fg = c(s.onSurfaceVariant);
                ground.text = pm.isNull() ? (state == RemoteImageCache::State::failed ? QStringLiteral("⚠") : QStringLiteral("…")) : QString();
                ground.align = Qt::AlignCenter;
                // The ground goes in first so that it lies under the picture and shows through
                // wherever the fitted picture leaves the cell clear.
                r.items << ground << cell;
            }
            // Rounds up to full rows: five pictures in 3 columns make (5 + 2) / 3 = 2 rows, which
            // moves y by 210 when the side is 101.
            const int gridRows = shown == 1 ? 1 : (shown + cols - 1) / cols;
            y += shown == 1 ? 124 : gridRows * (side + 4);
        }
        // Time, like chip, comment chip.
        const QFont small = CardRows::font(base, 12, false);
        const QStringList likes = jsonStringList(m, "likes");
        const Json comments = m.value("comments", Json::array());
        const bool liked = m.value("isLiked", false);
        const bool open = activeComment_ == id;
        const QString likeText = (liked ? QStringLiteral("♥ ") : QStringLiteral("♡ ")) + QString::number(likes.size());
        const QString commentText = QStringLiteral("💬 ") + QString::number(comments.size());
        // These widths are needed before the chips are made: the time gets what they leave over,
        // and the chips are then set against the right edge.
        const int likeW = QFontMetrics(small).horizontalAdvance(likeText) + 24;
        const int commentW = QFontMetrics(small).horizontalAdvance(commentText) + 24;
        CardItem time = CardRows::line(MomentsFeed::formatMomentTime(jsonString(m, "timestamp")), small, c(s.onSurfaceVariant), x0, y + 4,
                                       std::max(20, w - likeW - commentW - 12));
        r.items << time;
        int cx = x0 + w - likeW - commentW - 6;
        r.items << CardRows::chip(likeText, liked ? c(s.error) : c(s.onSurfaceVariant), liked ? c(s.surfaceContainerHighest) : c(s.surfaceContainer), small, cx, y,
                                  QStringLiteral("like"));
        r.items << CardRows::chip(commentText, c(s.onSurfaceVariant), open ? c(s.surfaceContainerHighest) : c(s.surfaceContainer), small, cx, y,
                                  QStringLiteral("comment"));
        y += 28;
        // Likes, comments and the typing line.
        const bool replying = feed_->isReplying(id);
        if (!likes.isEmpty() || !comments.empty() || replying) {
            const QFont cf = CardRows::font(base, 13, false);
            const int boxTop = y;
            // The lines are collected apart because the box behind them must be added first, yet
            // its height is known only after the last line has been wrapped.
            QList<CardItem> lines;
            int ly = y + 6;
            if (!likes.isEmpty()) {
                CardItem l = CardRows::wrapped(QStringLiteral("♥ ") + likes.join(QStringLiteral("、")), cf, c(s.primary), x0 + 8, ly, w - 16);
                lines << l;
                ly = l.rect.bottom() + 8;
            }
            for (size_t i = 0; i < comments.size(); ++i) {
                const Json& cm = comments[i];
                const bool own = MomentsFeed::isOwnComment(cm);
                CardItem band;
                band.kind = CardItem::Kind::box;
                CardItem l = CardRows::wrapped(jsonString(cm, "user") + QStringLiteral(": ") + jsonString(cm, "content"), cf, c(s.onSurface), x0 + 12, ly + 2, w - 24);
                // The index in the key is the comment's place in the moment's array; eventFilter
                // reads it back for showCommentActions.
                l.key = QStringLiteral("c:%1").arg(i);
                // The text starts 2 below the band's top and the band is 4 higher than the text,
                // so it shows evenly above and below.
                band.rect = QRect(x0 + 6, ly, w - 12, l.rect.height() + 4);
                band.bg = own ? c(s.surfaceContainerHighest) : c(s.surfaceContainerHigh);
                lines << band << l;
                ly = band.rect.bottom() + 3;
            }
            if (replying) {
                QFont it = cf;
                it.setItalic(true);
                // typingText is part of what made compares, so each new typing text leads to a new
                // row.
                CardItem t = CardRows::line(QStringLiteral("… ") + feed_->typingText(), it, c(s.onSurfaceVariant), x0 + 8, ly + 4, w - 16);
                lines << t;
                ly = t.rect.bottom() + 4;
            }
            CardItem box;
            box.kind = CardItem::Kind::box;
            box.rect = QRect(x0, boxTop, w, ly - boxTop + 4);
            box.bg = c(s.surfaceContainer);
            r.items << box << lines;
            y = box.rect.bottom() + 8;
        }
        if (open) {
            // Room for the comment input, which is laid over it (one input for the whole list).
            CardItem slot;
            slot.kind = CardItem::Kind::box;
            slot.key = QStringLiteral("commentSlot");
            // The slot takes its height from the real input, and placeOverlays later puts that
            // input over the rectangle found under the key "commentSlot".
            slot.rect = QRect(x0, y, w, commentBar_->sizeHint().height());
            slot.bg = c(s.surfaceContainer);
            r.items << slot;
            y = slot.rect.bottom() + 8;
        }
        // A moment with little in it still gets 12 + 40 + 12 = 64, so the avatar is never cut off.
        r.height = std::max(y + 4, 12 + kAvatar + 12);
        break;
    }
    }
    return r;
}

// Turns the key of the clicked part into an action. Keys that match nothing, such as "text",
// "avatar" or the empty key of a chip that is busy, do nothing.
void CharacterMomentsPage::onRowClicked(int row, const QString& key)
{
    const QString id = jsonString(rows_->moment(row), "id");
    if (key == QLatin1String("refresh")) AppErrorHandler::spawn(feed_->generateNewMoments());
    else if (key == QLatin1String("loadMore")) feed_->loadMore();
    else if (key == QLatin1String("like")) feed_->toggleLike(id);
    else if (key == QLatin1String("comment")) toggleCommentInput(id);
    else if (key.startsWith(QLatin1String("img:"))) showGallery(row, key.mid(4).toInt());
    // Comment lines open their actions on a held press or the context menu, not on a tap.
}

// One input serves all moments. Tapping the chip of the open moment closes it; tapping another
// stores the current text, moves the input there and loads that moment's own draft, which is empty
// if there is none.
void CharacterMomentsPage::toggleCommentInput(const QString& momentId)
{
    if (momentId.isEmpty()) return;
    // What was typed stays with its moment, whichever input opens next.
    if (!activeComment_.isEmpty()) drafts_[activeComment_] = commentField_->text();
    // Switched before the text is set, so that a change reported by the field is stored with the
    // new moment and not with the one being left.
    activeComment_ = activeComment_ == momentId ? QString() : momentId;
    if (!activeComment_.isEmpty()) commentField_->setText(drafts_.value(activeComment_));
    forgetRows();
    // The order matters: the list first makes room for the slot, then the input is laid over it,
    // and only a visible input can take the focus.
    list_->refreshRows();
    placeOverlays();
    if (commentBar_->isVisible()) commentField_->field()->setFocus();
}

void CharacterMomentsPage::cancelComment()
{
    // The draft is removed while activeComment_ still names its moment. Unlike toggling, this
    // forgets what was typed.
    drafts_.remove(activeComment_);
    commentField_->setText(QString());
    activeComment_.clear();
    forgetRows();
    list_->refreshRows();
    placeOverlays();
}

// Sends the text for the active moment. If sending fails, neither the draft nor the field is
// touched, so nothing has to be typed again.
QCoro::Task<void> CharacterMomentsPage::publishComment()
{
    const QString id = activeComment_;
    if (id.isEmpty()) co_return;
    QPointer<CharacterMomentsPage> self(this);
    // This copy keeps the feed alive while the comment is being sent, even if the page is closed
    // meanwhile.
    auto feed = feed_;
    auto publish = feed->submitComment(id, commentField_->text());
    const bool ok = co_await std::move(publish);
    if (!self || !ok) co_return;
    drafts_.remove(id);
    // Another moment's input may have been opened during the wait. Then only the sent draft is
    // dropped and the open input stays as it is.
    if (activeComment_ == id) cancelComment();
}

QCoro::Task<void> CharacterMomentsPage::confirmDeleteMoment(int row)
{
    // The id is taken before the question is asked: rows can move while the dialog is open, and
    // the row number might then mean another moment. Rows that are not moments have no id and end
    // here.
    const QString id = jsonString(rows_->moment(row), "id");
    if (id.isEmpty()) co_return;
    QPointer<CharacterMomentsPage> self(this);
    auto ask = Dialogs::confirm(this, tx("Confirm Delete", "确认删除"), tx("Confirm delete moment sentence", "确定要删除这条动态吗？"),
                                tx("Delete", "删除"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
    feed_->deleteMoment(id);
}

QCoro::Task<void> CharacterMomentsPage::editMoment(int row)
{
    // A copy and not a reference, because the model may be filled anew while the dialog is open.
    const Json m = rows_->moment(row);
    const QString id = jsonString(m, "id");
    if (id.isEmpty()) co_return;
    QPointer<CharacterMomentsPage> self(this);
    auto* dialog = new PopupDialog(tx("Edit moment", "编辑动态"));
    TextareaWithFullScreen::Params p;
    p.hintText = tx("Please enter moment content...", "请输入动态内容...");
    p.maxLines = 5;
    auto* field = new TextareaWithFullScreen(p, dialog);
    field->setText(jsonString(m, "content"));
    dialog->body()->addWidget(field);
    dialog->addButton(tx("Cancel", "取消"), false);
    dialog->addButton(tx("Save", "保存"), true, PopupDialog::ButtonStyle::filled);
    QPointer<TextareaWithFullScreen> guard(field);
    QString typed;
    // The text is read when the dialog reports that it is closed, as the field may no longer exist
    // when the coroutine goes on. typed lives in the coroutine's frame, which is kept during the
    // wait.
    connect(dialog, &PopupDialog::closed, dialog, [guard, &typed](const QVariant&) {
        if (guard) typed = guard->text();
    });
    auto shown = Navigator::of(this)->showPopup(dialog);
    const QVariant answer = co_await std::move(shown);
    // Only Save answers true. Cancel gives false, and a dialog closed without an answer converts
    // to false too.
    if (!self || !answer.toBool()) co_return;
    feed_->saveEditedMoment(id, typed);
}

// Runs a small cycle of two dialogs for one comment: the view with its actions, and the editor.
// Cancel in the editor goes round the loop to a new view; any other outcome ends the coroutine.
QCoro::Task<void> CharacterMomentsPage::showCommentActions(int row, int index)
{
    const Json m = rows_->moment(row);
    const QString id = jsonString(m, "id");
    const Json comments = m.value("comments", Json::array());
    // The index comes from a key made when the row was laid out, so it is checked against the
    // comments as they are now.
    if (id.isEmpty() || index < 0 || index >= int(comments.size())) co_return;
    const Json comment = comments[size_t(index)];
    const QString user = jsonString(comment, "user");
    const QString content = jsonString(comment, "content");
    QPointer<CharacterMomentsPage> self(this);
    auto feed = feed_;
    for (;;) {
        auto* view = new PopupDialog(tx("Comment operation", "评论操作"));
        view->addText(UiLanguage::isChinese() ? QStringLiteral("对 ") + user + QStringLiteral(" 的这条评论进行操作：")
                                              : QStringLiteral("Comment operation for ") + user);
        QLabel* quoted = view->addText(QStringLiteral("“") + content + QStringLiteral("”"));
        QFont f = quoted->font();
        f.setItalic(true);
        quoted->setFont(f);
        view->addButton(tx("Cancel", "取消"), QStringLiteral("cancel"));
        view->addButton(tx("Edit", "编辑"), QStringLiteral("edit"));
        // Offered only where the feed says that the role wrote the comment.
        if (feed->isRoleComment(comment)) view->addButton(tx("Regenerate", "重写"), QStringLiteral("regenerate"));
        view->addButton(tx("Delete", "删除"), QStringLiteral("delete"), PopupDialog::ButtonStyle::danger);
        auto shown = Navigator::of(this)->showPopup(view);
        const QString choice = (co_await std::move(shown)).toString();
        if (!self) co_return;
        if (choice == QLatin1String("delete")) {
            feed->deleteComment(id, index);
            co_return;
        }
        if (choice == QLatin1String("regenerate")) {
            co_await feed->regenerateAIComment(id, index);
            co_return;
        }
        // Covers both Cancel and a dialog closed without a choice, which gives an empty string.
        if (choice != QLatin1String("edit")) co_return;
        auto* edit = new PopupDialog(tx("Edit comment", "编辑评论"));
        edit->addText(UiLanguage::isChinese() ? QStringLiteral("编辑 ") + user + QStringLiteral(" 的评论：") : QStringLiteral("Edit ") + user + QStringLiteral("'s comment"));
        TextareaWithFullScreen::Params p;
        p.hintText = tx("Please enter comment content...", "请输入评论内容...");
        auto* field = new TextareaWithFullScreen(p, edit);
        field->setText(content);
        edit->body()->addWidget(field);
        edit->addButton(tx("Cancel", "取消"), QStringLiteral("back"));
        auto* save = edit->addButton(tx("Save", "保存"), QStringLiteral("save"), PopupDialog::ButtonStyle::filled);
        // Save checks the text before the dialog closes: an empty one keeps it open.
        save->disconnect();
        QPointer<PopupDialog> eg(edit);
        connect(save, &QPushButton::clicked, edit, [eg, field, content] {
            const QString t = field->text().trimmed();
            if (t.isEmpty()) {
                ChatScreenToasts().showWarning(tx("Comment content cannot be empty", "评论内容不能为空"));
                return;
            }
            // Spaces at either end don't count as a change. The answer "same" is neither "save"
            // nor "back", so nothing is stored and the view does not return.
            if (t == content.trimmed()) {
                ChatScreenToasts().showInfo(tx("Comment content no change", "评论内容没有变化"));
                eg->closeWith(QStringLiteral("same"));
                return;
            }
            // Stored on the dialog before closing, because the closed handler below copies it from
            // there. It is the trimmed text that has passed the checks.
            eg->setProperty("typed", t);
            eg->closeWith(QStringLiteral("save"));
        });
        QString typed;
        connect(edit, &PopupDialog::closed, edit, [edit, &typed](const QVariant&) { typed = edit->property("typed").toString(); });
        auto editing = Navigator::of(this)->showPopup(edit);
        const QString answer = (co_await std::move(editing)).toString();
        if (!self) co_return;
        if (answer == QLatin1String("save")) {
            feed->saveEditedComment(id, index, typed);
            co_return;
        }
        if (answer != QLatin1String("back")) co_return;
        // "Cancel" while editing goes back to the view.
    }
}

// Captures the part of the list now in view and hands it on as PNG. capturing_ spans the whole
// run, both waits included, and stops a second run from starting in between.
QCoro::Task<void> CharacterMomentsPage::shareScreenshot()
{
    if (capturing_) co_return;
    capturing_ = true;
    shot_->setEnabled(false);
    ChatScreenToasts toasts;
    toasts.showInfo(tx("Generating screenshot, please wait...", "正在生成截图，请稍候..."));
    QPointer<CharacterMomentsPage> self(this);
    co_await pause(300);
    if (!self) co_return;
    QByteArray png;
    {
        // Grabbing the viewport takes its child widgets along, so an open comment input or the
        // selectable text appears in the picture as on screen.
        const QPixmap shot = list_->viewport()->grab();
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        // A failed grab or save leaves the bytes empty and not half written, so share receives
        // either a whole picture or none.
        if (shot.isNull() || !shot.save(&buf, "PNG")) png.clear();
    }
    co_await pause(100);
    if (!self) co_return;
    MomentsScreenshot::share(png, feed_->roleName(), toasts);
    // Cleared before the button is enabled, so a click finds the flag already free.
    capturing_ = false;
    shot_->setEnabled(true);
}

void CharacterMomentsPage::showSettings() { MomentsPageNavigation::showSettings(this, feed_); }
void CharacterMomentsPage::showHeaderImageEditor() { MomentsPageNavigation::showHeaderImageEditor(this, feed_); }
void CharacterMomentsPage::showThinkingLog() { MomentsPageNavigation::showThinkingLog(this); }
// The index is read from a key such as "img:3" and counts from 0 in the moment's own picture list;
// it is at most 8, as no more than nine cells are laid out.
void CharacterMomentsPage::showGallery(int row, int index) { MomentsPageNavigation::showGallery(this, feed_, rows_->moment(row), index); }
