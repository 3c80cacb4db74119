#pragma once
// Pieces the world-information pages share: where their sub-pages open, the buttons of their
// title bars, their search field, and the model and painting of their lists.
#include "core/common/Json.h"
#include "ui/widgets/SwipeListView.h"

#include <QAbstractListModel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QPainter;
class QHBoxLayout;

namespace WorldPages {
// Shows `page` over `from`: on the creator panel's page stack when `from` is in the panel,
// else on its navigator.
void open(QWidget* from, QWidget* page);
// Closes `page` wherever it is shown.
void close(QWidget* page);
// Builds the page's title bar (back button and title) and returns the body to fill; the
// bar's actions go into `actions` (right-aligned), when asked for.
QWidget* frame(QWidget* page, const QString& title, QHBoxLayout** actions = nullptr);
// Sets the page's title, cut with an ellipsis when the bar is too narrow for it.
void setTitle(QWidget* page, const QString& title);
QToolButton* barButton(QWidget* parent, const QString& icon, const QString& tooltip, const QString& objectName);
// A form page: its title bar with a "Save" text button (returned in `save`) over a scrolling
// body whose column is returned.
QVBoxLayout* formFrame(QWidget* page, const QString& title, QPushButton** save);
// The close button that stands in the back button's place while a list is in selection mode.
QToolButton* selectionCloseButton(QWidget* page);
// A centred busy indicator, for a list that is loading.
QWidget* loadingView(QWidget* parent);
// The bar under a list in selection mode: the count and a "Delete" button.
QWidget* selectionBar(QWidget* parent, QLabel** count, QPushButton** deleteButton);
// A label over a one-line field, added to `column`.
QLineEdit* labelledField(QLayout* column, QWidget* parent, const QString& label, const QString& hint, const QString& objectName,
                         const QString& value = QString());
// The typed-word question of destructive actions: the confirming button closes it only on
// exactly `word` (letter case and blanks count); another word shows `warning`.
bool confirmWord(QWidget* parent, const QString& title, const QStringList& lines, const QString& hint, const QString& confirm,
                 const QString& word, const QString& warning);
}

// The search field under a title bar: a search icon in front, a close button at its end, and
// a short slide when shown and hidden. Hiding empties it.
class WorldSearchBar : public QWidget {
    Q_OBJECT
public:
    WorldSearchBar(const QString& hint, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QString text() const { return field_->text(); }
    void showBar();
    void hideBar();
    bool shown() const { return shown_; }

Q_SIGNALS:
    void textChanged(const QString& text);
    void closed();

private:
    QLineEdit* field_;
    bool shown_ = false;
};

// A list model over JSON rows; the display text of a row comes from `text`.
class JsonRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit JsonRowsModel(std::function<QString(const Json&)> text, QObject* parent = nullptr);
    void setRows(Json rows);
    const Json& rows() const { return rows_; }
    const Json& rowAt(int row) const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Repaints every row (a mark changed, the rows did not).
    void refresh();

private:
    Json rows_ = Json::array();
    std::function<QString(const Json&)> text_;
};

// Drawing of list rows. Every function measures when `p` is null and draws otherwise, so one
// layout routine gives both a row's height and its picture.
namespace CardPainting {
void card(QPainter* p, const QRect& rect, bool hovered, bool focused);
// Wrapped text, at most `maxLines` lines (0: all), the last cut with an ellipsis; the height used.
int text(QPainter* p, const QRect& area, const QFont& font, const QColor& color, const QString& text, int maxLines);
// One line cut with an ellipsis; the height used.
int line(QPainter* p, const QRect& area, const QFont& font, const QColor& color, const QString& text);
// A small rounded label; its width.
// The tick circle of a row in selection mode (22 px).
void selectMark(QPainter* p, const QPoint& at, bool on);
int chip(QPainter* p, const QPoint& topLeft, const QFont& font, const QColor& bg, const QColor& fg, const QString& text);
QFont bold(QFont f);
QFont small(QFont f);
QColor muted();      // secondary text on the cards
QColor primary();
QColor onSurface();
}

// A card row over JsonRowsModel drawn by one layout pass (see CardPainting): measured with no
// painter, drawn over the card. `Hits` is what a pass reports of where the row's own controls
// lie, for the page's clicks; rows without any use NoHits.
struct NoHits {};
template <typename Hits = NoHits>
class JsonCardDelegate : public SwipeRowDelegate {
public:
    Hits hits(int row) const
    {
        Hits h{};
        layout(nullptr, QRect(kMargin, kMargin / 2, cardWidth(), 10000), rows_->rowAt(row), &h);
        return h;
    }

protected:
    JsonCardDelegate(SwipeListView* view, JsonRowsModel* rows) : SwipeRowDelegate(view), rows_(rows) {}
    // Lays out (p null: only measures) the row in `r`; the height used. `hits` may be null.
    virtual int layout(QPainter* p, const QRect& r, const Json& row, Hits* hits) const = 0;
    int rowHeight(int width, const QModelIndex& index) const override
    {
        return layout(nullptr, QRect(0, 0, width, 10000), rows_->rowAt(index.row()), nullptr);
    }
    void paintRow(QPainter* p, const QRect& rect, const QModelIndex& index, bool hovered, bool focused) const override
    {
        CardPainting::card(p, rect, hovered, focused);
        layout(p, rect, rows_->rowAt(index.row()), nullptr);
    }

    JsonRowsModel* rows_;
};
