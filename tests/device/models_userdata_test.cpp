// Calibration and configuration blocks in the camera's user-data memory.
#include "models_fixture.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>

namespace models_test {
namespace {

constexpr uint32_t kBackup = 16384;

std::vector<double> calibrationOf(const std::vector<unsigned char>& bytes)
{
    std::vector<double> v(17);
    std::memcpy(v.data(), bytes.data(), 17 * sizeof(double));
    return v;
}

std::vector<unsigned char> calibrationBlock(const std::vector<double>& values)
{
    std::vector<unsigned char> b(832, 0);
    std::memcpy(b.data(), values.data(), values.size() * sizeof(double));
    return b;
}

class UserDataTest : public ModelsTest {
protected:
    // The factory calibration of a device, as its memory holds it on first start.
    std::vector<double> factoryValues(const std::string& device)
    {
        return calibrationOf(readUserData(device, 0, 832));
    }
};

TEST_F(UserDataTest, AllZeroMemoryFailsTheConnectWith129)
{
    writeUserData(kRX11, 0, std::vector<unsigned char>(17320, 0));
    SimCameraClearCallLog();
    EXPECT_EQ(connect(kRX11), -129);
    EXPECT_EQ(callsNamed("CameraUnInit").size(), 1u);
    EXPECT_TRUE(callsNamed("CameraSaveUserData").empty()); // nothing written
    EXPECT_EQ(readUserData(kRX11, 0, 17320), std::vector<unsigned char>(17320, 0));
}

TEST_F(UserDataTest, CalibrationFlagTakesThePrimaryBlockUntested)
{
    writeUserData(kRX11, 0, std::vector<unsigned char>(17320, 0));
    ASSERT_EQ(laser->SetCalib(true), 0);
    ASSERT_EQ(connect(kRX11), 0);
    std::vector<double> para;
    ASSERT_EQ(laser->GetPara(para), 0);
    EXPECT_EQ(para, std::vector<double>(17, 0.0));
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX11, kBackup, 936), std::vector<unsigned char>(936, 0)); // no backup taken
}

TEST_F(UserDataTest, CorruptPrimaryIsRepairedFromTheBackupWithoutTouchingTheSettings)
{
    const std::vector<double> factory = factoryValues(kRX12);
    // Backup: the factory calibration with a settings block of exposure 7 ms.
    std::vector<unsigned char> backup = calibrationBlock(factory);
    std::vector<unsigned char> backupSettings = defaultBlock(300, 700);
    putF64(backupSettings, 8, 7.0);
    backup.insert(backup.end(), backupSettings.begin(), backupSettings.end());
    writeUserData(kRX12, kBackup, backup);

    // Primary: one value above 999999 and a settings block of exposure 3 ms.
    std::vector<double> corrupt = factory;
    corrupt[4] = 1e6;
    writeUserData(kRX12, 0, calibrationBlock(corrupt));
    std::vector<unsigned char> settings = defaultBlock(300, 700);
    putF64(settings, 8, 3.0);
    writeUserData(kRX12, 832, settings);

    ASSERT_EQ(connect(kRX12), 0);
    std::vector<double> para;
    ASSERT_EQ(laser->GetPara(para), 0);
    EXPECT_EQ(para, factory);
    double exposure = 0.0;
    EXPECT_EQ(laser->GetExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 3.0); // the primary's settings, not the backup's
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX12, 0, 832), std::vector<unsigned char>(backup.begin(), backup.begin() + 832));
}

TEST_F(UserDataTest, InvalidPrimaryValuesAreRefusedLikeZeros)
{
    const std::vector<double> factory = factoryValues(kRX13);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -1e6, 1000000.0};
    for (double value : bad) {
        SCOPED_TRACE(value);
        std::vector<double> corrupt = factory;
        corrupt[16] = value;
        writeUserData(kRX13, 0, calibrationBlock(corrupt));
        writeUserData(kRX13, kBackup, std::vector<unsigned char>(936, 0));
        EXPECT_EQ(connect(kRX13), -129);
        EXPECT_EQ(laser->DeviceUnInit(), 0);
    }
    // 999999 itself is still a valid magnitude.
    std::vector<double> edge = factory;
    edge[16] = -999999.0;
    writeUserData(kRX13, 0, calibrationBlock(edge));
    EXPECT_EQ(connect(kRX13), 0);
}

// A laser plane without a finite sensor pose (c = 0) passes the block test but would publish points at
// infinity: such a primary block is repaired from a usable backup instead of overwriting it; with both
// unusable the connect fails and nothing is written. Calibration mode connects whatever is stored.
TEST_F(UserDataTest, DegenerateLaserPlaneIsRepairedFromTheBackup)
{
    const std::vector<double> factory = factoryValues(kRX11);
    std::vector<double> para;
    const std::pair<int, double> unusable[] = {{16, 0.0}, {16, 1e-300}, {0, 0.0}, {4, 0.5}}; // c, fx, fy
    for (const auto& u : unusable) {
        SCOPED_TRACE(std::to_string(u.first) + " = " + std::to_string(u.second));
        std::vector<double> bad = factory;
        bad[u.first] = u.second;
        writeUserData(kRX11, 0, calibrationBlock(bad));
        ASSERT_EQ(connect(kRX11), 0);
        ASSERT_EQ(laser->GetPara(para), 0);
        EXPECT_EQ(para, factory);
        ASSERT_EQ(laser->DeviceUnInit(), 0);
        EXPECT_EQ(readUserData(kRX11, 0, 800), readUserData(kRX11, kBackup, 800));
    }
    std::vector<double> degenerate = factory;
    degenerate[16] = 0.0;

    writeUserData(kRX11, 0, calibrationBlock(degenerate));
    writeUserData(kRX11, kBackup, calibrationBlock(degenerate));
    const std::vector<unsigned char> before = readUserData(kRX11, 0, 17320);
    SimCameraClearCallLog();
    EXPECT_EQ(connect(kRX11), -129);
    EXPECT_EQ(callsNamed("CameraUnInit").size(), 1u);
    EXPECT_EQ(callsNamed("CameraSaveUserData").size(), 0u);
    EXPECT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX11, 0, 17320), before);

    ASSERT_EQ(laser->SetCalib(true), 0);
    EXPECT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->GetPara(para), 0);
    EXPECT_EQ(para, degenerate);
}

TEST_F(UserDataTest, ValidPrimaryRefreshesTheBackup)
{
    writeUserData(kRX11, kBackup, std::vector<unsigned char>(936, 0x77));
    ASSERT_EQ(connect(kRX11), 0);
    std::vector<double> para;
    ASSERT_EQ(laser->GetPara(para), 0); // takes the backup with the settings as they are now
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX11, kBackup, 936), readUserData(kRX11, 0, 936));
}

// The backup's 832 bytes are tested whole, the date area included: damage there makes it unusable too.
TEST_F(UserDataTest, BackupIsTestedOnAllItsBytes)
{
    const std::vector<unsigned char> backup = readUserData(kRX11, kBackup, 832);
    writeUserData(kRX11, 0, std::vector<unsigned char>(832, 0)); // the primary block is gone
    for (double bad : {std::nan(""), 1e7}) {
        SCOPED_TRACE(bad);
        std::vector<unsigned char> damaged = backup;
        putF64(damaged, 824, bad); // the last eight bytes of the date area
        writeUserData(kRX11, kBackup, damaged);
        EXPECT_EQ(connect(kRX11), -129);
    }
    writeUserData(kRX11, kBackup, backup);
    EXPECT_EQ(connect(kRX11), 0); // with its date text as written, the backup repairs the primary
}

// SolidifyPara writes the primary block only; the backup follows at the next read that finds it valid.
TEST_F(UserDataTest, SolidifyParaLeavesTheBackupToTheNextRead)
{
    const std::vector<unsigned char> backup = readUserData(kRX11, kBackup, 832);
    ASSERT_EQ(connect(kRX11), 0);
    std::vector<double> changed = calibrationOf(backup);
    changed[14] += 1.5;
    ASSERT_EQ(laser->SolidifyPara(changed), 0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(calibrationOf(readUserData(kRX11, 0, 832)), changed);
    EXPECT_EQ(readUserData(kRX11, kBackup, 832), backup);

    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(calibrationOf(readUserData(kRX11, kBackup, 832)), changed);
}

TEST_F(UserDataTest, SolidifyParaStoresSeventeenValidValues)
{
    ASSERT_EQ(connect(kRX11), 0);
    std::vector<double> para;
    ASSERT_EQ(laser->GetPara(para), 0);
    ASSERT_EQ(para.size(), 17u);
    std::vector<double> changed = para;
    changed[14] += 1.5; // the laser plane's a

    struct SolidifyCase {
        std::vector<double> values;
        int expected;
        const char* what;
    };
    std::vector<double> sixteen(changed.begin(), changed.end() - 1);
    std::vector<double> withNaN = changed;
    withNaN[3] = std::nan("");
    std::vector<double> tooLarge = changed;
    tooLarge[0] = 2e6;
    std::vector<double> flatPlane = changed; // Zc = a + b Xc: no finite sensor pose
    flatPlane[16] = 0.0;
    std::vector<double> nearlyFlat = changed;
    nearlyFlat[16] = 1e-300;
    std::vector<double> noFx = changed; // the undistortion divides by fx and fy
    noFx[0] = 0.0;
    std::vector<double> tinyFy = changed;
    tinyFy[4] = 0.5;
    std::vector<double> negativeFx = changed;
    negativeFx[0] = -1200.0;
    const SolidifyCase refused[] = {
        {sixteen, -114, "16 values"},
        {withNaN, -114, "NaN"},
        {tooLarge, -114, "magnitude above 999999"},
        {flatPlane, -114, "laser plane without a pose"},
        {nearlyFlat, -114, "laser plane with c = 1e-300"},
        {noFx, -114, "fx = 0"},
        {tinyFy, -114, "fy below one pixel"},
        {negativeFx, -114, "negative fx"},
        {std::vector<double>(17, 0.0), -114, "all zero"},
        {{}, -114, "empty"},
    };
    for (const SolidifyCase& c : refused) {
        SCOPED_TRACE(c.what);
        SimCameraClearCallLog();
        EXPECT_EQ(laser->SolidifyPara(c.values), c.expected);
        EXPECT_TRUE(callsNamed("CameraSaveUserData").empty());
        std::vector<double> now;
        ASSERT_EQ(laser->GetPara(now), 0);
        EXPECT_EQ(now, para);
    }

    std::vector<double> now;
    EXPECT_EQ(laser->SolidifyPara(changed), 0); // exactly 17
    ASSERT_EQ(laser->GetPara(now), 0);
    EXPECT_EQ(now, changed);

    std::vector<double> eighteen = para;
    eighteen.push_back(12345.0); // beyond the 17th: ignored
    EXPECT_EQ(laser->SolidifyPara(eighteen), 0);
    ASSERT_EQ(laser->GetPara(now), 0);
    EXPECT_EQ(now, para);

    SimCameraFailCall("CameraSaveUserData", CAMERA_STATUS_IO_ERROR, 1);
    EXPECT_EQ(laser->SolidifyPara(changed), CAMERA_STATUS_IO_ERROR);

    ASSERT_EQ(laser->DeviceUnInit(), 0);
    const std::vector<unsigned char> block = readUserData(kRX11, 0, 832);
    EXPECT_EQ(calibrationOf(block), para);
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + 136, block.begin() + 800),
              std::vector<unsigned char>(664, 0));
    const std::string date(reinterpret_cast<const char*>(&block[800]));
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << date;
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + 816, block.end()), std::vector<unsigned char>(16, 0));

    // The stored block with its date is accepted at the next connect.
    EXPECT_EQ(connect(kRX11), 0);
}

TEST_F(UserDataTest, SettersWriteTheConfigurationBlockByteForByte)
{
    // A stored block whose reserved bytes carry a pattern: the setters must keep them.
    std::vector<unsigned char> stored = defaultBlock(140, 270);
    const size_t reserved[] = {4, 5, 6, 7, 17, 18, 19, 37, 38, 39, 45, 46, 47, 73, 74, 75, 76, 77, 78, 79,
                               100, 101, 102, 103};
    for (size_t off : reserved) stored[off] = 0xA5;
    writeUserData(kRX11, 832, stored);

    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    ASSERT_EQ(laser->SetExposureTime(2.5), 0);
    ASSERT_EQ(laser->SetOutlierDetect(5, 3.5f, true), 0);
    ASSERT_EQ(laser->SetFilter2(4, true), 0);
    ASSERT_EQ(laser->SetDownsampling(0.5f, true), 0);
    ASSERT_EQ(laser->SetROI(64, 5, 640, 480, true), 0);
    ASSERT_EQ(laser->SetZaxisRange(100, 200), 0);
    ASSERT_EQ(laser->SetHDR(1.5, 6.0, true), 0);
    ASSERT_EQ(laser->SetAlgoMode(1), 0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);

    std::vector<unsigned char> expected(104, 0);
    for (size_t off : reserved) expected[off] = 0xA5;
    putI32(expected, 0, 10006);
    putF64(expected, 8, 2.5);
    expected[16] = 1;
    putI32(expected, 20, 5);
    putF32(expected, 24, 3.5f);
    putI32(expected, 28, 2);
    putI32(expected, 32, 4);
    expected[36] = 1;
    putF32(expected, 40, 0.5f);
    expected[44] = 1;
    putI32(expected, 48, 64);
    putI32(expected, 52, 5);
    putI32(expected, 56, 640);
    putI32(expected, 60, 480);
    putI32(expected, 64, 100);
    putI32(expected, 68, 200);
    expected[72] = 1;
    putF64(expected, 80, 1.5);
    putF64(expected, 88, 6.0);
    putI32(expected, 96, 1);
    EXPECT_EQ(readUserData(kRX11, 832, 104), expected);
}

// A save rewrites the settings of the stored block and nothing else: a tag another tool wrote stays.
TEST_F(UserDataTest, SaveKeepsTheStoredTag)
{
    ASSERT_EQ(connect(kRX11), 0);
    const std::vector<Call> opened = callsNamed("CameraGetCapability");
    ASSERT_FALSE(opened.empty());
    const int handle = static_cast<int>(opened.back().num(0));
    std::vector<unsigned char> block(104, 0);
    ASSERT_EQ(CameraLoadUserData(handle, 832, block.data(), 104), 0);
    putI32(block, 0, 4242);
    ASSERT_EQ(CameraSaveUserData(handle, 832, block.data(), 104), 0);

    ASSERT_EQ(laser->SetZaxisRange(100, 900), 0);
    ASSERT_EQ(CameraLoadUserData(handle, 832, block.data(), 104), 0);
    EXPECT_EQ(getI32(block, 0), 4242);
    EXPECT_EQ(getI32(block, 64), 100);
}

// The full-frame view's exposure lives in the camera only: a save during the view stores the model's own,
// and leaving the view brings it back.
TEST_F(UserDataTest, FullFrameViewExposureIsNeverStored)
{
    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    ASSERT_EQ(laser->SetExposureTime(3.0), 0);
    ASSERT_EQ(laser->SetCaptureMode(3), 0);
    ASSERT_EQ(laser->SetExposureTime(150.0), 0);
    ASSERT_EQ(laser->SetFilter1(4, true), 0); // saves the model's settings
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    double exposure = 0.0;
    EXPECT_EQ(laser->GetExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 3.0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    const std::vector<unsigned char> block = readUserData(kRX11, 832, 104);
    EXPECT_DOUBLE_EQ(getF64(block, 8), 3.0);
    EXPECT_EQ(getI32(block, 28), 1); // the filter that was saved with it
}

TEST_F(UserDataTest, FilterOneWinsTheSingleFilterSlotAndSwitchingOffKeepsWindows)
{
    ASSERT_EQ(connect(kRX12), 0);
    ASSERT_EQ(laser->SetFilter1(6, true), 0);
    ASSERT_EQ(laser->SetFilter2(3, true), 0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    std::vector<unsigned char> block = readUserData(kRX12, 832, 104);
    EXPECT_EQ(getI32(block, 28), 1);
    EXPECT_EQ(getI32(block, 32), 6);

    ASSERT_EQ(connect(kRX12), 0); // the block holds filter 1 only: filter 2 goes off
    ASSERT_EQ(laser->SetFilter1(7, false), 0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    block = readUserData(kRX12, 832, 104);
    EXPECT_EQ(getI32(block, 28), 0);
    EXPECT_EQ(getI32(block, 32), 2);
}

// Each model with the Z range of its default block.
struct ModelDefaults {
    const char* device;
    int zMin, zMax;
};
const ModelDefaults kModelDefaults[] = {{kRX11, 140, 270}, {kRX12, 300, 700}, {kRX13, 500, 3000}};

TEST_F(UserDataTest, UnusableStoredBlockIsReplacedByTheModelsDefaults)
{
    for (const ModelDefaults& m : kModelDefaults) {
        SCOPED_TRACE(m.device);
        // A wrong tag, then a right tag with a region the setters refuse (x not a multiple of 32).
        std::vector<unsigned char> wrongTag = defaultBlock(m.zMin, m.zMax);
        putI32(wrongTag, 0, 10005);
        putF64(wrongTag, 8, 9.0);
        std::vector<unsigned char> badRegion = defaultBlock(m.zMin, m.zMax);
        putF64(badRegion, 8, 9.0);
        badRegion[44] = 1;
        putI32(badRegion, 48, 16);
        putI32(badRegion, 56, 640);
        for (const auto& block : {wrongTag, badRegion}) {
            writeUserData(m.device, 832, block);
            ASSERT_EQ(connect(m.device), 0);
            int zMin = 0, zMax = 0;
            EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
            EXPECT_EQ(zMin, m.zMin);
            EXPECT_EQ(zMax, m.zMax);
            double exposure = 0.0;
            EXPECT_EQ(laser->GetExposureTime(exposure), 0);
            EXPECT_DOUBLE_EQ(exposure, 1.0);
            ASSERT_EQ(laser->DeviceUnInit(), 0);
            EXPECT_EQ(readUserData(m.device, 832, 104), defaultBlock(m.zMin, m.zMax));
        }
    }
}

TEST_F(UserDataTest, FullFrameRegionAndRefusedZRangeInTheStoredBlock)
{
    // Full-frame region stored as switched on; Z minimum below the model's limit.
    std::vector<unsigned char> block = defaultBlock(140, 270);
    block[44] = 1;
    putI32(block, 64, 10);
    writeUserData(kRX11, 832, block);
    ASSERT_EQ(connect(kRX11), 0);
    int zMin = 0, zMax = 0;
    EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
    EXPECT_EQ(zMin, 50); // refused range: the model keeps the one it had
    EXPECT_EQ(zMax, 1200);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX11, 832, 104), block); // stored as it was applied

    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetExposureTime(1.0), 0); // the next save writes the model's values
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    const std::vector<unsigned char> saved = readUserData(kRX11, 832, 104);
    EXPECT_EQ(saved[44], 0);
    EXPECT_EQ(getI32(saved, 64), 50);
}

TEST_F(UserDataTest, StoredFlagBytesCountWhenNotZero)
{
    std::vector<unsigned char> block = defaultBlock(300, 700);
    block[72] = 0x80; // two-exposure mode on, stored as an unusual true value
    putF64(block, 80, 2.0);
    putF64(block, 88, 8.0);
    writeUserData(kRX12, 832, block);
    ASSERT_EQ(connect(kRX12), 0);
    ASSERT_EQ(laser->SetExposureTime(1.0), 0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    const std::vector<unsigned char> saved = readUserData(kRX12, 832, 104);
    EXPECT_EQ(saved[72], 1);
    EXPECT_DOUBLE_EQ(getF64(saved, 80), 2.0);
}

TEST_F(UserDataTest, ResetUserSettingData)
{
    ASSERT_EQ(connect(kRX13), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    ASSERT_EQ(laser->SetZaxisRange(600, 900), 0);
    ASSERT_EQ(laser->SetFilter1(5, true), 0);
    ASSERT_EQ(laser->SetROI(0, 0, 960, 608, true), 0);

    ASSERT_EQ(laser->SetExposureTime(3.0), 0);

    // Refused in modes 2 and 3 before anything is applied: no camera call, every setting as it was.
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(laser->SetCaptureMode(mode), 0);
        SimCameraClearCallLog();
        EXPECT_EQ(laser->ResetUserSettingData(), -116);
        EXPECT_EQ(callLogText(), "");
    }
    ASSERT_EQ(laser->SetCaptureMode(1), 0); // the stored block again: still what was set
    double exposure = 0.0;
    laser->GetExposureTime(exposure);
    EXPECT_DOUBLE_EQ(exposure, 3.0);
    int zMin = 0, zMax = 0;
    laser->GetZaxisRange(zMin, zMax);
    EXPECT_EQ(zMin, 600);

    EXPECT_EQ(laser->ResetUserSettingData(), 0);
    laser->GetZaxisRange(zMin, zMax);
    EXPECT_EQ(zMin, 500);
    EXPECT_EQ(zMax, 3000);
    int x = -1, y = -1, w = 0, h = 0;
    laser->GetROI(x, y, w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1200);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX13, 832, 104), defaultBlock(500, 3000));
}

TEST_F(UserDataTest, SettingsSurviveReconnectAndRestart)
{
    ASSERT_EQ(connect(kRX12), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    ASSERT_EQ(laser->SetExposureTime(4.25), 0);
    ASSERT_EQ(laser->SetHDR(2.0, 9.0, true), 0);
    ASSERT_EQ(laser->SetZaxisRange(350, 650), 0);
    ASSERT_EQ(laser->SetROI(128, 16, 1024, 512, true), 0);

    auto check = [&] {
        double exposure = 0.0, t1 = 0.0, t2 = 0.0;
        EXPECT_EQ(laser->GetExposureTime(exposure), 0);
        EXPECT_DOUBLE_EQ(exposure, 4.25);
        EXPECT_EQ(laser->GetHDR(t1, t2), 0);
        EXPECT_DOUBLE_EQ(t1, 2.0);
        EXPECT_DOUBLE_EQ(t2, 9.0);
        int zMin = 0, zMax = 0;
        EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
        EXPECT_EQ(zMin, 350);
        EXPECT_EQ(zMax, 650);
        int x = 0, y = 0, w = 0, h = 0;
        EXPECT_EQ(laser->GetROI(x, y, w, h), 0);
        EXPECT_EQ(x, 128);
        EXPECT_EQ(y, 16);
        EXPECT_EQ(w, 1024);
        EXPECT_EQ(h, 512);
        QuarrinLaserImageResolution res{};
        EXPECT_EQ(laser->GetImageResolution(&res), 0);
        EXPECT_EQ(res.width, 1024);
        EXPECT_EQ(res.height, 512);
    };

    ASSERT_EQ(laser->DeviceUnInit(), 0);
    ASSERT_EQ(connect(kRX12), 0);
    {
        SCOPED_TRACE("reconnect");
        check();
    }
    restart();
    ASSERT_EQ(connect(kRX12), 0);
    {
        SCOPED_TRACE("restart");
        check();
    }
}

} // namespace
} // namespace models_test

namespace models_test {
namespace {

// Applying a block sets the window, threshold, rate and times of a switched-off feature from the block, as
// for one switched on: the model works with the stored values, GetHDR gives them, and the next save
// writes them back unchanged. A caller switching a feature off still keeps the values it had.
TEST_F(UserDataTest, AppliedBlockSetsTheValuesOfSwitchedOffFeatures)
{
    for (const ModelDefaults& m : kModelDefaults) {
        SCOPED_TRACE(m.device);
        ASSERT_EQ(connect(m.device), 0); // fresh memory: the default block is applied and stored
        double t1 = 0.0, t2 = 0.0;
        EXPECT_EQ(laser->GetHDR(t1, t2), 0);
        EXPECT_EQ(t1, 1.0);
        EXPECT_EQ(t2, 5.0);
        ASSERT_EQ(laser->SetExposureTime(1.0), 0); // a save of the model's values
        ASSERT_EQ(laser->DeviceUnInit(), 0);
        EXPECT_EQ(readUserData(m.device, 832, 104), defaultBlock(m.zMin, m.zMax));
    }

    // Switched off, with values of their own.
    std::vector<unsigned char> block = defaultBlock(140, 270);
    putI32(block, 20, 6);
    putF32(block, 24, 4.5f);
    putF32(block, 40, 0.75f);
    putF64(block, 80, 3.0);
    putF64(block, 88, 12.0);
    writeUserData(kRX11, 832, block);
    ASSERT_EQ(connect(kRX11), 0);
    double t1 = 0.0, t2 = 0.0;
    EXPECT_EQ(laser->GetHDR(t1, t2), 0);
    EXPECT_EQ(t1, 3.0);
    EXPECT_EQ(t2, 12.0);
    ASSERT_EQ(laser->SetExposureTime(1.0), 0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX11, 832, 104), block);

    // A reset takes the default block's values, not the ones set before it.
    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    ASSERT_EQ(laser->SetOutlierDetect(5, 3.0f, true), 0);
    ASSERT_EQ(laser->SetDownsampling(0.5f, true), 0);
    ASSERT_EQ(laser->SetHDR(2.0, 9.0, true), 0);
    ASSERT_EQ(laser->ResetUserSettingData(), 0);
    EXPECT_EQ(laser->GetHDR(t1, t2), 0);
    EXPECT_EQ(t1, 1.0);
    EXPECT_EQ(t2, 5.0);
    ASSERT_EQ(laser->SetExposureTime(1.0), 0);

    // The callers' rule stays: switching off keeps the values and ignores the arguments.
    ASSERT_EQ(laser->SetHDR(2.0, 9.0, true), 0);
    ASSERT_EQ(laser->SetHDR(0.0, 0.0, false), 0);
    EXPECT_EQ(laser->GetHDR(t1, t2), 0);
    EXPECT_EQ(t1, 2.0);
    EXPECT_EQ(t2, 9.0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    std::vector<unsigned char> expected = defaultBlock(140, 270);
    putF64(expected, 80, 2.0);
    putF64(expected, 88, 9.0);
    EXPECT_EQ(readUserData(kRX11, 832, 104), expected);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A continuous run during which no setter ran stores nothing; one during which a setter ran stores the
// model's settings when it stops. A block the model cannot hold exactly (a window under filter 0) shows it.
TEST_F(UserDataTest, StoredSettingsDoNotDriftThroughARunAndAReconnect)
{
    std::vector<unsigned char> block = defaultBlock(140, 270);
    putI32(block, 32, 5); // filter 0 with a window of 5
    putI32(block, 20, 6);
    putF32(block, 24, 4.5f);
    putF64(block, 80, 3.0);
    putF64(block, 88, 12.0);
    putI32(block, 52, 400); // region off, with a region of its own
    putI32(block, 60, 256);
    writeUserData(kRX11, 832, block);

    const std::string before = folder.root() + "/before.ini";
    const std::string after = folder.root() + "/after.ini";
    auto run = [&](const std::function<void()>& during) {
        ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
        QuarrinLaserResult r{};
        ASSERT_EQ(laser->CaptureFrame(&r, 10000), 0);
        during();
        ASSERT_EQ(laser->ContinuousRestructionStop(), 0);
    };

    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    ASSERT_EQ(laser->SaveUserSettingData(before), 0);
    run([] {});
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX11, 832, 104), block);
    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SaveUserSettingData(after), 0);
    EXPECT_EQ(fileText(after), fileText(before));
    EXPECT_NE(fileText(after).find("hdrtime1 = 3.000000\nhdrtime2 = 12.000000\n"), std::string::npos);
    double t1 = 0.0, t2 = 0.0;
    EXPECT_EQ(laser->GetHDR(t1, t2), 0);
    EXPECT_EQ(t1, 3.0);
    EXPECT_EQ(t2, 12.0);

    // Ended by DeviceUnInit instead of a stop: the same.
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(readUserData(kRX11, 832, 104), block);

    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    run([&] { ASSERT_EQ(laser->SetExposureTime(2.5), 0); });
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    const std::vector<unsigned char> stored = readUserData(kRX11, 832, 104);
    EXPECT_EQ(getF64(stored, 8), 2.5);
    EXPECT_EQ(getF64(stored, 80), 3.0);
    EXPECT_EQ(getI32(stored, 20), 6);
}

} // namespace
} // namespace models_test
