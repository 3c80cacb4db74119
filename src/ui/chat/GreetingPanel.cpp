/*
 * Shows greetings as clickable chips in a scrolling list whose height and opacity are animated
 * together. setGreetings is the entry point: it rebuilds the chips if the texts changed, works out
 * the target height and starts both animations from their present values. The height animation
 * writes current_, which sizeHint reports, so the surrounding layout follows each step. A click
 * passes the chip's text to onSelect and leaves hiding the panel to the owner.
 */
#include "ui/chat/GreetingPanel.h"

#include "ui/chat/MarkdownBubbleText.h"
#include "ui/widgets/ClickableWidget.h"

#include <QGraphicsOpacityEffect>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

GreetingPanel::GreetingPanel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 8); // 8 pixels above the input area
    auto* scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus); // its buttons are the Tab stops; it has nothing to scroll by key
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(16, 0, 16, 0);
    listLayout_->setSpacing(8);
    scroll->setWidget(list_);
    v->addWidget(scroll);
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(0);
    setGraphicsEffect(fade);
    heightAnim_ = new QVariantAnimation(this);
    heightAnim_->setDuration(300);
    heightAnim_->setEasingCurve(QEasingCurve::OutQuart);
    // The height is fixed at each step, so the layout can neither stretch the panel nor squeeze it
    // during the animation.
    connect(heightAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& h) {
        current_ = h.toInt();
        setFixedHeight(current_);
        updateGeometry();
    });
    fadeAnim_ = new QVariantAnimation(this);
    fadeAnim_->setDuration(400);
    fadeAnim_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(fadeAnim_, &QVariantAnimation::valueChanged, this, [fade](const QVariant& o) { fade->setOpacity(o.toDouble()); });
    // The panel starts with no height and no opacity, and takes up no room until greetings are
    // offered.
    setFixedHeight(0);
}

int GreetingPanel::panelHeight(const QStringList& greetings)
{
    static const QRegularExpression cut(QStringLiteral("\\n|\\|\\|\\|"));
    int h = 0;
    // A greeting with one line break and one "|||" makes 3 pieces, hence 180; a second one without
    // cuts brings it to 240. Six pieces would need 360 and are held to 300, where the list
    // scrolls. An empty greeting still counts as one piece.
    for (const QString& g : greetings) h += 60 * int(g.split(cut).size());
    return std::min(300, h);
}

QList<QWidget*> GreetingPanel::chips() const
{
    QList<QWidget*> out;
    // The stretch at the end of the layout has no widget and is skipped.
    for (int i = 0; i < listLayout_->count(); ++i)
        if (QWidget* w = listLayout_->itemAt(i)->widget()) out << w;
    return out;
}

void GreetingPanel::setGreetings(const QStringList& greetings, bool shown)
{
    const bool visible = shown && !greetings.isEmpty();
    if (greetings != greetings_) {
        greetings_ = greetings;
        rebuild();
    }
    // Repeated calls with the same outcome must not restart a running animation. Two single-line
    // greetings replaced by two others get new chips but keep the target of 120, so nothing moves.
    if (visible == shown_ && target_ == (visible ? panelHeight(greetings_) : 0)) return;
    shown_ = visible;
    target_ = visible ? panelHeight(greetings_) : 0;
    heightAnim_->stop();
    // Starting from the height reached so far lets a half-open panel turn back without a jump.
    heightAnim_->setStartValue(current_);
    heightAnim_->setEndValue(target_);
    heightAnim_->start();
    fadeAnim_->stop();
    // The cast relies on the opacity effect set in the constructor still being this widget's
    // effect.
    fadeAnim_->setStartValue(static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->opacity());
    fadeAnim_->setEndValue(visible ? 1.0 : 0.0);
    fadeAnim_->start();
}

void GreetingPanel::rebuild()
{
    // Taking an item out of the layout leaves its widget alive under list_, so both are deleted
    // here. For the stretch the widget is null, which delete accepts.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& g : greetings_) {
        auto* chip = new ClickableWidget(list_);
        chip->setObjectName(QStringLiteral("greetingChip"));
        chip->setAttribute(Qt::WA_StyledBackground);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("#greetingChip { background: rgba(0,0,0,0.6); border: 1px solid rgba(255,255,255,0.2); border-radius: 8px; }"));
        auto* h = new QVBoxLayout(chip);
        h->setContentsMargins(12, 10, 12, 10);
        MessageTextInputs in;
        in.fontSize = 16;
        in.textColor = QColor(Qt::white);
        auto* text = new MarkdownBubbleText(in, chip);
        text->setContent(g);
        h->addWidget(text);
        // The text is copied into the handler, and onSelect is looked up at the click, so it may
        // be set after the chips are built.
        chip->onClick = [this, g] { if (onSelect) onSelect(g); };
        listLayout_->addWidget(chip);
    }
    // Takes up spare height, which keeps the chips together at the top.
    listLayout_->addStretch(1);
}
