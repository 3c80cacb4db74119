#pragma once
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPropertyAnimation;
class QToolButton;

// The search row a list tab slides open under its title bar: a search glyph, the field and a
// close button. The page owns the query: it hears the field, and asks the bar to open and shut.
class SearchBar : public QWidget {
    Q_OBJECT
public:
    SearchBar(const QPixmap& glass, const QIcon& closeIcon, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QToolButton* closeButton() const { return close_; }
    bool isOpen() const { return open_; }

    // Slides open and takes the focus.
    void open();
    // Slides shut and hides once shut; reopened meanwhile, it stays open.
    void slideShut();
    // Gone at once.
    void shut();

    static constexpr int kOpenHeight = 60;
    static constexpr int kSlideMs = 200;

Q_SIGNALS:
    void closeClicked();

private:
    void slideTo(int from, int to);

    QLineEdit* field_;
    QToolButton* close_;
    bool open_ = false;
    QPointer<QPropertyAnimation> slide_;
};
