#pragma once
// The voice call's page: the role's picture behind a blur and a dark gradient, the role's
// avatar in a pulsing ring, its name, the call's status line, why it cannot be heard (when it
// cannot), the sentence being spoken, and the call buttons (hang up always; answer while
// ringing; interrupt while answering). All of the call lives in VoiceCallEngine; closing the
// page ends the call.
#include "core/common/Json.h"
#include "core/voice/VoiceCallEngine.h"

#include <QImage>
#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;
class VoiceCallRing;

class VoiceCallPage : public QWidget {
    Q_OBJECT
public:
    VoiceCallPage(Json chatRecord, Json apiConfig, VoiceCallDeps deps = {}, QWidget* parent = nullptr);
    ~VoiceCallPage() override;

    VoiceCallEngine* engine() const { return engine_; }
    QToolButton* hangUpButton() const { return hangUp_; }
    QToolButton* answerButton() const { return answer_; }
    QToolButton* interruptButton() const { return interrupt_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* replyLabel() const { return reply_; }
    QLabel* soundProblemLabel() const { return soundProblem_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void prepareBackground();

    VoiceCallEngine* engine_;
    QString backgroundPath_;
    QImage backgroundSource_;
    QImage backgroundBlurred_;
    bool backgroundFailed_ = false;
    bool rang_ = false;
    VoiceCallRing* ring_;
    QLabel* name_;
    QLabel* status_;
    QLabel* soundProblem_;
    QLabel* reply_;
    QToolButton* hangUp_;
    QToolButton* answer_;
    QToolButton* interrupt_;
    QWidget* gap_;
};
