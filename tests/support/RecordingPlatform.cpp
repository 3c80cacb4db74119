/*
 * Puts a recording double behind each platform seam and gives tests typed access to it.
 * `install()` has to run before any getter, because the getters cast what `Platform` holds to the
 * double's type.
 */
#include "support/RecordingPlatform.h"

// The cast is unchecked: it holds only while the double set by `install()` is still the one in
// place.
#define KIVEL_SEAM(getter, Type)                                  \
    Type& RecordingPlatform::getter() { return static_cast<Type&>(Platform::getter()); }
KIVEL_SEAM(urls, RecordingUrlOpener)
KIVEL_SEAM(revealer, RecordingRevealer)
KIVEL_SEAM(sharer, RecordingSharer)
KIVEL_SEAM(picker, RecordingPicker)
KIVEL_SEAM(package, FixedPackageInfo)
KIVEL_SEAM(window, RecordingWindow)
KIVEL_SEAM(quitter, RecordingQuitter)
#undef KIVEL_SEAM

void RecordingPlatform::install()
{
    Platform::setUrls(std::make_unique<RecordingUrlOpener>());
    Platform::setRevealer(std::make_unique<RecordingRevealer>());
    Platform::setSharer(std::make_unique<RecordingSharer>());
    Platform::setPicker(std::make_unique<RecordingPicker>());
    Platform::setPackage(std::make_unique<FixedPackageInfo>());
    Platform::setWindow(std::make_unique<RecordingWindow>());
    Platform::setQuitter(std::make_unique<RecordingQuitter>());
}
