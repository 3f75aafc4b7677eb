// The SDK's entry: version, device list and network settings, and the answers without a connected sensor.
#include "QuarrinLaser.h"
#include "QuarrinLaserResultBuffers.h"
#include "sim_state_folder.h"
#include "SimulatedCameraControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fixture for the facade tests: SetUp opens a state folder for the simulated cameras, named
// ql-sdk. A fatal failure there skips the test body, so no test runs against a simulator whose
// folder could not be opened.
class SdkFrameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.open("ql-sdk")); }

    // Builds a device record for SimCameraAddDevice. The name is copied with memcpy and no
    // terminator, so a name as long as friendlyName fills every byte; that is how the 32-character
    // case reaches the simulator's own length check. Longer names are cut at the field's size. The
    // address goes through strncpy with one byte held back, so after the zeroing it always ends in
    // NUL.
    static SimCameraDeviceSpec spec(const std::string& name, const std::string& ip)
    {
        SimCameraDeviceSpec s;
        // Zeroing first gives every byte a defined value and supplies the terminator for any name
        // shorter than the field.
        std::memset(&s, 0, sizeof(s));
        std::memcpy(s.friendlyName, name.data(), std::min<size_t>(name.size(), sizeof(s.friendlyName)));
        std::strncpy(s.ip, ip.c_str(), sizeof(s.ip) - 1);
        return s;
    }

    // strnlen is bounded by the field, so a CameraName that fills all its bytes without a NUL
    // still yields a string instead of a read past the record.
    static std::string nameOf(const QuarrinLaserCameraInfo& info)
    {
        return std::string(info.CameraName, strnlen(info.CameraName, sizeof(info.CameraName)));
    }

    SimStateFolder folder_;
};

TEST_F(SdkFrameTest, VersionFromFacadeAndPlainFunction)
{
    QUARRINLASER::QuarrinLaser sdk;
    // Prefilled so that a call returning 0 without writing anything would fail the comparison
    // below.
    std::string version = "junk";
    EXPECT_EQ(sdk.GetSdkVersionString(version), 0);
    EXPECT_EQ(version, "V1.00.05");

    char text[16];
    // Filling with 'x' exposes any byte written beyond the terminator: memcmp checks eight
    // characters plus the NUL, and text[9] must still be the fill.
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(GetSdkVersionString(text), 0);
    EXPECT_EQ(std::memcmp(text, "V1.00.05\0", 9), 0);
    EXPECT_EQ(text[9], 'x'); // exactly 9 bytes written
}

// The facade is exactly one pointer in size, so all its state lives behind that pointer; a new
// data member in the class fails this test.
TEST_F(SdkFrameTest, FacadeIsOnePointer) { EXPECT_EQ(sizeof(QUARRINLASER::QuarrinLaser), sizeof(void*)); }

TEST_F(SdkFrameTest, BuiltInSensorsAreListedWithAddresses)
{
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = -1;
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    // The simulator starts with three built-in sensors, the names checked below.
    ASSERT_EQ(n, 3);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.push_back(nameOf(list[i]));
        // The placeholder marks an address that could not be read; a dot in the text is the loose
        // check that a real address was filled in.
        EXPECT_NE(std::string(list[i].Address), "--- --- ---") << names.back();
        EXPECT_NE(std::string(list[i].Address).find('.'), std::string::npos);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "R07A1XJ0001"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "R07A1XK0001"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "R07A1XL0001"), names.end());

    // The plain function over the global object sees the same sensors.
    int m = -1;
    // The plain function works over the library's global object, not sdk, so an equal count shows
    // both enumerate the same simulated devices.
    ASSERT_EQ(GetDeviceList(list, &m), 0);
    EXPECT_EQ(m, 3);
}

TEST_F(SdkFrameTest, DevicesComingAndGoingBetweenEnumerations)
{
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = -1;

    ASSERT_EQ(SimCameraRemoveAllDevices(), 0);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    EXPECT_EQ(n, 0);
    // With nothing enumerated, index 0 is outside the last list, so connect answers
    // QL_ERR_NO_DEVICE instead of a camera status.
    EXPECT_EQ(sdk.DeviceConnect(0), QL_ERR_NO_DEVICE);

    SimCameraDeviceSpec tooLong = spec(std::string(32, 'N'), "10.0.0.8"); // would leave no NUL in CameraName
    // A nonzero return means the simulator refused the 32-character name, so it never appears in
    // any list.
    EXPECT_NE(SimCameraAddDevice(&tooLong), 0);
    const std::string longName(31, 'N'); // the longest name: CameraName keeps its NUL
    SimCameraDeviceSpec full = spec(longName, "10.0.0.7");
    ASSERT_EQ(SimCameraAddDevice(&full), 0);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(nameOf(list[0]), longName);
    EXPECT_EQ(list[0].CameraName[31], '\0');
    EXPECT_STREQ(list[0].Address, "10.0.0.7"); // a full name must not run into the address

    for (int i = 0; i < 11; ++i) {
        SimCameraDeviceSpec s = spec("R07A1XJ10" + std::to_string(10 + i), "10.0.1." + std::to_string(i + 1));
        ASSERT_EQ(SimCameraAddDevice(&s), 0);
    }
    ASSERT_EQ(SimCameraDeviceCount(), 12);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    EXPECT_EQ(n, QL_MAX_DEVICES); // clamped to the list's capacity
    // Index QL_MAX_DEVICES is one past the last listed entry, so it is refused although the
    // simulator holds a device there.
    EXPECT_EQ(sdk.DeviceConnect(QL_MAX_DEVICES), QL_ERR_NO_DEVICE);

    // The 11 that remain still fill the list, and no entry may carry the removed name, so no stale
    // record survives the re-enumeration.
    ASSERT_EQ(SimCameraRemoveDevice(longName.c_str()), 0);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    EXPECT_EQ(n, QL_MAX_DEVICES);
    for (int i = 0; i < n; ++i) EXPECT_NE(nameOf(list[i]), longName);
}

TEST_F(SdkFrameTest, UnreadableAddressShowsPlaceholderUntilTheDeviceDropsOut)
{
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0;
    // The simulator now fails the address read for this one sensor, so its entry gets the
    // placeholder text.
    ASSERT_EQ(SimCameraSetIpReadable("R07A1XK0001", 0), 0);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    auto addressOf = [&](const std::string& name) {
        for (int i = 0; i < n; ++i)
            if (nameOf(list[i]) == name) return std::string(list[i].Address);
        return std::string("<missing>");
    };
    EXPECT_EQ(addressOf("R07A1XK0001"), "--- --- ---"); // the entry's text, exactly 11 characters

    // Cached: readable again, still the placeholder while the device stays listed.
    ASSERT_EQ(SimCameraSetIpReadable("R07A1XK0001", 1), 0);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    EXPECT_EQ(addressOf("R07A1XK0001"), "--- --- ---");

    // One enumeration without it, and the address is read anew when it returns.
    char ip[16] = {0}, mask[16] = {0}, gw[16] = {0}, pip[16] = {0};
    // The current address is saved before removal so the re-added sensor has the same one, and the
    // last check can show it was read afresh.
    ASSERT_EQ(SimCameraGetIp("R07A1XK0001", ip, mask, gw, pip), 0);
    SimCameraDeviceSpec back = spec("R07A1XK0001", ip);
    ASSERT_EQ(SimCameraRemoveDevice("R07A1XK0001"), 0);
    // This enumeration lacks the sensor, which drops its cached placeholder.
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    EXPECT_EQ(addressOf("R07A1XK0001"), "<missing>");
    ASSERT_EQ(SimCameraAddDevice(&back), 0);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    EXPECT_EQ(addressOf("R07A1XK0001"), std::string(ip));
}

// A failing enumeration call lists no device for that call: neither the empty records of a list that never
// enumerated nor the devices of an earlier enumeration, one of which has gone since.
TEST_F(SdkFrameTest, FailedEnumerationGivesAnEmptyList)
{
    // Each enumeration call is made to fail in turn. SimCameraReset restores the three built-in
    // sensors, and a fresh facade starts each round with no earlier list.
    for (const char* failing : {"CameraEnumerateDeviceEx", "CameraEnumerateDevice"}) {
        SCOPED_TRACE(failing);
        ASSERT_EQ(SimCameraReset(), 0);
        QUARRINLASER::QuarrinLaser sdk;
        QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
        int n = -1;
        // The count 1 fails only the next call of that name, so the GetDeviceList after it
        // succeeds.
        ASSERT_EQ(SimCameraFailCall(failing, CAMERA_STATUS_COMM_ERROR, 1), 0);
        // The call itself still returns 0 but reports no devices, and connect then refuses index 0
        // as outside that empty list.
        EXPECT_EQ(sdk.GetDeviceList(list, &n), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(sdk.DeviceConnect(0), QL_ERR_NO_DEVICE);

        ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
        ASSERT_EQ(n, 3);
        // One sensor goes before the second failure: a stale list would show three entries, a
        // fresh one two, and the failing call must show none.
        ASSERT_EQ(SimCameraRemoveDevice("R07A1XJ0001"), 0);
        ASSERT_EQ(SimCameraFailCall(failing, CAMERA_STATUS_COMM_ERROR, 1), 0);
        n = -1;
        EXPECT_EQ(sdk.GetDeviceList(list, &n), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(sdk.DeviceConnect(0), QL_ERR_NO_DEVICE);

        ASSERT_EQ(sdk.GetDeviceList(list, &n), 0); // the next call lists what is there
        EXPECT_EQ(n, 2);
    }
}

// The application polls the device list on one thread while others connect, read and change network settings
// on the same facade, and sensors come and go: every call sees a whole list (ThreadSanitizer watches it).
TEST_F(SdkFrameTest, DeviceListServesSeveralThreadsAtOnce)
{
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo first[QL_MAX_DEVICES];
    int n = 0;
    ASSERT_EQ(sdk.GetDeviceList(first, &n), 0);
    ASSERT_EQ(n, 3);
    // Entry 0 is the sensor the connect loop below opens while the other threads run.
    ASSERT_EQ(nameOf(first[0]), "R07A1XJ0001");
    // The names a lister may meet: the three built-in sensors and the one the comings thread keeps
    // adding, hence 3 or 4 entries per call.
    const std::vector<std::string> known = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001", "R07A1XJ0042"};
    std::atomic<bool> stop{false};
    auto lister = [&] {
        while (!stop) {
            QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
            int m = -1;
            EXPECT_EQ(sdk.GetDeviceList(list, &m), 0);
            EXPECT_TRUE(m == 3 || m == 4) << m;
            // The bound on QL_MAX_DEVICES keeps the loop inside list even if m came back out of
            // range.
            for (int i = 0; i < m && i < QL_MAX_DEVICES; ++i) {
                EXPECT_NE(std::find(known.begin(), known.end(), nameOf(list[i])), known.end()) << nameOf(list[i]);
                // A sensor that went between the enumeration and the address read shows the placeholder.
                const std::string address = list[i].Address;
                EXPECT_TRUE(address.find("192.168.1.") == 0 || address == "--- --- ---") << address;
            }
        }
    };
    std::thread listA(lister), listB(lister);
    // Reads and rewrites one listed sensor's network settings, non-persistently and with a fixed
    // address, while the listers read that sensor's address.
    std::thread network([&] {
        while (!stop) {
            std::string t[6];
            EXPECT_EQ(sdk.GetDeviceIP("R07A1XL0001", t[0], t[1], t[2], t[3], t[4], t[5]), 0);
            EXPECT_EQ(sdk.SetDeviceIP("R07A1XL0001", "192.168.1.103", "255.255.255.0", "192.168.1.1", false), 0);
        }
    });
    // Adds and removes a fourth sensor over and over, so enumerations race with a changing device
    // set.
    std::thread comings([&] {
        const SimCameraDeviceSpec extra = spec("R07A1XJ0042", "192.168.1.142");
        while (!stop) {
            EXPECT_EQ(SimCameraAddDevice(&extra), 0);
            EXPECT_EQ(SimCameraRemoveDevice("R07A1XJ0042"), 0);
        }
    });
    // Ten connect and uninit cycles on index 0 of the facade's own list, while the other threads
    // enumerate on the same facade.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(sdk.DeviceConnect(0), 0);
        EXPECT_EQ(sdk.DeviceUnInit(), 0);
    }
    stop = true;
    // Every thread checks stop on each pass, so after the flag is set each one finishes its
    // current iteration and can be joined.
    for (std::thread* t : {&listA, &listB, &network, &comings}) t->join();
}

TEST_F(SdkFrameTest, NetworkSettingsReadAndWritten)
{
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0;
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);

    // GetDeviceIP fills six strings; only the first, second and fourth are checked to be non-empty
    // here.
    std::string ip, mask, gw, hip, hmask, hgw;
    ASSERT_EQ(sdk.GetDeviceIP("R07A1XL0001", ip, mask, gw, hip, hmask, hgw), 0);
    EXPECT_FALSE(ip.empty());
    EXPECT_FALSE(mask.empty());
    EXPECT_FALSE(hip.empty());

    // A refused lookup must leave its outputs unchanged; both the empty name and an unknown name
    // are refused.
    std::string untouched = "keep";
    EXPECT_EQ(sdk.GetDeviceIP("", untouched, mask, gw, hip, hmask, hgw), QL_ERR_NO_DEVICE);
    EXPECT_EQ(sdk.GetDeviceIP("R07A1XX9999", untouched, mask, gw, hip, hmask, hgw), QL_ERR_NO_DEVICE);
    EXPECT_EQ(untouched, "keep");
    EXPECT_EQ(sdk.SetDeviceIP("", "10.1.2.3", "255.255.255.0", "10.1.2.1", true), QL_ERR_NO_DEVICE);
    EXPECT_EQ(sdk.SetDeviceIP("nobody", "10.1.2.3", "255.255.255.0", "10.1.2.1", true), QL_ERR_NO_DEVICE);

    // Non-persistent: in effect now, gone after a power cycle.
    ASSERT_EQ(sdk.SetDeviceIP("R07A1XL0001", "10.1.2.3", "255.255.0.0", "10.1.0.1", false), 0);
    ASSERT_EQ(sdk.GetDeviceIP("R07A1XL0001", ip, mask, gw, hip, hmask, hgw), 0);
    EXPECT_EQ(ip, "10.1.2.3");
    EXPECT_EQ(mask, "255.255.0.0");
    EXPECT_EQ(gw, "10.1.0.1");
    // The list keeps its cached address until the device drops out.
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    for (int i = 0; i < n; ++i) {
        if (nameOf(list[i]) == "R07A1XL0001") {
            EXPECT_STRNE(list[i].Address, "10.1.2.3");
        }
    }

    // The simulator reset acts as the power cycle: the non-persistent address is dropped. The list
    // is enumerated again before the sensor is looked up by name.
    ASSERT_EQ(SimCameraReset(), 0);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    ASSERT_EQ(sdk.GetDeviceIP("R07A1XL0001", ip, mask, gw, hip, hmask, hgw), 0);
    EXPECT_NE(ip, "10.1.2.3");

    // Persistent: survives the power cycle.
    ASSERT_EQ(sdk.SetDeviceIP("R07A1XL0001", "10.9.8.7", "255.255.255.0", "10.9.8.1", true), 0);
    ASSERT_EQ(SimCameraReset(), 0);
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    ASSERT_EQ(sdk.GetDeviceIP("R07A1XL0001", ip, mask, gw, hip, hmask, hgw), 0);
    EXPECT_EQ(ip, "10.9.8.7");
}

TEST_F(SdkFrameTest, CameraStatusOfANetworkCallIsPassedThrough)
{
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0;
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    // The camera's own failure status comes back from SetDeviceIP unchanged instead of being
    // mapped to an SDK code.
    ASSERT_EQ(SimCameraFailCall("CameraGigeSetIp", CAMERA_STATUS_COMM_ERROR, 1), 0);
    EXPECT_EQ(sdk.SetDeviceIP("R07A1XJ0001", "10.1.2.3", "255.255.255.0", "10.1.2.1", false),
              CAMERA_STATUS_COMM_ERROR);
    // A malformed address is refused by the camera, not silently taken.
    EXPECT_NE(sdk.SetDeviceIP("R07A1XJ0001", "10.1.2", "255.255.255.0", "10.1.2.1", false), 0);
    // So is one that only looks right up to an embedded NUL.
    const std::string cut("10.1.2.3\0.9", 11);
    // The string holds 11 bytes with a NUL at index 8, so its C text alone would read as a valid
    // address. The expected PARAMETER_INVALID shows the whole length is checked, for the address
    // and for the gateway alike.
    EXPECT_EQ(sdk.SetDeviceIP("R07A1XJ0001", cut, "255.255.255.0", "10.1.2.1", false),
              CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(sdk.SetDeviceIP("R07A1XJ0001", "10.1.2.3", "255.255.255.0", cut, false),
              CAMERA_STATUS_PARAMETER_INVALID);
    std::string ip, mask, gateway, hostIp, hostMask, hostGateway;
    // After all the refusals above, the sensor still has its earlier address.
    ASSERT_EQ(sdk.GetDeviceIP("R07A1XJ0001", ip, mask, gateway, hostIp, hostMask, hostGateway), 0);
    EXPECT_NE(ip, "10.1.2.3");
}

// Settings that would leave the device unreachable are refused before they reach it; usable ones pass.
TEST_F(SdkFrameTest, UnreachableNetworkSettingsAreRefused)
{
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0;
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    struct Case {
        const char *ip, *mask, *gateway;
        int expected;
    } cases[] = {
        {"0.0.0.0", "255.255.255.0", "0.0.0.0", CAMERA_STATUS_PARAMETER_INVALID},
        {"10.1.2.255", "255.255.255.0", "10.1.2.1", CAMERA_STATUS_PARAMETER_INVALID},   // the subnet's broadcast
        {"10.1.255.255", "255.255.0.0", "10.1.0.1", CAMERA_STATUS_PARAMETER_INVALID},   // the same, wider subnet
        {"10.1.2.0", "255.255.255.0", "10.1.2.1", CAMERA_STATUS_PARAMETER_INVALID},     // the subnet itself
        {"10.1.2.3", "255.0.255.0", "10.1.2.1", CAMERA_STATUS_PARAMETER_INVALID},       // mask not contiguous
        {"10.1.2.3", "0.0.0.0", "10.1.2.1", CAMERA_STATUS_PARAMETER_INVALID},           // no network part
        {"10.1.2.3", "255.255.255.255", "0.0.0.0", CAMERA_STATUS_PARAMETER_INVALID},    // no host part
        {"10.1.2.3", "255.255.255.0", "10.1.3.1", CAMERA_STATUS_PARAMETER_INVALID},     // gateway elsewhere
        {"10.1.2.3", "255.255.255.0", "10.1.2.3", CAMERA_STATUS_PARAMETER_INVALID},     // gateway is the device
        {"10.1.2.3", "255.255.255.0", "10.1.2.255", CAMERA_STATUS_PARAMETER_INVALID},   // gateway is the broadcast
        {"127.0.0.5", "255.0.0.0", "0.0.0.0", CAMERA_STATUS_PARAMETER_INVALID},         // loopback
        {"224.1.2.3", "255.255.255.0", "0.0.0.0", CAMERA_STATUS_PARAMETER_INVALID},     // multicast
        {"10.1.2.3", "255.255.255.0", "0.0.0.0", 0},                                    // no gateway
        {"172.16.200.9", "255.255.240.0", "172.16.192.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.mask + " " + c.gateway);
        // Live and persistent addresses are read straight from the simulator before each call, so
        // a refusal can be shown to have changed neither.
        char before[16] = {}, mask[16] = {}, gateway[16] = {}, persistent[16] = {};
        ASSERT_EQ(SimCameraGetIp("R07A1XJ0001", before, mask, gateway, persistent), 0);
        EXPECT_EQ(sdk.SetDeviceIP("R07A1XJ0001", c.ip, c.mask, c.gateway, true), c.expected);
        char after[16] = {}, afterPersistent[16] = {};
        ASSERT_EQ(SimCameraGetIp("R07A1XJ0001", after, mask, gateway, afterPersistent), 0);
        // Cases run in order on the same sensor, so after an accepted case the next case's before
        // values are that case's address.
        if (c.expected == 0) {
            EXPECT_STREQ(after, c.ip);
            EXPECT_STREQ(afterPersistent, c.ip);
        } else {
            EXPECT_STREQ(after, before);
            EXPECT_STREQ(afterPersistent, persistent);
        }
    }
}

TEST_F(SdkFrameTest, EveryDeviceOperationAnswersNoDeviceWithoutAModel)
{
    QUARRINLASER::QuarrinLaser sdk;
    // The buffers are sized for the largest image, so no operation can be refused for a buffer too
    // small rather than for the missing model.
    QuarrinLaserResultBuffers buffers(QL_MAX_WIDTH, QL_MAX_HEIGHT);
    QuarrinLaserResult* r = buffers.getQuarrinLaserResult();
    std::vector<unsigned char> image(QL_MAX_WIDTH * QL_MAX_HEIGHT);
    int i = 0, j = 0, k = 0, l = 0;
    double d1 = 0, d2 = 0;
    float f = 0;
    std::vector<double> para;
    std::vector<QuarrinLaserResult> ring;
    std::vector<std::array<float, 3>> cloud;
    QuarrinLaserImageResolution res{};

    // Each call runs while the vector is built, in the written order, on a facade that never
    // enumerated or connected.
    const std::vector<std::pair<const char*, int>> answers = {
        {"SetProjectLight", sdk.SetProjectLight(1)},
        {"GetProjectLight", sdk.GetProjectLight(i)},
        {"SetZaxisRange", sdk.SetZaxisRange(100, 200)},
        {"GetZaxisRange", sdk.GetZaxisRange(i, j)},
        {"ResetUserSettingData", sdk.ResetUserSettingData()},
        {"LoadUserSettingData", sdk.LoadUserSettingData("/tmp/x.ini")},
        {"SaveUserSettingData", sdk.SaveUserSettingData("/tmp/x.ini")},
        {"GetExposureTime", sdk.GetExposureTime(d1)},
        {"SetExposureTime", sdk.SetExposureTime(1.0)},
        {"SetAlgoMode", sdk.SetAlgoMode(0)},
        {"SetHDR", sdk.SetHDR(1.0, 2.0, true)},
        {"GetHDR", sdk.GetHDR(d1, d2)},
        {"SetOutlierDetect", sdk.SetOutlierDetect(3, 1.0f, true)},
        {"SetFilter1", sdk.SetFilter1(3, true)},
        {"SetFilter2", sdk.SetFilter2(3, true)},
        {"CloudOutlierDetect", sdk.CloudOutlierDetect(r, 3, 1.0f)},
        {"CloudFilter1", sdk.CloudFilter1(r, 3)},
        {"CloudFilter2", sdk.CloudFilter2(r, 3)},
        {"SetDownsampling", sdk.SetDownsampling(0.5f, true)},
        {"GetImageResolution", sdk.GetImageResolution(&res)},
        {"SetROI", sdk.SetROI(0, 0, 1920, 1200, true)},
        {"SetCaptureMode", sdk.SetCaptureMode(1)},
        {"SingleRestruction", sdk.SingleRestruction(r, 0)},
        {"ContinuousRestructionStart", sdk.ContinuousRestructionStart(0)},
        {"ContinuousRestructionStop", sdk.ContinuousRestructionStop()},
        {"CaptureFrame", sdk.CaptureFrame(r, 10)},
        {"SetCloudBufferNum", sdk.SetCloudBufferNum(10)},
        {"ClearCloudBuffer", sdk.ClearCloudBuffer()},
        {"GetCloudBuffer", sdk.GetCloudBuffer(ring)},
        {"Record3DCloud", sdk.Record3DCloud("/tmp/x.pcd", 1, 1.0f)},
        {"GetRecord3DCloud", sdk.GetRecord3DCloud(cloud)},
        {"Save3DCloud", sdk.Save3DCloud("/tmp/x.pcd", r, 0)},
        {"SaveGrayMap", sdk.SaveGrayMap("/tmp/x.png", r)},
        {"DeviceUnInit", sdk.DeviceUnInit()},
        {"SolidifyPara", sdk.SolidifyPara(std::vector<double>(17, 1.0))},
        {"GetPara", sdk.GetPara(para)},
        {"GetDevTemperature", sdk.GetDevTemperature(f)},
        {"CameraOut", sdk.CameraOut(image.data())},
        {"GetROI", sdk.GetROI(i, j, k, l)},
        {"ExternalCapture", sdk.ExternalCapture(image.data())},
        {"Capture", sdk.Capture(image.data())},
        {"Restruction", sdk.Restruction(r, image.data(), 0)},
        {"GetCaptureFrameNum", sdk.GetCaptureFrameNum(i)},
        {"SetCameraFriendlyName", sdk.SetCameraFriendlyName("R07A1XJ0002")},
        {"DeviceConnect(-1)", sdk.DeviceConnect(-1)},
        {"DeviceConnect(0) before any list", sdk.DeviceConnect(0)},
    };
    for (const auto& a : answers) EXPECT_EQ(a.second, QL_ERR_NO_DEVICE) << a.first;
    // A refused GetPara must leave the output vector empty.
    EXPECT_TRUE(para.empty());
    // SetCalib is the one call here that answers 0 without a model.
    EXPECT_EQ(sdk.SetCalib(true), 0);
}

TEST_F(SdkFrameTest, PlainFunctionsWriteNothingOnFailure)
{
    // The -7.0 and 99 fills show whether a refused plain function wrote anything to its outputs.
    double para[17];
    for (double& p : para) p = -7.0;
    int count = 99;
    EXPECT_EQ(GetPara(para, &count), QL_ERR_NO_DEVICE);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(para[0], -7.0);

    QuarrinLaserResult ring[2];
    std::memset(ring, 0xAB, sizeof(ring));
    count = 99;
    EXPECT_EQ(GetCloudBuffer(ring, &count), QL_ERR_NO_DEVICE);
    EXPECT_EQ(count, 99);

    std::vector<std::array<float, 3>> cloud;
    count = 99;
    EXPECT_EQ(GetRecord3DCloud(&cloud, &count), QL_ERR_NO_DEVICE);
    EXPECT_EQ(count, 99);

    // Null pointers are refused, not dereferenced.
    EXPECT_EQ(GetSdkVersionString(nullptr), QL_ERR_ARGUMENT);
    EXPECT_EQ(GetDeviceList(nullptr, &count), QL_ERR_ARGUMENT);
    EXPECT_EQ(LoadUserSettingData(nullptr), QL_ERR_ARGUMENT);
    // With no sensor connected on the global object, the plain setter answers QL_ERR_NO_DEVICE.
    EXPECT_EQ(SetExposureTime(10.0), QL_ERR_NO_DEVICE);
}

TEST_F(SdkFrameTest, ConnectIndexIsCheckedAgainstTheLastEnumeration)
{
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0;
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    // Three entries make 0 to 2 the valid indices; -1 and 3 fall outside and get QL_ERR_NO_DEVICE.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(sdk.DeviceConnect(-1), QL_ERR_NO_DEVICE);
    EXPECT_EQ(sdk.DeviceConnect(3), QL_ERR_NO_DEVICE);
}

TEST_F(SdkFrameTest, UnknownModelNameIsRefused)
{
    ASSERT_EQ(SimCameraRemoveAllDevices(), 0);
    for (const char* name : {"R08A1XJ0001", "R07A1XM0001", "R07", "camera"}) {
        SimCameraDeviceSpec s = spec(name, "10.0.0.9");
        ASSERT_EQ(SimCameraAddDevice(&s), 0);
    }
    QUARRINLASER::QuarrinLaser sdk;
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0;
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    ASSERT_EQ(n, 4);
    // Each name is refused as a model, and no model is stored, so the exposure read below still
    // answers QL_ERR_NO_DEVICE.
    for (int i = 0; i < n; ++i) EXPECT_EQ(sdk.DeviceConnect(i), QL_ERR_UNKNOWN_MODEL) << nameOf(list[i]);
    double t = 0;
    EXPECT_EQ(sdk.GetExposureTime(t), QL_ERR_NO_DEVICE);
}

// Two facades: each has its own device list, its own sensor and its own settings.
TEST_F(SdkFrameTest, FacadesAreIndependent)
{
    QUARRINLASER::QuarrinLaser a, b;
    QuarrinLaserCameraInfo listA[QL_MAX_DEVICES], listB[QL_MAX_DEVICES];
    int nA = 0, nB = 0;
    ASSERT_EQ(a.GetDeviceList(listA, &nA), 0);
    ASSERT_EQ(nA, 3);
    EXPECT_EQ(b.DeviceConnect(0), QL_ERR_NO_DEVICE); // b has not enumerated: its list is empty

    // b enumerates after the first sensor went: a keeps its own list, whose first entry is gone.
    const std::string gone = nameOf(listA[0]);
    // Removing a's first sensor before b enumerates leaves a with a stale entry at index 0 and b
    // with two entries.
    ASSERT_EQ(SimCameraRemoveDevice(gone.c_str()), 0);
    ASSERT_EQ(b.GetDeviceList(listB, &nB), 0);
    ASSERT_EQ(nB, 2);
    // Index 0 is inside a's list, so the lookup passes and the open itself fails with the camera's
    // status instead of QL_ERR_NO_DEVICE.
    EXPECT_EQ(a.DeviceConnect(0), CAMERA_STATUS_NO_DEVICE_FOUND); // a looked the name up in its own list
    // b's first entry is a's second, so b opens it at index 0 and a opens its third at index 2:
    // two different sensors.
    ASSERT_EQ(nameOf(listB[0]), nameOf(listA[1]));
    ASSERT_EQ(b.DeviceConnect(0), 0);
    ASSERT_EQ(a.DeviceConnect(2), 0);

    // Different exposures on the two facades show each keeps its own settings.
    ASSERT_EQ(a.SetExposureTime(3.0), 0);
    ASSERT_EQ(b.SetExposureTime(5.0), 0);
    double e = 0.0;
    EXPECT_EQ(a.GetExposureTime(e), 0);
    EXPECT_DOUBLE_EQ(e, 3.0);
    EXPECT_EQ(b.GetExposureTime(e), 0);
    EXPECT_DOUBLE_EQ(e, 5.0);

    // Uninit on a drops only a's model, so b's sensor stays connected with its exposure.
    ASSERT_EQ(a.DeviceUnInit(), 0);
    EXPECT_EQ(a.GetExposureTime(e), QL_ERR_NO_DEVICE);
    EXPECT_EQ(b.GetExposureTime(e), 0); // b's sensor is still connected
    EXPECT_DOUBLE_EQ(e, 5.0);
    EXPECT_EQ(b.DeviceUnInit(), 0);
}

} // namespace
