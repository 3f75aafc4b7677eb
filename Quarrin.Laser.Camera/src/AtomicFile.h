// A file written beside its target under a temporary name and renamed over the target on commit; removed
// when it is dropped uncommitted. Readers therefore see either the old file or the whole new one.
#ifndef QUARRIN_ATOMIC_FILE_H
#define QUARRIN_ATOMIC_FILE_H

#include <cstdio>
#include <string>

namespace qcam {

class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    FILE* stream() { return file_; }
    // Flushes, syncs and renames, then syncs the folder; false with errno (and the temporary removed) on any
    // failure.
    bool commit();

private:
    std::string path_;
    std::string temp_;
    FILE* file_ = nullptr;
};

// Removes the temporaries of `path` whose writing process no longer runs (it crashed mid-write); those of a
// running writer stay.
void removeStaleTemporaries(const std::string& path);

// Creates a folder and its parents; true when it exists afterwards, else false with errno telling why.
bool makeFolders(const std::string& path);

} // namespace qcam

#endif
