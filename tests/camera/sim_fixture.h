// Every camera test starts from freshly powered simulated sensors with an empty state folder of its own.
#ifndef QUARRIN_TESTS_SIM_FIXTURE_H
#define QUARRIN_TESTS_SIM_FIXTURE_H

#include "CameraApi.h"
#include "sim_state_folder.h"
#include "SimulatedCameraControl.h"
#include "thread_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Ground truth of a device's last frame.
struct SimTruth {
    std::vector<double> row, x, y, z;
    std::vector<unsigned char> valid;
    int columns = 0;
    uint32_t frameIndex = 0;
    int count() const { return int(std::count(valid.begin(), valid.begin() + columns, 1)); }
};

inline SimTruth truthOf(const char* name) {
    SimTruth t;
    t.row.resize(1920);
    t.x.resize(1920);
    t.y.resize(1920);
    t.z.resize(1920);
    t.valid.resize(1920);
    EXPECT_EQ(SimCameraGetFrameTruth(name, 1920, t.row.data(), t.x.data(), t.y.data(), t.z.data(), t.valid.data(),
                                     &t.columns, &t.frameIndex),
              0);
    return t;
}

class SimCamera : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.open("qcam-test", "state"));
        dir_ = folder_.root();
    }
    void TearDown() override {
        SimCameraReset(); // closes what a test left open
        folder_.close();
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string stateDir() const { return folder_.state(); }

    // Opens a device the way the laser SDK sets it up for software-triggered images.
    int open(const char* name = "R07A1XJ0001", int triggerMode = CAMERA_TRIGGER_SOFTWARE) {
        int h = 0;
        EXPECT_EQ(CameraInitEx2(name, &h), 0);
        EXPECT_EQ(CameraPlay(h), 0);
        EXPECT_EQ(CameraSetTriggerMode(h, triggerMode), 0);
        return h;
    }

    // One frame: the image and its head; status of the fetch.
    int grab(int h, std::vector<unsigned char>* image, CameraFrameHead* head, uint32_t waitMs = 2000) {
        unsigned char* raw = nullptr;
        const int status = CameraGetImageBuffer(h, head, &raw, waitMs);
        if (status != 0) return status;
        image->assign(size_t(head->width) * size_t(head->height), 0);
        EXPECT_EQ(CameraImageProcess(h, raw, image->data(), head), 0);
        EXPECT_EQ(CameraReleaseImageBuffer(h, raw), 0);
        return 0;
    }

    static std::string callLog() {
        const int n = SimCameraGetCallLog(nullptr, 0);
        std::string text(size_t(n) + 1, '\0');
        SimCameraGetCallLog(&text[0], n + 1);
        text.resize(size_t(n));
        return text;
    }

    // A thread inside CameraGetImageBuffer(h, waitMs) and asleep in its wait (its log line is written on entry)
    // when this returns; its status lands in `status`.
    static std::thread waiterAsleepInImageWait(int h, uint32_t waitMs, std::atomic<int>& status) {
        auto id = std::make_shared<std::atomic<pid_t>>(0);
        std::thread waiter([h, waitMs, id, &status] {
            *id = currentThreadId();
            CameraFrameHead head{};
            unsigned char* raw = nullptr;
            status = CameraGetImageBuffer(h, &head, &raw, waitMs);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((callLog().find("CameraGetImageBuffer") == std::string::npos || !threadAsleep(id->load())) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(threadAsleep(id->load())) << "the waiter never went to sleep in its wait";
        return waiter;
    }

    static int addDevice(const std::string& name) {
        const SimCameraDeviceSpec s = spec(name);
        return SimCameraAddDevice(&s);
    }
    static SimCameraDeviceSpec spec(const std::string& name) {
        SimCameraDeviceSpec s{};
        std::memcpy(s.friendlyName, name.data(), std::min(name.size(), sizeof s.friendlyName));
        return s;
    }

    SimStateFolder folder_;
    std::string dir_;
};

#endif
