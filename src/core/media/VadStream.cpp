#include "core/media/VadStream.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

void VadStream::checkSettings(const VadSettings& s)
{
    const auto bad = [](const QString& what) {
        throw KivelError(tx("Voice detection settings: %1", "语音检测设置：%1").arg(what));
    };
    if (s.modelVersion != QLatin1String("v5")) bad(tx("model version %1 is not supported", "不支持模型版本 %1").arg(s.modelVersion));
    if (s.frameSize <= 0 || s.frameSize % SileroVad::kWindow != 0)
        bad(tx("a frame must be a whole number of %1-sample windows, not %2", "帧长必须是 %1 样本窗口的整数倍，而不是 %2")
                .arg(SileroVad::kWindow)
                .arg(s.frameSize));
    if (s.positiveSpeechThreshold < 0 || s.positiveSpeechThreshold > 1 || s.negativeSpeechThreshold < 0 ||
        s.negativeSpeechThreshold > s.positiveSpeechThreshold)
        bad(tx("thresholds must satisfy 0 ≤ negative ≤ positive ≤ 1", "阈值须满足 0 ≤ 负阈值 ≤ 正阈值 ≤ 1"));
    if (s.minSpeechFrameCount < 0 || s.preSpeechPadFrameCount < 0 || s.redemptionFrameCount < 1)
        bad(tx("frame counts must not be negative and redemption at least 1", "帧数不能为负，且结束帧数至少为 1"));
}

namespace {
const VadSettings& checked(const VadSettings& s)
{
    VadStream::checkSettings(s);
    return s;
}
}

VadStream::VadStream(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath, const VadSettings& settings)
    : settings_(checked(settings)), model_(std::move(runtime), modelPath), machine_(settings)
{
    pending_.reserve(settings.frameSize);
}

std::vector<VadEvent> VadStream::feed(const float* samples, qsizetype count)
{
    std::vector<VadEvent> events;
    const size_t frame = size_t(settings_.frameSize);
    while (count > 0) {
        const size_t take = std::min(frame - pending_.size(), size_t(count));
        pending_.insert(pending_.end(), samples, samples + take);
        samples += take;
        count -= qsizetype(take);
        if (pending_.size() < frame) break;
        const float p = model_.frameProbability(pending_.data(), int(frame));
        if (keep_) probabilities_.push_back(p);
        for (VadEvent& e : machine_.push(pending_.data(), int(frame), p)) events.push_back(std::move(e));
        pending_.clear();
    }
    return events;
}

std::vector<VadEvent> VadStream::stop()
{
    pending_.clear();
    return machine_.stop();
}

void VadStream::reset()
{
    pending_.clear();
    machine_.reset();
    model_.reset();
    probabilities_.clear();
}
