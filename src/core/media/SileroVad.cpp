#include "core/media/SileroVad.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/media/OnnxRuntime.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <utility>

namespace {
const char* const kInputNames[] = {"input", "state", "sr"};
const char* const kOutputNames[] = {"output", "stateN"};
}

SileroVad::SileroVad(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath)
    : rt_(std::move(runtime))
{
    if (!QFileInfo(modelPath).isFile())
        throw KivelError(tx("Voice model not found: %1", "找不到语音模型：%1").arg(modelPath));
    const ort::Api& api = rt_->api();
    const QString failed = tx("Voice model %1", "语音模型 %1").arg(modelPath);

    OrtSessionOptions* options = nullptr;
    rt_->check(api.CreateSessionOptions(&options), failed);
    struct OptionsGuard {
        const ort::Api& api;
        OrtSessionOptions* o;
        ~OptionsGuard() { api.ReleaseSessionOptions(o); }
    } guard{api, options};
    rt_->check(api.SetIntraOpNumThreads(options, 1), failed);
    rt_->check(api.SetInterOpNumThreads(options, 1), failed);
    rt_->check(api.CreateSession(rt_->env(), QFile::encodeName(modelPath).constData(), options, &session_), failed);
    // The session exists from here on; a later failure must release it (no destructor runs).

    // Every tensor wraps a buffer of this object, so a run allocates nothing.
    try {
        const int64_t inputShape[] = {1, kWindow};
        const int64_t stateShape[] = {2, 1, 128};
        const int64_t outputShape[] = {1, 1};
        rt_->check(api.CreateTensorWithDataAsOrtValue(rt_->cpuMemory(), input_.data(), sizeof input_, inputShape, 2,
                                                      ort::kFloat, &inputValue_),
                   failed);
        rt_->check(api.CreateTensorWithDataAsOrtValue(rt_->cpuMemory(), &sampleRate_, sizeof sampleRate_, nullptr, 0,
                                                      ort::kInt64, &srValue_),
                   failed);
        rt_->check(api.CreateTensorWithDataAsOrtValue(rt_->cpuMemory(), &output_, sizeof output_, outputShape, 2,
                                                      ort::kFloat, &outputValue_),
                   failed);
        for (int i = 0; i < 2; ++i)
            rt_->check(api.CreateTensorWithDataAsOrtValue(rt_->cpuMemory(), state_[i].data(), sizeof state_[i],
                                                          stateShape, 3, ort::kFloat, &stateValues_[i]),
                       failed);
    } catch (...) {
        release();
        throw;
    }
}

SileroVad::~SileroVad() { release(); }

void SileroVad::release()
{
    const ort::Api& api = rt_->api();
    for (OrtValue*& v : stateValues_)
        if (v) api.ReleaseValue(std::exchange(v, nullptr));
    for (OrtValue** v : {&inputValue_, &srValue_, &outputValue_})
        if (*v) api.ReleaseValue(std::exchange(*v, nullptr));
    if (session_) api.ReleaseSession(std::exchange(session_, nullptr));
}

void SileroVad::reset()
{
    for (auto& s : state_) s.fill(0.f);
    current_ = 0;
}

float SileroVad::windowProbability(const float* samples)
{
    std::memcpy(input_.data(), samples, sizeof input_);
    const OrtValue* inputs[] = {inputValue_, stateValues_[current_], srValue_};
    OrtValue* outputs[] = {outputValue_, stateValues_[1 - current_]};
    rt_->check(rt_->api().Run(session_, nullptr, kInputNames, inputs, 3, kOutputNames, 2, outputs),
               tx("Voice model", "语音模型"));
    current_ = 1 - current_;
    return output_;
}

float SileroVad::frameProbability(const float* samples, int count)
{
    const int windows = count / kWindow;
    if (windows <= 0) return 0.f;
    double sum = 0;
    for (int w = 0; w < windows; ++w) sum += windowProbability(samples + w * kWindow);
    return float(sum / windows);
}
