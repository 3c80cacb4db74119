#include "ui/shell/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>
#include <thread>

namespace {
// Joined at exit: a process that ends before the thread has finished waits for it instead of
// tearing fontconfig down under it.
struct WarmUpThread {
    std::thread thread;
    ~WarmUpThread()
    {
        if (thread.joinable()) thread.join();
    }
};
}

void FontConfigWarmUp::start()
{
    static WarmUpThread warmUp;
    if (warmUp.thread.joinable()) return;
    // FcInit is safe on any thread and does the work once: Qt's own call, on the UI thread,
    // then returns the configuration read here (or waits for it).
    warmUp.thread = std::thread([] { FcInit(); });
}
