// Opening the settings page of a conversation whose record has 200 keys (every key the new-chat
// dialog writes, the role, mask and API copies, and keys of other versions the page keeps),
// with 40 roles, 5 masks and 5 API configurations stored: from building the page to its first
// painted frame (offscreen, 400 x 800). The limit is 50 ms.
#include "BenchMain.h"
#include "core/chat/NewChatModel.h"
#include "core/common/AppPaths.h"
#include "core/memory/MemoryService.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "ui/chatlist/ChatManagementPage.h"

#include <QApplication>
#include <QDateTime>
#include <QPixmap>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
constexpr size_t kKeys = 200;

Json role(int i)
{
    const std::string text(600, 'x');
    return Json{{"id", "role-" + std::to_string(i)}, {"name", "Role " + std::to_string(i)}, {"avatar", ""},
                {"desp", text}, {"first_message", "Hello {{user}}."}, {"personality", text}, {"scenario", text},
                {"language_params", i % 3 ? "" : "voice-1"}};
}

Json seed()
{
    StorageService storage;
    Json roles = Json::array(), masks = Json::array(), apis = Json::array();
    for (int i = 0; i < 40; ++i) roles.push_back(role(i));
    for (int i = 0; i < 5; ++i) {
        masks.push_back(Json{{"id", "mask-" + std::to_string(i)}, {"name", "Mask " + std::to_string(i)}, {"avatar", ""},
                             {"desp", "A traveller"}, {"isActive", i == 0 ? "true" : "false"}});
        apis.push_back(Json{{"id", "api-" + std::to_string(i)}, {"name", "API " + std::to_string(i)}, {"apiSpec", "openai"},
                            {"apiBaseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "k"}, {"chatModel", "m"},
                            {"isActive", i == 0 ? "true" : "false"}});
    }
    storage.saveRoleConfigs(roles);
    storage.saveMaskConfigs(masks);
    storage.saveApiConfigs(apis);
    NewChatModel m;
    m.load(storage, QStringLiteral("role-3"));
    Json record = m.buildRecord(std::nullopt, QDateTime(QDate(2024, 6, 1), QTime(12, 0)), QStringLiteral("bench-chat"));
    record.erase("messages");
    for (int i = 0; record.size() < kKeys; ++i) record["kept_key_" + std::to_string(i)] = (i % 2 ? Json(i) : Json("value"));
    storage.saveChatMetaData(record);
    return record;
}
} // namespace

static void BM_OpenSettingsPage200Keys(benchmark::State& state)
{
    static const Json record = seed();
    StorageService storage;
    MemoryService memory;
    for (auto _ : state) {
        auto* page = new ChatManagementPage(record, &storage, &memory, [] {}, [](const Json&) {});
        page->resize(400, 800);
        // Loading runs on the next turn of the event loop, as after a click.
        while (!page->model().loaded()) QCoreApplication::processEvents();
        const QPixmap frame = page->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        // The page holds the record whole, with every stored role, mask and configuration.
        const auto& m = page->model();
        const bool ok = !frame.isNull() && m.record().size() >= kKeys && m.record().value("kept_key_0", std::string()) == "value"
                        && m.roles().size() == 40 && m.masks().size() == 5 && m.apis().size() == 5;
        delete page;
        if (!benchCheck(state, ok, "the settings page did not load the record and the stored lists whole")) break;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["keys"] = double(record.size());
}
BENCHMARK(BM_OpenSettingsPage200Keys)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders<QApplication>(argc, argv); }
