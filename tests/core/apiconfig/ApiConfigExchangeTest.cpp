#include "core/apiconfig/ApiConfigExchange.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "support/TestEnvironment.h"
#include "support/ErrorOf.h"
#include "support/ExpectMembers.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {
Json fullForm()
{
    Json form = Json::object();
    int i = 0;
    for (const auto& key : ApiConfigExchange::exchangeKeys()) form[ss(key)] = ss(QString(" %1-%2 ").arg(key).arg(++i));
    form["enableTemperature"] = "true";
    form["agentMode"] = "false";
    form["regexEnabled"] = "true";
    form["regexSettings"] = "[]";
    form["id"] = "keep-id";
    return form;
}

void fixClock(qint64 ms)
{
    Clock::setNow([ms] { return QDateTime::fromMSecsSinceEpoch(ms); });
}
}

TEST(ApiConfigExchange, ExportDocumentHasDataThenTypeVersionTime)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1700000000123);
    Json form = fullForm();
    form["name"] = ss(QString::fromUtf8(" 工作 "));
    const QString text = ApiConfigExchange::exportText(form, t);
    const Json doc = Json::parse(ss(text));
    std::vector<std::string> top;
    for (auto it = doc.begin(); it != doc.end(); ++it) top.push_back(it.key());
    EXPECT_EQ(top, (std::vector<std::string>{"data", "type", "version", "exportTime"}));
    EXPECT_EQ(doc["type"], "api_config");
    EXPECT_EQ(doc["version"], "1.0");
    EXPECT_EQ(qs(doc["exportTime"].get<std::string>()), t.toString("yyyy-MM-ddTHH:mm:ss.zzz"));
    QStringList keys;
    for (auto it = doc["data"].begin(); it != doc["data"].end(); ++it) keys << qs(it.key());
    EXPECT_EQ(keys, ApiConfigExchange::exchangeKeys());
    EXPECT_EQ(keys.size(), 31);
    EXPECT_EQ(doc["data"]["apiKey"], " apiKey-3 ") << "values are exported as typed";
    EXPECT_TRUE(text.contains(QString::fromUtf8("\" 工作 \""))) << "non-ASCII written as it is";
    EXPECT_TRUE(text.startsWith("{\n  \"data\": {\n    \"name\""));
}

TEST(ApiConfigExchange, ExportFileNameIsSanitized)
{
    EXPECT_EQ(ApiConfigExchange::exportFileName("My Key", 1700000000000), "My_Key_1700000000000.json");
    EXPECT_EQ(ApiConfigExchange::exportFileName("", 5), "api_config_5.json");
    EXPECT_EQ(ApiConfigExchange::exportFileName("../../x", 5), ".._.._x_5.json");
    EXPECT_EQ(ApiConfigExchange::exportFileName(QString::fromUtf8("_工作/账号!_"), 5), QString::fromUtf8("工作_账号_5.json"));
}

TEST(ApiConfigExchange, ExportWritesOwnerOnlyFileInDownloads)
{
    fixClock(1700000000000);
    Json form = fullForm();
    form["name"] = "My Key";
    const QString expected = AppPaths::downloadsDir() + "/My_Key_1700000000000.json";
    {
        QFile old(expected); // an older world-readable file of that name is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    const QString path = ApiConfigExchange::exportToDownloads(form);
    EXPECT_EQ(path, expected);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), ApiConfigExchange::exportText(form, Clock::now()));
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST(ApiConfigExchange, ExportIntoMissingFolderReportsExportFailed)
{
    AppPaths::setDownloadsDir("/proc/kivel-no-such-dir");
    const QString err = errorOf([] { ApiConfigExchange::exportToDownloads(fullForm()); });
    EXPECT_TRUE(err == "Cannot get save directory" || err.startsWith("Export Failed: ")) << err.toStdString();
}

TEST(ApiConfigExchange, ImportFillsOnlyGivenExchangeKeys)
{
    const QString exported = ApiConfigExchange::exportText(fullForm(), QDateTime::currentDateTime());
    struct Case { const char* name; QString text; };
    const Case cases[] = {
        {"export file", exported},
        {"bare object", qs(Json::parse(ss(exported))["data"].dump())},
        {"data null", R"({"data":null,"name":" name-1 ","apiKey":" apiKey-3 "})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json form = {{"name", "old"}, {"apiKey", "old"}, {"chatModel", "kept"}, {"id", "mine"}, {"agentMode", "true"},
                     {"regexSettings", "[1]"}};
        ApiConfigExchange::processImportData(c.text, form);
        expectMembers(form, {{"name", " name-1 "}, {"apiKey", " apiKey-3 "}, {"id", "mine"}, {"agentMode", "true"}, {"regexSettings", "[1]"}});
        if (std::string(c.name) == "data null") {
            EXPECT_EQ(form["chatModel"], "kept");
        }
    }
    Json form = Json::object();
    ApiConfigExchange::processImportData(R"({"id":"x","isActive":"true","enableTemperature":"true","temperature":0.7})", form);
    EXPECT_EQ(qs(form.dump()), R"({"temperature":"0.7"})");
}

TEST(ApiConfigExchange, BadImportTextsGiveFormatErrorAfterPartialFill)
{
    for (const char* bad : {"[1,2]", R"({"data":"x"})", "not json", "", R"({"data":[]})"}) {
        Json form = Json::object();
        EXPECT_EQ(errorOf([&] { ApiConfigExchange::processImportData(bad, form); }), "Import Failed: JSON format error") << bad;
    }
    Json form = {{"chatModel", "old"}};
    EXPECT_EQ(errorOf([&] {
        ApiConfigExchange::processImportData(R"({"chatModel":"new","name":"n","apiBaseUrl":"u","apiKey":5})", form);
    }), "Import Failed: JSON format error");
    EXPECT_EQ(form["name"], "n");
    EXPECT_EQ(form["apiBaseUrl"], "u");
    EXPECT_EQ(form["chatModel"], "old") << "keys after the failing one stay as they were";

    UiLanguage::setChinese(true);
    EXPECT_EQ(errorOf([&] { ApiConfigExchange::processImportData("[]", form); }), QString::fromUtf8("导入失败: JSON格式错误"));
}

TEST(ApiConfigExchange, QrTextLeavesOutEmptyFieldsAndEncodesValues)
{
    const Json form = {{"name", "Work account"}, {"apiKey", ""}, {"chatModel", "gpt-4o-mini"}, {"apiSpec", "openai"},
                       {"isActive", "true"}};
    EXPECT_EQ(ApiConfigExchange::qrText(form), "name=Work%20account&chatModel=gpt-4o-mini&apiSpec=openai");

    const QString tricky = QString::fromUtf8(" a&b=c+d%e 中 ");
    Json target = {{"apiBaseUrl", "untouched"}};
    ApiConfigExchange::processScannedText(ApiConfigExchange::qrText({{"name", ss(tricky)}, {"apiKey", "k"}}), target);
    EXPECT_EQ(qs(target["name"].get<std::string>()), tricky);
    EXPECT_EQ(target["apiKey"], "k");
    EXPECT_EQ(target["apiBaseUrl"], "untouched");
}

TEST(ApiConfigExchange, ScannedTextSplitsLikeAUrlQuery)
{
    EXPECT_EQ(ApiConfigExchange::splitScannedText("a=1+2&b&=x&a=3&c=x=y&&d=%41"),
              Json::parse(R"({"a":"3","b":"","c":"x=y","d":"A"})"));
    Json form = Json::object();
    EXPECT_TRUE(errorOf([&] { ApiConfigExchange::processScannedText("name=%zz", form); }).startsWith("Scan Failed: "));
    EXPECT_EQ(errorOf([&] { ApiConfigExchange::processScannedText("data=x", form); }), "Import Failed: JSON format error");
}

TEST(ApiConfigExchange, QrPictureIs512SquareAndTooLongTextFails)
{
    const QImage img = ApiConfigExchange::qrImage("name=x");
    EXPECT_EQ(img.size(), QSize(512, 512));
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));
    const QString tooLong(2332, 'a');
    EXPECT_TRUE(errorOf([&] { ApiConfigExchange::qrImage(tooLong); }).startsWith("QR code generation failed: "));
    EXPECT_NO_THROW(ApiConfigExchange::qrImage(QString(2331, 'a')));
}

TEST(ApiConfigExchange, QrPngDecodesToExactlyTheQrText)
{
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    if (zbarimg.isEmpty()) GTEST_SKIP() << "zbarimg not installed";
    fixClock(1700000000000);
    Json form = fullForm();
    form["name"] = ss(QString::fromUtf8("Work 账号 & co"));
    form["apiSystemPrompt"] = "Be kind; 100% = +1?";
    const QString text = ApiConfigExchange::qrText(form);
    const QString path = ApiConfigExchange::saveQrCode(form);
    EXPECT_EQ(path, AppPaths::downloadsDir() + "/api_config_qr_1700000000000.png");
    EXPECT_FALSE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup));
    EXPECT_EQ(QImage(path).size(), QSize(512, 512));

    QProcess p;
    p.start(zbarimg, {"--quiet", "--raw", "-Sbinary", path});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QByteArray out = p.readAllStandardOutput();
    if (out.endsWith('\n')) out.chop(1);
    EXPECT_EQ(QString::fromUtf8(out), text);
}

TEST(ApiConfigExchange, DuplicateRecordHas35TrimmedKeysAndNoRules)
{
    const Json r = ApiConfigExchange::duplicateRecord(fullForm(), "  Copy ");
    EXPECT_EQ(r.size(), 35u);
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.front(), "id");
    EXPECT_EQ(keys[1], "name");
    EXPECT_EQ(keys[2], "apiSpec");
    EXPECT_EQ((std::vector<std::string>(keys.end() - 5, keys.end())),
              (std::vector<std::string>{"apiSystemPrompt", "enableTemperature", "temperature", "agentMode", "isActive"}));
    EXPECT_EQ(r["id"].get<std::string>().size(), 36u);
    EXPECT_NE(r["id"], "keep-id");
    expectMembers(r, {{"name", "Copy"}, {"apiKey", "apiKey-3"}, {"enableTemperature", "true"}, {"agentMode", "false"}, {"isActive", "false"}});
    EXPECT_FALSE(r.contains("regexSettings") || r.contains("regexEnabled"));

    EXPECT_EQ(ApiConfigExchange::duplicateDefaultName("Work"), "Work (Copy)");
    EXPECT_EQ(errorOf([] { ApiConfigExchange::duplicateName("   "); }), "Please enter a valid name");
    EXPECT_EQ(ApiConfigExchange::duplicateName(" n "), "n");
    UiLanguage::setChinese(true);
    EXPECT_EQ(ApiConfigExchange::duplicateDefaultName("Work"), QString::fromUtf8("Work副本"));
}

TEST(ApiConfigExchange, DuplicateIsAppendedAfterTheDefaultConfiguration)
{
    StorageService storage;
    const QList<Json> before = storage.getApiConfigs(); // nothing stored: the default one
    ASSERT_EQ(before.size(), 1);
    const Json first = ApiConfigExchange::createDuplicate(fullForm(), "One");
    const Json second = ApiConfigExchange::createDuplicate(fullForm(), "Two");
    const QList<Json> after = storage.getApiConfigs();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], first);
    EXPECT_EQ(after[2], second);
    EXPECT_NE(first["id"], second["id"]);

    Preferences::instance().setString("api_configs", "{broken");
    try {
        ApiConfigExchange::createDuplicate(fullForm(), "Three");
        FAIL() << "expected a failure";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("Failed to create duplicate: ")) << e.message().toStdString();
    }
}
