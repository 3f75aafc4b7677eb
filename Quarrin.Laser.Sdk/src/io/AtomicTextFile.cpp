#include "AtomicTextFile.h"

#include <atomic>
#include <cstdio>
#include <locale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<unsigned> tempCounter{0};
}

AtomicTextFile::AtomicTextFile(std::string path) : path_(std::move(path)) { out_.imbue(std::locale::classic()); }

AtomicTextFile::~AtomicTextFile()
{
    if (out_.is_open()) out_.close();
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicTextFile::open()
{
    if (path_.empty() || path_.back() == '/') return false;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", static_cast<int>(::getpid()), tempCounter.fetch_add(1));
    const std::string temp = path_ + suffix;
    // Created exclusively, so a planted file or link under the temporary name is never written through.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    temp_ = temp;
    out_.open(temp_, std::ios::out | std::ios::binary | std::ios::trunc);
    return out_.is_open();
}

bool AtomicTextFile::commit()
{
    if (!out_.is_open() || temp_.empty()) return false;
    out_.flush();
    bool ok = !out_.fail();
    out_.close();
    ok = ok && !out_.fail();
    if (ok) {
        const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
    }
    if (ok && ::rename(temp_.c_str(), path_.c_str()) == 0) {
        temp_.clear();
        return true;
    }
    return false;
}
