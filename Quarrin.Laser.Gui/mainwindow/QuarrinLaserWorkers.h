// The window's worker threads. Every thread is kept until it has been joined, so a disconnect or the window's
// end can stop the workers by their flags and then wait for all of them before the sensor or its results go.
#ifndef QUARRIN_LASER_WORKERS_H
#define QUARRIN_LASER_WORKERS_H

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class QuarrinLaserWorkers {
public:
    QuarrinLaserWorkers() = default;
    ~QuarrinLaserWorkers() { joinAll(); }
    QuarrinLaserWorkers(const QuarrinLaserWorkers&) = delete;
    QuarrinLaserWorkers& operator=(const QuarrinLaserWorkers&) = delete;

    // Runs `job` on a new thread; threads that have ended are joined first. An exception of the job ends
    // only the job.
    void start(std::function<void()> job);
    // Waits for every thread started so far, and for those they started meanwhile.
    void joinAll();
    // Threads started and not yet ended.
    int running() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapEnded();

    mutable std::mutex mutex;
    std::list<Worker> workers;
};

#endif
