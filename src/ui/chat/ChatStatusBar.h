#pragma once
#include "core/common/Json.h"

#include <QWidget>

class QHBoxLayout;
class QScrollArea;

// The status-bar fields of a conversation's last reply as one strip at the bottom of the
// screen: "name: value" entries, or an icon and a value for values written "icon|value",
// separated by dots, scrolling sideways when wider than the screen.
class ChatStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit ChatStatusBar(QWidget* parent = nullptr);

    // `fields`: name -> value, in the order of the reply.
    void setFields(const Json& fields);
    void setStripOpacity(double opacity);
    double stripOpacity() const { return opacity_; }
    // The entries' texts as drawn (for checks): "HP: 80", or "❤️ 80" for a decorated value.
    QStringList entryTexts() const;
    int separatorCount() const;
    bool isEmpty() const { return count_ == 0; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    QRect boxRect() const;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* layout_;
    double opacity_ = 0.8;
    int count_ = 0;
};
