/*
 * Holds one process-wide factory function that `setFactory` replaces and `create` calls; while it
 * is empty, as it is again after a test reset, `create` throws instead of giving a null detector.
 */
#include "core/media/VoiceActivityDetector.h"

#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"

namespace {
VoiceActivityDetectorFactory& factory()
{
    static VoiceActivityDetectorFactory f;
    static const bool registered = (TestReset::add([] { factory() = nullptr; }), true);
    Q_UNUSED(registered);
    return f;
}
}

std::unique_ptr<VoiceActivityDetector> VoiceActivityDetectors::create()
{
    if (!factory()) throw KivelError(tx("Voice activity detection is not available", "语音活动检测不可用"));
    return factory()();
}

void VoiceActivityDetectors::setFactory(VoiceActivityDetectorFactory f) { factory() = std::move(f); }
