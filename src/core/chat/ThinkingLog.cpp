#include "core/chat/ThinkingLog.h"

#include "core/common/TestReset.h"

namespace {
const bool registered = (TestReset::add([] { ThinkingLog::instance().clear(); }), true);
}

ThinkingLog& ThinkingLog::instance()
{
    static ThinkingLog* log = new ThinkingLog;
    return *log;
}

void ThinkingLog::add(const QString& line)
{
    if (line.isEmpty()) return;
    lines_ << line;
    Q_EMIT changed();
}

void ThinkingLog::clear()
{
    lines_.clear();
    Q_EMIT changed();
}
