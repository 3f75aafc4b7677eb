// A text file written through an AtomicFile: a reader sees either the old file or the whole new one, never a
// partial file. Numbers go through the C locale whatever the process locale is.
#ifndef QUARRIN_ATOMIC_TEXT_FILE_H
#define QUARRIN_ATOMIC_TEXT_FILE_H

#include "AtomicFile.h"

#include <array>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>

class AtomicTextFile {
public:
    explicit AtomicTextFile(std::string path);
    AtomicTextFile(const AtomicTextFile&) = delete;
    AtomicTextFile& operator=(const AtomicTextFile&) = delete;

    // False when the file cannot be made (folder missing or not writable, path is a folder).
    bool open();
    std::ostream& stream() { return out_; }
    // False on any write, sync or placing failure; the target is then as it was.
    bool commit();

private:
    class FileBuffer : public std::streambuf {
    public:
        void attach(FILE* file);

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool drain();
        FILE* file_ = nullptr;
        std::array<char, 8192> data_;
    };

    qlio::AtomicFile file_;
    FileBuffer buffer_;
    std::ostream out_;
};

#endif
