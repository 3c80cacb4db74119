#pragma once
#include <QString>
#include <optional>

// How tall the overlay's page panel is: it grows to the page's content within fixed limits.
class LivePageLayout {
public:
    LivePageLayout() = delete;

    static constexpr double kMinHeight = 200.0;
    static constexpr double kStartHeight = 300.0;
    static constexpr double kSwitchHeight = 240.0;

    static double maxHeight(double windowHeight) { return 0.85 * windowHeight; }
    static double clampHeight(double h, double maxH);
    // The height after a load: the content's height plus 20 when it was measured, is at least
    // 300 and the page does not size itself to the viewport ("100vh"); else the maximum.
    static double firstHeight(std::optional<double> measured, const QString& html, double maxH);
    // The height 80 ms later: the new measurement replaces the current height only when its
    // clamped value differs by more than 16; none keeps the current one.
    static std::optional<double> secondHeight(std::optional<double> measured, double current, double maxH);
    // The script that measures the content.
    static QString measureScript();
};
