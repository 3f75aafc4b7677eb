// Laser light of the sensor, switched through the camera's output lines, and the idle watchdog that
// switches it off when no new result has come for 15 minutes.
#ifndef QUARRIN_LASER_CONTROL_H
#define QUARRIN_LASER_CONTROL_H

#include "acquisition/WorkerThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class CameraBase;

class QuarrinLaserControl {
public:
    explicit QuarrinLaserControl(CameraBase* camera);
    // The watchdog's idle poll count and interval chosen freely (tests).
    QuarrinLaserControl(CameraBase* camera, int idlePolls, std::chrono::milliseconds pollInterval);
    ~QuarrinLaserControl();
    QuarrinLaserControl(const QuarrinLaserControl&) = delete;
    QuarrinLaserControl& operator=(const QuarrinLaserControl&) = delete;

    // ioType 0: two lines (1 and 2), levels 0 to 2; ioType 1: line 3, levels 0 and 1.
    int init(const int& ioType, const int& hCamera);
    int open(const int& level);
    int getLevel(int& level);
    // Switches the laser off for a shut-down: a failed switch-off is tried again at the next polls for a
    // while, unless the device is gone. The last status.
    int switchOff();
    // Starts the watchdog unless it runs; false when no thread could be started.
    bool start();
    void stop();
    // Forgets the camera handle and stops the watchdog: after the camera is closed nothing may write
    // output lines through a handle that could by then belong to another device.
    void release();

    // Idle polls before the watchdog switches the laser off (9000 x 100 ms = 15 minutes).
    static constexpr int kIdlePolls = 9000;
    static constexpr std::chrono::milliseconds kPollInterval{100};
    // Polls a shut-down waits at most for a failed switch-off to succeed.
    static constexpr int kSwitchOffRetries = 10;

    // Polls the watchdog has waited so far (tests).
    long long pollCount() const { return polled.load(); }

private:
    void watchdogLoop();

    CameraBase* camera;
    const int idlePolls;
    const std::chrono::milliseconds pollInterval;
    std::atomic<long long> polled{0};
    std::atomic<int> hCamera{-1};
    std::atomic<int> ioType{-1};
    std::atomic<int> level{0};

    std::mutex linesMutex; // the two line writes of one level change stay together
    std::mutex wakeMutex;
    std::condition_variable wake;
    WorkerThread watchdog; // last: its thread uses the members above
};

#endif
