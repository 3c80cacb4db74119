#pragma once
#include "core/chatview/StatusBarEntry.h"
#include "core/common/Json.h"

#include <QList>
#include <QWidget>

// The status-bar fields of a conversation's last reply as one strip at the bottom of the
// screen: "name: value" entries, or an icon and a value for values written "icon|value",
// separated by dots; a strip wider than the screen scrolls sideways (wheel or drag). The strip
// paints itself (text with a soft shadow, legible over any picture).
class ChatStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit ChatStatusBar(QWidget* parent = nullptr);

    // `fields`: name -> value, in the order of the reply.
    void setFields(const Json& fields);
    void setStripOpacity(double opacity);
    double stripOpacity() const { return opacity_; }
    // The entries as drawn (for checks): "HP: 80", or "❤️ 80" for a decorated value.
    QStringList entryTexts() const;
    int separatorCount() const { return std::max(0, int(entries_.size()) - 1); }
    bool isEmpty() const { return entries_.isEmpty(); }
    // How far the row can scroll sideways; 0 when it fits.
    int maxScroll() const;
    int scroll() const { return scroll_; }
    void setScroll(int x);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    int rowWidth() const;
    QRect boxRect() const;

    QList<StatusBarEntry> entries_;
    double opacity_ = 0.8;
    int scroll_ = 0;
    int dragFrom_ = 0;
    int scrollAtPress_ = 0;
};
