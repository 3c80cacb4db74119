#include "core/media/CacheSettingsModel.h"

#include "core/l10n/Tx.h"
#include "core/media/ImageCacheService.h"
#include "core/media/SpeechService.h"
#include "core/media/VideoCacheService.h"

#include <algorithm>
#include <cmath>

void CacheSettingsModel::load()
{
    speechProbability = std::clamp(SpeechService::getCacheClearProbability(), 0.0, 0.5);
    speechDays = std::clamp(SpeechService::getCacheClearDays(), 1, 30);
    videoStats = VideoCacheService::getCacheStats();
    imageStats = ImageCacheService::getCacheStats();
    imageMaxMb = std::clamp(int(std::llround(double(ImageCacheService::getMaxCacheSize()) / 1048576.0)), 50, 1000);
    const int days = ImageCacheService::getCacheExpiryDays();
    imageExpiryDays = days == ImageCacheService::kNeverExpire ? days : std::clamp(days, 1, 91);
}

void CacheSettingsModel::saveSpeech() const
{
    SpeechService::setCacheClearProbability(speechProbability);
    SpeechService::setCacheClearDays(speechDays);
}

void CacheSettingsModel::saveImage() const
{
    ImageCacheService::setMaxCacheSize(qint64(imageMaxMb) * 1048576);
    ImageCacheService::setCacheExpiryDays(imageExpiryDays);
}

void CacheSettingsModel::reloadImageStats() { imageStats = ImageCacheService::getCacheStats(); }
void CacheSettingsModel::reloadVideoStats() { videoStats = VideoCacheService::getCacheStats(); }

int CacheSettingsModel::imageExpirySliderPosition() const
{
    return imageExpiryDays == ImageCacheService::kNeverExpire ? kNeverSliderPosition : imageExpiryDays;
}

int CacheSettingsModel::imageExpiryDaysAt(int position)
{
    return position >= kNeverSliderPosition ? ImageCacheService::kNeverExpire : position;
}

QString CacheSettingsModel::imageExpiryText() const
{
    if (imageExpiryDays == ImageCacheService::kNeverExpire) return tx("Never expire", "永不过期");
    return QString::number(imageExpiryDays) + tx("days", "天");
}
