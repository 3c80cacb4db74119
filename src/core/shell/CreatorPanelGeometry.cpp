#include "core/shell/CreatorPanelGeometry.h"

#include <algorithm>

namespace {
double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }
}

void CreatorPanelGeometry::place(double W, double H)
{
    position = QPointF((W - W * widthFraction) / 2, (H - H * heightFraction) / 2);
    placed = true;
}

QPointF CreatorPanelGeometry::start(double W, double H) const
{
    if (placed) return position;
    return QPointF((W - W * widthFraction) / 2, (H - H * heightFraction) / 2);
}

QRectF CreatorPanelGeometry::panelRect(double W, double H, double k) const
{
    const double w = widthFraction * W;
    const double h = heightFraction * H;
    const QPointF lt = start(W, H);
    const double L = lt.x();
    const double T = lt.y();
    const double R = clampTo(W - w - L, 0, W);
    const double B = clampTo(H - (h + k) - T, 0, H);
    // The page-stack area lies below the drag strip; the insets are measured inside it.
    const double areaH = H - kDragStrip;
    const double width = std::max(0.0, W - L - R);
    const double height = std::max(0.0, areaH - T - B);
    return QRectF(L, kDragStrip + T, width, height);
}

void CreatorPanelGeometry::move(double dx, double dy, double W, double H)
{
    const double w = widthFraction * W;
    const double h = heightFraction * H;
    const QPointF s = start(W, H);
    position = QPointF(clampTo(s.x() + dx, 0, std::max(0.0, W - w)), clampTo(s.y() + dy, 0, std::max(0.0, H - h)));
    placed = true;
}

void CreatorPanelGeometry::resize(double dx, double dy, double W, double H)
{
    if (W <= 0 || H <= 0) return;
    if (!placed) place(W, H);
    widthFraction = clampTo(widthFraction + dx / W, kMinFraction, kMaxFraction);
    heightFraction = clampTo(heightFraction + dy / H, kMinFraction, kMaxFraction);
    position = QPointF(clampTo(position.x(), 0, W - widthFraction * W), clampTo(position.y(), 0, H - heightFraction * H));
}
