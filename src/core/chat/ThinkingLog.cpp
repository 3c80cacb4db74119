/*
 * Keeps the log lines in one process-wide object, signals when they change, and registers its own
 * clearing with the test reset during static initialisation.
 */
#include "core/chat/ThinkingLog.h"

#include "core/common/TestReset.h"

namespace {
const bool registered = (TestReset::add([] { ThinkingLog::clear(); }), true);
}

ThinkingLog& ThinkingLog::instance()
{
    // Never deleted, so it stays usable while other statics are being destroyed.
    static ThinkingLog* log = new ThinkingLog;
    return *log;
}

void ThinkingLog::log(const QString& line)
{
    if (line.isEmpty()) return;
    ThinkingLog& self = instance();
    self.lines_ << line;
    Q_EMIT self.changed();
}

void ThinkingLog::clear()
{
    ThinkingLog& self = instance();
    self.lines_.clear();
    Q_EMIT self.changed();
}
