// The thread of one acquisition run and its run flag: started, told to stop, joined.
#ifndef QUARRIN_WORKER_THREAD_H
#define QUARRIN_WORKER_THREAD_H

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

class WorkerThread {
public:
    // wakeRun: cuts short the waits of a run once its flag has fallen (may be empty).
    explicit WorkerThread(std::function<void()> wakeRun = {}) : wake(std::move(wakeRun)) {}
    ~WorkerThread() { stop(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `run`, then `end`, on a new thread with the flag raised; nothing they throw leaves the thread,
    // and the flag falls between the two. Joins a run that ended on its own first. False when no thread
    // could be started (the flag stays down).
    bool start(std::function<void()> run, std::function<void()> end = {});
    // Lowers the flag, wakes the run's waits and joins. Returns at once when idle.
    void stop();
    bool running() const { return flag.load(); }

private:
    const std::function<void()> wake;
    std::atomic<bool> flag{false};
    std::thread thread;
};

#endif
