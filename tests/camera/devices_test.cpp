// Enumeration, network settings, open and close, user-data memory and what survives a power cycle.
#include "sim_fixture.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// Pins the layout the simulator shares with its callers: 260-byte device records with the name at
// 64 and the instance at 256, and the capability's frame-speed count at 72, which the controls
// test reads by offset.
static_assert(sizeof(CameraDeviceInfo) == 260, "device record size");
static_assert(offsetof(CameraDeviceInfo, friendlyName) == 64, "friendly name offset");
static_assert(offsetof(CameraDeviceInfo, instance) == 256, "instance offset");
static_assert(offsetof(CameraCapability, frameSpeedCount) == 72, "frame-speed count offset");

namespace {

// The 32-byte name field need not hold a NUL, so strnlen bounds the read.
std::string nameOf(const CameraDeviceInfo& d) { return std::string(d.friendlyName, strnlen(d.friendlyName, 32)); }

// Offers capacity slots plus one spare, all filled with 0x5A beforehand. The call lowers n to the
// count it wrote, and the first slot after that count must still hold 0x5A, showing nothing was
// written past it. The list is then cut to that count.
std::vector<CameraDeviceInfo> enumerate(int capacity, int* status = nullptr) {
    std::vector<CameraDeviceInfo> list(size_t(capacity) + 1);
    std::memset(list.data(), 0x5A, list.size() * sizeof(CameraDeviceInfo));
    int n = capacity;
    const int s = CameraEnumerateDevice(list.data(), &n);
    if (status) *status = s;
    // The slot after the last written one stays untouched.
    EXPECT_EQ(static_cast<unsigned char>(list[size_t(n)].friendlyName[0]), 0x5A);
    list.resize(size_t(n));
    return list;
}

double getDouble(const unsigned char* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// A block is valid when each double is at most 999999 in size (NaN fails the <= test) and at least
// one is nonzero, so erased all-zero memory is not valid.
bool blockValid(const unsigned char* p, int doubles) {
    bool any = false;
    for (int i = 0; i < doubles; ++i) {
        const double v = getDouble(p + 8 * i);
        if (!(std::fabs(v) <= 999999.0)) return false;
        any = any || std::fabs(v) >= 1e-9;
    }
    return any;
}

} // namespace

// The three built-in sensors enumerate in a fixed order with instances 0 to 2. CameraGigeGetIp
// fills six 16-byte texts: the device's own address, mask and gateway, then a second triple that
// is the same for all three.
TEST_F(SimCamera, BuiltInSensorsAreEnumeratedWithTheirAddresses) {
    EXPECT_EQ(CameraEnumerateDeviceEx(), 3);
    auto list = enumerate(10);
    ASSERT_EQ(list.size(), 3u);
    const char* names[] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"};
    const char* ips[] = {"192.168.1.101", "192.168.1.102", "192.168.1.103"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nameOf(list[size_t(i)]), names[i]);
        EXPECT_EQ(list[size_t(i)].instance, uint32_t(i));
        char t[6][16];
        ASSERT_EQ(CameraGigeGetIp(&list[size_t(i)], t[0], t[1], t[2], t[3], t[4], t[5]), 0);
        EXPECT_STREQ(t[0], ips[i]);
        EXPECT_STREQ(t[1], "255.255.255.0");
        EXPECT_STREQ(t[2], "192.168.1.1");
        EXPECT_STREQ(t[3], "192.168.1.100");
        EXPECT_STREQ(t[4], "255.255.255.0");
        EXPECT_STREQ(t[5], "192.168.1.1");
    }
}

// Each case sets how many devices exist and how many slots the caller offers. The call writes the
// smaller of the two, for example 12 devices into 10 slots gives 10 with status 0, and it answers
// no-device-found when there are none. Names are added from R07A1XJ1000 upward and enumerate in
// that order.
TEST_F(SimCamera, EnumerationWritesAtMostTheAskedCount) {
    struct Case {
        int devices, capacity, expected, status;
    } cases[] = {{0, 10, 0, CAMERA_STATUS_NO_DEVICE_FOUND}, {1, 10, 1, 0}, {12, 10, 10, 0}, {12, 12, 12, 0}, {3, 2, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.devices << " devices, capacity " << c.capacity);
        ASSERT_EQ(SimCameraRemoveAllDevices(), 0);
        for (int i = 0; i < c.devices; ++i) ASSERT_EQ(addDevice("R07A1XJ" + std::to_string(1000 + i)), 0);
        EXPECT_EQ(CameraEnumerateDeviceEx(), c.devices);
        int status = 0;
        auto list = enumerate(c.capacity, &status);
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(int(list.size()), c.expected);
        for (int i = 0; i < c.expected; ++i) EXPECT_EQ(nameOf(list[size_t(i)]), "R07A1XJ" + std::to_string(1000 + i));
    }
    int n = 3;
    EXPECT_EQ(CameraEnumerateDevice(nullptr, &n), CAMERA_STATUS_PARAMETER_INVALID);
}

// A 32-byte name field keeps its terminating NUL: names have at most 31 printable characters everywhere.
TEST_F(SimCamera, FriendlyNamesHoldAtMostThirtyOneCharacters) {
    const std::string longest = "R07A1XK0001-abcdefghijklmnopqrs";
    ASSERT_EQ(longest.size(), 31u);
    ASSERT_EQ(SimCameraRemoveAllDevices(), 0);
    // 32 characters or a control character are refused; exactly 31 fit, leaving byte 31 as the
    // NUL.
    EXPECT_EQ(addDevice(longest + "t"), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(addDevice("R07A1XK\x01" "0002"), CAMERA_STATUS_PARAMETER_INVALID);
    ASSERT_EQ(addDevice(longest), 0);
    auto list = enumerate(10);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(nameOf(list[0]), longest);
    EXPECT_EQ(list[0].friendlyName[31], '\0');
    int h = 0;
    ASSERT_EQ(CameraInitEx2(longest.c_str(), &h), 0);
    EXPECT_EQ(CameraUnInit(h), 0);
    EXPECT_EQ(addDevice(longest), CAMERA_STATUS_PARAMETER_INVALID); // names are unique
}

// Each bad line of a device file is refused with one message naming file, line and reason, and its device
// left out; the values are checked on their whole text, so nothing wraps, overflows or reads as NaN.
TEST_F(SimCamera, HostileDeviceFileLinesAreRefusedWithTheirLine) {
    // Writes a device file with a valid first section, one section per kind of bad line, and a
    // valid last one. Only the first and last devices survive, and each bad line's message must
    // carry the file path, line number, section and key.
    const std::string ini = path("hostile.ini");
    std::FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[good]\nFriendlyName=R07C1XJ0001\nLinkSpeed=1000\n"     // lines 1-3
               "[again]\nFriendlyName=R07C1XJ0001\n"                      // 4-5: duplicate
               "[wrap]\nFriendlyName=R07C1XJ0002\nLinkSpeed=4294968296\n" // 6-8
               "[nan]\nFriendlyName=R07C1XJ0003\nTemperature=nan\n"       // 9-11
               "[huge]\nFriendlyName=R07C1XJ0004\nTemperature=1e400\n"    // 12-14
               "[octal]\nFriendlyName=R07C1XJ0005\nIP=01.02.03.004\n"     // 15-17
               "[long]\nFriendlyName=R07C1XJ0006-abcdefghijklmnopqrst\n"   // 18-19: 32 characters
               "[text]\nFriendlyName=R07C1XJ0007\nPacketSize=8164 bytes\n" // 20-22
               "[last]\nFriendlyName=R07C1XJ0008\nTemperature=45.5\n",     // 23-25
               f);
    std::fclose(f);
    // The file is picked up by the reset, so the variable is set before it and stderr is captured
    // around it.
    setenv("QUARRIN_CAMERA_CONFIG", ini.c_str(), 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(SimCameraReset(), 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    unsetenv("QUARRIN_CAMERA_CONFIG");
    auto list = enumerate(10);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(nameOf(list[0]), "R07C1XJ0001");
    EXPECT_EQ(nameOf(list[1]), "R07C1XJ0008");
    for (const char* where : {":5: [again] FriendlyName", ":8: [wrap] LinkSpeed", ":11: [nan] Temperature",
                              ":14: [huge] Temperature", ":17: [octal] IP", ":19: [long] FriendlyName",
                              ":22: [text] PacketSize"}) {
        EXPECT_NE(messages.find(ini + where), std::string::npos) << where << "\n" << messages;
    }
    // After the variable is removed, a reset brings back the built-in devices.
    ASSERT_EQ(SimCameraReset(), 0);
}

TEST_F(SimCamera, UnreadableAddressAndUnknownDevice) {
    auto list = enumerate(10);
    char t[6][16] = {};
    // Making the second device's address unreadable gives a comm error for that device only; the
    // first still answers. A record whose name matches no device is refused by both get and set.
    ASSERT_EQ(SimCameraSetIpReadable("R07A1XK0001", 0), 0);
    EXPECT_EQ(CameraGigeGetIp(&list[1], t[0], t[1], t[2], t[3], t[4], t[5]), CAMERA_STATUS_COMM_ERROR);
    EXPECT_EQ(CameraGigeGetIp(&list[0], t[0], t[1], t[2], t[3], t[4], t[5]), 0);
    CameraDeviceInfo ghost{};
    std::strcpy(ghost.friendlyName, "R07A1XJ9999");
    EXPECT_EQ(CameraGigeGetIp(&ghost, t[0], t[1], t[2], t[3], t[4], t[5]), CAMERA_STATUS_NO_DEVICE_FOUND);
    EXPECT_EQ(CameraGigeSetIp(&ghost, "10.0.0.2", "255.0.0.0", "10.0.0.1", 0), CAMERA_STATUS_NO_DEVICE_FOUND);
}

// Flag 0 changes the address until the next reset and stores no persistent address. Flag 1 also
// stores it as persistent, so it survives SimCameraReset and is what GetIp reports afterwards.
TEST_F(SimCamera, AddressSetNonPersistentIsLostAtPowerCycleAndPersistentIsKept) {
    auto list = enumerate(10);
    char ip[16], mask[16], gw[16], persistent[16];
    ASSERT_EQ(CameraGigeSetIp(&list[0], "10.1.2.3", "255.255.0.0", "10.1.0.1", 0), 0);
    ASSERT_EQ(SimCameraGetIp("R07A1XJ0001", ip, mask, gw, persistent), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
    EXPECT_STREQ(mask, "255.255.0.0");
    EXPECT_STREQ(persistent, "");
    ASSERT_EQ(SimCameraReset(), 0);
    ASSERT_EQ(SimCameraGetIp("R07A1XJ0001", ip, mask, gw, persistent), 0);
    EXPECT_STREQ(ip, "192.168.1.101");

    ASSERT_EQ(CameraGigeSetIp(&list[0], "10.9.8.7", "255.255.255.0", "10.9.8.1", 1), 0);
    ASSERT_EQ(SimCameraReset(), 0);
    ASSERT_EQ(SimCameraGetIp("R07A1XJ0001", ip, mask, gw, persistent), 0);
    EXPECT_STREQ(ip, "10.9.8.7");
    EXPECT_STREQ(gw, "10.9.8.1");
    EXPECT_STREQ(persistent, "10.9.8.7");
    char t[6][16];
    ASSERT_EQ(CameraGigeGetIp(&list[0], t[0], t[1], t[2], t[3], t[4], t[5]), 0);
    EXPECT_STREQ(t[0], "10.9.8.7");
}

TEST_F(SimCamera, BadAddressTextsAreRefusedAndChangeNothing) {
    auto list = enumerate(10);
    // Each text breaks the dotted form: wrong part count, a part over 255, empty or non-digit
    // parts, a trailing space, or a part with more than three digits. Each is tried in turn as
    // address, mask and gateway, and the readback below shows nothing was stored.
    const char* bad[] = {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.", ".1.2.3", "a.b.c.d", "1..2.3", "1.2.3.4 ",
                         "0001.2.3.4", "192.168.100.1000"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CameraGigeSetIp(&list[0], text, "255.255.255.0", "192.168.1.1", 1), CAMERA_STATUS_PARAMETER_INVALID);
        EXPECT_EQ(CameraGigeSetIp(&list[0], "192.168.1.50", text, "192.168.1.1", 0), CAMERA_STATUS_PARAMETER_INVALID);
        EXPECT_EQ(CameraGigeSetIp(&list[0], "192.168.1.50", "255.255.255.0", text, 0), CAMERA_STATUS_PARAMETER_INVALID);
    }
    EXPECT_EQ(CameraGigeSetIp(&list[0], nullptr, "255.255.255.0", "192.168.1.1", 0), CAMERA_STATUS_PARAMETER_INVALID);
    char ip[16], mask[16], gw[16], persistent[16];
    ASSERT_EQ(SimCameraGetIp("R07A1XJ0001", ip, mask, gw, persistent), 0);
    EXPECT_STREQ(ip, "192.168.1.101");
    EXPECT_STREQ(persistent, "");
}

// Handles are positive and differ per session. Opening an open device answers already-opened, an
// unknown or empty name answers no-device-found, and a null name is invalid.
TEST_F(SimCamera, OpenAndCloseByFriendlyName) {
    int h = 0;
    EXPECT_EQ(CameraInitEx2("R07A1XJ9999", &h), CAMERA_STATUS_NO_DEVICE_FOUND);
    EXPECT_EQ(CameraInitEx2("", &h), CAMERA_STATUS_NO_DEVICE_FOUND);
    EXPECT_EQ(CameraInitEx2(nullptr, &h), CAMERA_STATUS_PARAMETER_INVALID);
    ASSERT_EQ(CameraInitEx2("R07A1XK0001", &h), 0);
    EXPECT_GT(h, 0);
    int again = 0;
    EXPECT_EQ(CameraInitEx2("R07A1XK0001", &again), CAMERA_STATUS_DEVICE_IS_OPENED);
    int other = 0;
    ASSERT_EQ(CameraInitEx2("R07A1XL0001", &other), 0);
    EXPECT_NE(other, h);
    EXPECT_EQ(CameraUnInit(h), 0);
    EXPECT_EQ(CameraPlay(h), CAMERA_STATUS_INVALID_HANDLE);
    EXPECT_EQ(CameraUnInit(h), CAMERA_STATUS_INVALID_HANDLE);
    EXPECT_EQ(CameraPlay(0), CAMERA_STATUS_INVALID_HANDLE);
    EXPECT_EQ(CameraPlay(-1), CAMERA_STATUS_INVALID_HANDLE);
    int reopened = 0;
    ASSERT_EQ(CameraInitEx2("R07A1XK0001", &reopened), 0);
    EXPECT_NE(reopened, h);  // an old handle never names the new session
    EXPECT_EQ(CameraUnInit(reopened), 0);
    EXPECT_EQ(CameraUnInit(other), 0);
}

// A removed device's handle answers device-lost, yet UnInit on it still succeeds. A reset
// invalidates the remaining handle and restores all three built-in devices.
TEST_F(SimCamera, ResetAndRemovalInvalidateOpenHandles) {
    int h = open("R07A1XJ0001");
    int k = open("R07A1XK0001");
    ASSERT_EQ(SimCameraRemoveDevice("R07A1XK0001"), 0);
    EXPECT_EQ(CameraPlay(k), CAMERA_STATUS_DEVICE_LOST);
    EXPECT_EQ(CameraUnInit(k), 0);
    ASSERT_EQ(SimCameraReset(), 0);
    EXPECT_EQ(CameraPlay(h), CAMERA_STATUS_INVALID_HANDLE);
    EXPECT_EQ(SimCameraDeviceCount(), 3);
}

TEST_F(SimCamera, UserDataRangesOutsideTheMemoryAreRefusedAndChangeNothing) {
    int h = open();
    std::vector<unsigned char> before(CAMERA_USER_DATA_SIZE), after(CAMERA_USER_DATA_SIZE);
    ASSERT_EQ(CameraLoadUserData(h, 0, before.data(), CAMERA_USER_DATA_SIZE), 0);
    std::vector<unsigned char> ones(CAMERA_USER_DATA_SIZE + 8, 0xEE);
    // Each range is tried for both save and load and must lie inside the memory. The huge offsets
    // check that offset plus length cannot wrap: in 32 bits, 0xFFFFFFFF + 2 would wrap to 1. Zero
    // bytes at the very end is accepted.
    struct Case {
        uint32_t offset;
        int bytes;
        int status;
    } cases[] = {
        {0, -1, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {0, CAMERA_USER_DATA_SIZE + 1, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {CAMERA_USER_DATA_SIZE, 1, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {CAMERA_USER_DATA_SIZE - 1, 2, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {0xFFFFFFFFu, 2, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {0x80000000u, 16, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {CAMERA_USER_DATA_SIZE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.bytes);
        EXPECT_EQ(CameraSaveUserData(h, c.offset, ones.data(), c.bytes), c.status);
        EXPECT_EQ(CameraLoadUserData(h, c.offset, ones.data(), c.bytes), c.status);
    }
    // Comparing the whole memory before and after shows that no refused call wrote a byte.
    EXPECT_EQ(CameraLoadUserData(h, 0, nullptr, 4), CAMERA_STATUS_PARAMETER_INVALID);
    ASSERT_EQ(CameraLoadUserData(h, 0, after.data(), CAMERA_USER_DATA_SIZE), 0);
    EXPECT_EQ(before, after);
    // The last byte is reachable.
    const unsigned char last = 0x42;
    ASSERT_EQ(CameraSaveUserData(h, CAMERA_USER_DATA_SIZE - 1, &last, 1), 0);
    unsigned char back = 0;
    ASSERT_EQ(CameraLoadUserData(h, CAMERA_USER_DATA_SIZE - 1, &back, 1), 0);
    EXPECT_EQ(back, 0x42);
    CameraUnInit(h);
}

// Each built-in sensor starts with a calibration block: 100 valid doubles, 104 counting the date
// text at byte 800, an exact copy at 16384, and bytes 832 to 935 zero.
TEST_F(SimCamera, FactoryMemoryHoldsAValidCalibrationAndItsBackup) {
    const char* names[] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"};
    const double zMid[] = {205.0, 500.0, 1750.0};
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(names[m]);
        int h = open(names[m]);
        std::vector<unsigned char> mem(CAMERA_USER_DATA_SIZE);
        ASSERT_EQ(CameraLoadUserData(h, 0, mem.data(), CAMERA_USER_DATA_SIZE), 0);
        EXPECT_TRUE(blockValid(mem.data(), 100));
        EXPECT_TRUE(blockValid(mem.data(), 104));  // also with its date text
        EXPECT_EQ(std::memcmp(mem.data(), mem.data() + 16384, 936), 0);
        EXPECT_TRUE(std::all_of(mem.begin() + 832, mem.begin() + 936, [](unsigned char b) { return b == 0; }));
        // fx and fy sit at bytes 0 and 32, cx and cy at 16 and 40. cx near 960 and cy near 600 are
        // half of 1920 and 1200, and cx must have a fractional part.
        const double fx = getDouble(&mem[0]), cx = getDouble(&mem[16]), fy = getDouble(&mem[32]), cy = getDouble(&mem[40]);
        EXPECT_NEAR(fx, 2400.0, 50.0);
        EXPECT_NEAR(fy, 2400.0, 50.0);
        EXPECT_NE(cx, std::floor(cx));
        EXPECT_NEAR(cx, 960.0, 20.0);
        EXPECT_NEAR(cy, 600.0, 20.0);
        // A floor in the middle of the family's range lies near the middle rows: on the optical axis the
        // laser plane's depth a, turned into the sensor frame, is that range's middle.
        const double a = getDouble(&mem[112]), b = getDouble(&mem[120]), c = getDouble(&mem[128]);
        EXPECT_NEAR(a * c / std::sqrt(1 + b * b + c * c), zMid[m], 1.0);
        char date[32];
        std::memcpy(date, &mem[800], 32);
        // The date text fills 16 of its 32 bytes.
        EXPECT_EQ(strnlen(date, 32), 16u);
        CameraUnInit(h);
    }
}

// Writes 104 bytes at 832 and renames the device, then checks both after a reopen and after a
// reset; the old name no longer opens it.
TEST_F(SimCamera, UserDataAndNameSurviveReopenAndPowerCycle) {
    int h = open();
    std::vector<unsigned char> block(104);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_EQ(CameraSaveUserData(h, 832, block.data(), 104), 0);
    ASSERT_EQ(CameraSetFriendlyName(h, "R07A1XJ0001-line4"), 0);
    ASSERT_EQ(CameraUnInit(h), 0);

    std::vector<unsigned char> back(104);
    EXPECT_EQ(CameraInitEx2("R07A1XJ0001", &h), CAMERA_STATUS_NO_DEVICE_FOUND);
    ASSERT_EQ(CameraInitEx2("R07A1XJ0001-line4", &h), 0);
    ASSERT_EQ(CameraLoadUserData(h, 832, back.data(), 104), 0);
    EXPECT_EQ(back, block);
    ASSERT_EQ(CameraUnInit(h), 0);

    ASSERT_EQ(SimCameraReset(), 0);
    ASSERT_EQ(CameraInitEx2("R07A1XJ0001-line4", &h), 0);
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(CameraLoadUserData(h, 832, back.data(), 104), 0);
    EXPECT_EQ(back, block);
    ASSERT_EQ(CameraUnInit(h), 0);

    // Only whole state files (and the devices' lock files) are left in the folder: no temporary from the
    // atomic writes.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(stateDir())) {
        // Lock files are skipped; only the one device changed here has a state file.
        if (e.path().extension() == ".lock") continue;
        EXPECT_EQ(e.path().extension(), ".state") << e.path();
        ++files;
    }
    EXPECT_EQ(files, 1);

    // Another state folder is another set of devices fresh from the factory.
    setenv("QUARRIN_CAMERA_STATE_DIR", path("other").c_str(), 1);
    // In the new folder, after the reset, the bytes at 832 read zero.
    ASSERT_EQ(SimCameraReset(), 0);
    h = open();
    ASSERT_EQ(CameraLoadUserData(h, 832, back.data(), 104), 0);
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](unsigned char v) { return v == 0; }));
    CameraUnInit(h);
}

// Cutting the state file to 1000 bytes makes it unusable, so after the reset byte 900 reads 0
// instead of the saved 9.
TEST_F(SimCamera, DamagedStateFileFallsBackToTheFactoryState) {
    int h = open();
    const unsigned char v = 9;
    ASSERT_EQ(CameraSaveUserData(h, 900, &v, 1), 0);
    CameraUnInit(h);
    const auto file = std::filesystem::path(stateDir()) / "R07A1XJ0001.state";
    std::filesystem::resize_file(file, 1000);
    ASSERT_EQ(SimCameraReset(), 0);
    h = open();
    unsigned char back = 1;
    ASSERT_EQ(CameraLoadUserData(h, 900, &back, 1), 0);
    EXPECT_EQ(back, 0);
    CameraUnInit(h);
}

// A name must be 1 to 31 characters, contain no control characters and not be another device's
// name.
TEST_F(SimCamera, FriendlyNameRules) {
    int h = open();
    EXPECT_EQ(CameraSetFriendlyName(h, ""), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(CameraSetFriendlyName(h, "R07A1XJ0001-0123456789abcdefghij"), CAMERA_STATUS_PARAMETER_INVALID);  // 32
    EXPECT_EQ(CameraSetFriendlyName(h, "R07A1XK0001"), CAMERA_STATUS_PARAMETER_INVALID);  // another device's
    EXPECT_EQ(CameraSetFriendlyName(h, "bad\nname"), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(CameraSetFriendlyName(h, "R07A1XJ0001-0123456789abcdefghi"), 0);  // 31
    auto list = enumerate(10);
    EXPECT_EQ(nameOf(list[0]), "R07A1XJ0001-0123456789abcdefghi");
    CameraUnInit(h);
}

// Each section is one device. The first sets every key, the second gives only a name, and the
// third has 300 as an address part and is left out. Pointing the variable at a missing file then
// leaves no devices at all.
TEST_F(SimCamera, DevicesComeFromTheConfigurationFile) {
    const std::string ini = path("devices.ini");
    std::FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[a]\nFriendlyName=R07B2XL0042\nIP=10.0.0.5\nMask=255.0.0.0\nGateway=10.0.0.1\nLinkSpeed=100\n"
               "PacketSize=1400\nTemperature=51.5\n[b]\nFriendlyName=R07B2XJ0043\n[c]\nFriendlyName=R07B2XJ0044\n"
               "IP=300.1.1.1\n",
               f);
    std::fclose(f);
    setenv("QUARRIN_CAMERA_CONFIG", ini.c_str(), 1);
    ASSERT_EQ(SimCameraReset(), 0);
    auto list = enumerate(10);
    ASSERT_EQ(list.size(), 2u);  // the device with a bad address is left out
    EXPECT_EQ(nameOf(list[0]), "R07B2XL0042");
    EXPECT_EQ(nameOf(list[1]), "R07B2XJ0043");
    char t[6][16];
    ASSERT_EQ(CameraGigeGetIp(&list[0], t[0], t[1], t[2], t[3], t[4], t[5]), 0);
    EXPECT_STREQ(t[0], "10.0.0.5");
    EXPECT_STREQ(t[1], "255.0.0.0");
    int h = open("R07B2XL0042");
    int link = -1, packet = 0;
    float temperature = 0;
    EXPECT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_REGISTER, CAMERA_REGISTER_LINK_SPEED, &link), 0);
    EXPECT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_REGISTER, CAMERA_REGISTER_PACKET_SIZE, &packet), 0);
    EXPECT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_TEMPERATURE, 0, &temperature), 0);
    EXPECT_EQ(link, 100);
    EXPECT_EQ(packet, 1400);
    EXPECT_FLOAT_EQ(temperature, 51.5f);
    CameraUnInit(h);
    setenv("QUARRIN_CAMERA_CONFIG", path("missing.ini").c_str(), 1);
    ASSERT_EQ(SimCameraReset(), 0);
    EXPECT_EQ(CameraEnumerateDeviceEx(), 0);
    unsetenv("QUARRIN_CAMERA_CONFIG");
}

// The sample file must describe the built-in set: the same names in the same order and all six
// address texts equal. GetIp answers from whichever set the last reset loaded, so each side is
// read with its own set active.
TEST_F(SimCamera, SampleConfigurationDescribesTheBuiltInSensors) {
    setenv("QUARRIN_CAMERA_CONFIG", QCAM_SAMPLE_DEVICES, 1);
    ASSERT_EQ(SimCameraReset(), 0);
    auto fromFile = enumerate(10);
    unsetenv("QUARRIN_CAMERA_CONFIG");
    ASSERT_EQ(SimCameraReset(), 0);
    auto builtIn = enumerate(10);
    ASSERT_EQ(fromFile.size(), builtIn.size());
    for (size_t i = 0; i < builtIn.size(); ++i) {
        EXPECT_EQ(nameOf(fromFile[i]), nameOf(builtIn[i]));
        char a[6][16], b[6][16];
        ASSERT_EQ(CameraGigeGetIp(&builtIn[i], a[0], a[1], a[2], a[3], a[4], a[5]), 0);
        setenv("QUARRIN_CAMERA_CONFIG", QCAM_SAMPLE_DEVICES, 1);
        ASSERT_EQ(SimCameraReset(), 0);
        ASSERT_EQ(CameraGigeGetIp(&fromFile[i], b[0], b[1], b[2], b[3], b[4], b[5]), 0);
        unsetenv("QUARRIN_CAMERA_CONFIG");
        ASSERT_EQ(SimCameraReset(), 0);
        for (int k = 0; k < 6; ++k) EXPECT_STREQ(a[k], b[k]);
    }
}

namespace {

// State files are checked when the devices start: rewrites one field of a device's stored state and its
// checksum, as a damaged or hand-edited file would hold it.
void patchState(const std::string& file, size_t offset, const std::string& text, size_t field) {
    std::vector<unsigned char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The field and the four trailing checksum bytes must fit in the file.
    ASSERT_GT(bytes.size(), offset + field + 4);
    // The field is zeroed first, so a shorter text ends NUL-padded.
    std::fill(bytes.begin() + long(offset), bytes.begin() + long(offset + field), 0);
    std::copy(text.begin(), text.end(), bytes.begin() + long(offset));
    uint32_t h = 2166136261u; // FNV-1a over everything but the checksum itself
    for (size_t i = 0; i + 4 < bytes.size(); ++i) h = (h ^ bytes[i]) * 16777619u;
    // The checksum occupies the file's last four bytes, least significant byte first.
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + size_t(i)] = uint8_t(h >> (8 * i));
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   std::streamsize(bytes.size()));
}

} // namespace

// A stored name that another device answers to would hide that device: the renamed one keeps its configured
// name instead (with a message), whether the clash is with another's factory name or its stored name.
TEST_F(SimCamera, StoredNamesNeverShadowAnotherDevice) {
    // With R07A1XK0001 removed its name is free, so the rename is accepted. After the reset that
    // device exists again, so the renamed device falls back to R07A1XJ0001.
    ASSERT_EQ(SimCameraRemoveDevice("R07A1XK0001"), 0);
    int h = open("R07A1XJ0001");
    ASSERT_EQ(CameraSetFriendlyName(h, "R07A1XK0001"), 0);
    CameraUnInit(h);
    testing::internal::CaptureStderr();
    ASSERT_EQ(SimCameraReset(), 0);
    std::string messages = testing::internal::GetCapturedStderr();
    auto list = enumerate(10);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(nameOf(list[0]), "R07A1XJ0001");
    EXPECT_EQ(nameOf(list[1]), "R07A1XK0001");
    EXPECT_NE(messages.find("taken by another device"), std::string::npos) << messages;

    h = open("R07A1XJ0001");
    ASSERT_EQ(CameraSetFriendlyName(h, "Shared"), 0);
    CameraUnInit(h);
    // The copied file gives both devices the stored name Shared; the first keeps it and the second
    // falls back to its own name.
    std::filesystem::copy_file(stateDir() + "/R07A1XJ0001.state", stateDir() + "/R07A1XK0001.state",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(SimCameraReset(), 0);
    list = enumerate(10);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(nameOf(list[0]), "Shared");
    EXPECT_EQ(nameOf(list[1]), "R07A1XK0001");
}

// Stored settings are checked like new ones: a stored name too long or an address that is no address is
// dropped at start-up, the rest of the state kept.
TEST_F(SimCamera, StoredNamesAndAddressesAreCheckedAtStartUp) {
    auto list = enumerate(10);
    ASSERT_EQ(CameraGigeSetIp(&list[2], "10.1.2.3", "255.255.0.0", "10.1.0.1", 1), 0);
    int h = open("R07A1XL0001");
    ASSERT_EQ(CameraSetFriendlyName(h, "Line-3"), 0);
    CameraUnInit(h);
    const std::string file = stateDir() + "/R07A1XL0001.state";
    // The name lies at 8 in a 32-byte field; the persistent address follows one byte after it, at
    // 41, in 16 bytes.
    const size_t name = 8, ip = 8 + 32 + 1;
    // An address part of 999 makes the stored address be dropped with a message, while the name
    // Line-3 stays and the device reports its factory address 192.168.1.103.
    patchState(file, ip, "999.1.1.1", 16);
    testing::internal::CaptureStderr();
    ASSERT_EQ(SimCameraReset(), 0);
    std::string messages = testing::internal::GetCapturedStderr();
    list = enumerate(10);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(nameOf(list[2]), "Line-3");
    char t[6][16];
    ASSERT_EQ(CameraGigeGetIp(&list[2], t[0], t[1], t[2], t[3], t[4], t[5]), 0);
    EXPECT_STREQ(t[0], "192.168.1.103");
    EXPECT_NE(messages.find("unusable persistent address"), std::string::npos) << messages;

    // 32 non-NUL characters leave no terminator in the field, so the stored name is dropped and
    // the configured name returns.
    patchState(file, name, std::string(32, 'N'), 32);
    ASSERT_EQ(SimCameraReset(), 0);
    list = enumerate(10);
    EXPECT_EQ(nameOf(list[2]), "R07A1XL0001");
}
