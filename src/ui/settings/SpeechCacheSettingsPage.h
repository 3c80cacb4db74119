#pragma once
// The settings and clean-ups of the speech, video and picture caches. The speech and picture
// clean-ups ask first: the pictures are the ones chat messages show, and a message whose
// picture is gone shows a broken placeholder. Videos are downloaded again when needed, so their
// clean-ups act at once.
#include "core/media/CacheSettingsModel.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class EnhancedSlider;

class SpeechCacheSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SpeechCacheSettingsPage(QWidget* parent = nullptr);
    ~SpeechCacheSettingsPage() override;

    const CacheSettingsModel& model() const { return m_; }

private:
    void load();
    void refresh();
    void saveSpeech();
    void saveImage();
    void scheduleImageSave();
    void clearSpeech();
    void clearImages(bool expiredOnly);
    void clearVideos(bool expiredOnly);

    CacheSettingsModel m_;
    // The sliders' steps are stored behind a short pause, not one write of the store each;
    // what is pending when the page goes is stored then.
    QTimer* speechSave_;
    QTimer* imageSave_;
    QLabel* probability_ = nullptr;
    QLabel* speechDays_ = nullptr;
    QLabel* imageMax_ = nullptr;
    QLabel* imageExpiry_ = nullptr;
    QLabel* imageStats_ = nullptr;
    QLabel* imageOverLimit_ = nullptr;
    QLabel* videoStats_ = nullptr;
    EnhancedSlider* probabilitySlider_ = nullptr;
    EnhancedSlider* daysSlider_ = nullptr;
    EnhancedSlider* sizeSlider_ = nullptr;
    EnhancedSlider* expirySlider_ = nullptr;
    QPushButton* clearSpeech_ = nullptr;
    QPushButton* clearExpiredImages_ = nullptr;
    QPushButton* clearAllImages_ = nullptr;
    QPushButton* clearExpiredVideos_ = nullptr;
    QPushButton* clearAllVideos_ = nullptr;
    bool speechRunning_ = false;
    bool imageRunning_ = false;
    bool videoRunning_ = false;
};
