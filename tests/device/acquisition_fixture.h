// Fixture of the acquisition tests: a connected sensor with its laser on, waits with generous deadlines
// (never timed assertions), and a narrow region around the line so that runs of hundreds of images stay
// quick under the sanitizers.
#ifndef QUARRIN_TESTS_ACQUISITION_FIXTURE_H
#define QUARRIN_TESTS_ACQUISITION_FIXTURE_H

#include "models_fixture.h"
#include "wait_for.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace models_test {

class AcquisitionTest : public ModelsTest {
protected:
    // Connected, laser on, in the given capture mode, on a scene of the sensor.
    void ready(const char* name, int mode, int scene = 1)
    {
        ASSERT_EQ(SimCameraSetScene(name, scene), 0);
        ASSERT_EQ(connect(name), 0);
        ASSERT_EQ(laser->SetProjectLight(1), 0);
        ASSERT_EQ(laser->SetCaptureMode(mode), 0);
    }

    // A region of `rows` rows centred on the laser line of a static scene (capture mode 1 at the call).
    void narrowToLine(int rows)
    {
        ASSERT_EQ(laser->SetROI(0, 0, 1920, 1200, false), 0); // a stored region would shift the rows
        QuarrinLaserResult full{};
        ASSERT_EQ(laser->SingleRestruction(&full, 0), 0);
        std::vector<int> ys;
        for (int i = 0; i < full.iWidth; ++i) {
            if (full.mask[i]) ys.push_back(full.posy[i]);
        }
        ASSERT_FALSE(ys.empty());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        const int y = std::clamp(ys[ys.size() / 2] - rows / 2, 0, 1200 - rows);
        ASSERT_EQ(laser->SetROI(0, y, 1920, rows, true), 0);
    }

    int frames()
    {
        int n = -1;
        EXPECT_EQ(laser->GetCaptureFrameNum(n), 0);
        return n;
    }

    bool waitForFrames(int n) { return waitFor([&] { return frames() >= n; }); }

    static uint64_t triggersLost(const char* name)
    {
        uint64_t lost = 0;
        EXPECT_EQ(SimCameraGetTriggerCounts(name, nullptr, &lost), 0);
        return lost;
    }

    static uint64_t triggersAccepted(const char* name)
    {
        uint64_t accepted = 0;
        EXPECT_EQ(SimCameraGetTriggerCounts(name, &accepted, nullptr), 0);
        return accepted;
    }

    // Heats the sensor of a continuous run above the 70-degree guard and waits until no result can come
    // any more: the capture thread has read the temperature twice with no trigger between (it takes no
    // image now), and every image the sensor took since `accepted` has become a result since `results`.
    bool heatUntilQuiet(const char* name, int results, uint64_t accepted)
    {
        if (SimCameraSetTemperature(name, 75.0f) != 0) return false;
        SimCameraClearCallLog();
        const bool guarded = waitFor([&] {
            bool read = false;
            for (const Call& c : callLog()) {
                if (c.name == "CameraSoftTrigger") {
                    read = false;
                } else if (c.name == "CameraSpecialControl") {
                    if (read) return true;
                    read = true;
                }
            }
            return false;
        });
        return guarded && waitFor([&] {
                   return static_cast<uint64_t>(frames() - results) == triggersAccepted(name) - accepted;
               });
    }


    std::string tempPath(const std::string& name) const { return folder.root() + "/" + name; }
};

} // namespace models_test

#endif
