#include "core/store/StoreNotices.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// What the store tells without a page asking reaches the listener once per turn of the event
// loop, also what came before there was one, and a failure its caller carries itself is not told.
TEST(StoreNotices, TheListenerHearsOncePerTurnAndAlsoWhatCameBeforeIt)
{
    struct Case {
        const char* name;
        std::function<void()> before; // told before the listener is set
        int calls;
    };
    const Case cases[] = {
        {"a file set aside", [] { StoreNotices::fileSetAside("/p/a.json", "/p/a.json.unreadable-1"); }, 1},
        {"a failed write", [] { StoreNotices::writeFailed("disk full"); }, 1},
        {"both", [] {
             StoreNotices::fileSetAside("/p/a.json", "/p/a.json.unreadable-1");
             StoreNotices::writeFailed("disk full");
         }, 1},
        {"a failed write its caller claimed", [] {
             StoreNotices::writeFailed("disk full");
             StoreNotices::claimWriteFailure();
         }, 0},
        {"nothing", [] {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        int calls = 0;
        StoreNotices::setListener([&] {
            ++calls;
            StoreNotices::takeSetAside();
            StoreNotices::takeWriteFailure();
        });
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, c.calls);
        // Several in one turn: one call.
        StoreNotices::writeFailed("one");
        StoreNotices::writeFailed("two");
        StoreNotices::fileSetAside("/p/b.json", "/p/b.json.unreadable-1");
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, c.calls + 1);
        StoreNotices::setListener({});
    }
    StoreNotices::writeFailed("first");
    StoreNotices::writeFailed("second");
    EXPECT_EQ(StoreNotices::takeWriteFailure(), "second") << "the last cause is told";
    EXPECT_EQ(StoreNotices::takeWriteFailure(), QString());
}
