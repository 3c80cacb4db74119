#include "core/common/Clock.h"

#include "core/common/TestReset.h"

namespace {
std::function<QDateTime()>& source()
{
    static std::function<QDateTime()> s;
    return s;
}
const bool registered = (TestReset::add([] { source() = {}; }), true);
}

QDateTime Clock::now()
{
    return source() ? source()() : QDateTime::currentDateTime();
}

void Clock::setNow(std::function<QDateTime()> s) { source() = std::move(s); }
