#include "core/media/CacheSettingsModel.h"

#include "core/l10n/Tx.h"
#include "core/media/ImageCacheService.h"
#include "core/media/SpeechService.h"
#include "core/media/VideoCacheService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <algorithm>
#include <cmath>

void CacheSettingsModel::load()
{
    speechProbability = std::clamp(SpeechService::getCacheClearProbability(), 0.0, 0.5);
    speechDays = std::clamp(SpeechService::getCacheClearDays(), 1, 30);
    videoStats = VideoCacheService::getCacheStats();
    imageStats = ImageCacheService::getCacheStats();
    imageLimit = ImageCacheService::ensureCacheSize(true);
    imageMaxMb = std::clamp(int(std::llround(double(ImageCacheService::getMaxCacheSize()) / 1048576.0)), 50, 1000);
    const int days = ImageCacheService::getCacheExpiryDays();
    imageExpiryDays = days == ImageCacheService::kNeverExpire ? days : std::clamp(days, 1, 91);
}

void CacheSettingsModel::saveSpeech() const
{
    Preferences& prefs = Preferences::instance();
    StorageService::checkWrite(prefs, SpeechService::setCacheClearProbability(speechProbability), tx("Clear probability", "清理概率"));
    StorageService::checkWrite(prefs, SpeechService::setCacheClearDays(speechDays), tx("Cache expiry time", "缓存过期时间"));
}

void CacheSettingsModel::saveImage()
{
    Preferences& prefs = Preferences::instance();
    StorageService::checkWrite(prefs, ImageCacheService::setMaxCacheSize(qint64(imageMaxMb) * 1048576), tx("Max cache size", "最大缓存大小"));
    StorageService::checkWrite(prefs, ImageCacheService::setCacheExpiryDays(imageExpiryDays), tx("Cache expiry time", "缓存过期时间"));
    ImageCacheService::ensureCacheSize();
    reloadImageStats();
}

void CacheSettingsModel::reloadImageStats()
{
    imageStats = ImageCacheService::getCacheStats();
    imageLimit = ImageCacheService::ensureCacheSize(true);
}

QString CacheSettingsModel::imageOverLimitText() const
{
    const long long over = imageLimit.overBytes();
    if (over <= 0) return QString();
    const QString mb = QString::number(double(over) / 1048576.0, 'f', 2);
    return tx("%1 MB above the limit stay: pictures that messages, roles or moments show (%2)",
              "超出上限的 %1 MB 仍被保留：消息、角色或动态中显示的图片（%2 张）")
        .arg(mb)
        .arg(imageLimit.shownCount);
}
CacheSettingsModel::Notice CacheSettingsModel::imageExpiryNotice(const ImageCacheService::ExpiryReport& r)
{
    if (r.unreadable)
        return {tx("Failed to clear expired image cache files: ", "清理过期图片缓存失败: ")
                    + tx("which pictures messages, roles or moments show cannot be read, so none was deleted",
                         "无法读取消息、角色或动态显示的图片，因此没有删除任何图片"),
                true};
    QString text = tx("Cleared ", "已清理过期图片缓存文件: ") + QString::number(r.removed) + tx(" expired image cache files", " 个");
    if (r.kept > 0)
        text += tx("; kept %1 that messages, roles or moments still show", "；保留了 %1 个消息、角色或动态仍在显示的图片").arg(r.kept);
    return {text, false};
}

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
