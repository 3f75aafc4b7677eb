#include "QuarrinLaserWorkers.h"

#include <exception>

void QuarrinLaserWorkers::start(std::function<void()> job)
{
    reapEnded();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), done]() {
        try {
            job();
        } catch (...) {
            // A worker that failed still ends as a worker; nothing may leave the thread.
        }
        done->store(true);
    });
    const std::lock_guard<std::mutex> lock(mutex);
    workers.push_back(Worker{std::move(thread), std::move(done)});
}

void QuarrinLaserWorkers::reapEnded()
{
    std::list<Worker> ended;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            auto next = std::next(it);
            if (it->done->load()) ended.splice(ended.end(), workers, it);
            it = next;
        }
    }
    for (Worker& w : ended) w.thread.join();
}

void QuarrinLaserWorkers::joinAll()
{
    for (;;) {
        std::list<Worker> all;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (workers.empty()) return;
            all.swap(workers);
        }
        // Joined outside the lock: a worker may start another one before it ends.
        for (Worker& w : all) w.thread.join();
    }
}

int QuarrinLaserWorkers::running() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const Worker& w : workers) n += w.done->load() ? 0 : 1;
    return n;
}
