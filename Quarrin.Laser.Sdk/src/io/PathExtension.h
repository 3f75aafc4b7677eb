// The extension rule of the SDK's files: the last non-empty piece of the path split at '.', compared
// case-sensitively by the callers. A path without a dot is its own last piece; an empty or dots-only path
// has none (empty result). Neither has a path holding a NUL: the file system would see only the part before
// it, under a name and format the caller did not ask for.
#ifndef QUARRIN_PATH_EXTENSION_H
#define QUARRIN_PATH_EXTENSION_H

#include <string>

inline std::string pathExtension(const std::string& path)
{
    if (path.find('\0') != std::string::npos) return std::string();
    const size_t end = path.find_last_not_of('.');
    if (end == std::string::npos) return std::string();
    const size_t dot = path.rfind('.', end);
    const size_t begin = dot == std::string::npos ? 0 : dot + 1;
    return path.substr(begin, end + 1 - begin);
}

#endif
