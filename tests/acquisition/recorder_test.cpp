// The scan recorder on hand-made profiles: the step of each mode, the cap and the rate of a long run, what
// it answers while off, the file chosen by the extension, and readers while a run records.
#include "acquisition/QuarrinLaserRecordRestructionResult.h"
#include "QuarrinLaserResultBuffers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace {

using Cloud = std::vector<std::array<float, 3>>;

// Profile k of width w: X = i + 10 k, Y = 0.25, Z = 100 + i, column `hole` without a point (stored
// coordinates left in place, as a filter may leave them).
struct Profile {
    Profile(int k, int w, int hole = -1) : buffers(w, 1)
    {
        QuarrinLaserResult* r = buffers.getQuarrinLaserResult();
        for (int i = 0; i < w; ++i) {
            r->pointx[i] = static_cast<float>(i + 10 * k);
            r->pointy[i] = 0.25f;
            r->pointz[i] = static_cast<float>(100 + i);
            r->mask[i] = i == hole ? 0 : 1;
        }
        r->nPointNum = hole >= 0 ? w - 1 : w;
        r->nFrameNum = k;
    }
    QuarrinLaserResult* get() { return buffers.getQuarrinLaserResult(); }
    QuarrinLaserResultBuffers buffers;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ql-recorder-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void offer(int count, int w, int hole = -1)
    {
        for (int k = 0; k < count; ++k) {
            Profile p(k, w, hole);
            recorder.push_back(p.get());
        }
    }

    QuarrinLaserRecordRestructionResult recorder;
    std::string dir;
};

// Profile k moves k steps along Y; a column without a point is (0, 0, 0) whatever it stores.
TEST_F(RecorderTest, StackingStepByMode)
{
    struct Case {
        int flag;
        float para;
        int results;
        float seconds;
        float step;
    };
    for (const Case& c : {Case{1, 0.5f, 3, 1.0f, 0.5f}, Case{2, 10.0f, 50, 2.0f, 0.4f}}) {
        SCOPED_TRACE(c.flag);
        ASSERT_EQ(recorder.setRecord("", c.flag, c.para), 0);
        recorder.clear();
        offer(c.results, 4, 2);
        recorder.setRecordTime(c.seconds);
        Cloud cloud;
        ASSERT_EQ(recorder.getRecordCloud(cloud), 0);
        ASSERT_EQ(cloud.size(), static_cast<size_t>(c.results) * 4);
        float offset = 0.0f;
        for (int k = 0; k < c.results; ++k) {
            for (int i = 0; i < 4; ++i) {
                const std::array<float, 3>& p = cloud[static_cast<size_t>(k * 4 + i)];
                if (i == 2) {
                    EXPECT_EQ(p, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
                } else {
                    EXPECT_EQ(p, (std::array<float, 3>{static_cast<float>(i + 10 * k), offset + 0.25f,
                                                       static_cast<float>(100 + i)}))
                        << k << " " << i;
                }
            }
            offset += c.step;
        }
    }
}

// A long run keeps its first 3000 profiles, but the rate counts every result: the step between the kept
// profiles is the distance the part really moved.
TEST_F(RecorderTest, CapKeepsTheFirstProfilesAndTheRateCountsThemAll)
{
    ASSERT_EQ(recorder.setRecord("", 2, 35.0f), 0);
    offer(3500, 1);
    recorder.setRecordTime(10.0f); // 350 results per second: 0.1 per result
    Cloud cloud;
    ASSERT_EQ(recorder.getRecordCloud(cloud), 0);
    ASSERT_EQ(cloud.size(), 3000u);
    EXPECT_EQ(cloud[2999][0], static_cast<float>(10 * 2999)); // profile 2999, not a later one
    EXPECT_NEAR(cloud[2999][1] - cloud[0][1], 299.9f, 0.05f);
}

TEST_F(RecorderTest, OffAndBadArguments)
{
    Cloud cloud(1);
    EXPECT_EQ(recorder.getRecordCloud(cloud), -114); // off from the start
    EXPECT_EQ(cloud.size(), 1u);
    EXPECT_EQ(recorder.record(), -114);

    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        int flag;
        float para;
    } bad[] = {{3, 1.0f}, {-1, 1.0f}, {1, std::nanf("")}, {2, inf}, {1, -inf}};
    for (const auto& b : bad) EXPECT_EQ(recorder.setRecord(dir + "/x.txt", b.flag, b.para), -114) << b.flag;
    EXPECT_EQ(recorder.getRecordCloud(cloud), -114); // nothing was stored

    ASSERT_EQ(recorder.setRecord("", 1, 1.0f), 0);
    offer(2, 3);
    ASSERT_EQ(recorder.setRecord("", 0, 1.0f), 0);
    offer(5, 3); // ignored while off
    EXPECT_EQ(recorder.getRecordCloud(cloud), -114);
    ASSERT_EQ(recorder.setRecord("", 1, 1.0f), 0);
    ASSERT_EQ(recorder.getRecordCloud(cloud), 0);
    EXPECT_EQ(cloud.size(), 6u); // switching off kept the list
    recorder.clear();
    ASSERT_EQ(recorder.getRecordCloud(cloud), 0);
    EXPECT_TRUE(cloud.empty());
}

// The last '.'-piece picks the format, case-sensitively; any other piece writes nothing.
TEST_F(RecorderTest, FileByExtension)
{
    const struct {
        const char* name;
        const char* firstLine; // nullptr: no file
    } cases[] = {
        {"scan.pcd", "# .PCD v0.7 - Point Cloud Data file format"},
        {"./sub.dir/../scan2.pcd", "# .PCD v0.7 - Point Cloud Data file format"},
        {"scan.ply", "ply"},
        {"scan.v2.txt", "0\t0.25\t100"},
        {"scan.PLY", nullptr},
        {"scan.xyz", nullptr},
        {"scan", nullptr},
        {"scan..", nullptr},
    };
    std::filesystem::create_directory(dir + "/sub.dir");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_EQ(recorder.setRecord(path, 1, 1.0f), 0);
        recorder.clear();
        offer(2, 3);
        EXPECT_EQ(recorder.record(), 0);
        std::ifstream in(path);
        if (c.firstLine == nullptr) {
            EXPECT_FALSE(in.good());
            continue;
        }
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, c.firstLine);
    }
    // An existing file is replaced, and no temporary is left beside it.
    const std::string path = dir + "/scan.v2.txt";
    ASSERT_EQ(recorder.setRecord(path, 1, 1.0f), 0);
    recorder.clear();
    offer(1, 3);
    EXPECT_EQ(recorder.record(), 0);
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 3);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
    }
    // A file that cannot be written is reported to the caller of record, which the threads ignore.
    ASSERT_EQ(recorder.setRecord(dir + "/missing/scan.pcd", 1, 1.0f), 0);
    EXPECT_EQ(recorder.record(), -112);
}

// Callers may read the recording while the run's thread appends to it.
TEST_F(RecorderTest, ReadersWhileARunRecords)
{
    ASSERT_EQ(recorder.setRecord("", 1, 0.5f), 0);
    std::atomic<bool> done{false};
    std::thread run([&] {
        offer(400, 64);
        done = true;
    });
    size_t seen = 0;
    while (!done.load()) {
        Cloud cloud;
        ASSERT_EQ(recorder.getRecordCloud(cloud), 0);
        EXPECT_EQ(cloud.size() % 64, 0u);
        EXPECT_GE(cloud.size(), seen);
        seen = cloud.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.join();
    Cloud cloud;
    ASSERT_EQ(recorder.getRecordCloud(cloud), 0);
    EXPECT_EQ(cloud.size(), 400u * 64u);
}

// A disk that fills up during the write: the write fails, the profiles stay readable, and the earlier file of
// that name, whole and valid, is gone rather than standing in for this recording. The end of a run reports
// the failure as record does, and nothing when recording is off.
TEST_F(RecorderTest, AFailedWriteLeavesNoEarlierScanBehind)
{
    const std::string path = dir + "/scan.txt";
    const struct {
        const char* name;
        std::function<int()> write;
    } ends[] = {
        {"record", [&] { return recorder.record(); }},
        {"end of a run", [&] { return recorder.finishRun(2.0f); }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        ASSERT_EQ(recorder.setRecord(path, 1, 1.0f), 0);
        recorder.clear();
        offer(2, 3);
        ASSERT_EQ(end.write(), 0);
        ASSERT_TRUE(std::filesystem::exists(path));

        recorder.clear();
        offer(200, 8);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 512; // the earlier file fits, the new one does not
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int written = end.write();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(written, -112);
        EXPECT_FALSE(std::filesystem::exists(path));
        Cloud cloud;
        ASSERT_EQ(recorder.getRecordCloud(cloud), 0);
        EXPECT_EQ(cloud.size(), 200u * 8u);
    }
    ASSERT_EQ(recorder.setRecord(path, 0, 1.0f), 0);
    EXPECT_EQ(recorder.finishRun(1.0f), 0);
    EXPECT_EQ(recorder.record(), -114);
}

} // namespace
