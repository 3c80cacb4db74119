#pragma once
// The values of the cache settings page, read from and written to the caches' own
// preferences. Stored values outside the page's ranges are shown clamped and written back
// only when the user changes a slider.
#include "core/common/Json.h"

class CacheSettingsModel {
public:
    double speechProbability = 0.1; // 0 … 0.5
    int speechDays = 7;             // 1 … 30
    int imageMaxMb = 200;           // 50 … 1000
    int imageExpiryDays = 30;       // 1 … 91, or 3650 for never
    Json videoStats = Json::object();
    Json imageStats = Json::object();

    static constexpr int kNeverSliderPosition = 91;

    void load();   // throws what the stores throw
    void saveSpeech() const;
    void saveImage() const;
    void reloadImageStats();
    void reloadVideoStats();

    // The image expiry slider: its position for the days, and the days for a position.
    int imageExpirySliderPosition() const;
    static int imageExpiryDaysAt(int position);
    // "Never expire" or "<n>days" (zh "永不过期" / "<n>天").
    QString imageExpiryText() const;
};
