/*
 * Backs the voice call's pauses with Qt single-shot timers, which need a running event loop, and
 * its clock with milliseconds counted from construction, not wall time.
 */
#include "core/voice/VoiceCallTimers.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {
class SystemTimers : public VoiceCallTimers {
public:
    SystemTimers() { clock_.start(); }
    void after(int ms, std::function<void()> fn) override { QTimer::singleShot(ms, std::move(fn)); }
    qint64 nowMs() const override { return clock_.elapsed(); }

private:
    QElapsedTimer clock_;
};
} // namespace

std::shared_ptr<VoiceCallTimers> VoiceCallTimers::system() { return std::make_shared<SystemTimers>(); }
