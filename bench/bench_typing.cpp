// Typing into a chat, however many roles the store holds (offscreen, 400 x 800 window):
//  * BM_KeyInChat/<roles>: one key pressed into the chat screen's input and what it left to draw
//    drawn (the window's next update), with 1, 1,000 and 5,000 roles stored; the goal is under
//    2 ms a key with 5,000.
//  * BM_KeyInBareField: the same key into a bare text field in a window of the same size, the
//    floor any input has.
//  * BM_FiftyDraftSaves/<roles>: 50 calls of StorageService::saveDraftMessage with 1,000 roles
//    stored, as 50 keys give them, and the drafts written when the chat closes; the counter
//    written_kb is what the process wrote to files meanwhile (/proc/self/io), the goal under
//    1 MB in all. BM_FiftyDraftSavesEachWritten writes after every one of them, the worst a
//    pause between every two keys gives.
#include "BenchMain.h"
#include "BenchStore.h"
#include "core/common/JsonInput.h"
#include "core/store/DraftStore.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatInputBox.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSet>
#include <benchmark/benchmark.h>

namespace {
// Bytes this process has written to files and pipes so far.
long long writtenBytes()
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// `count` roles as the role editor stores them (about 1.1 kB each).
void storeRoles(int count)
{
    static int stored = -1;
    if (stored == count) return;
    Json roles = Json::array();
    for (int i = 0; i < count; ++i)
        roles.push_back(Json{{"id", "role-" + std::to_string(i)},
                             {"name", "Role " + std::to_string(i)},
                             {"description", std::string(700, 'd')},
                             {"prompt", std::string(300, 'p')},
                             {"greeting", "Hello there."}});
    StorageService().saveRoleConfigs(roles);
    stored = count;
}

void pressKey(QWidget* target, QChar c)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &release);
}

QString draftOnDisk(const QString& chatId)
{
    QFile f(DraftStore::filePath());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return jsonString(JsonInput::tryParse(f.readAll()), ss(chatId).c_str());
}

const Json kChat{{"id", "typing"},
                 {"title", "Bench"},
                 {"updated_at", "2020-01-01T00:00:00.000"},
                 {"role", {{"id", "role-0"}, {"name", "Role 0"}}},
                 {"api", {{"id", "a1"}, {"apiSpec", "openai"}, {"apiBaseUrl", "http://127.0.0.1:9"}, {"chatModel", "m"}}}};

void BM_KeyInChat(benchmark::State& state)
{
    storeRoles(int(state.range(0)));
    static bool seeded = false;
    if (!seeded) {
        seedBenchChat("typing", kChat, 20, [](int i) { return QStringLiteral("Message %1").arg(i); });
        seeded = true;
    }
    auto* page = new ChatDetailPage(*StorageService().getChatMetaData("typing"));
    page->resize(400, 800);
    page->show();
    QCoreApplication::processEvents();
    QPlainTextEdit* field = page->findChild<ChatInputBox*>()->findChild<QPlainTextEdit*>();
    field->setFocus();
    QString typed;
    for (auto _ : state) {
        const QChar c(char16_t(u'a' + typed.size() % 26));
        typed += c;
        pressKey(field, c);
        // The frame the key gives: what it left to draw, drawn as the window's next update.
        QCoreApplication::processEvents();
    }
    const bool shown = field->toPlainText() == typed;
    delete page; // the chat closes: its draft is written
    QCoreApplication::processEvents();
    const bool kept = draftOnDisk("typing") == typed;
    benchCheck(state, shown, "the field does not hold what was typed") && benchCheck(state, kept, "the draft is not what was typed");
    QFile::remove(DraftStore::filePath());
    DraftStore::instance().reload();
}

void BM_KeyInBareField(benchmark::State& state)
{
    QWidget window;
    window.resize(400, 800);
    auto* field = new QPlainTextEdit(&window);
    field->setGeometry(8, 700, 384, 80);
    window.show();
    QCoreApplication::processEvents();
    field->setFocus();
    QString typed;
    for (auto _ : state) {
        const QChar c(char16_t(u'a' + typed.size() % 26));
        typed += c;
        pressKey(field, c);
        QCoreApplication::processEvents();
    }
    benchCheck(state, field->toPlainText() == typed, "the field does not hold what was typed");
}

void fiftyDraftSaves(benchmark::State& state, bool eachWritten)
{
    storeRoles(int(state.range(0)));
    const QString prefs = Preferences::instance().filePath();
    double written = 0;
    for (auto _ : state) {
        const long long before = writtenBytes();
        StorageService storage;
        QString typed;
        for (int key = 0; key < 50; ++key) {
            typed += QChar(u'a' + key % 26);
            storage.saveDraftMessage("typing", typed);
            if (eachWritten) storage.flushDrafts();
        }
        storage.flushDrafts(); // the chat closes
        written = double(writtenBytes() - before);
        state.PauseTiming();
        const bool kept = draftOnDisk("typing") == typed;
        QFile::remove(DraftStore::filePath());
        DraftStore::instance().reload();
        state.ResumeTiming();
        if (!benchCheck(state, kept, "the draft is not what was typed")) break;
        if (!benchCheck(state, written >= 0 && written < 1048576, "50 draft saves wrote 1 MB or more")) break;
    }
    state.counters["written_kb"] = written / 1024.0;
    state.counters["preferences_kb"] = double(QFile(prefs).size()) / 1024.0;
}

void BM_FiftyDraftSaves(benchmark::State& state) { fiftyDraftSaves(state, false); }
void BM_FiftyDraftSavesEachWritten(benchmark::State& state) { fiftyDraftSaves(state, true); }
}

BENCHMARK(BM_KeyInChat)->Arg(1)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_KeyInBareField)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_FiftyDraftSaves)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiftyDraftSavesEachWritten)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders<QApplication>(argc, argv); }
