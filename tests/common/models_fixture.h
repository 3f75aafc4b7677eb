// Fixture for the sensor-model tests: a fresh simulated sensor memory per test, raw user-data access
// while the SDK is disconnected, and a parsed camera call log.
#ifndef QUARRIN_TESTS_MODELS_FIXTURE_H
#define QUARRIN_TESTS_MODELS_FIXTURE_H

#include "QuarrinLaser.h"
#include "sim_state_folder.h"
#include "SimulatedCameraControl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace models_test {

constexpr const char* kRX11 = "R07A1XJ0001";
constexpr const char* kRX12 = "R07A1XK0001";
constexpr const char* kRX13 = "R07A1XL0001";

struct Call {
    std::string name;
    std::vector<std::string> args;
    // Out-of-range indexes give -99999.0; an argument that is not a number gives 0, as strtod
    // does.
    double num(size_t i) const { return i < args.size() ? std::strtod(args[i].c_str(), nullptr) : -99999.0; }
};

// Each line of the form name(args) becomes one Call; lines without '(' are skipped. For `Set(1,
// "a,b")` the name is "Set" and the args are "1" and "a,b".
inline std::vector<Call> parseLog(const std::string& text)
{
    std::vector<Call> calls;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t open = line.find('(');
        if (open == std::string::npos) continue;
        Call c;
        c.name = line.substr(0, open);
        // The last ')' ends the arguments, so a ')' inside a quoted argument stays part of it;
        // without one the rest of the line is taken.
        const size_t close = line.rfind(')');
        std::string inner = line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        std::string cur;
        bool quoted = false;
        for (char ch : inner) {
            // Quote marks only toggle quoting and are dropped, so a quoted argument comes back
            // without them.
            if (ch == '"') {
                quoted = !quoted;
                continue;
            }
            if (ch == ',' && !quoted) {
                c.args.push_back(cur);
                cur.clear();
                continue;
            }
            // Spaces before an unquoted argument are dropped; spaces after its first character are
            // kept.
            if (ch == ' ' && !quoted && cur.empty()) continue;
            cur += ch;
        }
        // "Set()" yields no arguments, while "Set(1,)" yields "1" and an empty last argument.
        if (!inner.empty()) c.args.push_back(cur);
        calls.push_back(c);
    }
    return calls;
}

// Columns of a result that hold a point.
inline int maskCount(const QuarrinLaserResult& r)
{
    int n = 0;
    for (int i = 0; i < r.iWidth; ++i) n += r.mask[i] != 0;
    return n;
}

// The frame the simulated sensor delivered last.
inline std::vector<unsigned char> lastFrame(const char* name)
{
    // The buffer fits a full 1920 by 1200 gray frame and is then cut to the width and height the
    // sensor reports.
    std::vector<unsigned char> pixels(1920 * 1200);
    int w = 0, h = 0;
    EXPECT_EQ(SimCameraGetLastFrame(name, static_cast<int>(pixels.size()), pixels.data(), &w, &h, nullptr), 0);
    pixels.resize(static_cast<size_t>(w) * h);
    return pixels;
}

class ModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder powers the sensors up fresh before the SDK object exists, so each test starts
        // from factory memory.
        ASSERT_TRUE(folder.open("ql-models"));
        laser.reset(new QUARRINLASER::QuarrinLaser());
    }

    void TearDown() override
    {
        // The SDK lets go of its cameras before the folder holding their state is removed.
        if (laser) laser->DeviceUnInit();
        laser.reset();
        folder.close();
    }

    // A process restart: the SDK object goes, the sensors come back from their persisted memory.
    void restart()
    {
        if (laser) laser->DeviceUnInit();
        laser.reset();
        // SimCameraReset between the two SDK objects reloads the sensors from the memory persisted
        // in the folder.
        ASSERT_EQ(SimCameraReset(), 0);
        laser.reset(new QUARRINLASER::QuarrinLaser());
    }

    // The index is the position in GetDeviceList's order, which is what DeviceConnect takes; -1
    // when the name is not listed.
    int indexOf(const std::string& name)
    {
        QuarrinLaserCameraInfo list[QL_MAX_DEVICES] = {};
        int n = 0;
        laser->GetDeviceList(list, &n);
        for (int i = 0; i < n; ++i) {
            if (name == list[i].CameraName) return i;
        }
        return -1;
    }

    int connect(const std::string& name)
    {
        const int index = indexOf(name);
        // EXPECT rather than ASSERT: with -1 the test goes on, and DeviceConnect's result for that
        // index is returned.
        EXPECT_GE(index, 0) << name << " not listed";
        return laser->DeviceConnect(index);
    }

    // User-data memory through a handle of the test's own; only while the SDK holds no camera.
    std::vector<unsigned char> readUserData(const std::string& name, uint32_t offset, int bytes)
    {
        // Zero-filled, so a failed load leaves zeros rather than stale bytes.
        std::vector<unsigned char> out(static_cast<size_t>(bytes), 0);
        int h = -1;
        // Opening a second handle on a camera the SDK already holds is not what this expects; call
        // only while disconnected.
        EXPECT_EQ(CameraInitEx2(name.c_str(), &h), 0);
        EXPECT_EQ(CameraLoadUserData(h, offset, out.data(), bytes), 0);
        CameraUnInit(h);
        return out;
    }

    void writeUserData(const std::string& name, uint32_t offset, const std::vector<unsigned char>& bytes)
    {
        int h = -1;
        ASSERT_EQ(CameraInitEx2(name.c_str(), &h), 0);
        ASSERT_EQ(CameraSaveUserData(h, offset, bytes.data(), static_cast<int>(bytes.size())), 0);
        CameraUnInit(h);
    }

    std::string callLogText()
    {
        char probe[1];
        // The first call, with a one-byte buffer, is used only for the length it returns.
        const int size = SimCameraGetCallLog(probe, 1);
        std::string text(static_cast<size_t>(size) + 1, '\0');
        // One more byte than the length leaves room for the terminator; the strlen trim then drops
        // it and any unused tail.
        SimCameraGetCallLog(&text[0], size + 1);
        text.resize(std::strlen(text.c_str()));
        return text;
    }

    std::vector<Call> callLog() { return parseLog(callLogText()); }

    std::vector<Call> callsNamed(const std::string& name)
    {
        std::vector<Call> out;
        for (const Call& c : callLog()) {
            if (c.name == name) out.push_back(c);
        }
        return out;
    }

    std::unique_ptr<QUARRINLASER::QuarrinLaser> laser;
    SimStateFolder folder;
};

// Little-endian field writers for building expected byte images independently of the SDK's record.
inline void putI32(std::vector<unsigned char>& b, size_t off, int32_t v) { std::memcpy(&b[off], &v, 4); }
inline void putF32(std::vector<unsigned char>& b, size_t off, float v) { std::memcpy(&b[off], &v, 4); }
inline void putF64(std::vector<unsigned char>& b, size_t off, double v) { std::memcpy(&b[off], &v, 8); }
// memcpy reads a field at any offset, aligned or not.
inline int32_t getI32(const std::vector<unsigned char>& b, size_t off)
{
    int32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
}
inline double getF64(const std::vector<unsigned char>& b, size_t off)
{
    double v;
    std::memcpy(&v, &b[off], 8);
    return v;
}

// The stored default block of a model with the given Z range, reserved bytes zero.
inline std::vector<unsigned char> defaultBlock(int zMin, int zMax)
{
    // 104 bytes; every offset not written below (for example 4 to 7, 16 to 19, 72 to 79 and 100 to
    // 103) stays zero.
    std::vector<unsigned char> b(104, 0);
    putI32(b, 0, 10006);
    putF64(b, 8, 1.0);
    putI32(b, 20, 2);
    putF32(b, 24, 2.0f);
    putI32(b, 28, 0);
    putI32(b, 32, 2);
    putF32(b, 40, 2.0f);
    putI32(b, 48, 0);
    putI32(b, 52, 0);
    putI32(b, 56, 1920);
    putI32(b, 60, 1200);
    // Only the Z range differs between models; every other field is the same for all.
    putI32(b, 64, zMin);
    putI32(b, 68, zMax);
    putF64(b, 80, 1.0);
    putF64(b, 88, 5.0);
    putI32(b, 96, 0);
    return b;
}

} // namespace models_test

#endif
