/*
 * Loads the simulated devices' settings from an INI file named by an environment variable, and
 * stores each device's persistent state in a fixed-size binary file under a state folder.
 * configuredDevices checks every value and leaves out any device with a bad value, printing the
 * file, line and reason. loadState and saveState share one byte layout: an 8-byte tag, then
 * fixed-width name and address fields, a user-data length and block, and a trailing checksum over
 * everything before it. lockDevice and unlockDevice keep one process at a time on a device through
 * an flock on a per-device lock file in the same folder.
 */
#include "DeviceStore.h"

#include "AtomicFile.h"
#include "CameraApi.h"
#include "SimulatedCameraControl.h"

#include <SimpleIni.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qcam {

namespace {

const char kMagic[8] = {'Q', 'C', 'A', 'M', 'S', 'T', '0', '1'};
constexpr size_t kNameBytes = 32, kIpBytes = 16;
// Tag, name, persistent-address byte, three addresses, user-data length, user data and checksum: 8
// + 32 + 1 + 48 + 4 + CAMERA_USER_DATA_SIZE + 4, that is 97 bytes plus the user data.
constexpr size_t kStateBytes = 8 + kNameBytes + 1 + 3 * kIpBytes + 4 + CAMERA_USER_DATA_SIZE + 4;

// The 32-bit FNV-1a hash over n bytes, stored in the last four bytes of a state file.
uint32_t fnv1a(const unsigned char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Writes exactly `bytes` bytes, padding with zeros or cutting a longer text, so every field keeps
// its fixed place in the layout.
void putText(std::vector<unsigned char>& out, const std::string& s, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}
// Reads up to the first zero byte or the field's end, so a field filled to its width needs no
// terminator.
std::string getText(const unsigned char* p, size_t bytes) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), bytes));
}
// Little-endian, whatever the host's byte order; get32 reads the same order back.
void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// File name from a friendly name: letters, digits, '-', '_' and '.' kept, everything else as %XX, so two
// different names never share a file.
std::string safeFileName(const std::string& name) {
    // A '.' is kept only after another character, so ".x" becomes "%2Ex" and no name yields a
    // hidden file or "..". '%' is itself encoded, as "%25", which is why distinct names stay
    // distinct.
    std::string out;
    for (unsigned char ch : name) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '_' || (ch == '.' && !out.empty())) {
            out += char(ch);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", ch);
            out += buf;
        }
    }
    return out;
}

// A whole number text in the C locale; false for anything else (empty, trailing characters, not finite).
bool parseNumber(const char* text, double* out) {
    if (!text) return false;
    // from_chars accepts neither surrounding blanks nor a leading '+', so both are stripped here
    // first; the result may have a fraction ("2.5" passes).
    const char* end = text + std::strlen(text);
    while (text < end && (*text == ' ' || *text == '\t')) ++text;
    while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (text < end && *text == '+') ++text;
    double v = 0.0;
    const auto r = std::from_chars(text, end, v);
    // The whole remaining text must be used ("3x" fails), and "inf" or "nan", which from_chars
    // reads, fail the finiteness test.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

struct NumberKey {
    const char* name;
    double* value;
};

// Effect strengths and calibration error of one device section; false (with a message) when one is bad.
bool readSimulation(const CSimpleIniA& ini, const char* section, DeviceSpec* d) {
    SensorEffects& e = d->effects;
    CalibrationError& c = d->calibrationError;
    // Each key points straight at the field it fills; a key left out of the section keeps the
    // field's current value.
    const NumberKey keys[] = {
        {"Speckle", &e.speckle},        {"Materials", &e.materials},   {"Glints", &e.glints},
        {"Ghosts", &e.ghosts},          {"Translucency", &e.translucency}, {"Defocus", &e.defocus},
        {"Noise", &e.noise},            {"HotPixels", &e.hotPixels},   {"Blooming", &e.blooming},
        {"CalErrorFx", &c.cameraMatrix[0]}, {"CalErrorCx", &c.cameraMatrix[2]}, {"CalErrorFy", &c.cameraMatrix[4]},
        {"CalErrorCy", &c.cameraMatrix[5]}, {"CalErrorK1", &c.distortion[0]},  {"CalErrorK2", &c.distortion[1]},
        {"CalErrorP1", &c.distortion[2]},   {"CalErrorP2", &c.distortion[3]},  {"CalErrorK3", &c.distortion[4]},
        {"CalErrorPlaneA", &c.laserPlane[0]}, {"CalErrorPlaneB", &c.laserPlane[1]},
        {"CalErrorPlaneC", &c.laserPlane[2]},
    };
    for (const NumberKey& k : keys) {
        const char* text = ini.GetValue(section, k.name, nullptr);
        if (!text) continue;
        // Stops at the first bad key, so a section with several bad values reports only one.
        if (!parseNumber(text, k.value)) {
            std::fprintf(stderr, "QuarrinLaserCamera: device [%s] skipped: %s=\"%s\" is not a number\n", section,
                         k.name, text);
            return false;
        }
    }
    if (!effectsValid(e)) {
        std::fprintf(stderr, "QuarrinLaserCamera: device [%s] skipped: effect strengths must lie in 0..%g\n",
                     section, kMaxEffect);
        return false;
    }
    if (!calibrationErrorValid(c)) {
        std::fprintf(stderr, "QuarrinLaserCamera: device [%s] skipped: calibration error out of range\n", section);
        return false;
    }
    return true;
}

// Creates a folder and its parents; true when it exists afterwards, else false with errno telling why.
bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    // Starts at 1 so a leading '/' does not ask mkdir for an empty path; for "a/b/c" it creates
    // "a", "a/b", then "a/b/c".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            // EEXIST is tolerated at every level, so a file in the way is caught only by the stat
            // below.
            if (::mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

} // namespace

bool effectsValid(const SensorEffects& e) {
    for (double v : {e.speckle, e.materials, e.glints, e.ghosts, e.translucency, e.defocus, e.noise, e.hotPixels,
                     e.blooming})
        if (!(v >= 0.0 && v <= kMaxEffect)) return false;
    return true;
}

bool calibrationErrorValid(const CalibrationError& c) {
    // fabs(NaN) <= limit is false, so NaN entries are refused as well.
    for (double v : c.cameraMatrix) if (!(std::fabs(v) <= 1000.0)) return false;
    for (double v : c.distortion) if (!(std::fabs(v) <= 1.0)) return false;
    return std::fabs(c.laserPlane[0]) <= 1000.0 && std::fabs(c.laserPlane[1]) <= 10.0 &&
           std::fabs(c.laserPlane[2]) <= 10.0;
}

bool simulationFromSpec(const SimCameraDeviceSpec& spec, DeviceSpec* d) {
    const SimCameraEffects& in = spec.effects;
    const double given[9] = {in.speckle, in.materials, in.glints,    in.ghosts,  in.translucency,
                             in.defocus, in.noise,     in.hotPixels, in.blooming};
    double* out[9] = {&d->effects.speckle, &d->effects.materials, &d->effects.glints,
                      &d->effects.ghosts,  &d->effects.translucency, &d->effects.defocus,
                      &d->effects.noise,   &d->effects.hotPixels, &d->effects.blooming};
    for (int i = 0; i < 9; ++i) {
        // NaN refuses the whole spec; a negative strength becomes 0, and exactly 0 leaves the
        // field's value already in d unchanged.
        if (std::isnan(given[i])) return false;
        if (given[i] < 0.0) *out[i] = 0.0;
        else if (given[i] > 0.0) *out[i] = given[i];
    }
    // The calibration error is copied whole, with no zero-means-unchanged rule, and then checked
    // by range with the effects.
    std::memcpy(d->calibrationError.cameraMatrix, spec.calibrationError.cameraMatrix, sizeof(double) * 9);
    std::memcpy(d->calibrationError.distortion, spec.calibrationError.distortion, sizeof(double) * 5);
    std::memcpy(d->calibrationError.laserPlane, spec.calibrationError.laserPlane, sizeof(double) * 3);
    return effectsValid(d->effects) && calibrationErrorValid(d->calibrationError);
}

// Line numbers of the keys of an INI file, for messages (section and key compared without case, as SimpleIni
// does); 0 when a key is not found.
class IniLines {
public:
    // Keys before any section are filed under the empty section; a key seen twice keeps the line
    // of its first appearance, since emplace does not overwrite.
    explicit IniLines(const char* path) {
        std::ifstream in(path, std::ios::binary);
        std::string line, section;
        for (int number = 1; std::getline(in, line); ++number) {
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
            if (line[first] == '[') {
                const size_t close = line.find(']', first);
                section = lower(line.substr(first + 1, close == std::string::npos ? std::string::npos : close - first - 1));
                continue;
            }
            const size_t eq = line.find('=', first);
            if (eq == std::string::npos) continue;
            std::string key = line.substr(first, eq - first);
            key.erase(key.find_last_not_of(" \t") + 1);
            // The newline separates section from key in the map's key, so a section and key pair
            // cannot be mistaken for another pair.
            lines_.emplace(section + "\n" + lower(key), number);
        }
    }
    int lineOf(const char* section, const char* key) const {
        const auto it = lines_.find(lower(section) + "\n" + lower(key));
        return it == lines_.end() ? 0 : it->second;
    }

private:
    static std::string lower(std::string s) {
        for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }
    std::map<std::string, int> lines_;
};

std::vector<DeviceSpec> configuredDevices() {
    std::vector<DeviceSpec> devices;
    const char* path = std::getenv("QUARRIN_CAMERA_CONFIG");
    // With no configuration file named, three fixed devices are made with default settings apart
    // from name and address.
    if (!path || !*path) {
        const char* names[3] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"};
        for (int i = 0; i < 3; ++i) {
            DeviceSpec d;
            d.name = names[i];
            d.ip = "192.168.1.10" + std::to_string(i + 1);
            devices.push_back(d);
        }
        return devices;
    }
    // Format: one section per device (the section name is only a label), keys as in devices.sample.ini.
    CSimpleIniA ini;
    // An unreadable file gives an empty list, not the defaults above.
    if (ini.LoadFile(path) < 0) {
        std::fprintf(stderr, "QuarrinLaserCamera: cannot read device file %s; no simulated devices\n", path);
        return devices;
    }
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    // Sections are sorted into file order, so messages, duplicate checks and default addresses
    // follow the order of the file.
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    const IniLines lines(path);
    for (const auto& section : sections) {
        const char* s = section.pItem;
        // One message per rejected line, naming file, line and reason; the device is then left out.
        auto reject = [&](const char* key, const std::string& why) {
            std::fprintf(stderr, "QuarrinLaserCamera: %s:%d: [%s] %s: %s; device skipped\n", path,
                         lines.lineOf(s, key), s, key, why.c_str());
        };
        DeviceSpec d;
        // With no FriendlyName key, the section's own label is used as the name.
        d.name = ini.GetValue(s, "FriendlyName", s);
        if (!validFriendlyName(d.name)) {
            reject("FriendlyName", "a friendly name has 1.." + std::to_string(kMaxFriendlyName) +
                                       " printable characters");
            continue;
        }
        bool duplicate = false;
        // Compared only with devices already accepted, so the first section holding a name keeps
        // it and later ones are rejected.
        for (const auto& e : devices) duplicate = duplicate || e.name == d.name;
        if (duplicate) {
            reject("FriendlyName", "\"" + d.name + "\" is already the name of an earlier device");
            continue;
        }
        const int n = int(devices.size());
        // n counts accepted devices, so the default address's last part is 101 + n % 150: the
        // third accepted device (n = 2) gets 103.
        d.ip = ini.GetValue(s, "IP", ("192.168.1." + std::to_string(101 + n % 150)).c_str());
        d.mask = ini.GetValue(s, "Mask", d.mask.c_str());
        d.gateway = ini.GetValue(s, "Gateway", d.gateway.c_str());
        d.hostIp = ini.GetValue(s, "HostIP", d.hostIp.c_str());
        d.hostMask = ini.GetValue(s, "HostMask", d.hostMask.c_str());
        d.hostGateway = ini.GetValue(s, "HostGateway", d.hostGateway.c_str());
        bool bad = false;
        const struct {
            const char* key;
            const std::string* text;
        } addresses[] = {{"IP", &d.ip},         {"Mask", &d.mask},         {"Gateway", &d.gateway},
                         {"HostIP", &d.hostIp}, {"HostMask", &d.hostMask}, {"HostGateway", &d.hostGateway}};
        for (const auto& a : addresses) {
            // Only the first bad address is reported; the others are still checked but stay silent
            // once bad is set.
            if (!bad && !validIpText(*a.text)) {
                reject(a.key, "\"" + *a.text + "\" is not a dotted-quad address without leading zeros");
                bad = true;
            }
        }
        // Whole-text numbers in their range: a value that wraps or is not a number is refused, not taken.
        const struct {
            const char* key;
            double lo, hi;
            bool whole;
        } numbers[] = {{"LinkSpeed", 0, 100000, true}, {"PacketSize", 0, 65535, true}, {"Temperature", -60, 150, false}};
        double values[3] = {double(d.linkSpeed), double(d.packetSize), double(d.temperature)};
        // The loop ends at the first bad number, and values of a rejected device are never
        // applied.
        for (int k = 0; k < 3 && !bad; ++k) {
            const char* text = ini.GetValue(s, numbers[k].key, nullptr);
            if (!text) continue;
            double v = 0.0;
            if (!parseNumber(text, &v) || v < numbers[k].lo || v > numbers[k].hi ||
                (numbers[k].whole && v != std::floor(v))) {
                char range[64];
                std::snprintf(range, sizeof range, "%s %g..%g", numbers[k].whole ? "a whole number" : "a number",
                              numbers[k].lo, numbers[k].hi);
                reject(numbers[k].key, "\"" + std::string(text) + "\" is not " + range);
                bad = true;
            }
            values[k] = v;
        }
        if (bad) continue;
        // The ranges checked above keep these conversions from overflowing, and whole-number
        // fields hold no fraction by then.
        d.linkSpeed = int(values[0]);
        d.packetSize = int(values[1]);
        d.temperature = float(values[2]);
        if (!readSimulation(ini, s, &d)) continue;
        devices.push_back(d);
    }
    return devices;
}

bool validIpText(const std::string& text) {
    if (text.empty() || text.size() > 15) return false;
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = i;
        int value = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 3) value = value * 10 + (text[j++] - '0');
        // An empty part, as in "1..2.3.4", or a part above 255 is refused.
        if (j == i || value > 255) return false;
        if (j - i > 1 && text[i] == '0') return false; // "01" reads as octal to some tools: refused
        ++parts;
        if (j == text.size()) break;
        if (text[j] != '.') return false;
        i = j + 1;
        // A trailing dot would leave an empty last part, so it is refused here.
        if (i == text.size()) return false;
    }
    // Fewer than four parts, as in "1.2.3", is refused; more than four cannot fit in 15 characters
    // with each part already checked.
    return parts == 4;
}

void copyText(char* dst, const std::string& s, size_t size) {
    // size must be at least 1; longer text is cut to size - 1 characters and always terminated.
    std::strncpy(dst, s.c_str(), size - 1);
    dst[size - 1] = 0;
}

bool validFriendlyName(const std::string& name) {
    if (name.empty() || name.size() > kMaxFriendlyName) return false;
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7F) return false;
    return true;
}

std::string stateFolder() {
    // QUARRIN_CAMERA_STATE_DIR wins, then XDG_STATE_HOME, then HOME, with /tmp as the last
    // fallback.
    const char* dir = std::getenv("QUARRIN_CAMERA_STATE_DIR");
    if (dir && *dir) return dir;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/quarrin-camera";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/quarrin-camera";
}

std::string stateFilePath(const std::string& factoryName) {
    return stateFolder() + "/" + safeFileName(factoryName) + ".state";
}

bool loadState(const std::string& factoryName, PersistentState* state) {
    qlio::removeStaleTemporaries(stateFolder());
    FILE* f = std::fopen(stateFilePath(factoryName).c_str(), "rb");
    if (!f) return false;
    // One byte more than a state file is read, so a longer file shows up as n != kStateBytes and
    // is treated as damaged.
    std::vector<unsigned char> bytes(kStateBytes + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != kStateBytes || std::memcmp(bytes.data(), kMagic, 8) != 0 ||
        fnv1a(bytes.data(), kStateBytes - 4) != get32(&bytes[kStateBytes - 4])) {
        std::fprintf(stderr, "QuarrinLaserCamera: state file of %s is damaged; factory state used\n",
                     factoryName.c_str());
        return false;
    }
    const unsigned char* p = bytes.data() + 8;
    state->friendlyName = getText(p, kNameBytes);
    p += kNameBytes;
    state->hasPersistentIp = *p++ != 0;
    state->ip = getText(p, kIpBytes);
    state->mask = getText(p + kIpBytes, kIpBytes);
    state->gateway = getText(p + 2 * kIpBytes, kIpBytes);
    p += 3 * kIpBytes;
    // A file written with another user-data size is refused without a message.
    if (get32(p) != CAMERA_USER_DATA_SIZE) return false;
    p += 4;
    state->userData.assign(p, p + CAMERA_USER_DATA_SIZE);
    // Stored settings are checked like new ones: a bad name or address is dropped, the rest kept.
    if (!state->friendlyName.empty() && !validFriendlyName(state->friendlyName)) {
        std::fprintf(stderr, "QuarrinLaserCamera: state file of %s holds an unusable friendly name; factory name used\n",
                     factoryName.c_str());
        state->friendlyName.clear();
    }
    if (state->hasPersistentIp &&
        !(validIpText(state->ip) && validIpText(state->mask) && validIpText(state->gateway))) {
        std::fprintf(stderr, "QuarrinLaserCamera: state file of %s holds an unusable persistent address; "
                     "configured address used\n", factoryName.c_str());
        state->hasPersistentIp = false;
    }
    return true;
}

int saveState(const std::string& factoryName, const PersistentState& state, std::string* why) {
    std::vector<unsigned char> out(kMagic, kMagic + 8);
    out.reserve(kStateBytes);
    putText(out, state.friendlyName, kNameBytes);
    out.push_back(state.hasPersistentIp ? 1 : 0);
    putText(out, state.ip, kIpBytes);
    putText(out, state.mask, kIpBytes);
    putText(out, state.gateway, kIpBytes);
    put32(out, CAMERA_USER_DATA_SIZE);
    out.insert(out.end(), state.userData.begin(), state.userData.end());
    // Pads user data shorter than CAMERA_USER_DATA_SIZE with zeros and cuts longer data, so the
    // file always has kStateBytes.
    out.resize(kStateBytes - 4, 0);
    put32(out, fnv1a(out.data(), out.size()));
    // Turns the errno of the failing step into text for the caller when why is given, and always
    // reports an I/O error.
    auto failed = [why](int error) {
        if (why) *why = std::strerror(error);
        return CAMERA_STATUS_IO_ERROR;
    };
    if (!makeFolders(stateFolder())) return failed(errno);
    qlio::AtomicFile file(stateFilePath(factoryName));
    if (!file.open()) return failed(errno);
    if (std::fwrite(out.data(), 1, out.size(), file.stream()) != out.size()) return failed(errno);
    if (!file.commit()) return failed(errno);
    return CAMERA_STATUS_SUCCESS;
}

void warnStateNotKept(const std::string& folder, const std::string& why) {
    static std::mutex mu;
    // A per-folder set so each unwritable folder is reported once per process; the mutex
    // serialises callers from different threads.
    static std::set<std::string>* told = new std::set<std::string>();  // outlives exit, like the registry
    std::lock_guard<std::mutex> lock(mu);
    if (!told->insert(folder).second) return;
    std::fprintf(stderr,
                 "QuarrinLaserCamera: cannot write the device state folder %s (%s); the simulated devices keep "
                 "their memory in RAM and their settings will not survive a restart. Set "
                 "QUARRIN_CAMERA_STATE_DIR to a writable folder.\n",
                 folder.c_str(), why.c_str());
}

int lockDevice(const std::string& factoryName, int* fd) {
    *fd = -1;
    const std::string folder = stateFolder();
    const std::string path = folder + "/" + safeFileName(factoryName) + ".lock";
    int f = -1;
    // The error of this first open is saved before the read-only retry can overwrite errno, so the
    // warning gives the reason the folder was not writable.
    if (makeFolders(folder)) f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const int error = errno;
    if (f < 0) f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a read-only folder may still hold one
    // With no lock file at all the device still opens, unlocked, and fd stays -1.
    if (f < 0) {
        warnStateNotKept(folder, std::strerror(error));
        return CAMERA_STATUS_SUCCESS;
    }
    // Non-blocking: if another descriptor holds the lock the call fails at once with EWOULDBLOCK
    // instead of waiting.
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(f);
        // Only a lock held elsewhere refuses the device; any other flock failure lets it open
        // without a lock.
        return held ? CAMERA_STATUS_DEVICE_IS_OPENED : CAMERA_STATUS_SUCCESS;
    }
    *fd = f;
    return CAMERA_STATUS_SUCCESS;
}

// Only closes: an explicit unlock would free the device for every process sharing the descriptor, so a
// forked child closing its copy would free its parent's device.
void unlockDevice(int fd) {
    if (fd >= 0) ::close(fd);
}

} // namespace qcam
