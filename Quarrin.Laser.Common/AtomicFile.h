// A file that appears at its path whole or not at all. It is written as an unnamed temporary file in the
// target's folder and linked into place on commit; where the file system has no unnamed files, under a short
// hidden name (".ql-" + 20 hex digits + ".tmp") renamed over the target. Such names left by a writer that was
// killed are removed by the next write into that folder, so nothing accumulates; the temporary name's length
// does not depend on the target's, so every name the file system takes can be written.
//
// A path that is a symbolic link is written through: the link stays and its final target gets the new file.
// A new file has the mode 0666 less the umask; a replaced file keeps its mode and, where allowed, its owner.
#ifndef QUARRIN_ATOMIC_FILE_H
#define QUARRIN_ATOMIC_FILE_H

#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace qlio {

class AtomicFile {
public:
    enum class Temporary {
        Unnamed, // unnamed where the file system allows it, else Named
        Named,   // always a hidden name
    };

    explicit AtomicFile(std::string path, Temporary temporary = Temporary::Unnamed);
    // Drops an uncommitted temporary file.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False with errno when the temporary file cannot be made (folder missing or not writable, the path or
    // its link target is a folder, a link loop).
    bool open();
    FILE* stream() { return file_; }
    // Flushes, syncs and puts the file in place; false with errno (and the temporary dropped) on any failure.
    bool commit();

private:
    bool resolveTarget();
    bool createTemporary();
    bool createNamed(int* fd);
    bool linkInPlace();
    void discard();

    std::string path_;
    Temporary temporary_;
    std::string name_;      // the final target's name inside its folder
    int folder_ = -1;       // the final target's folder
    bool replacing_ = false;
    struct stat old_ = {};  // the file being replaced
    std::string tempName_;  // the temporary's name in the folder while it has one
    FILE* file_ = nullptr;
};

// The system calls that make a temporary, bring its data to the disk and give it its name. Tests put their
// own in to fail one (a file system without unnamed files, a full disk) or to see the order; they replace
// them only while no file is being written in the process.
struct FileSystemCalls {
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    int (*fsync)(int fd);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*unlinkat)(int folder, const char* name, int flags);
};
const FileSystemCalls& systemFileCalls();
// Null puts the system's own back. Returns the calls in use before.
const FileSystemCalls* useFileSystemCalls(const FileSystemCalls* calls);

// Removes the temporaries in a folder whose writers are gone. A running writer holds a lock on its
// temporary, so its file is never taken away from it.
void removeStaleTemporaries(const std::string& folder);

} // namespace qlio

#endif
