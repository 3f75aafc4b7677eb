// The acquisition threads against a scripted sensor, no camera: the one-image slot between the capture and
// compute threads, and the hardware-trigger ring of the newest results.
#include "acquisition/AcquisitionSource.h"
#include "CameraApi.h"
#include "acquisition/CaptureAndCompute.h"
#include "acquisition/CaptureThread.h"
#include "acquisition/ComputeThread.h"
#include "acquisition/ExternalCaptureThread.h"
#include "acquisition/QuarrinLaserRecordRestructionResult.h"
#include "QuarrinLaserResultBuffers.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 16;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

unsigned char pixel(int id, size_t k) { return static_cast<unsigned char>(id * 7 + k); }

// A sensor that delivers `budget` numbered images (image n carries n in its first bytes and a pattern of n
// after them), then finds none, or reports `endStatus` once that is set. Its reconstruction publishes a
// profile of kWidth points, X = 1000 n + column, into `latest` as the model does.
class ScriptedSensor : public AcquisitionSource {
public:
    ScriptedSensor(CaptureAndCompute& slot, QuarrinLaserResultBuffers& latest) : slot(slot), latest(latest) {}

    int GetImageResolution(QuarrinLaserImageResolution* resolution) override
    {
        if (sizeStatus != QL_SUCCESS) return sizeStatus;
        *resolution = {kWidth, kHeight};
        return QL_SUCCESS;
    }
    // Nothing to take: a software trigger the sensor refuses, or a hardware-trigger wait that found none.
    int Capture(unsigned char* image) override { return fetch(image, QL_ERR_TEMPERATURE); }
    int ExternalCapture(unsigned char* image) override { return fetch(image, QL_ERR_NO_IMAGE); }

    int Restruction(QuarrinLaserResult* result, unsigned char* image, const int& flag) override
    {
        (void)flag;
        int id = 0;
        std::memcpy(&id, image, sizeof(id));
        bool intact = true;
        for (size_t k = sizeof(id); k < kPixels; ++k) intact = intact && image[k] == pixel(id, k);
        reconstructionPolicy = sched_getscheduler(0);
        {
            std::unique_lock<std::mutex> lock(mutex);
            reconstructed.push_back({id, image, intact});
            released.wait(lock, [&] { return id != holdFrame; });
        }
        std::lock_guard<std::mutex> lock(slot.resultMutex);
        QuarrinLaserResult* r = latest.getQuarrinLaserResult();
        for (int i = 0; i < kWidth; ++i) r->pointx[i] = static_cast<float>(1000 * id + i);
        std::memcpy(r->GraySrcMap, image, kPixels);
        r->nPointNum = kWidth;
        r->nFrameNum = id;
        r->iWidth = kWidth;
        r->iHeight = kHeight;
        *result = *r;
        return QL_SUCCESS;
    }

    void hold(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        holdFrame = id;
    }
    void release()
    {
        hold(-1);
        released.notify_all();
    }

    struct Reconstruction {
        int id;
        const unsigned char* image;
        bool intact;
    };
    std::vector<Reconstruction> reconstructions()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reconstructed;
    }
    // The buffer image n was written into.
    const unsigned char* filledBuffer(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return filled.count(id) ? filled[id] : nullptr;
    }

    std::atomic<int> budget{0};
    std::atomic<int> endStatus{0};
    std::atomic<int> sizeStatus{QL_SUCCESS};
    std::atomic<int> taken{0};
    std::atomic<int> reconstructionPolicy{-1};  // scheduling policy of the thread of the last reconstruction

private:
    int fetch(unsigned char* image, int none)
    {
        if (budget.load() <= 0) {
            if (endStatus.load() != 0) return endStatus.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return none;
        }
        --budget;
        const int id = taken.load() + 1;
        std::memcpy(image, &id, sizeof(id));
        for (size_t k = sizeof(id); k < kPixels; ++k) image[k] = pixel(id, k);
        {
            std::lock_guard<std::mutex> lock(mutex);
            filled[id] = image;
        }
        taken = id;
        return QL_SUCCESS;
    }

    CaptureAndCompute& slot;
    QuarrinLaserResultBuffers& latest;
    std::mutex mutex;
    std::condition_variable released;
    int holdFrame = -1;
    std::vector<Reconstruction> reconstructed;
    std::map<int, const unsigned char*> filled;
};

class AcquisitionThreadsTest : public ::testing::Test {
protected:
    AcquisitionThreadsTest()
    {
        delivered.getQuarrinLaserResult()->nFrameNum = -1; // as the model: the first result counts as new
    }
    ~AcquisitionThreadsTest() override { sensor.release(); }

    std::vector<int> reconstructedIds()
    {
        std::vector<int> ids;
        for (const auto& r : sensor.reconstructions()) ids.push_back(r.id);
        return ids;
    }
    static std::vector<int> range(int first, int last)
    {
        std::vector<int> ids;
        for (int id = first; id <= last; ++id) ids.push_back(id);
        return ids;
    }
    void expectCounters(uint64_t captured, uint64_t computed, uint64_t dropped)
    {
        EXPECT_EQ(slot.imagesCaptured.load(), captured);
        EXPECT_EQ(slot.imagesComputed.load(), computed);
        EXPECT_EQ(slot.imagesDropped.load(), dropped);
    }

    CaptureAndCompute slot;
    QuarrinLaserResultBuffers latest{kWidth, kHeight};
    QuarrinLaserResultBuffers delivered{kWidth, kHeight};
    QuarrinLaserResultBuffers* results[2] = {&latest, &delivered};
    QuarrinLaserRecordRestructionResult recorder;
    ScriptedSensor sensor{slot, latest};
    // Declared last, so they stop before what they use goes.
    CaptureThread capture{&sensor, &slot};
    ComputeThread compute{&sensor, &slot, results, &recorder};
    ExternalCaptureThread trigger{&sensor, &recorder};
};

// ---------------------------------------------------------------------------------------------------------
// Continuous slot

TEST_F(AcquisitionThreadsTest, SlotHandsEveryImageOverInOrderWithoutCopying)
{
    constexpr int kImages = 200;
    sensor.budget = kImages;
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(compute.start(0));
    ASSERT_TRUE(waitFor([&] { return sensor.reconstructions().size() == kImages; }));

    // The newest result, once; then nothing new comes.
    ASSERT_TRUE(waitFor([&] { return slot.imagesComputed.load() == kImages; }));
    QuarrinLaserResult result{};
    ASSERT_EQ(compute.getResult(&result, 1000), QL_SUCCESS);
    EXPECT_EQ(result.nFrameNum, kImages);
    EXPECT_EQ(result.pointx[kWidth - 1], 1000.0f * kImages + kWidth - 1);
    EXPECT_EQ(compute.getResult(&result, 0), QL_ERR_TIMEOUT);

    capture.stop();
    compute.stop();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(compute.isRunning());
    EXPECT_EQ(reconstructedIds(), range(1, kImages));
    for (const auto& r : sensor.reconstructions()) {
        EXPECT_TRUE(r.intact) << "image " << r.id;
        // The compute thread works on the very buffer the image was taken into.
        EXPECT_EQ(r.image, sensor.filledBuffer(r.id)) << "image " << r.id;
    }
    expectCounters(kImages, kImages, 0);
    EXPECT_EQ(compute.getResult(&result, 0), QL_ERR_CAPTURE_MODE);
    // Woken by every hand-over, the compute thread must not take the core from the capture thread before its
    // next trigger: it runs as a batch thread.
    EXPECT_EQ(sensor.reconstructionPolicy.load(), SCHED_BATCH);
}

TEST_F(AcquisitionThreadsTest, StopWithAFullSlotDropsOnlyTheImageInHand)
{
    // Image 1 is being reconstructed, image 2 waits in the slot, image 3 is in the capture thread's hand.
    sensor.hold(1);
    sensor.budget = 10;
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(compute.start(0));
    ASSERT_TRUE(waitFor([&] { return sensor.taken.load() == 3; }));

    capture.stop();
    sensor.release();
    compute.stop();

    EXPECT_EQ(reconstructedIds(), range(1, 2));
    EXPECT_EQ(sensor.taken.load(), 3);
    expectCounters(3, 2, 1);
}

struct VanishingCase {
    const char* name;
    int images;     // delivered before the sensor vanishes
    int sizeStatus; // of the image size query
    int status;     // what the run ends with
};

const VanishingCase kVanishing[] = {
    {"after five images", 5, QL_SUCCESS, CAMERA_STATUS_DEVICE_LOST},
    {"before the first", 5, CAMERA_STATUS_INVALID_HANDLE, CAMERA_STATUS_INVALID_HANDLE},
};

TEST_F(AcquisitionThreadsTest, SlotRunEndsWithTheStatusOfAVanishedSensor)
{
    for (const VanishingCase& c : kVanishing) {
        SCOPED_TRACE(c.name);
        sensor.budget = c.images;
        sensor.endStatus = CAMERA_STATUS_DEVICE_LOST;
        sensor.sizeStatus = c.sizeStatus;
        const int first = sensor.taken.load() + 1;
        const uint64_t computedBefore = slot.imagesComputed.load();
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(compute.start(0));
        ASSERT_TRUE(waitFor([&] { return !capture.isRunning() && !compute.isRunning(); }));

        EXPECT_EQ(slot.runStatus.load(), c.status);
        const int last = sensor.taken.load();
        QuarrinLaserResult result{};
        if (c.sizeStatus == QL_SUCCESS) {
            EXPECT_EQ(last - first + 1, c.images);
            // What was reconstructed before is still handed out, then the status. A wait of 0 ends at the next
            // millisecond tick, which a loaded machine may pass before the result is looked at.
            ASSERT_EQ(compute.getResult(&result, 1000), QL_SUCCESS);
            EXPECT_EQ(result.nFrameNum, last);
        } else {
            EXPECT_EQ(last, first - 1);
        }
        EXPECT_EQ(compute.getResult(&result, 0), c.status);
        EXPECT_EQ(slot.imagesComputed.load() - computedBefore, static_cast<uint64_t>(last - first + 1));
        EXPECT_EQ(slot.imagesCaptured.load(), slot.imagesComputed.load());
        EXPECT_EQ(slot.imagesDropped.load(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Hardware-trigger ring

class TriggerRingTest : public AcquisitionThreadsTest {
protected:
    std::vector<int> ringIds()
    {
        std::vector<QuarrinLaserResult> ring;
        EXPECT_EQ(trigger.getCloudBuffer(ring), QL_SUCCESS);
        std::vector<int> ids;
        for (const auto& r : ring) ids.push_back(r.nFrameNum);
        return ids;
    }
    // Delivers `images` more and waits until the ring ends with the last of them.
    void deliver(int images)
    {
        const int last = sensor.taken.load() + images;
        sensor.budget += images;
        ASSERT_TRUE(waitFor([&] {
            const std::vector<int> ids = ringIds();
            return !ids.empty() && ids.back() == last;
        }));
    }
};

TEST_F(TriggerRingTest, KeepsTheNewestResultsOldestFirst)
{
    ASSERT_TRUE(trigger.start());
    deliver(25);
    EXPECT_EQ(ringIds(), range(16, 25)); // ten by default

    // The records are copies of what each reconstruction published, not views of the latest result.
    std::vector<QuarrinLaserResult> ring;
    ASSERT_EQ(trigger.getCloudBuffer(ring), QL_SUCCESS);
    for (const QuarrinLaserResult& r : ring) {
        SCOPED_TRACE(r.nFrameNum);
        EXPECT_NE(r.pointx, latest.getQuarrinLaserResult()->pointx);
        EXPECT_EQ(r.iWidth, kWidth);
        EXPECT_EQ(r.iHeight, kHeight);
        EXPECT_EQ(r.nPointNum, kWidth);
        EXPECT_EQ(r.pointx[0], 1000.0f * r.nFrameNum);
        EXPECT_EQ(r.pointx[kWidth - 1], 1000.0f * r.nFrameNum + kWidth - 1);
        int id = 0;
        std::memcpy(&id, r.GraySrcMap, sizeof(id));
        EXPECT_EQ(id, r.nFrameNum);
        EXPECT_EQ(r.GraySrcMap[kPixels - 1], pixel(id, kPixels - 1));
    }

    // A new size empties the ring; a refused one changes nothing; clearing keeps the size.
    ASSERT_EQ(trigger.setCloudBufferNum(3), QL_SUCCESS);
    EXPECT_TRUE(ringIds().empty());
    deliver(5);
    EXPECT_EQ(ringIds(), range(28, 30));
    EXPECT_EQ(trigger.setCloudBufferNum(0), QL_ERR_ARGUMENT);
    EXPECT_EQ(trigger.setCloudBufferNum(-1), QL_ERR_ARGUMENT);
    EXPECT_EQ(ringIds(), range(28, 30));
    ASSERT_EQ(trigger.clearCloudBuffer(), QL_SUCCESS);
    EXPECT_TRUE(ringIds().empty());
    deliver(4);
    EXPECT_EQ(ringIds(), range(32, 34));

    // The ring outlives the run.
    trigger.stop();
    EXPECT_FALSE(trigger.isRunning());
    EXPECT_EQ(trigger.runStatus(), QL_SUCCESS);
    EXPECT_EQ(ringIds(), range(32, 34));
}

TEST_F(TriggerRingTest, RunEndsWithTheStatusOfAVanishedSensor)
{
    for (const VanishingCase& c : kVanishing) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(trigger.clearCloudBuffer(), QL_SUCCESS);
        sensor.budget = c.images;
        sensor.endStatus = CAMERA_STATUS_DEVICE_LOST;
        sensor.sizeStatus = c.sizeStatus;
        const int first = sensor.taken.load() + 1;
        ASSERT_TRUE(trigger.start());
        ASSERT_TRUE(waitFor([&] { return !trigger.isRunning(); }));

        EXPECT_EQ(trigger.runStatus(), c.status);
        EXPECT_EQ(ringIds(), c.sizeStatus == QL_SUCCESS ? range(first, first + c.images - 1) : std::vector<int>());
    }
}

} // namespace
