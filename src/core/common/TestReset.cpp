#include "core/common/TestReset.h"

#include <vector>

namespace {
std::vector<std::function<void()>>& resets()
{
    static std::vector<std::function<void()>> r;
    return r;
}
}

void TestReset::add(std::function<void()> reset) { resets().push_back(std::move(reset)); }

void TestReset::resetAll()
{
    for (auto& r : resets()) r();
}
