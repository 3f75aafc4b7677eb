/*
 * Runs a body on its own thread behind an atomic flag; start joins any earlier thread first, and
 * stop lowers the flag, wakes, then joins.
 */
#include "acquisition/WorkerThread.h"

#include <system_error>

bool WorkerThread::start(std::function<void()> run, std::function<void()> end)
{
    stop();
    flag = true;
    try {
        thread = std::thread([this, run = std::move(run), end = std::move(end)] {
            try {
                run();
            } catch (...) {
                // The run just ends.
            }
            // Falls before end runs, so end sees running() false.
            flag = false;
            try {
                if (end) end();
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
        flag = false;
        return false;
    }
    return true;
}

void WorkerThread::stop()
{
    flag = false;
    if (wake) wake();
    if (thread.joinable()) thread.join();
}
