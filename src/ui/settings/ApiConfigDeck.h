#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QPointer>
#include <QLinearGradient>
#include <QWidget>
#include <functional>
#include <vector>

class SwipeRow;
class QLabel;
class QToolButton;

// One API configuration as a card: name and activation button, masked key, address, models.
class ApiConfigCard : public QWidget {
    Q_OBJECT
public:
    ApiConfigCard(const Json& config, QWidget* parent = nullptr);
    QToolButton* activateButton() const { return activate_; }
    QString keyText() const;
    bool showsEmbedding() const { return embedding_ != nullptr; }
    std::function<void()> onActivate;
    // The card's fill in the current theme.
    static QLinearGradient background(bool active, const QRect& r);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QToolButton* activate_;
    QLabel* key_;
    QLabel* embedding_ = nullptr;
    bool active_;
};

// The cards laid out stacked (10 pixels of each card above the next) or spread (one below
// the other); position changes animate over 300 ms.
class ApiConfigDeck : public QWidget {
    Q_OBJECT
public:
    explicit ApiConfigDeck(QWidget* parent = nullptr);

    // `configs` are the shown (filtered) configurations.
    void setConfigs(const std::vector<Json>& configs, bool spread, bool animate);
    QList<SwipeRow*> cards() const { return cards_; }
    ApiConfigCard* cardAt(int i) const;
    bool spread() const { return spread_; }
    QSize sizeHint() const override;
    // The deck's height is fixed by its state; its width follows the page (never forces a sideways overflow).
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

    std::function<void(int)> onTap;      // position in the shown list
    std::function<void(int)> onActivate; // position in the shown list
    std::function<void(int)> onEdit;
    std::function<bool(int)> onDelete;   // true when the card leaves

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutCards(bool animate);

    QList<SwipeRow*> cards_;
    QLabel* empty_;
    bool spread_ = false;
    int count_ = 0;
};
