#pragma once
#include <QProxyStyle>

// The application's style: Fusion, with check boxes and radio buttons drawn in the theme's
// colours (an outline that stands out 3:1 from the page, the primary colour when on).
// Fusion's own indicators take their edge from the window colour and all but vanish on the
// dark theme.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();
    // Makes it the application's style once (AppTheme::apply calls it).
    static void install();

    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w = nullptr) const override;
    // The focus frame (FocusRing): a 2-px ring in the primary colour around the control.
    void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w = nullptr) const override;
    int pixelMetric(PixelMetric pm, const QStyleOption* opt = nullptr, const QWidget* w = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* opt = nullptr, const QWidget* w = nullptr,
                  QStyleHintReturn* ret = nullptr) const override;
};
