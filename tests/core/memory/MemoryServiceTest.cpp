#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/memory/MemoryService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
const QString kChat = QStringLiteral("chat-1");

QString path() { return MemoryService::memoryFilePath(kChat); }

void writeFile(const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

Json fileJson()
{
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString());
}

void store(std::initializer_list<std::pair<const char*, qint64>> items)
{
    Json arr = Json::array();
    for (const auto& [text, order] : items) arr.push_back(Json{{"content", text}, {"enabled", true}, {"order", order}});
    writeFile(QByteArray::fromStdString(arr.dump()));
}

}

TEST(MemoryService, FirstSaveCreatesTheFileInObjectForm)
{
    MemoryService svc;
    EXPECT_TRUE(svc.getMemoryItems(kChat).isEmpty());
    const Json r = svc.saveMemory(kChat, {QStringLiteral("a")}, false);
    EXPECT_EQ(r, (Json{{"update", false}}));
    EXPECT_EQ(fileJson(), Json::parse(R"([{"content":"a","enabled":true,"order":0}])"));
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains('\n')); // written without indentation
}

TEST(MemoryService, LegacyStringListIsMigratedOnFirstRead)
{
    writeFile(R"(["x","y"])");
    MemoryService svc;
    const auto items = svc.getMemoryItems(kChat);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], (MemoryItem{QStringLiteral("x"), true, 0}));
    EXPECT_EQ(items[1], (MemoryItem{QStringLiteral("y"), true, 1}));
    EXPECT_EQ(fileJson(), Json::parse(R"([{"content":"x","enabled":true,"order":0},{"content":"y","enabled":true,"order":1}])"));
}

TEST(MemoryService, MalformedFilesReadAsEmpty)
{
    const char* cases[] = {R"({"content":"a"})", R"([{"content":"a","enabled":true}])", R"(["a", 3])",
                           R"([{"content":"a","order":"1"}])", "not json", R"([{"content":"a","order":1,"enabled":"yes"}])"};
    for (const char* c : cases) {
        writeFile(c);
        MemoryService svc;
        EXPECT_TRUE(svc.getMemoryItems(kChat).isEmpty()) << c;
        EXPECT_TRUE(svc.getEnabledMemories(kChat).isEmpty()) << c;
    }
}

TEST(MemoryService, EnabledMissingOrNullReadsTrueAndItemsSortByOrder)
{
    writeFile(R"([{"content":"c","order":7,"enabled":false},{"content":"a","order":0},{"content":"b","order":3,"enabled":null}])");
    MemoryService svc;
    EXPECT_EQ(svc.getMemories(kChat), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(svc.getEnabledMemories(kChat), (QStringList{"a", "b"}));
}

TEST(MemoryService, UnreadableFileIsKeptAsideNotOverwritten)
{
    writeFile("[{\"content\": broken");
    MemoryService svc;
    EXPECT_TRUE(svc.getMemoryItems(kChat).isEmpty());
    svc.saveMemory(kChat, {QStringLiteral("new fact")}, false);
    EXPECT_EQ(svc.getMemories(kChat), QStringList{QStringLiteral("new fact")});
    const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("chat-1.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("[{\"content\": broken"));
}

TEST(MemoryService, UpdateFlagComparesTheTextsAsPassed)
{
    struct Case {
        const char* stored;
        bool addTime;
        bool update;
    } cases[] = {
        {"a", false, true},
        {"a", true, true},
        {"a ( Recorded at real world time: 2025/03/01 14:05)", true, false},
        {"b", false, false},
    };
    Clock::setNow([] { return QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9)); });
    for (const auto& c : cases) {
        store({{c.stored, 0}});
        MemoryService svc;
        EXPECT_EQ(svc.saveMemory(kChat, {QStringLiteral("a")}, c.addTime)["update"].get<bool>(), c.update) << c.stored;
        const QStringList all = svc.getMemories(kChat);
        ASSERT_EQ(all.size(), 2); // nothing is de-duplicated
        EXPECT_EQ(all[1], c.addTime ? QStringLiteral("a ( Recorded at real world time: 2025/03/01 14:05)") : QStringLiteral("a"));
    }
    Clock::setNow({});
}

TEST(MemoryService, TimeSuffixFollowsTheUiLanguage)
{
    Clock::setNow([] { return QDateTime(QDate(2025, 3, 1), QTime(14, 5)); });
    UiLanguage::setChinese(true);
    MemoryService svc;
    svc.saveMemory(kChat, {QStringLiteral("事实")}, true);
    EXPECT_EQ(svc.getMemories(kChat), QStringList{QString::fromUtf8("事实 ( 记录于现实世界时间：2025年03月01日14点)")});
    UiLanguage::setChinese(false);
    Clock::setNow({});
}

TEST(MemoryService, NextOrderFollowsTheHighestAndTheCapDropsTheOldest)
{
    store({{"x", 0}, {"y", 3}, {"z", 7}});
    MemoryService svc;
    svc.saveMemory(kChat, {QStringLiteral("n")}, false);
    EXPECT_EQ(svc.getMemoryItems(kChat).last(), (MemoryItem{QStringLiteral("n"), true, 8}));

    Json arr = Json::array();
    for (int i = 0; i < 7; ++i) arr.push_back(Json{{"content", "m" + std::to_string(i)}, {"enabled", true}, {"order", i}});
    writeFile(QByteArray::fromStdString(arr.dump()));
    svc.saveMemory(kChat, {QStringLiteral("new")}, false, 5);
    EXPECT_EQ(svc.getMemories(kChat), (QStringList{"m3", "m4", "m5", "m6", "new"}));
}

TEST(MemoryService, DefaultCapIsAThousand)
{
    Json arr = Json::array();
    for (int i = 0; i < 1000; ++i) arr.push_back(Json{{"content", "m" + std::to_string(i)}, {"enabled", true}, {"order", i}});
    writeFile(QByteArray::fromStdString(arr.dump()));
    MemoryService svc;
    svc.saveMemory(kChat, {QStringLiteral("p"), QStringLiteral("q")}, false);
    const QStringList all = svc.getMemories(kChat);
    ASSERT_EQ(all.size(), 1000);
    EXPECT_EQ(all.first(), QStringLiteral("m2"));
    EXPECT_EQ(all.last(), QStringLiteral("q"));
}

TEST(MemoryService, ChangingOneFact)
{
    MemoryService svc;
    store({{"a", 0}, {"b", 1}, {"a", 2}});
    svc.deleteMemory(kChat, QStringLiteral("a"));
    EXPECT_EQ(svc.getMemoryItems(kChat), (QList<MemoryItem>{{QStringLiteral("b"), true, 1}})); // orders not renumbered

    store({{"a", 0}, {"b", 1}, {"a", 2}});
    svc.updateMemory(kChat, QStringLiteral("a"), QStringLiteral("A"));
    EXPECT_EQ(svc.getMemories(kChat), (QStringList{"A", "b", "a"}));
    svc.updateMemory(kChat, QStringLiteral("missing"), QStringLiteral("x"));
    EXPECT_EQ(svc.getMemories(kChat), (QStringList{"A", "b", "a"}));

    svc.updateMemoryEnabled(kChat, QStringLiteral("b"), false);
    EXPECT_EQ(svc.getEnabledMemories(kChat), (QStringList{"A", "a"}));

    svc.updateMemoryOrder(kChat, {QStringLiteral("b"), QStringLiteral("A")});
    EXPECT_EQ(svc.getMemoryItems(kChat), (QList<MemoryItem>{{QStringLiteral("b"), false, 0}, {QStringLiteral("A"), true, 1}}));
    svc.updateMemoryOrder(kChat, {QStringLiteral("A"), QStringLiteral("nope")});
    EXPECT_EQ(svc.getMemories(kChat), (QStringList{"b", "A"})); // nothing written

    svc.clearMemories(kChat);
    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_NO_THROW(svc.clearMemories(kChat));
}

TEST(MemoryService, AFailedWriteReachesTheCaller)
{
    // A file where the folder must be: nothing can be written below it.
    QDir().mkpath(AppPaths::documentsDir());
    QFile blocker(AppPaths::documentsDir() + QStringLiteral("/memories"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MemoryService svc;
    try {
        svc.saveMemory(kChat, {QStringLiteral("a")}, false);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Save memory failed: ")));
    }
}

TEST(MemoryService, ChatIdsCannotLeaveTheMemoriesFolder)
{
    MemoryService svc;
    for (const char* id : {"../escape", "a/b", "../../etc/x"}) {
        EXPECT_TRUE(svc.getMemoryItems(QString::fromUtf8(id)).isEmpty()) << id;
        EXPECT_THROW(svc.saveMemory(QString::fromUtf8(id), {QStringLiteral("x")}, false), std::exception) << id;
    }
    EXPECT_FALSE(QFileInfo::exists(AppPaths::documentsDir() + QStringLiteral("/escape.json")));
}
