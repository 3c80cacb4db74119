#include "core/livepage/LivePageLayout.h"

#include <algorithm>
#include <cmath>

double LivePageLayout::clampHeight(double h, double maxH) { return std::clamp(h, kMinHeight, std::max(kMinHeight, maxH)); }

double LivePageLayout::firstHeight(std::optional<double> measured, const QString& html, double maxH)
{
    double target = maxH;
    if (measured && std::isfinite(*measured) && *measured >= 300.0 && !html.contains(QLatin1String("100vh"))) target = *measured + 20.0;
    return clampHeight(target, maxH);
}

std::optional<double> LivePageLayout::secondHeight(std::optional<double> measured, double current, double maxH)
{
    if (!measured || !std::isfinite(*measured) || *measured <= 0.0) return std::nullopt;
    const double c = clampHeight(*measured + 20.0, maxH);
    if (std::abs(c - current) > 16.0) return c;
    return std::nullopt;
}

QString LivePageLayout::measureScript()
{
    return QStringLiteral(
        "(function(){var b=document.body,e=document.documentElement;"
        "return Math.max(b?b.scrollHeight:0,b?b.offsetHeight:0,e?e.scrollHeight:0,e?e.offsetHeight:0);})()");
}
