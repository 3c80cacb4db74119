#include "ui/shell/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>
#include <thread>

namespace {
// Joined at exit at the latest: a process that ends before the thread has finished waits
// for it instead of tearing fontconfig down under it.
struct WarmUpThread {
    std::thread thread;
    ~WarmUpThread() { join(); }
    void join()
    {
        if (thread.joinable()) thread.join();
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
    // FcInit is safe on any thread and keeps what it read for the process: Qt's own call, on
    // the UI thread, then finds it.
    warmUp().thread = std::thread([] { FcInit(); });
}

void FontConfigWarmUp::wait() { warmUp().join(); }
