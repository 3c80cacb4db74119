#include "core/store/MessageIndexer.h"

#include "core/common/TestReset.h"

namespace {
std::shared_ptr<MessageIndexer>& slot()
{
    static std::shared_ptr<MessageIndexer> s;
    return s;
}
const bool registered = (TestReset::add([] { slot().reset(); }), true);
}

std::shared_ptr<MessageIndexer> MessageIndexer::instance() { return slot(); }

void MessageIndexer::setInstance(std::shared_ptr<MessageIndexer> indexer) { slot() = std::move(indexer); }
