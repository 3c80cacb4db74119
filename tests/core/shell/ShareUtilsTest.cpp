/*
 * Replaces the platform's share and reveal services with fakes to check how the utilities treat
 * outcomes and exceptions. A dismissed or unavailable share is an ordinary result, handed back as
 * a status. A file share that throws is retried as a text share if there is text to send, and a
 * reveal that throws is swallowed.
 */
#include "core/common/KivelError.h"
#include "core/shell/ShareUtils.h"

#include <gtest/gtest.h>

namespace {
struct FakeSharer : Sharer {
    bool failFiles = false, failText = false;
    ShareStatus outcome = ShareStatus::success;
    QStringList calls;
    // The call is recorded before the throw, so failed attempts show up in the list too. Note that
    // subject and text are in the opposite order in shareText.
    ShareStatus shareFiles(const QList<ShareFile>& files, const QString& subject, const QString& text) override
    {
        calls << "files:" + QString::number(files.size()) + ":" + subject + ":" + text;
        if (failFiles) throw KivelError("file share failed");
        return outcome;
    }
    ShareStatus shareText(const QString& text, const QString& subject) override
    {
        calls << "text:" + text + ":" + subject;
        if (failText) throw KivelError("text share failed");
        return outcome;
    }
};
struct ThrowingRevealer : FileRevealer {
    int calls = 0;
    void reveal(const QString&) override { ++calls; throw KivelError("no file manager"); }
};
// Platform takes ownership; the returned pointer is only borrowed, for setting outcomes and
// reading calls, and must not be deleted.
FakeSharer* install()
{
    auto s = std::make_unique<FakeSharer>();
    FakeSharer* raw = s.get();
    Platform::setSharer(std::move(s));
    return raw;
}
}

TEST(ShareUtils, OutcomesAndTheTextFallback)
{
    FakeSharer* s = install();
    s->outcome = ShareStatus::dismissed;
    EXPECT_EQ(ShareUtils::shareFiles({ShareUtils::fromFile("/tmp/a.json")}, "Subj").status, ShareStatus::dismissed);
    s->outcome = ShareStatus::unavailable;
    EXPECT_EQ(ShareUtils::shareText("hello", "Subj").status, ShareStatus::unavailable);

    s->failFiles = true;
    // Back to success, so that the status checked after the fallback can come only from the text
    // share.
    s->outcome = ShareStatus::success;
    try {
        ShareUtils::shareFiles({ShareUtils::fromFile("/tmp/a.json")}, "Subj");
        FAIL() << "no text: the file share's failure is raised";
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "file share failed");
    }
    EXPECT_EQ(ShareUtils::shareFiles({ShareUtils::fromFile("/tmp/a.json")}, "Subj", "the text").status, ShareStatus::success);
    EXPECT_EQ(s->calls.last(), "text:the text:Subj");
    // Now both shares throw, and the caller gets the second error, not the first.
    s->failText = true;
    try {
        ShareUtils::shareFiles({ShareUtils::fromFile("/tmp/a.json")}, "Subj", "the text");
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "text share failed") << "the fallback's failure";
    }
}

TEST(SystemOpenUtils, ARevealThatCannotRunIsSilent)
{
    auto r = std::make_unique<ThrowingRevealer>();
    ThrowingRevealer* raw = r.get();
    Platform::setRevealer(std::move(r));
    EXPECT_NO_THROW(SystemOpenUtils::revealFile("/tmp/x"));
    // The count shows that the revealer was really reached and its exception absorbed.
    EXPECT_EQ(raw->calls, 1);
}
