/*
 * Buffers the text stream in an 8 KiB array and drains it into the AtomicFile's FILE with fwrite.
 * A failed drain fails the stream, so commit reports it instead of losing bytes.
 */
#include "io/AtomicTextFile.h"

#include <locale>

AtomicTextFile::AtomicTextFile(std::string path) : file_(std::move(path)), out_(&buffer_)
{
    out_.imbue(std::locale::classic());
}

bool AtomicTextFile::open()
{
    if (!file_.open()) return false;
    // The buffer gets its FILE only once the file is open; until then overflow and sync fail.
    buffer_.attach(file_.stream());
    return true;
}

bool AtomicTextFile::commit()
{
    // flush runs sync, so the last buffered bytes reach the file before it is placed; a failed
    // drain sets badbit, which fail() sees.
    out_.flush();
    return !out_.fail() && file_.commit();
}

void AtomicTextFile::FileBuffer::attach(FILE* file)
{
    file_ = file;
    setp(data_.data(), data_.data() + data_.size());
}

bool AtomicTextFile::FileBuffer::drain()
{
    const size_t n = static_cast<size_t>(pptr() - pbase());
    if (n != 0 && std::fwrite(pbase(), 1, n, file_) != n) return false;
    setp(data_.data(), data_.data() + data_.size());
    return true;
}

AtomicTextFile::FileBuffer::int_type AtomicTextFile::FileBuffer::overflow(int_type c)
{
    if (!file_ || !drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int AtomicTextFile::FileBuffer::sync() { return file_ && drain() ? 0 : -1; }
