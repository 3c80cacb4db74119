#pragma once
// Time for the voice call: the pauses between its steps and "now" for its debounce. The
// application uses the event loop's timers; tests step a manual clock, so a call's seconds
// of pauses run in no time.
#include <QtGlobal>
#include <coroutine>
#include <functional>
#include <memory>

class VoiceCallTimers {
public:
    virtual ~VoiceCallTimers() = default;
    // Runs `fn` once after `ms`, always: whoever it reaches checks first that it is still alive.
    virtual void after(int ms, std::function<void()> fn) = 0;
    virtual qint64 nowMs() const = 0;

    static std::shared_ptr<VoiceCallTimers> system();

    // `co_await timers.delay(ms)`; the coroutine resumes after `ms` whatever happened meanwhile.
    struct Delay {
        VoiceCallTimers* timers;
        int ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { timers->after(ms, [h] { h.resume(); }); }
        void await_resume() const noexcept {}
    };
    Delay delay(int ms) { return Delay{this, ms}; }
};
