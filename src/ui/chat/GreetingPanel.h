#pragma once
#include <QStringList>
#include <QWidget>
#include <functional>

class QVariantAnimation;
class QVBoxLayout;

// The alternate greetings of an empty role-play conversation as chips above the input bar; a
// tap on a chip starts the conversation with that greeting. The panel grows and fades in when
// it is offered and shrinks away when a greeting was chosen.
class GreetingPanel : public QWidget {
    Q_OBJECT
public:
    explicit GreetingPanel(QWidget* parent = nullptr);

    void setGreetings(const QStringList& greetings, bool shown);
    std::function<void(const QString&)> onSelect;

    // 60 pixels for each piece a greeting falls into (cut at line breaks and at "|||"), at most 300.
    static int panelHeight(const QStringList& greetings);
    int targetHeight() const { return target_; }
    int currentHeight() const { return current_; }
    QList<QWidget*> chips() const;

    QSize sizeHint() const override { return QSize(400, current_); }

private:
    void rebuild();

    QStringList greetings_;
    bool shown_ = false;
    int target_ = 0;
    int current_ = 0;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QVariantAnimation* heightAnim_;
    QVariantAnimation* fadeAnim_;
};
