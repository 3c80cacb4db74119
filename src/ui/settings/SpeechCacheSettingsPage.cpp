#include "ui/settings/SpeechCacheSettingsPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/media/ImageCacheService.h"
#include "core/media/SpeechService.h"
#include "core/media/VideoCacheService.h"
#include "ui/framework/Dialogs.h"
#include "ui/settings/SettingsPageFrame.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/EnhancedSlider.h"

#include <QSlider>
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/WrapButton.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {
QLabel* boldLine(QWidget* parent)
{
    auto* l = new QLabel(parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}

QLabel* note(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setObjectName(QStringLiteral("cacheNote"));
    // Smaller, in the text colour: a pale grey would fall below readable contrast.
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    l->setFont(f);
    return l;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

QString percent(double p) { return QString::number(std::lround(p * 100)); }
}

SpeechCacheSettingsPage::SpeechCacheSettingsPage(QWidget* parent)
    : QWidget(parent), speechSave_(new QTimer(this)), imageSave_(new QTimer(this))
{
    for (QTimer* t : {speechSave_, imageSave_}) {
        t->setSingleShot(true);
        t->setInterval(500);
    }
    connect(speechSave_, &QTimer::timeout, this, [this] {
        saveSpeech();
        refresh();
    });
    connect(imageSave_, &QTimer::timeout, this, [this] {
        saveImage();
        refresh();
    });
    load();

    QWidget* body = SettingsPageFrame::wrap(this, tx("Cache Settings", "缓存设置"));
    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 12, 16, 16);
    col->setSpacing(8);
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    scroll->setWidget(content);

    col->addWidget(HeadingLabel::create(tx("Speech Cache Management", "语音缓存管理"), content, HeadingLabel::kDialogScale));
    col->addWidget(HeadingLabel::create(tx("Cache Cleaning Settings", "缓存清理设置"), content));
    probability_ = boldLine(content);
    col->addWidget(probability_);
    probabilitySlider_ = new EnhancedSlider({m_.speechProbability, 0, 0.5, 10, percent(m_.speechProbability) + "%", 0.05, 2},
                                            [this](double v) {
                                                m_.speechProbability = v;
                                                refresh();
                                                speechSave_->start();
                                            },
                                            content);
    col->addWidget(probabilitySlider_);
    col->addWidget(note(tx("Note: Speech cache files will be automatically cleared with a certain probability when speech synthesis is performed",
                           "注意：语音缓存文件会在语音合成时自动清理"),
                        content));
    speechDays_ = boldLine(content);
    col->addWidget(speechDays_);
    daysSlider_ = new EnhancedSlider({double(m_.speechDays), 1, 30, 29, QString(), 1, 0},
                                     [this](double v) {
                                         m_.speechDays = int(std::lround(v));
                                         refresh();
                                         speechSave_->start();
                                     },
                                     content);
    col->addWidget(daysSlider_);
    col->addWidget(note(tx("Note: Cache files that exceed the set days will be deleted when cleaning", "注意：超过设定天数的缓存文件将在清理时被删除"), content));
    clearSpeech_ = new WrapButton(tx("Clear All Cache", "立即清理所有缓存"), content);
    connect(clearSpeech_, &QPushButton::clicked, this, [this] { clearSpeech(); });
    col->addWidget(clearSpeech_, 0, Qt::AlignHCenter);
    col->addWidget(note(tx("Clear all speech cache files, including unexpired files", "清理所有语音缓存文件，包括未过期的文件"), content));

    col->addWidget(divider(content));
    col->addWidget(HeadingLabel::create(tx("Video Cache Management", "视频缓存管理"), content, HeadingLabel::kDialogScale));
    videoStats_ = new QLabel(content);
    videoStats_->setWordWrap(true);
    videoStats_->setObjectName(QStringLiteral("videoStats"));
    col->addWidget(videoStats_);
    auto* videoRow = new QHBoxLayout;
    clearExpiredVideos_ = new WrapButton(tx("Clear Expired", "清理过期视频缓存"), content);
    clearExpiredVideos_->setObjectName(QStringLiteral("clearExpiredVideos"));
    clearAllVideos_ = new WrapButton(tx("Clear All", "清理全部视频缓存"), content);
    clearAllVideos_->setObjectName(QStringLiteral("clearAllVideos"));
    connect(clearExpiredVideos_, &QPushButton::clicked, this, [this] { clearVideos(true); });
    connect(clearAllVideos_, &QPushButton::clicked, this, [this] { clearVideos(false); });
    videoRow->addWidget(clearExpiredVideos_, 1);
    videoRow->addWidget(clearAllVideos_, 1);
    col->addLayout(videoRow);
    col->addWidget(note(tx("Note: Video cache is used to accelerate background video loading, and the expiry time is 7 days",
                           "注意：视频缓存用于加速背景视频加载，过期时间为7天"),
                        content));

    col->addWidget(divider(content));
    col->addWidget(HeadingLabel::create(tx("Image Cache Management", "图片缓存管理"), content, HeadingLabel::kDialogScale));
    col->addWidget(HeadingLabel::create(tx("Image Cache Configuration", "图片缓存配置"), content));
    imageMax_ = boldLine(content);
    col->addWidget(imageMax_);
    sizeSlider_ = new EnhancedSlider({double(m_.imageMaxMb), 50, 1000, 19, QString(), 50, 0},
                                     [this](double v) {
                                         m_.imageMaxMb = int(std::lround(v));
                                         refresh();
                                         scheduleImageSave();
                                     },
                                     content);
    col->addWidget(sizeSlider_);
    col->addWidget(note(tx("Set the maximum storage space for image cache. Above it the oldest pictures nothing shows any more are removed; "
                           "pictures that messages, roles or moments show are kept",
                           "设置图片缓存的最大存储空间。超出时删除不再被使用的最旧图片；消息、角色或动态中显示的图片会保留"),
                        content));
    imageExpiry_ = boldLine(content);
    col->addWidget(imageExpiry_);
    expirySlider_ = new EnhancedSlider({double(m_.imageExpirySliderPosition()), 1, 91, 90, QString(), 1, 0},
                                       [this](double v) {
                                           m_.imageExpiryDays = CacheSettingsModel::imageExpiryDaysAt(int(std::lround(v)));
                                           refresh();
                                           scheduleImageSave();
                                       },
                                       content);
    col->addWidget(expirySlider_);
    col->addWidget(note(tx("Image cache older than this time will be considered expired. Selecting \"Never expire\" will keep all cache",
                           "超过此时间的图片缓存将被视为过期，选择\"永不过期\"将保留所有缓存"),
                        content));
    imageStats_ = new QLabel(content);
    imageStats_->setWordWrap(true);
    imageStats_->setObjectName(QStringLiteral("imageStats"));
    col->addWidget(imageStats_);
    imageOverLimit_ = note(QString(), content);
    imageOverLimit_->setObjectName(QStringLiteral("imageOverLimit"));
    col->addWidget(imageOverLimit_);
    auto* row = new QHBoxLayout;
    clearExpiredImages_ = new WrapButton(tx("Clear Expired", "清理过期图片缓存"), content);
    clearExpiredImages_->setObjectName(QStringLiteral("clearExpiredImages"));
    clearAllImages_ = new WrapButton(tx("Clear All", "清理全部图片缓存"), content);
    clearAllImages_->setObjectName(QStringLiteral("clearAllImages"));
    connect(clearExpiredImages_, &QPushButton::clicked, this, [this] { clearImages(true); });
    connect(clearAllImages_, &QPushButton::clicked, this, [this] { clearImages(false); });
    row->addWidget(clearExpiredImages_, 1);
    row->addWidget(clearAllImages_, 1);
    col->addLayout(row);
    col->addStretch();
    refresh();
}

SpeechCacheSettingsPage::~SpeechCacheSettingsPage()
{
    if (speechSave_->isActive()) saveSpeech();
    if (imageSave_->isActive()) saveImage();
}

void SpeechCacheSettingsPage::load()
{
    try {
        m_.load();
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Load settings failed: ", "加载设置失败: ") + errorText(e));
    }
}

void SpeechCacheSettingsPage::refresh()
{
    probability_->setText(tx("Clear probability: ", "清理概率: ") + percent(m_.speechProbability));
    speechDays_->setText(tx("Cache expiry time: ", "缓存过期时间: ") + QString::number(m_.speechDays));
    imageMax_->setText(tx("Max cache size: ", "最大缓存大小: ") + QString::number(m_.imageMaxMb) + QStringLiteral("MB"));
    imageExpiry_->setText(tx("Cache expiry time: ", "缓存过期时间: ") + m_.imageExpiryText());
    // Each slider is read as the line above it says (its value included).
    const std::pair<EnhancedSlider*, QLabel*> named[] = {
        {probabilitySlider_, probability_}, {daysSlider_, speechDays_}, {sizeSlider_, imageMax_}, {expirySlider_, imageExpiry_}};
    for (const auto& [slider, line] : named)
        if (slider && line) slider->slider()->setAccessibleName(line->text());
    probabilitySlider_->setValue(m_.speechProbability);
    daysSlider_->setValue(m_.speechDays);
    sizeSlider_->setValue(m_.imageMaxMb);
    expirySlider_->setValue(m_.imageExpirySliderPosition());
    const Json& s = m_.imageStats;
    imageStats_->setVisible(s.is_object() && !s.empty());
    if (imageStats_->isVisibleTo(this)) {
        const bool zh = UiLanguage::isChinese();
        imageStats_->setText(tx("Image cache file count: ", "图片缓存文件数量: ") + jsonString(s, "fileCount") + "\n"
                             + tx("Image cache total size: ", "图片缓存总大小: ") + jsonString(s, "totalSizeMB") + "\n"
                             + tx("Image cache expired count: ", "图片缓存过期数量: ") + jsonString(s, "expiredCount") + "\n"
                             + tx("Image cache max cache size: ", "图片缓存最大缓存大小: ") + jsonString(s, "maxCacheSizeMB")
                             + (zh ? QString() : QStringLiteral(" MB")));
    }
    const QString over = m_.imageOverLimitText();
    imageOverLimit_->setText(over);
    imageOverLimit_->setVisible(!over.isEmpty());
    const Json& v = m_.videoStats;
    videoStats_->setVisible(v.is_object() && !v.empty());
    if (videoStats_->isVisibleTo(this)) {
        const bool zh = UiLanguage::isChinese();
        videoStats_->setText(tx("Video cache file count: ", "视频缓存文件数量: ") + jsonString(v, "fileCount") + "\n"
                             + tx("Video cache total size: ", "视频缓存总大小: ") + jsonString(v, "totalSizeMB") + "\n"
                             + tx("Video cache expired count: ", "视频缓存过期数量: ") + jsonString(v, "expiredCount") + "\n"
                             + tx("Video cache max cache size: ", "视频缓存最大缓存大小: ") + jsonString(v, "maxCacheSizeMB")
                             + (zh ? QString() : QStringLiteral(" MB")));
    }
    const QString clearing = tx("Clearing...", "清理中...");
    clearExpiredVideos_->setEnabled(!videoRunning_);
    clearAllVideos_->setEnabled(!videoRunning_);
    clearExpiredVideos_->setText(videoRunning_ ? clearing : tx("Clear Expired", "清理过期视频缓存"));
    clearAllVideos_->setText(videoRunning_ ? clearing : tx("Clear All", "清理全部视频缓存"));
    clearSpeech_->setEnabled(!speechRunning_);
    clearSpeech_->setText(speechRunning_ ? clearing : tx("Clear All Cache", "立即清理所有缓存"));
    clearExpiredImages_->setEnabled(!imageRunning_);
    clearAllImages_->setEnabled(!imageRunning_);
    clearExpiredImages_->setText(imageRunning_ ? clearing : tx("Clear Expired", "清理过期图片缓存"));
    clearAllImages_->setText(imageRunning_ ? clearing : tx("Clear All", "清理全部图片缓存"));
}

void SpeechCacheSettingsPage::saveSpeech()
{
    speechSave_->stop();
    try {
        m_.saveSpeech();
        ToastUtils::showInfo(tx("Settings saved", "设置已保存"));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Save settings failed: ", "保存设置失败: ") + errorText(e));
    }
}

void SpeechCacheSettingsPage::saveImage()
{
    imageSave_->stop();
    try {
        m_.saveImage();
        ToastUtils::showInfo(tx("Settings saved", "设置已保存"));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Save settings failed: ", "保存设置失败: ") + errorText(e));
    }
}

void SpeechCacheSettingsPage::scheduleImageSave() { imageSave_->start(); }

void SpeechCacheSettingsPage::clearSpeech()
{
    if (speechRunning_) return;
    speechRunning_ = true;
    refresh();
    auto run = [](QPointer<SpeechCacheSettingsPage> self) -> QCoro::Task<void> {
        auto ask = Dialogs::confirm(self, tx("Clear speech cache", "清理语音缓存"),
                                    tx("Delete every speech cache file? Messages read aloud again are synthesised anew.",
                                       "删除所有语音缓存文件？再次朗读的消息将重新合成。"));
        const bool ok = co_await std::move(ask);
        if (!self) co_return;
        if (ok) {
            const int n = SpeechService::clearAllCacheFiles();
            ToastUtils::showInfo(tx("Cleared ", "已清理语音缓存文件: ") + QString::number(n) + tx(" speech cache files", " 个"));
        }
        self->speechRunning_ = false;
        self->refresh();
    };
    AppErrorHandler::spawn(run(this));
}

void SpeechCacheSettingsPage::clearImages(bool expiredOnly)
{
    if (imageRunning_) return;
    imageRunning_ = true;
    refresh();
    auto run = [](QPointer<SpeechCacheSettingsPage> self, bool expiredOnly) -> QCoro::Task<void> {
        auto ask = Dialogs::confirm(self, expiredOnly ? tx("Clear expired pictures", "清理过期图片") : tx("Clear all pictures", "清理全部图片"),
                                    expiredOnly ? tx("Expired pictures that nothing shows any more are deleted; the ones messages, roles or "
                                                     "moments still show are kept. Delete them?",
                                                     "将删除不再显示的过期图片；消息、角色或动态仍在显示的图片会保留。确定删除？")
                                                : tx("These are the pictures of your chat messages: messages whose picture is deleted show a broken "
                                                     "picture. Delete them?",
                                                     "这些是聊天消息中的图片：图片被删除的消息将显示为损坏的图片。确定删除？"));
        const bool ok = co_await std::move(ask);
        if (!self) co_return;
        if (ok) {
            try {
                if (expiredOnly) {
                    const auto notice = CacheSettingsModel::imageExpiryNotice(ImageCacheService::clearExpiredCache());
                    notice.error ? ToastUtils::showError(notice.text) : ToastUtils::showInfo(notice.text);
                } else {
                    const int n = ImageCacheService::clearAllCache();
                    ToastUtils::showInfo(tx("Cleared ", "已清理图片缓存文件: ") + QString::number(n) + tx(" image cache files", " 个"));
                }
                self->m_.reloadImageStats();
            } catch (const std::exception& e) {
                ToastUtils::showError((expiredOnly ? tx("Failed to clear expired image cache files: ", "清理过期图片缓存失败: ")
                                                   : tx("Failed to clear image cache files: ", "清理图片缓存失败: "))
                                      + errorText(e));
            }
        }
        self->imageRunning_ = false;
        self->refresh();
    };
    AppErrorHandler::spawn(run(this, expiredOnly));
}

void SpeechCacheSettingsPage::clearVideos(bool expiredOnly)
{
    if (videoRunning_) return;
    videoRunning_ = true;
    refresh();
    try {
        const int n = expiredOnly ? VideoCacheService::clearExpiredCache() : VideoCacheService::clearAllCache();
        ToastUtils::showInfo(expiredOnly ? tx("Cleared ", "已清理过期视频缓存文件: ") + QString::number(n) + tx(" expired video cache files", " 个")
                                         : tx("Cleared ", "已清理视频缓存文件: ") + QString::number(n) + tx(" video cache files", " 个"));
        m_.reloadVideoStats();
    } catch (const std::exception& e) {
        ToastUtils::showError((expiredOnly ? tx("Failed to clear expired video cache files: ", "清理过期视频缓存失败: ")
                                           : tx("Failed to clear video cache files: ", "清理视频缓存失败: "))
                              + errorText(e));
    }
    videoRunning_ = false;
    refresh();
}
