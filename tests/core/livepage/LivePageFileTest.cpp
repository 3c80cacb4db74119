#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/livepage/LivePageFile.h"
#include "core/livepage/LivePageManager.h"
#include "core/livepage/LivePageTempFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
LivePageForm form()
{
    LivePageForm f;
    f.name = QStringLiteral("  Status  ");
    f.slug = QStringLiteral(" status ");
    f.icon = QStringLiteral(" 📊 ");
    f.htmlCode = QStringLiteral("\n<html></html>\n");
    f.dataDefine = QStringLiteral("  ");
    f.dataDemo = QStringLiteral("{\n  \"hp\": 10,\n  \"tags\": [\"a\"]\n}");
    f.note = QStringLiteral(" n ");
    f.showIcon = false;
    return f;
}

LivePageFile::Values parsed(const QString& text)
{
    auto r = LivePageFile::parseImport(text);
    EXPECT_TRUE(std::holds_alternative<LivePageFile::Values>(r)) << text.toStdString();
    return std::holds_alternative<LivePageFile::Values>(r) ? std::get<LivePageFile::Values>(r) : LivePageFile::Values{};
}
}

TEST(LivePageFile, ExportHoldsTheEightKeysCompactly)
{
    const Json j = LivePageFile::buildExport(form());
    EXPECT_EQ(j.dump(), R"({"name":"Status","slug":"status","icon":"📊","showIcon":false,"htmlCode":"<html></html>",)"
                        R"("dataDefine":null,"dataDemo":{"hp":10,"tags":["a"]},"note":"n"})");
    LivePageForm notJson = form();
    notJson.dataDefine = QStringLiteral(" hp: number ");
    notJson.dataDemo = QStringLiteral("12");
    const Json k = LivePageFile::buildExport(notJson);
    EXPECT_EQ(k["dataDefine"], "hp: number");
    EXPECT_EQ(k["dataDemo"], 12);
    EXPECT_EQ(LivePageFile::fileName(QStringLiteral(" s ")), QStringLiteral("kivel_livepage_s.json"));
}

TEST(LivePageFile, ExportWritesIntoTheTemporaryFolderAndCopiesToDownloads)
{
    const QString path = LivePageFile::writeExport(LivePageFile::buildExport(form()));
    EXPECT_EQ(path, AppPaths::tempDir() + QStringLiteral("/kivel_livepage_status.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(Json::parse(f.readAll().toStdString())["name"], "Status");
    f.close();

    const QString copy = LivePageFile::copyToDownloads(path);
    EXPECT_EQ(copy, AppPaths::downloadsDir() + QStringLiteral("/kivel_livepage_status.json"));
    EXPECT_TRUE(QFileInfo::exists(copy));
    // A second copy replaces the first.
    EXPECT_EQ(LivePageFile::copyToDownloads(path), copy);
}

TEST(LivePageFile, ASlugThatIsNoPlainFileNameFailsTheExportAndWritesNothingOutside)
{
    for (const char* slug : {"a/b", "../../escape", "x\\..\\y/z"}) {
        LivePageForm f = form();
        f.slug = QString::fromLatin1(slug);
        EXPECT_THROW(LivePageFile::writeExport(LivePageFile::buildExport(f)), KivelError) << slug;
    }
    EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + QStringLiteral("/../escape.json")));
}

TEST(LivePageFile, NoDownloadsFolderIsReported)
{
    const QString path = LivePageFile::writeExport(LivePageFile::buildExport(form()));
    try {
        LivePageFile::copyToDownloads(path, QString());
        FAIL() << "no error";
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot access download directory"));
    }
}

TEST(LivePageFile, ImportNormalisesTheDataValues)
{
    struct Case {
        const char* json;
        std::optional<QString> stored;
    };
    const std::vector<Case> cases = {
        {"null", std::nullopt},
        {R"("text as it is")", QStringLiteral("text as it is")},
        {R"({ "a" : [1, 2] })", QString::fromUtf8(R"({"a":[1,2]})")},
        {"[1, {\"b\": true}]", QString::fromUtf8(R"([1,{"b":true}])")},
        {"12", QStringLiteral("12")},
        {"1.5", QStringLiteral("1.5")},
        {"false", QStringLiteral("false")},
    };
    for (const Case& c : cases) {
        const auto v = parsed(QString::fromUtf8(R"({"name":"n","slug":"s","htmlCode":"h","dataDemo":%1,"dataDefine":%1})").arg(QLatin1String(c.json)));
        EXPECT_EQ(v.dataDemo, c.stored) << c.json;
        EXPECT_EQ(v.dataDefine, c.stored) << c.json;
    }
    const auto bare = parsed(QString::fromUtf8(R"({"name":"","slug":"s","htmlCode":"h"})"));
    EXPECT_EQ(bare.name, QString());
    EXPECT_TRUE(bare.showIcon);
    EXPECT_FALSE(bare.icon.has_value());
    EXPECT_FALSE(bare.note.has_value());
    EXPECT_FALSE(bare.dataDemo.has_value());
}

TEST(LivePageFile, ImportRefusals)
{
    using E = LivePageFile::ImportError;
    EXPECT_EQ(std::get<E>(LivePageFile::parseImport(QStringLiteral("[1,2]"))), E::notObject);
    EXPECT_EQ(std::get<E>(LivePageFile::parseImport(QStringLiteral("\"s\""))), E::notObject);
    EXPECT_EQ(std::get<E>(LivePageFile::parseImport(QString::fromUtf8(R"({"name":"n","slug":"s"})"))), E::missingKeys);
    EXPECT_EQ(std::get<E>(LivePageFile::parseImport(QString::fromUtf8(R"({"slug":"s","htmlCode":"h"})"))), E::missingKeys);
    for (const char* bad : {"not json", R"({"name":null,"slug":"s","htmlCode":"h"})",
                            R"({"name":"n","slug":5,"htmlCode":"h"})", R"({"name":"n","slug":"s","htmlCode":"h","icon":1})",
                            R"({"name":"n","slug":"s","htmlCode":"h","note":[]})",
                            R"({"name":"n","slug":"s","htmlCode":"h","showIcon":"true"})"})
        EXPECT_THROW(LivePageFile::parseImport(QString::fromUtf8(bad)), KivelError) << bad;
}

TEST(LivePageFile, RoundTripThroughTheStoreAndOverwriteKeepsTheId)
{
    LivePageManager m;
    Clock::setNow([] { return QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::LocalTime); });
    const auto first = parsed(QString::fromStdString(LivePageFile::buildExport(form()).dump()));
    ASSERT_TRUE(LivePageFile::store(m, first, std::nullopt));
    const auto stored = m.getLivePageBySlug("status");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->dataDemo, QString::fromUtf8(R"({"hp":10,"tags":["a"]})"));
    EXPECT_FALSE(stored->dataDefine.has_value());
    EXPECT_FALSE(stored->showIcon);

    Clock::setNow([] { return QDateTime(QDate(2024, 2, 2), QTime(9, 0), Qt::LocalTime); });
    LivePageForm second = form();
    second.name = QStringLiteral("Replaced");
    second.dataDemo = QStringLiteral("not json {");
    ASSERT_TRUE(LivePageFile::store(m, parsed(QString::fromStdString(LivePageFile::buildExport(second).dump())), stored->id));
    const auto after = m.getLivePageById(stored->id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->name, "Replaced");
    EXPECT_EQ(after->dataDemo, QStringLiteral("not json {"));
    EXPECT_EQ(after->createdAt.date(), QDate(2024, 2, 2));
    EXPECT_EQ(m.getAllLivePages().size(), 1);
}

TEST(LivePageTempFile, PerChatAndSlugAndOnlyForSafeNames)
{
    LivePageTempFile::saveToTempFile("chat1", "quiz", Json{{"n", 1}});
    LivePageTempFile::saveToTempFile("chat1", "quiz", Json{{"n", 2}});
    LivePageTempFile::saveToTempFile("chat2", "quiz", Json{{"n", 3}});
    EXPECT_EQ(LivePageTempFile::loadFromTempFile("chat1", "quiz"), (Json{{"n", 2}}));
    EXPECT_EQ(LivePageTempFile::loadFromTempFile("chat2", "quiz"), (Json{{"n", 3}}));
    EXPECT_FALSE(LivePageTempFile::loadFromTempFile("chat3", "quiz").has_value());
    QFile f(LivePageTempFile::directory() + QStringLiteral("/chat1_quiz.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(R"({"n":2})"));

    for (const auto& [chat, slug] : std::vector<std::pair<QString, QString>>{
             {"../x", "quiz"}, {"a/b", "quiz"}, {"a\\b", "quiz"}, {"", "quiz"}, {"c", "Quiz"}, {"c", "../q"}, {"c", ""}}) {
        EXPECT_FALSE(LivePageTempFile::pathFor(chat, slug).has_value()) << chat.toStdString() << " " << slug.toStdString();
        LivePageTempFile::saveToTempFile(chat, slug, Json{{"x", 1}});
        EXPECT_FALSE(LivePageTempFile::loadFromTempFile(chat, slug).has_value());
    }
    EXPECT_EQ(QDir(LivePageTempFile::directory()).entryList(QDir::Files).size(), 2);
}

TEST(LivePageTempFile, ListsInvalidJsonAndAMissingFolderGiveNone)
{
    EXPECT_FALSE(LivePageTempFile::loadFromTempFile("c", "p").has_value());
    QDir().mkpath(LivePageTempFile::directory());
    for (const QByteArray& content : {QByteArray("[1,2]"), QByteArray("{broken"), QByteArray("")}) {
        QFile f(LivePageTempFile::directory() + QStringLiteral("/c_p.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        EXPECT_FALSE(LivePageTempFile::loadFromTempFile("c", "p").has_value()) << content.toStdString();
    }
}

// A temp file that could not be opened is the user's until it is gone or readable again; from
// then on every save lands.
TEST(LivePageTempFile, AFileThatCannotBeOpenedHoldsOffSavesOnlyUntilItIsGoneOrReadable)
{
    const QString path = *LivePageTempFile::pathFor("c", "p");
    const QString inner = path + QStringLiteral("/keep.txt");
    auto writeBlocker = [&] {
        // A folder in the file's place: no user can open it as a file.
        ASSERT_TRUE(QDir().mkpath(path));
        QFile f(inner);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    };
    for (const bool mended : {false, true}) {
        SCOPED_TRACE(mended ? "made readable" : "removed");
        writeBlocker();
        EXPECT_FALSE(LivePageTempFile::loadFromTempFile("c", "p").has_value());
        LivePageTempFile::saveToTempFile("c", "p", Json{{"n", 0}});
        EXPECT_TRUE(QFileInfo::exists(inner)) << "not written over";

        ASSERT_TRUE(QDir(path).removeRecursively());
        if (mended) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(R"({"n":1})");
            f.close();
            EXPECT_EQ(LivePageTempFile::loadFromTempFile("c", "p"), (Json{{"n", 1}}));
        }
        // Saves come one after another, with no read between.
        LivePageTempFile::saveToTempFile("c", "p", Json{{"n", 2}});
        LivePageTempFile::saveToTempFile("c", "p", Json{{"n", 3}});
        EXPECT_EQ(LivePageTempFile::loadFromTempFile("c", "p"), (Json{{"n", 3}}));
        ASSERT_TRUE(QFile::remove(path));
    }
}
