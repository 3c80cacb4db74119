#include "core/common/UrlDownload.h"

#include "support/ErrorOf.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <gtest/gtest.h>

// The caller's manager goes, and the reply with it, while the download waits for its end: the
// download ends as cancelled and reads nothing of the reply it no longer has.
TEST(UrlDownload, AManagerGoneWhileTheDownloadWaitsCancelsIt)
{
    FakeHttpServer server;
    FakeResponse slow{200, "application/json", "{}"};
    slow.delayMs = 400;
    server.reply("GET", "/slow", slow);
    auto* nam = new QNetworkAccessManager;
    QTimer::singleShot(50, [nam] { delete nam; });
    EXPECT_EQ(errorOf([&] { runTask(UrlDownload::get(server.url("/slow"), nam, 1024, 5000)); }), QStringLiteral("The download was cancelled"));

    QNetworkAccessManager kept;
    EXPECT_EQ(runTask(UrlDownload::get(server.url("/slow"), &kept, 1024, 5000)).body, QByteArray("{}"));
}
