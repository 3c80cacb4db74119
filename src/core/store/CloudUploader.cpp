#include "core/store/CloudUploader.h"

#include "core/common/TestReset.h"

namespace {
std::shared_ptr<CloudUploader>& slot()
{
    static std::shared_ptr<CloudUploader> s;
    return s;
}
const bool registered = (TestReset::add([] { slot().reset(); }), true);
}

std::shared_ptr<CloudUploader> CloudUploader::instance() { return slot(); }

void CloudUploader::setInstance(std::shared_ptr<CloudUploader> uploader) { slot() = std::move(uploader); }
