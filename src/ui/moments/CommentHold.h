#pragma once
// A press held on a comment line of the moments feed: while it is held, the line is tinted
// and a fill sweeps from its start to its end; when it has been held for the whole time,
// `elapsed` names the line. Moving the pointer away, releasing it or scrolling ends it.
#include <QObject>
#include <QPoint>
#include <QRect>

class QTimer;
class QVariantAnimation;
class QWidget;

class CommentHold : public QObject {
    Q_OBJECT
public:
    // The cue is laid over `viewport`; a press must be held `ms` milliseconds.
    CommentHold(QWidget* viewport, int ms, QObject* parent = nullptr);

    // A press on comment `index` of `row`, whose line covers `band`, at `at`.
    void begin(const QRect& band, int row, int index, const QPoint& at);
    // The pointer moved while pressed: more than a few pixels ends the hold.
    void moved(const QPoint& at);
    void stop();

    QWidget* cue() const { return cue_; }
    // How far the fill has come (0 to 1); 0 while no press is held.
    double progress() const;

Q_SIGNALS:
    void elapsed(int row, int index);

private:
    QTimer* timer_;
    QVariantAnimation* sweep_;
    QWidget* cue_;
    QPoint at_;
    int row_ = -1, index_ = -1;
};
