/*
 * Writes a file so that a crash never leaves a half-written target. open creates a uniquely named
 * temporary beside the target, the caller writes through stream, and commit flushes, fsyncs,
 * closes and renames it over the target, then syncs the folder. An AtomicFile dropped before a
 * successful commit unlinks its temporary. removeStaleTemporaries deletes temporaries whose
 * writing process is gone, and makeFolders creates a folder chain.
 */
#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qcam {

namespace {
// Shared by every AtomicFile in the process. Together with the pid it makes each temporary name
// unique, so two writers of one target never open the same temporary.
std::atomic<unsigned> tempCounter{0};

// Folder part of a path: "a/b" gives "a", "/b" gives "/", and a bare name gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The rename lives in the folder's own data: without this a power loss can bring the old file back.
// Best effort: the new file is already in place, and some file systems cannot sync a folder.
void syncFolderOf(const std::string& path) {
    const std::string folder = folderOf(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}
} // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicFile::open() {
    // A path ending in '/' or naming an existing folder could never be renamed over as a file, so
    // it fails before any temporary is made.
    if (path_.empty() || path_.back() == '/') return false;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    char suffix[64];
    // With pid 4121 and counter 7 the temporary is "<path>.tmp-4121-7", the exact pattern that
    // removeStaleTemporaries parses.
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", int(::getpid()), tempCounter.fetch_add(1));
    const std::string temp = path_ + suffix;
    // O_EXCL refuses an existing file, so a leftover temporary with the same name is never written
    // into.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Recorded before fdopen so that, if fdopen fails, the destructor still unlinks the temporary
    // that was created.
    temp_ = temp;
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        return false;
    }
    return true;
}

bool AtomicFile::commit() {
    if (!file_) return false;
    int error = 0;  // the first failure is the one worth telling
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) error = errno;
    if (std::fclose(file_) != 0 && error == 0) error = errno;
    // Cleared whatever fclose answered, because the stream must not be closed twice.
    file_ = nullptr;
    if (error == 0) {
        if (::rename(temp_.c_str(), path_.c_str()) == 0) {
            // Once renamed, nothing is left to remove; clearing the name keeps the destructor from
            // unlinking it.
            temp_.clear();
            syncFolderOf(path_);
            return true;
        }
        error = errno;
    }
    // Restores the first failure's errno, which a later failing fclose may have overwritten.
    errno = error;
    return false;
}

void removeStaleTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Only entries named after the target with ".tmp-" are looked at; for "state/dev.bin" the
    // prefix is "dev.bin.tmp-".
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
    const std::string folder = folderOf(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The writer's name pattern exactly: <pid>-<counter>, both decimal.
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        auto digits = [](const std::string& t) {
            // At most 10 digits keeps stoull within range.
            return !t.empty() && t.size() <= 10 && t.find_first_not_of("0123456789") == std::string::npos;
        };
        if (dash == std::string::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) continue;
        const unsigned long long pid = std::stoull(rest.substr(0, dash));
        // A pid of 0 would make kill probe the whole process group, and values above 0x7fffffff do
        // not fit pid_t.
        if (pid == 0 || pid > 0x7fffffffULL) continue;
        // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH
        // counts as gone.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // its writer may still be at work
        ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        // Creates each prefix that ends before a '/', then the whole path, so "a/b" tries "a" and
        // then "a/b". The check i > 0 skips the empty prefix of an absolute path.
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    // EEXIST also comes from an existing non-folder, so the final path is checked with stat.
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

} // namespace qcam
