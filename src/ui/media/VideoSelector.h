#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class PopupDialog;

// Picks a role's video: a file from the album, copied into the documents folder as
// "video_<epoch ms>.mp4" and stored as "rel://" + that name, or a typed web address (http:// or
// https://). Shows the title, a box with what is chosen (tap or Enter opens the choices) and a
// hint. Every change is reported once, after it took effect; an empty value means none.
// A copied file stays when it is later replaced or cleared.
class VideoSelector : public QWidget {
    Q_OBJECT
public:
    VideoSelector(const QString& value, const QString& title, const QString& hint,
                  std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);

    QString value() const { return value_; }
    bool isAddress() const { return isAddress_; }
    // The text in the box: "Click to select <title>", "Video URL set: <address, cut at 40>"
    // or "Video selected: <file name>".
    QString displayText() const;
    // The parent replacing the value (a card import); reports nothing.
    void setValue(const QString& value);

    // The steps behind the box, for the box itself and for tests.
    QCoro::Task<void> showSourceDialog();
    QCoro::Task<void> showUrlDialog();
    void pickVideo();
    void clear();

    QWidget* box() const { return box_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void refresh();
    void applyColors();
    void changeTo(const QString& value, bool address);

    QString value_;
    QString title_;
    QString hint_;
    QString typedAddress_; // the address field's text, kept between dialogs
    bool isAddress_ = false;
    std::function<void(const QString&)> onChanged_;
    QWidget* box_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* check_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* hintLabel_ = nullptr;
};
