#include "ui/shell/FontConfigWarmUp.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <condition_variable>
#include <fontconfig/fontconfig.h>
#include <mutex>
#include <thread>

namespace {
enum class Next { waiting, fillDatabase, stop };

// Joined at exit at the latest: a process that ends before the thread has finished waits
// for it instead of tearing fontconfig down under it.
struct WarmUpThread {
    std::thread thread;
    std::mutex lock;
    std::condition_variable told;
    Next next = Next::waiting;

    ~WarmUpThread() { join(); }
    void tell(Next n)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (next == Next::waiting) next = n;
        }
        told.notify_all();
    }
    void join()
    {
        tell(Next::stop);
        if (thread.joinable()) thread.join();
    }
    void run()
    {
        // FcInit is safe on any thread and keeps what it read for the process: Qt's own call,
        // on the UI thread, then finds it.
        FcInit();
        std::unique_lock<std::mutex> hold(lock);
        told.wait(hold, [this] { return next != Next::waiting; });
        if (next != Next::fillDatabase) return;
        hold.unlock();
        // Qt's font database is guarded by its own lock: the UI thread asking for a font
        // meanwhile waits for the list instead of making it a second time.
        QFontDatabase::families();
        // And the fallback families of the application's font, which the database keeps for
        // every thread (the font engine made on the way stays with this one).
        QFontMetricsF(QGuiApplication::font()).height();
    }
};

WarmUpThread& warmUp()
{
    static WarmUpThread w;
    return w;
}
}

void FontConfigWarmUp::start()
{
    static bool started = false;
    if (started) return;
    started = true;
    WarmUpThread& w = warmUp();
    w.thread = std::thread([&w] { w.run(); });
}

void FontConfigWarmUp::applicationReady()
{
    WarmUpThread& w = warmUp();
    if (w.thread.joinable()) w.tell(Next::fillDatabase);
}

void FontConfigWarmUp::wait() { warmUp().join(); }
