#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QSlider;
class QToolButton;
class QTimer;

// A stepped numeric slider with minus and plus buttons; a long press (or the context menu)
// opens a small dialog in which the value is typed. It holds no value of its own: every
// change goes to `onChanged`, and the caller sets the new value back.
class EnhancedSlider : public QWidget {
    Q_OBJECT
public:
    struct Params {
        double value = 0;
        double min = 0;
        double max = 1;
        int divisions = 10;
        QString label;
        double step = 0.1;
        int decimals = 1;
    };
    explicit EnhancedSlider(const Params& params, std::function<void(double)> onChanged, QWidget* parent = nullptr);

    void setValue(double v);
    double value() const { return p_.value; }
    const Params& params() const { return p_; }

    // The hint of the input dialog and its warning.
    QString rangeText() const;
    // Opens the input dialog (not modal for the caller: it runs its own loop).
    void showInputDialog();
    QDialog* inputDialog() const { return dialog_; }

    // The slider is read by `label`'s text ("Chat display ratio"), as a sighted user reads it.
    void nameBy(QLabel* label);

    QToolButton* minusButton() const { return minus_; }
    QToolButton* plusButton() const { return plus_; }
    QSlider* slider() const { return slider_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void decrement();
    void increment();
    void sync();

    Params p_;
    std::function<void(double)> onChanged_;
    QToolButton* minus_;
    QToolButton* plus_;
    QSlider* slider_;
    QTimer* longPress_;
    QPointer<QDialog> dialog_;
    bool syncing_ = false;
};
