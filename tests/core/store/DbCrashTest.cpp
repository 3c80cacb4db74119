#include "DbTestUtil.h"

#include <cstdio>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// A writer process killed in the middle of its writes: the file must open cleanly and hold
// every write the writer saw return, and each multi-row write whole or not at all.
TEST(DbCrash, KilledWriterLosesNoReturnedWriteAndLeavesNoHalfTransaction)
{
    {
        DbService init;
        init.database();
    }
    DbService::closeAll();

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: only the database layer runs here; every value is given so nothing asks
        // the clock or the random source.
        ::close(fds[0]);
        DbService db;
        for (int i = 0; i < 1000000; ++i) {
            const std::string n = std::to_string(i);
            char ts[32];
            std::snprintf(ts, sizeof ts, "2024-01-01T%02d:%02d:%02d.000", i / 3600 % 24, i / 60 % 60, i % 60);
            db.appendChatMessage("single", Json{{"role", "user"}, {"content", n}, {"timestamp", ts}, {"uuid", "s-" + n}});
            Json group = Json::array();
            for (int k = 0; k < 3; ++k)
                group.push_back(Json{{"role", "user"}, {"content", "g" + n}, {"timestamp", ts}, {"uuid", "g-" + n + "-" + std::to_string(k)}});
            db.saveChatMessages("group", group);
            if (::write(fds[1], &i, sizeof i) != sizeof i) _exit(1);
        }
        _exit(0);
    }
    ::close(fds[1]);
    int last = -1;
    int v = 0;
    while (last < 400 && ::read(fds[0], &v, sizeof v) == sizeof v) last = v;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (::read(fds[0], &v, sizeof v) == sizeof v) last = v; // writes confirmed before the kill
    ::close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(last, 400);

    DbService db;
    auto& conn = db.database();
    EXPECT_EQ(jsonString(*conn.queryFirst("PRAGMA integrity_check"), "integrity_check"), "ok");
    const qint64 singles = db.getChatMessagesCount("single");
    EXPECT_GE(singles, last + 1);
    EXPECT_LE(singles, last + 2) << "at most the write in flight beyond the last confirmed one";
    EXPECT_EQ(conn.queryInt("SELECT COUNT(*) FROM messages WHERE chat_id = 'single' AND CAST(content AS INTEGER) <= ?", {last}), last + 1);
    // Every group of three is all there or absent.
    EXPECT_EQ(conn.queryInt("SELECT COUNT(*) FROM (SELECT content FROM messages WHERE chat_id = 'group' GROUP BY content HAVING COUNT(*) != 3)"), 0);
    EXPECT_GE(conn.queryInt("SELECT COUNT(DISTINCT content) FROM messages WHERE chat_id = 'group'"), last + 1);
    // The file stays usable.
    db.appendChatMessage("single", msg("user", "after"));
    EXPECT_EQ(db.getChatMessagesCount("single"), singles + 1);
}
