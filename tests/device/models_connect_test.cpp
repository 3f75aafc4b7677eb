// Connect, model recognition, camera set-up, link checks, shut-down, light and device read-outs.
#include "device_holder.h"
#include "models_fixture.h"

#include <cmath>
#include <fstream>

namespace models_test {
namespace {

struct Expected {
    const char* name;
    std::vector<double> args; // compared from the second argument on (the first is the handle)
};

int frameSpeedCount(const std::string& device)
{
    int h = -1;
    EXPECT_EQ(CameraInitEx2(device.c_str(), &h), 0);
    CameraCapability cap;
    std::memset(&cap, 0, sizeof(cap));
    EXPECT_EQ(CameraGetCapability(h, &cap), 0);
    CameraUnInit(h);
    return cap.frameSpeedCount;
}

std::vector<Expected> expectedSetUp(bool gainFirst, float gain, int frameSpeeds)
{
    std::vector<Expected> e = {
        {"CameraGetCapability", {}},
        {"CameraSetIspOutFormat", {17301505.0}},
        {"CameraPlay", {}},
        {"CameraSetTriggerMode", {2}},
        {"CameraSetExtTrigSignalType", {0}},
        {"CameraSetExtTrigJitterTime", {0}},
        {"CameraSetTriggerCount", {1}},
        {"CameraSetFrameSpeed", {static_cast<double>(frameSpeeds - 1)}},
        {"CameraSetStrobeMode", {0}},
        {"CameraSetStrobePolarity", {0}},
        {"CameraSetOutPutIOMode", {0, 1}},
        {"CameraSetInPutIOMode", {0, 0}},
    };
    if (gainFirst) {
        e.push_back({"CameraSetAnalogGainX", {gain}});
        e.push_back({"CameraSetAeState", {0}});
    } else {
        e.push_back({"CameraSetAeState", {0}});
        e.push_back({"CameraSetAnalogGainX", {gain}});
    }
    e.push_back({"CameraSetHardwareMirror", {1, 1}});
    e.push_back({"CameraSetHardwareMirror", {0, 1}});
    e.push_back({"CameraSpecialControl", {4096, 1648}});
    e.push_back({"CameraSpecialControl", {4096, 3332}});
    return e;
}

// What one apply of a configuration block does to the camera: every setter in the stored order, each
// reading the block for its save (the write is held back), then the block written once.
struct AppliedBlock {
    double exposureMs;
    std::vector<int> region; // empty: switched off
    int algoMode;
};

void appendApply(std::vector<Expected>& e, const AppliedBlock& b, bool gamma)
{
    const Expected read = {"CameraLoadUserData", {832, 104}};
    e.push_back({"CameraSetExposureTime", {b.exposureMs * 1000.0}});
    e.push_back(read);
    // The blocks here switch every feature off: the outlier filter goes on with the block's values, then off;
    // filters 1 and 2; downsampling on, then off.
    for (int setter = 0; setter < 6; ++setter) e.push_back(read);
    if (gamma) {
        e.push_back({"CameraSetLutMode", {0}});
        e.push_back({"CameraSetContrast", {100}});
        e.push_back({"CameraSetGamma", {b.algoMode == 0 ? 50.0 : 100.0}});
    }
    e.push_back(read); // algorithm mode
    e.push_back(read); // two exposures on with the block's times,
    e.push_back(read); // then off
    if (b.region.empty()) {
        e.push_back({"CameraSetImageResolutionEx", {0, 0, 0, 0, 0, 1920, 1200, 0, 0}});
    } else {
        e.push_back({"CameraSetImageResolutionEx",
                     {255, 0, 0, double(b.region[0]), double(b.region[1]), double(b.region[2]), double(b.region[3]), 0, 0}});
    }
    e.push_back(read); // region
    e.push_back(read); // Z range
    e.push_back({"CameraSaveUserData", {832, 104}});
}

struct ModelCase {
    const char* device;
    bool gainFirst;
    float gain;
    bool gamma;
    int zDefaultMin, zDefaultMax;
    int lightLines; // 2 for output type 0 (lines 1 and 2), 1 for output type 1 (line 3)
};

const ModelCase kModels[] = {
    {kRX11, false, 16.0f, false, 140, 270, 2},
    {kRX12, true, 1.25f, true, 300, 700, 2},
    {kRX13, false, 16.0f, false, 500, 3000, 1},
};

// The camera calls of a whole connect, in order, after the open: set-up, link checks, calibration read and
// backup, the stored settings (or the defaults), the light, and capture mode 0, which applies them again.
std::vector<Expected> expectedConnect(const ModelCase& m, int frameSpeeds, const AppliedBlock& block)
{
    std::vector<Expected> e = expectedSetUp(m.gainFirst, m.gain, frameSpeeds);
    e.push_back({"CameraLoadUserData", {0, 800}});
    e.push_back({"CameraLoadUserData", {0, 936}});
    e.push_back({"CameraSaveUserData", {16384, 936}});
    e.push_back({"CameraLoadUserData", {832, 104}});
    appendApply(e, block, m.gamma);
    if (m.lightLines == 2) {
        e.push_back({"CameraSetOutPutIOMode", {1, 3}});
        e.push_back({"CameraSetOutPutIOMode", {2, 3}});
        e.push_back({"CameraSetIOState", {1, 1}});
        e.push_back({"CameraSetIOState", {2, 1}});
    } else {
        e.push_back({"CameraSetOutPutIOMode", {3, 3}});
        e.push_back({"CameraSetIOState", {3, 1}});
    }
    e.push_back({"CameraSetTriggerMode", {1}});
    e.push_back({"CameraLoadUserData", {832, 104}});
    appendApply(e, block, m.gamma);
    return e;
}

TEST_F(ModelsTest, ConnectCallsTheCameraInOrderForEachModel)
{
    const AppliedBlock defaults = {1.0, {}, 0};
    const AppliedBlock stored = {2.5, {64, 32, 640, 480}, 1};
    for (const ModelCase& m : kModels) {
        for (const AppliedBlock* block : {&defaults, &stored}) {
            SCOPED_TRACE(testing::Message() << m.device << (block == &defaults ? ", fresh memory" : ", stored settings"));
            const int speeds = frameSpeedCount(m.device);
            ASSERT_GT(speeds, 0);
            if (block == &stored) {
                ASSERT_EQ(connect(m.device), 0);
                ASSERT_EQ(laser->SetCaptureMode(1), 0);
                ASSERT_EQ(laser->SetExposureTime(stored.exposureMs), 0);
                ASSERT_EQ(laser->SetROI(64, 32, 640, 480, true), 0);
                ASSERT_EQ(laser->SetAlgoMode(stored.algoMode), 0);
                ASSERT_EQ(laser->DeviceUnInit(), 0);
            }
            const int index = indexOf(m.device);
            ASSERT_GE(index, 0);
            SimCameraClearCallLog();
            ASSERT_EQ(laser->DeviceConnect(index), 0);
            const std::vector<Call> log = callLog();

            // System options, then the open by friendly name.
            ASSERT_GE(log.size(), 3u);
            EXPECT_EQ(log[0].name, "CameraSetSysOption");
            ASSERT_GE(log[0].args.size(), 2u);
            EXPECT_EQ(log[0].args[0], "ReconnTimeLimit");
            EXPECT_EQ(log[0].args[1], "disable");
            EXPECT_EQ(log[1].name, "CameraSetSysOption");
            ASSERT_GE(log[1].args.size(), 2u);
            EXPECT_EQ(log[1].args[0], "IpCheck");
            EXPECT_EQ(log[1].args[1], "repair");
            EXPECT_EQ(log[2].name, "CameraInitEx2");
            ASSERT_GE(log[2].args.size(), 1u);
            EXPECT_EQ(log[2].args[0], m.device);

            // Then every call on the opened camera, nothing more.
            const std::vector<Expected> expected = expectedConnect(m, speeds, *block);
            EXPECT_EQ(log.size(), 3 + expected.size());
            const double handle = log.size() > 3 ? log[3].num(0) : -1.0;
            for (size_t i = 0; i < expected.size() && 3 + i < log.size(); ++i) {
                const Call& c = log[3 + i];
                SCOPED_TRACE(testing::Message() << "call " << i << ": " << expected[i].name);
                ASSERT_EQ(c.name, expected[i].name);
                EXPECT_EQ(c.num(0), handle);
                EXPECT_EQ(c.args.size(), expected[i].args.size() + 1);
                for (size_t a = 0; a < expected[i].args.size(); ++a) {
                    EXPECT_NEAR(c.num(a + 1), expected[i].args[a], 1e-6) << "argument " << a + 1;
                }
            }

            uint32_t state = 0;
            for (int line : m.lightLines == 2 ? std::vector<int>{1, 2} : std::vector<int>{3}) {
                ASSERT_EQ(SimCameraGetOutputLine(m.device, line, &state), 0);
                EXPECT_EQ(state, 1u) << "line " << line;
            }
            int level = -1;
            EXPECT_EQ(laser->GetProjectLight(level), 0);
            EXPECT_EQ(level, 0);
            // Fresh memory holds no settings: the model's default block is applied.
            int zMin = 0, zMax = 0;
            EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
            EXPECT_EQ(zMin, m.zDefaultMin);
            EXPECT_EQ(zMax, m.zDefaultMax);
            EXPECT_EQ(laser->DeviceUnInit(), 0);
        }
    }
}

// Model recognition, seen through the per-model Z limits: 50 is allowed by RX11 only, 3100 by RX13 only.
TEST_F(ModelsTest, ModelIsRecognisedFromTheFriendlyName)
{
    struct NameCase {
        const char* name;
        int expected;     // connect result
        const char* model; // "RX11", "RX12", "RX13" or null
    };
    const NameCase cases[] = {
        {"R07ZZXK0042", 0, "RX12"},   // fourth and fifth characters are not looked at
        {"R07A1XL0042", 0, "RX13"},
        {"R0799XJ", 0, "RX11"},       // exactly seven characters
        {"R07A1XX0042", -104, nullptr},
        {"Q07A1XK0042", -104, nullptr}, // right code, wrong prefix
        {"R07XK", -104, nullptr},       // too short
        {"r07A1XK0042", -104, nullptr},
    };
    for (const NameCase& c : cases) {
        SimCameraDeviceSpec spec;
        std::memset(&spec, 0, sizeof(spec));
        std::strncpy(spec.friendlyName, c.name, sizeof(spec.friendlyName) - 1);
        ASSERT_EQ(SimCameraAddDevice(&spec), 0) << c.name;
    }
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(connect(c.name), c.expected);
        if (c.model == nullptr) continue;
        const std::string model = c.model;
        EXPECT_EQ(laser->SetZaxisRange(50, 1200) == 0, model == "RX11");
        EXPECT_EQ(laser->SetZaxisRange(400, 3100) == 0, model == "RX13");
        EXPECT_EQ(laser->SetZaxisRange(100, 1200) == 0, model != "RX13");
        EXPECT_EQ(laser->DeviceUnInit(), 0);
    }
}

TEST_F(ModelsTest, UnknownNameKeepsTheConnectedSensor)
{
    SimCameraDeviceSpec spec;
    std::memset(&spec, 0, sizeof(spec));
    std::strncpy(spec.friendlyName, "R07A1QQ0001", sizeof(spec.friendlyName) - 1);
    ASSERT_EQ(SimCameraAddDevice(&spec), 0);
    ASSERT_EQ(connect(kRX13), 0);
    ASSERT_EQ(laser->SetExposureTime(3.0), 0);
    EXPECT_EQ(connect("R07A1QQ0001"), -104);
    double exposure = 0.0;
    EXPECT_EQ(laser->GetExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 3.0);
    int zMin = 0, zMax = 0;
    EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
    EXPECT_EQ(zMin, 500);
}

// Each failing step returns the camera's status, closes the camera once and leaves the model closed.
TEST_F(ModelsTest, FailingConnectStepReturnsItsStatusAndClosesTheCameraOnce)
{
    const int kStatus = CAMERA_STATUS_IO_ERROR;
    struct FailCase {
        const char* call;
        int closes; // CameraUnInit calls expected: none when the open itself failed
    };
    const FailCase cases[] = {
        {"CameraInitEx2", 0},
        {"CameraGetCapability", 1},
        {"CameraSetIspOutFormat", 1},
        {"CameraPlay", 1},
        {"CameraSetTriggerMode", 1},
        {"CameraSetExtTrigSignalType", 1},
        {"CameraSetExtTrigJitterTime", 1},
        {"CameraSetTriggerCount", 1},
        {"CameraSetFrameSpeed", 1},
        {"CameraSetStrobeMode", 1},
        {"CameraSetStrobePolarity", 1},
        {"CameraSetOutPutIOMode", 1},
        {"CameraSetInPutIOMode", 1},
        {"CameraSetAeState", 1},
        {"CameraSetAnalogGainX", 1},
        {"CameraSetHardwareMirror", 1},
        {"CameraLoadUserData", 1},  // reading the calibration block
        {"CameraSaveUserData", 1},  // writing its backup
        {"CameraSetExposureTime", 1}, // applying the stored settings
        {"CameraSetImageResolutionEx", 1},
        {"CameraSetIOState", 1},    // switching the laser off at light set-up
    };
    const int index = indexOf(kRX11);
    ASSERT_GE(index, 0);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.call);
        SimCameraClearCallLog();
        ASSERT_EQ(SimCameraFailCall(c.call, kStatus, 1), 0);
        EXPECT_EQ(laser->DeviceConnect(index), kStatus);
        SimCameraFailCall(nullptr, 0, 0);
        EXPECT_EQ(static_cast<int>(callsNamed("CameraUnInit").size()), c.closes);

        // Closed: the handle is gone, so the temperature read fails and a second shut-down closes nothing.
        float temperature = 0.0f;
        EXPECT_NE(laser->GetDevTemperature(temperature), 0);
        SimCameraClearCallLog();
        EXPECT_EQ(laser->DeviceUnInit(), 0);
        EXPECT_TRUE(callsNamed("CameraUnInit").empty());
        EXPECT_EQ(laser->GetDevTemperature(temperature), -100);
    }
    // The camera is free again: a clean connect works.
    EXPECT_EQ(laser->DeviceConnect(index), 0);
}

// Another program controls the sensor: the camera's busy status comes back unchanged, and once that program
// is gone (crashed, here) the connect works.
TEST_F(ModelsTest, SensorHeldByAnotherProcessAnswersTheCamerasBusyStatus)
{
    const int index = indexOf(kRX11);
    ASSERT_GE(index, 0);
    DeviceHolder other;
    ASSERT_EQ(other.start(kRX11), 0);
    SimCameraClearCallLog();
    EXPECT_EQ(laser->DeviceConnect(index), CAMERA_STATUS_DEVICE_IS_OPENED);
    EXPECT_TRUE(callsNamed("CameraUnInit").empty());
    other.end();
    EXPECT_EQ(laser->DeviceConnect(index), 0);
}

// A state folder that cannot be written (here it would lie below a regular file): the sensor connects and
// works with its memory in RAM, and the camera layer says why once.
TEST_F(ModelsTest, UnwritableStateFolderStillConnects)
{
    std::ofstream(folder.root() + "/file") << "x";
    const std::string blocked = folder.root() + "/file/state";
    setenv("QUARRIN_CAMERA_STATE_DIR", blocked.c_str(), 1);
    ASSERT_EQ(SimCameraReset(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(connect(kRX12), 0);
    EXPECT_EQ(laser->SetExposureTime(4.0), 0);
    EXPECT_EQ(laser->SetCaptureMode(1), 0); // applies the stored block again, from RAM
    double exposure = 0.0;
    EXPECT_EQ(laser->GetExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 4.0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(blocked), std::string::npos) << said;
}

TEST_F(ModelsTest, LinkSpeedAndPacketSizeChecks)
{
    struct LinkCase {
        int speed;
        bool speedReadable;
        int packet;
        bool packetReadable;
        int expected;
    };
    const LinkCase cases[] = {
        {1000, true, 8164, true, 0},   {0, true, 8164, true, 0},       {100, true, 8164, true, -106},
        {10000, true, 8164, true, -106}, {1000, false, 8164, true, -106}, {1000, true, 1400, true, -105},
        {1000, true, 1400, false, 0},  {100, true, 1400, true, -106}, // speed is checked first
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << (c.speedReadable ? "" : " unreadable") << ", packet "
                                        << c.packet << (c.packetReadable ? "" : " unreadable"));
        ASSERT_EQ(SimCameraSetRegister(kRX12, CAMERA_REGISTER_LINK_SPEED, c.speed, c.speedReadable ? 1 : 0), 0);
        ASSERT_EQ(SimCameraSetRegister(kRX12, CAMERA_REGISTER_PACKET_SIZE, c.packet, c.packetReadable ? 1 : 0), 0);
        SimCameraClearCallLog();
        EXPECT_EQ(connect(kRX12), c.expected);
        EXPECT_EQ(static_cast<int>(callsNamed("CameraUnInit").size()), c.expected == 0 ? 0 : 1);
        EXPECT_EQ(laser->DeviceUnInit(), 0);
    }
}

TEST_F(ModelsTest, ShutDownSwitchesTheLaserOffAndClosesTheCameraOnce)
{
    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetProjectLight(2), 0);
    uint32_t line1 = 9, line2 = 9;
    SimCameraGetOutputLine(kRX11, 1, &line1);
    SimCameraGetOutputLine(kRX11, 2, &line2);
    EXPECT_EQ(line1, 0u);
    EXPECT_EQ(line2, 0u);

    SimCameraClearCallLog();
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    SimCameraGetOutputLine(kRX11, 1, &line1);
    SimCameraGetOutputLine(kRX11, 2, &line2);
    EXPECT_EQ(line1, 1u);
    EXPECT_EQ(line2, 1u);
    EXPECT_EQ(callsNamed("CameraUnInit").size(), 1u);
    int level = -1;
    EXPECT_EQ(laser->GetProjectLight(level), -100); // the dispatcher dropped the model
}

TEST_F(ModelsTest, LightLevelsFollowTheModelsWiring)
{
    ASSERT_EQ(connect(kRX13), 0);
    EXPECT_EQ(laser->SetProjectLight(1), 0);
    uint32_t line3 = 9;
    SimCameraGetOutputLine(kRX13, 3, &line3);
    EXPECT_EQ(line3, 0u);
    EXPECT_EQ(laser->SetProjectLight(2), -114);
    int level = -1;
    EXPECT_EQ(laser->GetProjectLight(level), 0);
    EXPECT_EQ(level, 1);
    SimCameraGetOutputLine(kRX13, 3, &line3);
    EXPECT_EQ(line3, 0u);

    // A failing line write keeps the level last set.
    SimCameraFailCall("CameraSetIOState", CAMERA_STATUS_IO_ERROR, 1);
    EXPECT_EQ(laser->SetProjectLight(0), CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(laser->GetProjectLight(level), 0);
    EXPECT_EQ(level, 1);
}

TEST_F(ModelsTest, TemperatureNameAndFrameCounter)
{
    ASSERT_EQ(SimCameraSetTemperature(kRX11, 52.5f), 0);
    ASSERT_EQ(connect(kRX11), 0);
    float temperature = 0.0f;
    EXPECT_EQ(laser->GetDevTemperature(temperature), 0);
    EXPECT_FLOAT_EQ(temperature, 52.5f);

    SimCameraFailCall("CameraSpecialControl", CAMERA_STATUS_COMM_ERROR, 1);
    EXPECT_EQ(laser->GetDevTemperature(temperature), CAMERA_STATUS_COMM_ERROR);

    int frames = -1;
    EXPECT_EQ(laser->GetCaptureFrameNum(frames), 0);
    EXPECT_EQ(frames, 0);

    SimCameraClearCallLog();
    EXPECT_EQ(laser->SetCameraFriendlyName("R07A1XJ0777"), 0);
    const std::vector<Call> renames = callsNamed("CameraSetFriendlyName");
    ASSERT_EQ(renames.size(), 1u);
    ASSERT_GE(renames[0].args.size(), 2u);
    EXPECT_EQ(renames[0].args[1], "R07A1XJ0777");
    SimCameraFailCall("CameraSetFriendlyName", CAMERA_STATUS_IO_ERROR, 1);
    EXPECT_EQ(laser->SetCameraFriendlyName("R07A1XJ0778"), CAMERA_STATUS_IO_ERROR);
    // A name cut short by an embedded NUL is refused before the camera could store its first part.
    SimCameraClearCallLog();
    EXPECT_EQ(laser->SetCameraFriendlyName(std::string("R07A1XJ0779\0X", 13)), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_TRUE(callsNamed("CameraSetFriendlyName").empty());
}

// A name that would stop a connect from recognising the sensor's model is refused, so the sensor can never be
// locked out of the SDK; a name that keeps the model connects again under that name.
TEST_F(ModelsTest, RenameKeepsTheSensorRecognisable)
{
    ASSERT_EQ(connect(kRX11), 0);
    SimCameraClearCallLog();
    for (const char* name : {"Line1", "R07A1XK0001x", "R07A1XL0002", "R08A1XJ0001", "R07A1X", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(laser->SetCameraFriendlyName(name), CAMERA_STATUS_PARAMETER_INVALID);
    }
    EXPECT_TRUE(callsNamed("CameraSetFriendlyName").empty());

    ASSERT_EQ(laser->SetCameraFriendlyName("R07ZZXJ0042"), 0); // characters four and five are free
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(connect("R07ZZXJ0042"), 0);

    // The same rule for the other models.
    ASSERT_EQ(connect(kRX13), 0);
    EXPECT_EQ(laser->SetCameraFriendlyName("R07A1XJ0003"), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(laser->SetCameraFriendlyName("R07A1XL0003"), 0);
}

// Right after connect nothing runs and recording is off: the continuous and ring operations answer for the
// mode they are not in, the recorder has nothing to give.
TEST_F(ModelsTest, AcquisitionOperationsBeforeAnyRun)
{
    ASSERT_EQ(connect(kRX12), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    QuarrinLaserResult result{};
    std::vector<QuarrinLaserResult> ring;
    std::vector<std::array<float, 3>> cloud(2);
    std::vector<unsigned char> image(1920 * 1200);
    EXPECT_EQ(laser->CaptureFrame(&result, 10), -116); // no run
    EXPECT_EQ(laser->CameraOut(image.data()), -116);
    EXPECT_EQ(laser->GetCloudBuffer(ring), -116);       // not in mode 2
    EXPECT_EQ(laser->ContinuousRestructionStop(), 0);   // nothing to stop; the settings are stored
    EXPECT_EQ(laser->GetRecord3DCloud(cloud), -114);    // recording off
    EXPECT_EQ(cloud.size(), 2u);
    EXPECT_EQ(laser->Record3DCloud("", 3, 1.0f), -114);
    EXPECT_EQ(laser->Record3DCloud("", 0, 1.0f), 0);
}

} // namespace
} // namespace models_test
