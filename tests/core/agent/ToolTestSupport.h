/*
 * Small helpers that run a tool's handler to its result and pick tools, names or error texts out
 * of what comes back.
 */
#pragma once
#include "core/agent/AgentTool.h"
#include "support/TaskRunner.h"

#include <gtest/gtest.h>

inline Json callTool(const AgentTool& tool, const Json& args)
{
    return runTask(tool.handler(args), 30000);
}

inline const AgentTool& toolNamed(const AgentToolList& tools, const char* name)
{
    for (const auto& t : tools)
        if (t.name == QLatin1String(name)) return t;
    ADD_FAILURE() << "no tool " << name;
    /* Static, so the reference returned after a miss stays valid; on a hit it points into the
       caller's list, which must outlive it. */
    static AgentTool none;
    return none;
}

inline QStringList toolNames(const AgentToolList& tools)
{
    QStringList out;
    for (const auto& t : tools) out << t.name;
    return out;
}

inline QString errorOf(const Json& r) { return r.contains("error") ? qs(r["error"].get<std::string>()) : QString(); }
