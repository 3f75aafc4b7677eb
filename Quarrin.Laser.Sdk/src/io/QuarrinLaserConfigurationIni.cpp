#include "io/QuarrinLaserConfigurationIni.h"

#include "io/AtomicTextFile.h"
#include "QuarrinLaserDefine.h"

#include <SimpleIni.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <locale.h>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Params = tagQuarrinLaserConfigurationParams;

enum class Kind {
    Real,  // double field, written "%f"
    Float, // float field, widened to double and written "%f"
    Int,   // int32 field
    Flag,  // one-byte switch, written 0 or 1; any non-zero number reads as on
};

struct Field {
    const char* section;
    const char* key;
    Kind kind;
    size_t offset;
};

// File order: sections and keys are written in this order.
const Field kFields[] = {
    {"ExposureTime", "time", Kind::Real, offsetof(Params, exposureTime)},
    {"Filter", "outlierdetect", Kind::Flag, offsetof(Params, outlierDetect)},
    {"Filter", "outlierdetectwin", Kind::Int, offsetof(Params, outlierWin)},
    {"Filter", "outlierdetectthd", Kind::Float, offsetof(Params, outlierThd)},
    {"Filter", "filter", Kind::Int, offsetof(Params, filter)},
    {"Filter", "filterwin", Kind::Int, offsetof(Params, filterWin)},
    {"Filter", "downsampling", Kind::Flag, offsetof(Params, downsampling)},
    {"Filter", "downsamplingrate", Kind::Float, offsetof(Params, downsamplingRate)},
    {"Filter", "algomode", Kind::Int, offsetof(Params, algoMode)},
    {"Hdr", "handhdr", Kind::Flag, offsetof(Params, hdr)},
    {"Hdr", "hdrtime1", Kind::Real, offsetof(Params, hdrTime1)},
    {"Hdr", "hdrtime2", Kind::Real, offsetof(Params, hdrTime2)},
    {"Roi", "roi", Kind::Flag, offsetof(Params, roiEnabled)},
    {"Roi", "x", Kind::Int, offsetof(Params, roiInfo) + 0 * sizeof(int32_t)},
    {"Roi", "y", Kind::Int, offsetof(Params, roiInfo) + 1 * sizeof(int32_t)},
    {"Roi", "w", Kind::Int, offsetof(Params, roiInfo) + 2 * sizeof(int32_t)},
    {"Roi", "h", Kind::Int, offsetof(Params, roiInfo) + 3 * sizeof(int32_t)},
    {"ZaxisRange", "min", Kind::Int, offsetof(Params, zMin)},
    {"ZaxisRange", "max", Kind::Int, offsetof(Params, zMax)},
};

// The marker a lookup returns for a missing key; a file holding this very word is incomplete as well.
const char* const kMissing = "default";

// Plain 8-bit text, one value per key, no multi-line values, "key = value".
class IniFile : public CSimpleIniA {
public:
    IniFile() : CSimpleIniA(false, false, false) { SetSpaces(true); }
};

template <typename T> T get(const Params& params, size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&params) + offset, sizeof(T));
    return value;
}

template <typename T> void put(Params& params, size_t offset, T value)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&params) + offset, &value, sizeof(T));
}

std::string formatReal(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(6) << value;
    return out.str();
}

std::string formatField(const Params& params, const Field& field)
{
    switch (field.kind) {
    case Kind::Real: return formatReal(get<double>(params, field.offset));
    case Kind::Float: return formatReal(static_cast<double>(get<float>(params, field.offset)));
    case Kind::Int: return std::to_string(static_cast<long>(get<int32_t>(params, field.offset)));
    case Kind::Flag: return get<uint8_t>(params, field.offset) != 0 ? "1" : "0";
    }
    return std::string();
}

// Numbers in files are read the same whatever the process locale.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// The leading number of the text, as strtol reads it; false when there is none or it leaves int32.
bool readInt(const char* text, int32_t& value)
{
    const locale_t c = cLocale();
    if (c == static_cast<locale_t>(nullptr)) return false;
    char* end = nullptr;
    errno = 0;
    const long v = strtol_l(text, &end, 10, c);
    if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// The leading number of the text, as strtod reads it. Infinity and NaN are refused: no setting takes them,
// and refusing them here keeps the whole file from being applied instead of half of it.
bool readReal(const char* text, double& value)
{
    const locale_t c = cLocale();
    if (c == static_cast<locale_t>(nullptr)) return false;
    char* end = nullptr;
    const double v = strtod_l(text, &end, c);
    if (end == text || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parseField(const char* text, const Field& field, Params& params)
{
    double real = 0.0;
    int32_t integer = 0;
    switch (field.kind) {
    case Kind::Real:
        if (!readReal(text, real)) return false;
        put<double>(params, field.offset, real);
        return true;
    case Kind::Float:
        if (!readReal(text, real) || std::fabs(real) > static_cast<double>(FLT_MAX)) return false;
        put<float>(params, field.offset, static_cast<float>(real));
        return true;
    case Kind::Int:
        if (!readInt(text, integer)) return false;
        put<int32_t>(params, field.offset, integer);
        return true;
    case Kind::Flag:
        if (!readInt(text, integer)) return false;
        put<uint8_t>(params, field.offset, integer != 0 ? 1 : 0);
        return true;
    }
    return false;
}

// Only a regular file is read. A pipe or a terminal would block the open or the read until some other
// process writes (under the caller's API lock), and a folder opens too, its seek end taken for a size.
// Checked before opening, and again on what was opened, with an open that never waits.
std::FILE* openRegularFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

int QuarrinLaserConfigurationIni::save(const tagQuarrinLaserConfigurationParams& params, const std::string& path)
{
    IniFile ini;
    for (const Field& field : kFields) {
        if (ini.SetValue(field.section, field.key, formatField(params, field).c_str()) < 0) {
            return QL_ERR_FILE_OPEN;
        }
    }
    std::string text;
    if (ini.Save(text, false) < 0) return QL_ERR_FILE_OPEN;

    AtomicTextFile file(path);
    if (!file.open()) return QL_ERR_FILE_OPEN;
    file.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
    return file.commit() ? QL_SUCCESS : QL_ERR_FILE_OPEN;
}

int QuarrinLaserConfigurationIni::load(tagQuarrinLaserConfigurationParams& params, const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(openRegularFile(path));
    if (!file) return QL_ERR_INI_READ;
    IniFile ini;
    if (ini.LoadFile(file.get()) < 0) return QL_ERR_INI_READ;
    file.reset();

    for (const Field& field : kFields) {
        const char* text = ini.GetValue(field.section, field.key, kMissing);
        if (text == nullptr || std::strcmp(text, kMissing) == 0) return QL_ERR_INI_INCOMPLETE;
        if (!parseField(text, field, params)) return QL_ERR_INI_INCOMPLETE;
    }
    return QL_SUCCESS;
}
