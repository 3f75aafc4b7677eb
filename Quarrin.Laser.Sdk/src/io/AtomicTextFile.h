// A text file written under a temporary name beside its target and renamed over it on commit, so that a
// reader sees either the old file or the whole new one, never a partial file. Numbers go through the
// C locale whatever the process locale is.
#ifndef QUARRIN_ATOMIC_TEXT_FILE_H
#define QUARRIN_ATOMIC_TEXT_FILE_H

#include <fstream>
#include <string>

class AtomicTextFile {
public:
    explicit AtomicTextFile(std::string path);
    // Removes the temporary file when the commit did not happen or failed.
    ~AtomicTextFile();
    AtomicTextFile(const AtomicTextFile&) = delete;
    AtomicTextFile& operator=(const AtomicTextFile&) = delete;

    // False when the temporary file cannot be created (folder missing or not writable, path is a folder).
    bool open();
    std::ostream& stream() { return out_; }
    // Flushes, syncs and renames over the target; false on any write, close or rename failure.
    bool commit();

private:
    std::string path_;
    std::string temp_;
    std::ofstream out_;
};

#endif
