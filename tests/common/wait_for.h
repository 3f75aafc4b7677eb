// Waiting for what another thread does: poll a condition with a generous bound instead of sleeping a fixed time.
#ifndef QUARRIN_TESTS_WAIT_FOR_H
#define QUARRIN_TESTS_WAIT_FOR_H

#include <chrono>
#include <functional>
#include <thread>

// True once `done` holds; false when it still does not after `seconds`.
inline bool waitFor(const std::function<bool()>& done, double seconds = 30.0)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#endif
