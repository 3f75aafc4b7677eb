// The state folder: a folder that cannot be written, temporaries left by a crashed write, and the lock that
// gives a device one controlling process.
#include "device_holder.h"
#include "sim_fixture.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>

namespace {

namespace fs = std::filesystem;

void touch(const std::string& file) { std::ofstream(file) << "x"; }

// The number of a process that has ended: no writer of that number runs.
pid_t endedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    return pid;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace

TEST_F(SimCamera, UnwritableStateFolderKeepsTheMemoryInRamAndSaysSoOnce) {
    touch(path("file"));
    const struct {
        std::string folder;
        const char* what;
    } cases[] = {
        {path("file"), "the folder is a regular file"},
        {path("file/state"), "the folder would lie below a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("QUARRIN_CAMERA_STATE_DIR", c.folder.c_str(), 1);
        ASSERT_EQ(SimCameraReset(), 0);
        testing::internal::CaptureStderr();
        int h = 0;
        ASSERT_EQ(CameraInitEx2("R07A1XJ0001", &h), 0);
        const unsigned char v = 0x77;
        EXPECT_EQ(CameraSaveUserData(h, 2000, &v, 1), 0);
        EXPECT_EQ(CameraSaveUserData(h, 2001, &v, 1), 0);
        EXPECT_EQ(CameraSetFriendlyName(h, "R07A1XJ0001-ram"), 0);
        ASSERT_EQ(CameraUnInit(h), 0);
        ASSERT_EQ(CameraInitEx2("R07A1XJ0001-ram", &h), 0);  // until the power goes, the device keeps it all
        unsigned char back[2] = {0, 0};
        ASSERT_EQ(CameraLoadUserData(h, 2000, back, 2), 0);
        EXPECT_EQ(back[0], 0x77);
        EXPECT_EQ(back[1], 0x77);
        ASSERT_EQ(CameraUnInit(h), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(said, "QuarrinLaserCamera:"), 1u) << said;
        EXPECT_EQ(count(said, c.folder + " (" + std::strerror(ENOTDIR) + ")"), 1u) << said;
        EXPECT_NE(said.find("will not survive a restart"), std::string::npos) << said;
        EXPECT_NE(said.find("QUARRIN_CAMERA_STATE_DIR"), std::string::npos) << said;

        // Nothing was kept: a power cycle brings the factory state back.
        ASSERT_EQ(SimCameraReset(), 0);
        ASSERT_EQ(CameraInitEx2("R07A1XJ0001", &h), 0);
        ASSERT_EQ(CameraLoadUserData(h, 2000, back, 1), 0);
        EXPECT_EQ(back[0], 0);
        ASSERT_EQ(CameraUnInit(h), 0);
    }
}

TEST_F(SimCamera, StaleTemporariesInTheStateFolderGoWhenADeviceStartsOrWrites) {
    int h = open();
    const unsigned char v = 0x42;
    ASSERT_EQ(CameraSaveUserData(h, 3000, &v, 1), 0);
    ASSERT_EQ(CameraUnInit(h), 0);

    // Temporaries of another process, which ended; one of them is still locked, as by a running writer.
    char pid[16];
    std::snprintf(pid, sizeof pid, "%08x", unsigned(endedProcess()));
    const std::string state = stateDir() + "/.ql-" + pid;
    const std::string crashed = state + "000000000007.tmp";
    const std::string writing = state + "000000000008.tmp";
    const std::string notOurs = state + "00000000000x.tmp";
    for (const std::string* f : {&crashed, &writing, &notOurs}) touch(*f);
    const int lock = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    ASSERT_EQ(SimCameraReset(), 0);
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(notOurs));
    h = open();
    unsigned char back = 0;
    ASSERT_EQ(CameraLoadUserData(h, 3000, &back, 1), 0);
    EXPECT_EQ(back, v);  // the state file itself is untouched

    ::close(lock);  // its writer is gone: the next write of the state clears it
    ASSERT_EQ(CameraSaveUserData(h, 3001, &v, 1), 0);
    EXPECT_FALSE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(notOurs));
    ASSERT_EQ(CameraUnInit(h), 0);
}

TEST_F(SimCamera, ADeviceHasOneControllingProcess) {
    int h = 0;
    ASSERT_EQ(CameraInitEx2("R07A1XJ0001", &h), 0);
    DeviceHolder other, third;
    EXPECT_EQ(other.start("R07A1XJ0001"), CAMERA_STATUS_DEVICE_IS_OPENED);
    ASSERT_EQ(other.start("R07A1XK0001"), 0);  // the other devices are free
    int h2 = 0;
    EXPECT_EQ(CameraInitEx2("R07A1XK0001", &h2), CAMERA_STATUS_DEVICE_IS_OPENED);
    EXPECT_EQ(CameraEnumerateDeviceEx(), 3);  // a device held elsewhere is still seen on the network

    // A close frees the device for the others.
    ASSERT_EQ(CameraUnInit(h), 0);
    ASSERT_EQ(third.start("R07A1XJ0001"), 0);
    EXPECT_EQ(CameraInitEx2("R07A1XJ0001", &h), CAMERA_STATUS_DEVICE_IS_OPENED);

    // So does the end of the process that held it, crash included.
    other.end();
    ASSERT_EQ(CameraInitEx2("R07A1XK0001", &h2), 0);
    third.end();
    ASSERT_EQ(CameraInitEx2("R07A1XJ0001", &h), 0);

    // And a power cycle of this process's devices.
    ASSERT_EQ(SimCameraReset(), 0);
    EXPECT_EQ(other.start("R07A1XK0001"), 0);
}
