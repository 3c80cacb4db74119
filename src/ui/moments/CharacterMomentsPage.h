#pragma once
// One role's moments feed: the profile header under a see-through app bar, the moments (swipe
// right to delete, left to edit), likes, comments with the role's replies, pictures, load more,
// the screenshot, the settings page and the logs. The page only binds MomentsFeed, which holds
// the state and does the work; the list is one model/view list whose rows are painted, no
// widget per moment. Three single widgets are laid over the painted rows where they are
// needed: the comment input inside the moment whose comment chip was tapped, a selectable copy
// of the moment text under the mouse, and the app bar. A comment line opens its actions on a
// press held for half a second (a fill sweeps across the line while it is held) or on its
// context menu. The comment input keeps its focus and text while its moment is scrolled out of
// view; typing in it brings the moment back.
#include "core/common/Json.h"
#include "ui/widgets/CardListView.h"

#include <QCoro/QCoroTask>
#include <QCache>
#include <QHash>
#include <QWidget>
#include <functional>
#include <memory>

class CardListView;
class CommentHold;
class MomentsFeed;
class MomentsListModel;
class QLabel;
class QPushButton;
class QTextBrowser;
class QTimer;
class QVariantAnimation;
class QToolButton;
class TextareaWithFullScreen;

class CharacterMomentsPage : public QWidget {
    Q_OBJECT
public:
    using RoleUpdated = std::function<void(const Json& role)>;
    CharacterMomentsPage(Json role, RoleUpdated onRoleUpdated, QWidget* parent = nullptr);
    ~CharacterMomentsPage() override;

    MomentsFeed* feed() const { return feed_.get(); }
    CardListView* list() const { return list_; }
    MomentsListModel* rows() const { return rows_; }
    QToolButton* screenshotButton() const { return shot_; }
    QToolButton* menuButton() const { return menu_; }
    QWidget* commentBar() const { return commentBar_; }
    TextareaWithFullScreen* commentField() const { return commentField_; }
    QWidget* appBar() const { return appBar_; }
    // The text of the moment under the mouse, selectable in its row's place.
    QTextBrowser* selectableText() const { return selectableText_; }
    int selectableTextRow() const { return selectableRow_; }
    QString titleText() const;
    static constexpr int kHoldMs = 500; // a press held this long on a comment opens its actions
    // The cue over a comment line while a press on it is held: shown, and how far (0 to 1).
    QWidget* holdCue() const;
    double holdProgress() const;
    const QString& activeCommentMomentId() const { return activeComment_; }

    // The actions the rows and the bar start (public for tests and shortcuts).
    void toggleCommentInput(const QString& momentId);
    QCoro::Task<void> publishComment();
    void cancelComment();
    QCoro::Task<void> confirmDeleteMoment(int row);
    QCoro::Task<void> editMoment(int row);
    QCoro::Task<void> showCommentActions(int row, int index);
    QCoro::Task<void> shareScreenshot();
    void showSettings();
    void showHeaderImageEditor();
    void showThinkingLog();
    void showGallery(int row, int index);
    void onRowClicked(int row, const QString& key);

    // How the rows are drawn at `width` (also what the benchmark paints).
    CardRow buildRow(int row, int width) const;
    // Picture grid cells for `count` pictures at content width `w`: (columns, side); one
    // picture is a 0.6 w x 120 box.
    static std::pair<int, int> gridFor(int count, int w);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void refresh();
    // Lay the comment input and the selectable text over the rows they belong to (after the
    // rows were laid out again or scrolled).
    void placeOverlays();
    void showSelectableText(int row);
    void setSelectableRow(int row);
    QPixmap picture(const QString& url) const;
    CardRow makeRow(int row, int width) const;
    void forgetRows();
    void pictureArrived(const QString& url);

    std::shared_ptr<MomentsFeed> feed_;
    MomentsListModel* rows_;
    CardListView* list_;
    QToolButton* shot_ = nullptr;
    QToolButton* menu_ = nullptr;
    QWidget* commentBar_ = nullptr;
    TextareaWithFullScreen* commentField_ = nullptr;
    QWidget* appBar_ = nullptr;
    QTextBrowser* selectableText_ = nullptr;
    int selectableRow_ = -1;
    CommentHold* hold_ = nullptr;
    // Scrolls the list so that the open comment input is wholly in view.
    void revealCommentInput();
    QString activeComment_;
    QHash<QString, QString> drafts_;
    bool capturing_ = false;
    // Row descriptions, kept while what they show stays the same: painting and measuring ask
    // for the same rows again and again while the list scrolls, and a change to one moment (a
    // like, a comment) makes only that moment's row again. Moment rows are kept by moment and
    // checked against the moment and its state; the other rows by row until the feed changes.
    struct Made {
        CardRow row;
        Json moment;
        bool open = false, replying = false;
        QString typing;
        quint64 serial = 0; // which making this is
    };
    mutable QHash<QString, Made> momentRows_; // by moment id, at momentWidth_
    mutable int momentWidth_ = -1;
    mutable QHash<int, Made> otherRows_; // by row, at otherWidth_
    mutable int otherWidth_ = -1;
    mutable quint64 serials_ = 0;
    const Made& made(int row, int width) const;
    // The rows drawn once as pictures, by row kind and key, for as many rows as a few screens
    // show: a frame then copies pictures instead of filling paths and shaping text.
    struct Drawn {
        QPixmap picture;
        quint64 serial = 0;   // the making it was drawn from
        qint64 avatarKey = 0; // the avatar it was drawn with
        qreal dpr = 1;        // and the screen's scale (the window may move to another screen)
    };
    mutable QCache<QString, Drawn> drawnRows_{32 * 1024}; // kilobytes
    QPixmap drawRow(const CardRow& row, int width) const;
};
