#include "core/common/DeferredLibrary.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QStringList>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// zlib is mapped in every test program already; its file, as the loader found it, is opened
// again by the tables below.
QByteArray zlibFile()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&::zlibVersion), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

QStringList warnings;
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg) warnings << text;
}

struct ZlibApi {
    KIVEL_DEFERRED_FIELD(zlibVersion)
    KIVEL_DEFERRED_FIELD(crc32)
    void (*absent)() = nullptr;
};

class DeferredLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        warnings.clear();
        previous = qInstallMessageHandler(recordWarning);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        UiLanguage::setChinese(false);
    }
    QtMessageHandler previous = nullptr;
};

QString failureOf(const DeferredApi<ZlibApi>& table)
{
    try {
        table.get();
    } catch (const KivelError& e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST_F(DeferredLibraryTest, FillsTheTableWithTheLibrarysOwnFunctions)
{
    const QByteArray file = zlibFile();
    ASSERT_FALSE(file.isEmpty());
    const DeferredApi<ZlibApi> table(file.constData(), [](DeferredLibrary& library, ZlibApi& api) {
        library.resolve("zlibVersion", api.zlibVersion);
        library.resolve("crc32", api.crc32);
    });
    const ZlibApi& api = table.get();
    ASSERT_NE(api.zlibVersion, nullptr);
    ASSERT_NE(api.crc32, nullptr);
    EXPECT_STREQ(api.zlibVersion(), ::zlibVersion());
    const unsigned char text[] = "deferred";
    EXPECT_EQ(api.crc32(0, text, 8), ::crc32(0, text, 8));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// A library that is not there, or lacks one function, fills nothing: every use throws the
// localised error naming what is missing, and the log says it once.
TEST_F(DeferredLibraryTest, AMissingLibraryOrFunctionFailsEveryUseAndIsLoggedOnce)
{
    const QByteArray file = zlibFile();
    ASSERT_FALSE(file.isEmpty());
    struct Case {
        const char* soname;
        bool withAbsentFunction;
        const char* named;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"libkivel-no-such-library.so.7", false, "libkivel-no-such-library.so.7", "could not be loaded", "无法加载库"},
        {file.constData(), true, "kivel_no_such_function", "it lacks", "缺少"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        warnings.clear();
        static bool withAbsent;
        withAbsent = c.withAbsentFunction;
        const DeferredApi<ZlibApi> table(c.soname, [](DeferredLibrary& library, ZlibApi& api) {
            library.resolve("zlibVersion", api.zlibVersion);
            if (withAbsent) library.resolve("kivel_no_such_function", api.absent);
        });
        UiLanguage::setChinese(false);
        const QString english = failureOf(table);
        EXPECT_TRUE(english.contains(QLatin1String(c.named))) << english.toStdString();
        EXPECT_TRUE(english.contains(QLatin1String(c.english))) << english.toStdString();
        UiLanguage::setChinese(true);
        const QString chinese = failureOf(table);
        EXPECT_TRUE(chinese.contains(QLatin1String(c.named))) << chinese.toStdString();
        EXPECT_TRUE(chinese.contains(QString::fromUtf8(c.chinese))) << chinese.toStdString();
        ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings.first().contains(QLatin1String(c.named))) << warnings.first().toStdString();
    }
}
