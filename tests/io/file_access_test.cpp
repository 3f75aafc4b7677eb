// How the SDK's files meet the file system: names as long as it takes, symbolic links, modes, pipes in place
// of a settings file, writers killed mid-write, names planted where temporaries go, file systems without
// unnamed files, failing syncs and renames.
#include "AtomicFile.h"
#include "QuarrinLaserResultBuffers.h"
#include "models_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Scripted temporary names: while `scriptedRandom` is not negative, the random numbers the writer draws for
// its temporary names are 0, 1, 2, ... so a test knows the names it will try and can plant files there.
namespace {
std::atomic<long long> scriptedRandom{-1};
}

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags)
{
    const long long next = scriptedRandom.load();
    if (next < 0) return syscall(SYS_getrandom, buffer, length, flags);
    scriptedRandom = next + 1;
    const uint64_t value = static_cast<uint64_t>(next);
    std::memset(buffer, 0, length);
    std::memcpy(buffer, &value, std::min(length, sizeof value));
    return static_cast<ssize_t>(length);
}

namespace {

namespace fs = std::filesystem;
using qlio::AtomicFile;

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

// A profile of 16 columns, every one valid, with a gray image of 16 x 8.
std::unique_ptr<QuarrinLaserResultBuffers> profile()
{
    auto b = std::make_unique<QuarrinLaserResultBuffers>(16, 8);
    QuarrinLaserResult* r = b->getQuarrinLaserResult();
    for (int i = 0; i < 16; ++i) {
        r->pointx[i] = 1.5f + i;
        r->pointy[i] = -2.25f;
        r->pointz[i] = 100.0f + 0.125f * i;
        r->mask[i] = 1;
    }
    r->nPointNum = 16;
    for (int i = 0; i < 16 * 8; ++i) r->GraySrcMap[i] = static_cast<unsigned char>(3 * i);
    return b;
}

// The three operations that write a file, run on a connected RX11 through the facade.
class FileAccessTest : public models_test::ModelsTest {
protected:
    void SetUp() override
    {
        ModelsTest::SetUp();
        dir = folder.root() + "/files";
        other = folder.root() + "/elsewhere";
        ASSERT_TRUE(fs::create_directory(dir));
        ASSERT_TRUE(fs::create_directory(other));
        ASSERT_EQ(connect(models_test::kRX11), 0);
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
        ASSERT_EQ(laser->ResetUserSettingData(), 0);
        record = profile();
    }

    struct Writer {
        const char* what;
        const char* extension;
        std::function<int(const std::string&)> save;
    };

    std::vector<Writer> writers()
    {
        QuarrinLaserResult* r = record->getQuarrinLaserResult();
        return {
            {"Save3DCloud", "pcd", [this, r](const std::string& p) { return laser->Save3DCloud(p, r, 1); }},
            {"SaveUserSettingData", "ini", [this](const std::string& p) { return laser->SaveUserSettingData(p); }},
            {"SaveGrayMap", "png", [this, r](const std::string& p) { return laser->SaveGrayMap(p, r); }},
        };
    }

    // What a writer puts into a plain new file.
    std::string reference(const Writer& w)
    {
        const std::string p = folder.root() + "/reference." + w.extension;
        EXPECT_EQ(w.save(p), 0);
        const std::string text = readText(p);
        fs::remove(p);
        return text;
    }

    std::string dir, other;
    std::unique_ptr<QuarrinLaserResultBuffers> record;
};

TEST_F(FileAccessTest, EveryNameTheFileSystemTakesIsSaved)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.what);
        const std::string ext = std::string(".") + w.extension;
        const std::string longest = std::string(255 - ext.size(), 'n') + ext;
        ASSERT_EQ(longest.size(), 255u);
        EXPECT_EQ(w.save(dir + "/" + longest), 0);
        EXPECT_EQ(readText(dir + "/" + longest), reference(w));
        EXPECT_EQ(w.save(dir + "/" + longest), 0); // and replaced
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{longest});

        // One byte more is the file system's refusal.
        const std::string tooLong = "n" + longest;
        EXPECT_NE(w.save(dir + "/" + tooLong), 0);
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{longest});
        fs::remove(dir + "/" + longest);
    }
}

TEST_F(FileAccessTest, SavingOntoALinkWritesItsTargetAndKeepsTheLink)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.what);
        const std::string expected = reference(w);
        const std::string ext = std::string(".") + w.extension;
        const std::string target = other + "/target" + ext;
        struct Case {
            const char* what;
            std::vector<std::pair<std::string, std::string>> links; // name in dir -> link text, made in order
            bool targetExists;
        } cases[] = {
            {"absolute link", {{"link" + ext, target}}, true},
            {"relative link", {{"link" + ext, "../elsewhere/target" + ext}}, true},
            {"link to a link", {{"hop" + ext, target}, {"link" + ext, "hop" + ext}}, true},
            {"dangling link", {{"link" + ext, target}}, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.targetExists) {
                writeText(target, "old");
                ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            }
            for (const auto& link : c.links) ASSERT_EQ(::symlink(link.second.c_str(), (dir + "/" + link.first).c_str()), 0);

            ASSERT_EQ(w.save(dir + "/link" + ext), 0);
            for (const auto& link : c.links) {
                ASSERT_TRUE(fs::is_symlink(dir + "/" + link.first));
                EXPECT_EQ(fs::read_symlink(dir + "/" + link.first).string(), link.second);
            }
            EXPECT_EQ(readText(target), expected);
            if (c.targetExists) {
                EXPECT_EQ(modeOf(target), 0640u);
            }
            // Nothing else is left in either folder.
            EXPECT_EQ(namesIn(other), std::vector<std::string>{"target" + ext});
            EXPECT_EQ(namesIn(dir).size(), c.links.size());
            for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
            fs::remove(target);
        }
    }
}

TEST_F(FileAccessTest, NewFilesTakeTheUmaskReplacedFilesKeepModeAndOwner)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.what);
        const std::string file = dir + "/file." + w.extension;
        for (mode_t mask : {mode_t(0), mode_t(027)}) {
            Umask umask(mask);
            ASSERT_EQ(w.save(file), 0);
            EXPECT_EQ(modeOf(file), 0666u & ~mask) << "umask " << mask;
            fs::remove(file);
        }
        for (mode_t mode : {mode_t(0600), mode_t(0604), mode_t(0660)}) {
            writeText(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            ASSERT_EQ(w.save(file), 0);
            EXPECT_EQ(modeOf(file), mode);
        }
        if (::geteuid() == 0) { // only a privileged writer can keep another user's file theirs
            ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
            ASSERT_EQ(w.save(file), 0);
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4322u);
        }
        fs::remove(file);
    }
}

// A pipe, a link to one, or a terminal in place of a settings file is refused at once; the load must not wait
// for a writer while it holds the API lock.
TEST_F(FileAccessTest, LoadingFromAPipeOrTerminalIsRefusedWithoutWaiting)
{
    const std::string pipe = dir + "/pipe.ini";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(pipe.c_str(), (dir + "/link.ini").c_str()), 0);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ASSERT_EQ(::symlink(::ptsname(master), (dir + "/tty.ini").c_str()), 0);

    double before = 0.0;
    ASSERT_EQ(laser->GetExposureTime(before), 0);
    for (const char* name : {"pipe.ini", "link.ini", "tty.ini"}) {
        SCOPED_TRACE(name);
        auto load = std::async(std::launch::async, [&] { return laser->LoadUserSettingData(dir + "/" + name); });
        if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Stuck in the open: a writer lets it go, so the test can end.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the load waited for a writer";
        }
        EXPECT_EQ(load.get(), QL_ERR_INI_READ);
        // The lock is free again: a locked operation runs.
        EXPECT_EQ(laser->SetCaptureMode(1), 0);
    }
    double after = 0.0;
    ASSERT_EQ(laser->GetExposureTime(after), 0);
    EXPECT_EQ(after, before);
    ::close(master);
}

// ---- the writer itself: temporaries of killed and running writers, names planted in the folder ----

// A child process that starts writing `path`, reports on `ready`, and waits to be told to finish or to die.
struct PausedWriter {
    pid_t pid = -1;
    int ready = -1, go = -1;

    PausedWriter(const std::string& path, AtomicFile::Temporary temporary)
    {
        int r[2], g[2];
        if (::pipe(r) != 0 || ::pipe(g) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            AtomicFile file(path, temporary);
            if (!file.open()) ::_exit(2);
            const std::string half(4096, 'a');
            std::fwrite(half.data(), 1, half.size(), file.stream());
            std::fflush(file.stream());
            char c = 1;
            if (::write(r[1], &c, 1) != 1 || ::read(g[0], &c, 1) != 1) ::_exit(3);
            std::fwrite(half.data(), 1, half.size(), file.stream());
            ::_exit(file.commit() ? 0 : 4);
        }
        ::close(r[1]);
        ::close(g[0]);
        ready = r[0];
        go = g[1];
    }

    // Waits until the child has its temporary file and has written into it.
    bool started()
    {
        pollfd p{ready, POLLIN, 0};
        char c = 0;
        return pid > 0 && ::poll(&p, 1, 30000) == 1 && ::read(ready, &c, 1) == 1;
    }

    int finish()
    {
        char c = 1;
        if (::write(go, &c, 1) != 1) return -1;
        return wait();
    }

    int kill()
    {
        ::kill(pid, SIGKILL);
        return wait();
    }

    int wait()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ready);
        ::close(go);
        pid = -1;
        return status;
    }

    ~PausedWriter()
    {
        if (pid > 0) kill();
    }
};

class AtomicFileTest : public FileAccessTest {};

TEST_F(AtomicFileTest, AKilledWritersTemporaryGoesWithTheNextWriteARunningOnesStays)
{
    const QuarrinLaserResult* r = record->getQuarrinLaserResult();
    for (AtomicFile::Temporary temporary : {AtomicFile::Temporary::Unnamed, AtomicFile::Temporary::Named}) {
        const bool named = temporary == AtomicFile::Temporary::Named;
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        writeText(dir + "/scan.pcd", "old");

        PausedWriter killed(dir + "/scan.pcd", temporary);
        ASSERT_TRUE(killed.started());
        // Mid-write: at most its own hidden temporary is there.
        EXPECT_EQ(namesIn(dir).size(), named ? 2u : 1u);
        EXPECT_TRUE(WIFSIGNALED(killed.kill()));
        EXPECT_EQ(readText(dir + "/scan.pcd"), "old");

        PausedWriter running(dir + "/other.pcd", temporary);
        ASSERT_TRUE(running.started());
        ASSERT_EQ(laser->Save3DCloud(dir + "/next.pcd", const_cast<QuarrinLaserResult*>(r), 1), 0);
        // The killed writer's temporary is gone; the running writer's stays and it finishes.
        EXPECT_EQ(namesIn(dir).size(), named ? 3u : 2u);
        const int status = running.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(readText(dir + "/other.pcd"), std::string(8192, 'a'));
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"next.pcd", "other.pcd", "scan.pcd"}));
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    }
}

// The temporary names a writer will try are known (scripted random numbers): what is planted there is never
// written or written through, and links and pipes under other writers' names are left alone.
TEST_F(AtomicFileTest, NamesPlantedWhereTemporariesGoAreNeitherFollowedNorOverwritten)
{
    char pid[16];
    std::snprintf(pid, sizeof pid, "%08x", unsigned(::getpid()));
    auto candidate = [&](unsigned n) {
        char name[64];
        std::snprintf(name, sizeof name, ".ql-%s%012x.tmp", pid, n);
        return std::string(name);
    };
    const std::string victim = other + "/victim";
    // Other processes' names: the clean-up looks at them.
    const std::string foreignLink = ".ql-7ffffffe000000000000.tmp";
    const std::string foreignPipe = ".ql-7ffffffd000000000000.tmp";
    struct Case {
        const char* what;
        AtomicFile::Temporary temporary;
        bool replacing;
    } cases[] = {
        {"named, new file", AtomicFile::Temporary::Named, false},
        {"named, replacing", AtomicFile::Temporary::Named, true},
        {"unnamed, replacing", AtomicFile::Temporary::Unnamed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(victim, "victim");
        ASSERT_EQ(::symlink(victim.c_str(), (dir + "/" + candidate(0)).c_str()), 0);
        writeText(dir + "/" + candidate(1), "planted");
        ASSERT_EQ(::symlink(victim.c_str(), (dir + "/" + foreignLink).c_str()), 0);
        ASSERT_EQ(::mkfifo((dir + "/" + foreignPipe).c_str(), 0600), 0);
        if (c.replacing) writeText(dir + "/out.txt", "old");

        scriptedRandom = 0;
        AtomicFile file(dir + "/out.txt", c.temporary);
        const bool opened = file.open();
        if (opened) std::fputs("new", file.stream());
        const bool committed = opened && file.commit();
        scriptedRandom = -1;

        EXPECT_TRUE(committed);
        EXPECT_EQ(readText(dir + "/out.txt"), "new");
        EXPECT_EQ(readText(victim), "victim");
        EXPECT_TRUE(fs::is_symlink(dir + "/" + candidate(0)));
        EXPECT_EQ(readText(dir + "/" + candidate(1)), "planted");
        EXPECT_TRUE(fs::is_symlink(dir + "/" + foreignLink));
        EXPECT_TRUE(fs::is_fifo(dir + "/" + foreignPipe));
        EXPECT_EQ(namesIn(dir).size(), 5u);
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    }
}

// ---- the writer's system calls: a file system without unnamed files, failures, and the order of syncs ----

// Stand-ins for the writer's system calls: each logs what it did and fails when the test names it.
struct FakeFileCalls {
    static std::mutex lock;
    static std::vector<std::string> log;
    static std::string failing; // "unnamed", "fsync file", "fsync folder", "link" or "rename"
    static int error;

    static bool fails(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(what);
        if (what != failing) return false;
        errno = error;
        return true;
    }
    static int openat(int folder, const char* name, int flags, mode_t mode)
    {
        const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
        if (fails(unnamed ? "unnamed" : (flags & O_CREAT) ? "named" : "open")) return -1;
        return qlio::systemFileCalls().openat(folder, name, flags, mode);
    }
    static int fsync(int fd)
    {
        struct stat st {};
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        if (fails(folder ? "fsync folder" : "fsync file")) return -1;
        return qlio::systemFileCalls().fsync(fd);
    }
    static int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
    {
        if (fails("link")) return -1;
        return qlio::systemFileCalls().linkat(fromFolder, from, toFolder, to, flags);
    }
    static int renameat(int fromFolder, const char* from, int toFolder, const char* to)
    {
        if (fails("rename")) return -1;
        return qlio::systemFileCalls().renameat(fromFolder, from, toFolder, to);
    }
    static int unlinkat(int folder, const char* name, int flags)
    {
        fails("unlink");
        return qlio::systemFileCalls().unlinkat(folder, name, flags);
    }

    // The calls that bring data and names to the disk, in order.
    static std::vector<std::string> syncsAndNames()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        for (const std::string& s : log)
            if (s == "fsync file" || s == "fsync folder" || s == "link" || s == "rename") out.push_back(s);
        return out;
    }
};
std::mutex FakeFileCalls::lock;
std::vector<std::string> FakeFileCalls::log;
std::string FakeFileCalls::failing;
int FakeFileCalls::error = 0;

// Puts the stand-ins in place for one scope, failing `failing` with `error`.
class FakeFileCallsInUse {
public:
    explicit FakeFileCallsInUse(const std::string& failing = "", int error = EIO)
    {
        FakeFileCalls::log.clear();
        FakeFileCalls::failing = failing;
        FakeFileCalls::error = error;
        static const qlio::FileSystemCalls calls = {FakeFileCalls::openat, FakeFileCalls::fsync,
                                                    FakeFileCalls::linkat, FakeFileCalls::renameat,
                                                    FakeFileCalls::unlinkat};
        before_ = qlio::useFileSystemCalls(&calls);
    }
    ~FakeFileCallsInUse() { qlio::useFileSystemCalls(before_); }
    FakeFileCallsInUse(const FakeFileCallsInUse&) = delete;
    FakeFileCallsInUse& operator=(const FakeFileCallsInUse&) = delete;

private:
    const qlio::FileSystemCalls* before_;
};

// NFS, FAT and many FUSE mounts refuse unnamed files, each with its own error: every save falls back to a
// hidden name and leaves nothing else behind.
TEST_F(AtomicFileTest, WithoutUnnamedFilesEverySaveTakesAHiddenNameAndLeavesNoTemporary)
{
    for (const Writer& w : writers()) {
        if (std::string(w.extension) == "png") continue; // gray images are written by the camera layer
        SCOPED_TRACE(w.what);
        const std::string expected = reference(w);
        const std::string name = std::string("file.") + w.extension;
        for (int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
            for (bool replacing : {false, true}) {
                SCOPED_TRACE(std::string(std::strerror(error)) + (replacing ? ", replacing" : ", new file"));
                if (replacing) writeText(dir + "/" + name, "old");
                {
                    FakeFileCallsInUse calls("unnamed", error);
                    EXPECT_EQ(w.save(dir + "/" + name), 0);
                    const auto& log = FakeFileCalls::log;
                    const auto tried = std::find(log.begin(), log.end(), "unnamed");
                    EXPECT_NE(tried, log.end());
                    EXPECT_NE(std::find(tried, log.end(), "named"), log.end()) << "no hidden name was made";
                }
                EXPECT_EQ(readText(dir + "/" + name), expected);
                EXPECT_EQ(namesIn(dir), std::vector<std::string>{name});
                fs::remove(dir + "/" + name);
            }
        }
    }
}

// A write given up (never committed, or its sync, link or rename failing) takes its hidden temporary with
// it: the writer's own clean-up passes over its own process's names, so nothing else would.
TEST_F(AtomicFileTest, AnAbandonedWriteLeavesNoTemporaryAndTheOldFileWhole)
{
    using T = AtomicFile::Temporary;
    struct Case {
        const char* what;
        T temporary;
        bool replacing;
        bool unnamedRefused;
        const char* failing; // "" with commit: a write never committed
        bool commit;
    } cases[] = {
        {"named, never committed", T::Named, false, false, "", false},
        {"named, replacing, never committed", T::Named, true, false, "", false},
        {"named, the file's sync fails", T::Named, true, false, "fsync file", true},
        {"named, the rename fails", T::Named, false, false, "rename", true},
        {"named, replacing, the rename fails", T::Named, true, false, "rename", true},
        {"no unnamed files, never committed", T::Unnamed, false, true, "", false},
        {"no unnamed files, the rename fails", T::Unnamed, true, true, "rename", true},
        {"unnamed, replacing, never committed", T::Unnamed, true, false, "", false},
        {"unnamed, the file's sync fails", T::Unnamed, false, false, "fsync file", true},
        {"unnamed, the link fails", T::Unnamed, false, false, "link", true},
        {"unnamed, replacing, the rename fails", T::Unnamed, true, false, "rename", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir + "/out.txt";
        if (c.replacing) writeText(target, "old");
        {
            FakeFileCallsInUse calls(c.unnamedRefused ? "unnamed" : "", EOPNOTSUPP);
            AtomicFile file(target, c.temporary);
            ASSERT_TRUE(file.open());
            std::fputs(std::string(10000, 'n').c_str(), file.stream());
            std::fflush(file.stream());
            FakeFileCalls::failing = c.failing;
            FakeFileCalls::error = ENOSPC;
            if (c.commit) {
                errno = 0;
                EXPECT_FALSE(file.commit());
                EXPECT_EQ(errno, ENOSPC);
                // Given up at once, not only when the object goes.
                EXPECT_EQ(namesIn(dir), c.replacing ? std::vector<std::string>{"out.txt"} : std::vector<std::string>{});
            }
        }
        EXPECT_EQ(namesIn(dir), c.replacing ? std::vector<std::string>{"out.txt"} : std::vector<std::string>{});
        if (c.replacing) {
            EXPECT_EQ(readText(target), "old");
        }
        fs::remove(target);
    }
}

// The file's data is synced before it gets its name, and the folder after, so a power cut cannot leave a
// reported save as an empty file or bring the old one back.
TEST_F(AtomicFileTest, TheFileIsSyncedBeforeItIsNamedAndTheFolderAfter)
{
    using T = AtomicFile::Temporary;
    using Seq = std::vector<std::string>;
    struct Case {
        const char* what;
        T temporary;
        bool replacing;
        Seq order;
    } cases[] = {
        {"unnamed, new file", T::Unnamed, false, {"fsync file", "link", "fsync folder"}},
        {"unnamed, replacing", T::Unnamed, true, {"fsync file", "link", "rename", "fsync folder"}},
        {"named, new file", T::Named, false, {"fsync file", "rename", "fsync folder"}},
        {"named, replacing", T::Named, true, {"fsync file", "rename", "fsync folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir + "/out.txt";
        if (c.replacing) writeText(target, "old");
        {
            FakeFileCallsInUse calls;
            AtomicFile file(target, c.temporary);
            ASSERT_TRUE(file.open());
            std::fputs("new", file.stream());
            EXPECT_TRUE(file.commit());
            EXPECT_EQ(FakeFileCalls::syncsAndNames(), c.order);
        }
        EXPECT_EQ(readText(target), "new");
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.txt"});
        fs::remove(target);
    }
}

} // namespace
