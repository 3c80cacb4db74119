#pragma once
#include "core/common/Json.h"
#include "ui/widgets/CardListView.h"

#include <QLinearGradient>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QVariantAnimation;

// How one API configuration is drawn as a card: name and activation button, masked key,
// address, models. The parts carry keys ("name", "activate", "key", "baseUrl", "chatModel",
// "embeddingModel") that hit tests report.
namespace ApiConfigCard {
// The card's fill in the current theme.
QLinearGradient background(bool active, const QRect& r);
// The card's parts at `width`, in card coordinates; `text` is the colour of its texts.
CardRow row(const Json& config, int width, const QFont& font, const QColor& text);
}

// The cards drawn stacked (10 pixels of each card above the next) or spread (one below the
// other); position changes animate over 300 ms. No widget exists per configuration: the deck
// paints the cards and hit-tests its own taps and swipes, with the swipe gesture, menu and keys
// of the shared swipe lists (Delete; F2 or Enter; Space taps; Up/Down move between cards).
class ApiConfigDeck : public QWidget {
    Q_OBJECT
public:
    explicit ApiConfigDeck(QWidget* parent = nullptr);

    // `configs` are the shown (filtered) configurations.
    void setConfigs(const std::vector<Json>& configs, bool spread, bool animate);
    int count() const { return int(configs_.size()); }
    bool spread() const { return spread_; }
    // Where card `i` is drawn now (on its way while the deck animates), before any swipe.
    QRect cardRect(int i) const;
    // The card's part `key`, in deck coordinates (null for none).
    QRect itemRect(int i, const QString& key) const;
    // Card and part under a point: later cards lie over earlier ones; card -1 for none.
    std::pair<int, QString> hitTest(const QPoint& pos) const;
    // The text card `i` shows for its part `key` (the key as masked on the card).
    QString partText(int i, const QString& key) const;

    int swipingCard() const { return swipeCard_; }
    int swipeOffset() const { return offset_; }
    int currentCard() const { return current_; }
    // The same as a completed swipe of card `i`.
    void swipeToEdit(int i);
    void swipeToDelete(int i);

    QSize sizeHint() const override;
    // The deck's height is fixed by its state; its width follows the page (never forces a sideways overflow).
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

    std::function<void(int)> onTap;      // position in the shown list
    std::function<void(int)> onActivate; // position in the shown list
    std::function<void(int)> onEdit;
    std::function<bool(int)> onDelete;   // true when the card leaves

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    CardRow rowOf(int i) const;
    void setOffset(int card, int x);
    void animateOffsetTo(int x);
    void paintCard(QPainter& p, int i, const QRect& rect) const;

    std::vector<Json> configs_;
    std::vector<int> fromTops_, toTops_; // the position animation runs from the first to the second
    double progress_ = 1;
    QVariantAnimation* move_;
    QVariantAnimation* swipe_;
    QLabel* empty_;
    bool spread_ = false;
    int generation_ = 0; // counts setConfigs calls, so a swipe's end never touches a newer list
    int swipeCard_ = -1;
    int offset_ = 0;
    int current_ = -1;
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPos_;
    int pressCard_ = -1;
    QString pressKey_;
};
