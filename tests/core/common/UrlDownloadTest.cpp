#include "core/common/UrlDownload.h"

#include "support/ErrorOf.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

// The caller goes while the download waits for its end: the download ends as cancelled and
// hands on nothing of the body.
TEST(UrlDownload, AnOwnerGoneWhileTheDownloadWaitsCancelsIt)
{
    FakeHttpServer server;
    FakeResponse slow{200, "application/json", "{}"};
    slow.delayMs = 400;
    server.reply("GET", "/slow", slow);
    auto* owner = new QObject;
    QTimer::singleShot(50, [owner] { delete owner; });
    const UrlDownload::Reply cut = runTask(UrlDownload::get(server.url("/slow"), 1024, 5000, owner));
    EXPECT_EQ(cut.failure, QStringLiteral("Request cancelled"));
    EXPECT_TRUE(cut.body.isEmpty());

    QObject kept;
    const UrlDownload::Reply whole = runTask(UrlDownload::get(server.url("/slow"), 1024, 5000, &kept));
    EXPECT_TRUE(whole.failure.isEmpty()) << whole.failure.toStdString();
    EXPECT_EQ(whole.body, QByteArray("{}"));
}
