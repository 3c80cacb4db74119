#pragma once
// The values of the cache settings page, read from and written to the caches' own
// preferences. Stored values outside the page's ranges are shown clamped and written back
// only when the user changes a slider.
#include "core/common/Json.h"
#include "core/media/ImageCacheService.h"

#include <QString>

class CacheSettingsModel {
public:
    double speechProbability = 0.1; // 0 … 0.5
    int speechDays = 7;             // 1 … 30
    int imageMaxMb = 200;           // 50 … 1000
    int imageExpiryDays = 30;       // 1 … 91, or 3650 for never
    Json videoStats = Json::object();
    Json imageStats = Json::object();
    // What the image size limit does to the folder as it is now (looked at, nothing deleted).
    ImageCacheService::LimitReport imageLimit;

    static constexpr int kNeverSliderPosition = 91;

    void load();   // throws what the stores throw
    // Store the settings; KivelError when one is not stored.
    void saveSpeech() const;
    // Stores the two image settings, then applies the size limit and reads the statistics again.
    void saveImage();
    void reloadImageStats(); // the statistics and the limit report
    // "" while the folder is within the limit; else how much above it stays because
    // messages, roles or moments show those pictures.
    QString imageOverLimitText() const;
    void reloadVideoStats();

    // The message after "Clear expired" of the pictures, and whether it reports a failure.
    struct Notice {
        QString text;
        bool error = false;
    };
    static Notice imageExpiryNotice(const ImageCacheService::ExpiryReport& r);

    // The image expiry slider: its position for the days, and the days for a position.
    int imageExpirySliderPosition() const;
    static int imageExpiryDaysAt(int position);
    // "Never expire" or "<n>days" (zh "永不过期" / "<n>天").
    QString imageExpiryText() const;
};
