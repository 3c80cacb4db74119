#pragma once
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>

// The work of the items to come, done on several threads ahead of the one that takes it in
// order: job k is `make(k)`; at most `window` jobs run or wait ahead of the last one taken.
// What is not taken is destroyed when this goes, after every job it started has ended.
template <class T>
class WorkAhead {
public:
    using Make = std::function<T(size_t k)>;
    WorkAhead(size_t count, Make make, int threads, size_t window) : count_(count), make_(std::move(make)), window_(std::max<size_t>(1, window))
    {
        pool_.setMaxThreadCount(std::max(1, threads));
        std::lock_guard<std::mutex> l(lock_);
        startUpTo(window_);
    }
    ~WorkAhead()
    {
        {
            std::lock_guard<std::mutex> l(lock_);
            stopping_ = true;
        }
        pool_.clear();
        pool_.waitForDone();
    }
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    // The work of job k, once done; throws what the job threw.
    T take(size_t k)
    {
        std::unique_lock<std::mutex> l(lock_);
        startUpTo(k + 1 + window_);
        ready_.wait(l, [&] { return made_.count(k) || failed_.count(k); });
        if (auto f = failed_.find(k); f != failed_.end()) {
            const std::exception_ptr error = f->second;
            failed_.erase(f);
            std::rethrow_exception(error);
        }
        auto it = made_.find(k);
        T out = std::move(it->second);
        made_.erase(it);
        return out;
    }

private:
    // Called with the lock held.
    void startUpTo(size_t upTo)
    {
        for (; started_ < std::min(upTo, count_); ++started_) {
            const size_t k = started_;
            pool_.start([this, k] {
                {
                    std::lock_guard<std::mutex> l(lock_);
                    if (stopping_) return;
                }
                T out{};
                std::exception_ptr error;
                try {
                    out = make_(k);
                } catch (...) {
                    error = std::current_exception();
                }
                std::lock_guard<std::mutex> l(lock_);
                if (error) failed_.emplace(k, error);
                else made_.emplace(k, std::move(out));
                ready_.notify_all();
            });
        }
    }

    size_t count_;
    Make make_;
    size_t window_;
    QThreadPool pool_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::map<size_t, T> made_;
    std::map<size_t, std::exception_ptr> failed_;
    size_t started_ = 0;
    bool stopping_ = false;
};
