#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace qlio {

namespace {

constexpr char kTempPrefix[] = ".ql-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempHexDigits = 20; // writer's process number (8), then a random number (12)
constexpr size_t kTempNameLength = sizeof kTempPrefix - 1 + kTempHexDigits + sizeof kTempSuffix - 1;
constexpr int kNameAttempts = 100;
constexpr int kMaxLinkHops = 40; // as the kernel allows

// The process number in the name lets a writer pass over its own process's temporaries: where locks are
// per process (NFS), its lock test would not see another thread's lock.
std::string temporaryName()
{
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        static std::atomic<uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        random = (uint64_t(now.tv_sec) * 1000000007u) ^ uint64_t(now.tv_nsec) ^ (counter.fetch_add(1) << 40);
    }
    char name[kTempNameLength + 1];
    std::snprintf(name, sizeof name, "%s%08x%012llx%s", kTempPrefix, unsigned(::getpid()),
                  static_cast<unsigned long long>(random & 0xffffffffffffULL), kTempSuffix);
    return name;
}

// True for the names temporaryName gives; *pid is the writer's process number.
bool isTemporaryName(const char* name, unsigned* pid)
{
    const size_t prefix = sizeof kTempPrefix - 1;
    if (std::strlen(name) != kTempNameLength || std::strncmp(name, kTempPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + kTempHexDigits, kTempSuffix) != 0)
        return false;
    unsigned value = 0;
    for (size_t i = 0; i < kTempHexDigits; ++i) {
        const char c = name[prefix + i];
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(c >= 'a' && c <= 'f')) return false;
        if (i < 8) value = value * 16 + unsigned(digit ? c - '0' : c - 'a' + 10);
    }
    *pid = value;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool lockExclusive(int fd)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void removeStaleIn(int folder)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    const unsigned self = unsigned(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        unsigned pid = 0;
        if ((entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) || !isTemporaryName(entry->d_name, &pid) ||
            pid == self)
            continue;
        // Never follows a link and never waits on a pipe planted under such a name.
        const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named))
            ::unlinkat(folder, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Unnamed files are linked in through /proc; without it they cannot be.
bool procFdUsable()
{
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

const FileSystemCalls kSystemCalls = {
    [](int folder, const char* name, int flags, mode_t mode) { return ::openat(folder, name, flags, mode); },
    ::fsync,
    ::linkat,
    ::renameat,
    ::unlinkat,
};

std::atomic<const FileSystemCalls*> activeCalls{&kSystemCalls};

const FileSystemCalls& sys() { return *activeCalls.load(std::memory_order_acquire); }

} // namespace

const FileSystemCalls& systemFileCalls() { return kSystemCalls; }

const FileSystemCalls* useFileSystemCalls(const FileSystemCalls* calls)
{
    return activeCalls.exchange(calls ? calls : &kSystemCalls, std::memory_order_acq_rel);
}

AtomicFile::AtomicFile(std::string path, Temporary temporary) : path_(std::move(path)), temporary_(temporary) {}

AtomicFile::~AtomicFile()
{
    discard();
    if (folder_ >= 0) ::close(folder_);
}

bool AtomicFile::open()
{
    if (file_ || folder_ >= 0) {
        errno = EBUSY;
        return false;
    }
    if (!resolveTarget()) return false;
    removeStaleIn(folder_);
    return createTemporary();
}

bool AtomicFile::resolveTarget()
{
    std::string target = path_;
    for (int hops = 0;; ++hops) {
        if (target.empty()) {
            errno = ENOENT;
            return false;
        }
        if (target.back() == '/') {
            errno = EISDIR;
            return false;
        }
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            break; // a new file
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return false;
            }
            replacing_ = true;
            old_ = st;
            break;
        }
        if (hops == kMaxLinkHops) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0) return false;
        if (size_t(n) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(link, size_t(n));
        const size_t slash = target.rfind('/');
        if (!next.empty() && next[0] != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        target = next;
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder_ >= 0;
}

bool AtomicFile::createTemporary()
{
    int fd = -1;
    if (temporary_ == Temporary::Unnamed && procFdUsable()) {
        fd = sys().openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // Older kernels and some file systems (NFS, FAT, ...) have no unnamed files.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        if (fd >= 0 && !lockExclusive(fd)) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
    }
    if (fd < 0 && !createNamed(&fd)) return false;
    if (replacing_) {
        (void)::fchown(fd, old_.st_uid, old_.st_gid); // only a privileged writer may give the file away
        if (::fchmod(fd, old_.st_mode & 07777) != 0) {
            const int error = errno;
            ::close(fd);
            discard();
            errno = error;
            return false;
        }
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        discard();
        errno = error;
        return false;
    }
    return true;
}

// The temporary is locked from its start: the next writer's clean-up tells a running writer's file from a
// dead one's by that lock. A clean-up can still take the name in the instant before the lock, so the name is
// checked to be this file once the lock is held.
bool AtomicFile::createNamed(int* out)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = temporaryName();
        const int fd = sys().openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        struct stat opened, named;
        if (!lockExclusive(fd)) {
            const int error = errno;
            sys().unlinkat(folder_, name.c_str(), 0);
            ::close(fd);
            errno = error;
            return false;
        }
        if (::fstat(fd, &opened) == 0 && ::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(opened, named)) {
            tempName_ = name;
            *out = fd;
            return true;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return false;
}

bool AtomicFile::linkInPlace()
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", ::fileno(file_));
    if (!replacing_) {
        if (sys().linkat(AT_FDCWD, proc, folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    // A link cannot replace a name: the file gets a temporary name first, which is renamed over the target.
    for (int attempt = 0; attempt < kNameAttempts && tempName_.empty(); ++attempt) {
        const std::string name = temporaryName();
        if (sys().linkat(AT_FDCWD, proc, folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            tempName_ = name;
        else if (errno != EEXIST)
            return false;
    }
    if (tempName_.empty()) {
        errno = EEXIST;
        return false;
    }
    if (sys().renameat(folder_, tempName_.c_str(), folder_, name_.c_str()) != 0) return false;
    tempName_.clear();
    return true;
}

bool AtomicFile::commit()
{
    if (!file_) {
        errno = EBADF;
        return false;
    }
    int error = 0; // the first failure is the one worth telling
    if (std::fflush(file_) != 0 || sys().fsync(::fileno(file_)) != 0) error = errno;
    if (error == 0) {
        const bool placed = tempName_.empty() ? linkInPlace()
                                              : sys().renameat(folder_, tempName_.c_str(), folder_, name_.c_str()) == 0;
        if (placed) {
            tempName_.clear();
            // The new name lives in the folder's own data: without this a power loss can bring the old file
            // back. Best effort: some file systems cannot sync a folder.
            const int sync = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sync >= 0) {
                (void)sys().fsync(sync);
                ::close(sync);
            }
            std::fclose(file_); // closing drops the lock, after the temporary name is gone
            file_ = nullptr;
            return true;
        }
        error = errno;
    }
    discard();
    errno = error;
    return false;
}

void AtomicFile::discard()
{
    if (!tempName_.empty()) sys().unlinkat(folder_, tempName_.c_str(), 0);
    tempName_.clear();
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void removeStaleTemporaries(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    removeStaleIn(fd);
    ::close(fd);
}

} // namespace qlio
