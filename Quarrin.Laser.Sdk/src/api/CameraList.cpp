/*
 * Lists the cameras the camera library enumerates and copies each record, with its address text,
 * into a fixed table. It also reads or writes a camera's network settings by friendly name.
 * getCameraList refreshes deviceRecords, cameraInfoList and deviceCount, and find reads them back
 * by index, so an index always refers to the last listing. Address texts are cached by name and
 * dropped when the name leaves a listing. Each public method holds listMutex, and getCameraList
 * calls the Locked variant because a std::mutex is not recursive.
 */
#include "api/CameraList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include <arpa/inet.h>

// Pins the record layout that CameraEnumerateDevice fills, so a changed header stops the build
// instead of names and instances being read from the wrong bytes.
static_assert(sizeof(CameraDeviceInfo) == 260, "device record layout");
static_assert(offsetof(CameraDeviceInfo, friendlyName) == 64, "device record layout");
static_assert(offsetof(CameraDeviceInfo, instance) == 256, "device record layout");

namespace {

// Shown and cached for a camera whose address read fails, so that camera keeps it until it drops
// out of a listing.
const char kUnknownAddress[] = "--- --- ---";

// Friendly names fill their 32 bytes without a NUL when they are 32 characters long.
std::string recordName(const CameraDeviceInfo& record)
{
    return std::string(record.friendlyName, strnlen(record.friendlyName, sizeof(record.friendlyName)));
}

void copyText(char* dst, size_t size, const std::string& text)
{
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

bool parseAddress(const std::string& text, uint32_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

// Settings under which the device can still be reached, the rules the application's address dialog applies:
// a unicast host address (neither the subnet's own address nor its broadcast), a mask of leading ones, and
// no gateway (0.0.0.0) or another host of the same subnet. A device given anything else is lost to its host.
bool reachableSettings(const std::string& ipText, const std::string& maskText, const std::string& gatewayText)
{
    uint32_t ip = 0, mask = 0, gateway = 0;
    if (!parseAddress(ipText, ip) || !parseAddress(maskText, mask) || !parseAddress(gatewayText, gateway))
        return false;
    const uint32_t hostBits = ~mask;
    if (mask == 0 || (hostBits & (hostBits + 1)) != 0) return false;
    const uint32_t first = ip >> 24;
    if (first == 0 || first == 127 || first >= 224) return false;
    auto isHost = [hostBits](uint32_t a) {
        const uint32_t host = a & hostBits;
        return host != 0 && host != hostBits;
    };
    if (!isHost(ip)) return false;
    if (gateway == 0) return true;
    return (gateway & mask) == (ip & mask) && gateway != ip && isHost(gateway);
}

} // namespace

// Zeroed records have empty names, which the empty-name checks in getDeviceIPLocked and
// setDeviceIP never match before a first listing.
CameraList::CameraList()
{
    std::memset(deviceRecords, 0, sizeof(deviceRecords));
    std::memset(cameraInfoList, 0, sizeof(cameraInfoList));
}

int CameraList::getCameraList(QuarrinLaserCameraInfo* cameraInfo, int* iNums)
{
    std::lock_guard<std::mutex> lock(listMutex);
    int n = CameraEnumerateDeviceEx();
    if (n < 0) {
        n = 0;
    } else {
        int m = std::min(n, QL_MAX_DEVICES);
        const int asked = m;
        // A failed enumeration lists nothing rather than the records of an earlier one.
        if (CameraEnumerateDevice(deviceRecords, &m) != CAMERA_STATUS_SUCCESS) m = 0;
        // The count is capped at the number asked for, so it never exceeds QL_MAX_DEVICES or the
        // records just filled; if 3 are asked and 4 reported, n is 3.
        n = std::max(0, std::min(m, asked));
    }

    std::set<std::string> present;
    for (int k = 0; k < n; ++k) present.insert(recordName(deviceRecords[k]));
    // Drops the cache entries of cameras no longer listed, so a camera that comes back is read
    // afresh.
    for (auto it = ipCache.begin(); it != ipCache.end();) {
        if (present.count(it->first) == 0)
            it = ipCache.erase(it);
        else
            ++it;
    }

    for (int k = 0; k < n; ++k) {
        const std::string name = recordName(deviceRecords[k]);
        auto cached = ipCache.find(name);
        if (cached == ipCache.end()) {
            std::string texts[6];
            for (auto& t : texts) t = kUnknownAddress;
            // getDeviceIPLocked assigns its outputs even when the read fails, so the placeholder
            // is put back before it is cached.
            if (getDeviceIPLocked(name, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]) != 0)
                texts[0] = kUnknownAddress;
            cached = ipCache.emplace(name, texts[0]).first;
        }
        QuarrinLaserCameraInfo entry;
        std::memset(&entry, 0, sizeof(entry));
        // Copies raw bytes rather than a terminated string, since a full-length name has no NUL;
        // find reads it back with strnlen.
        std::memcpy(entry.CameraName, deviceRecords[k].friendlyName, sizeof(entry.CameraName));
        copyText(entry.Address, sizeof(entry.Address), cached->second);
        entry.uInstance = deviceRecords[k].instance;
        cameraInfoList[k] = entry;
        if (cameraInfo) cameraInfo[k] = entry;
    }
    if (iNums) *iNums = n;
    deviceCount = n;
    return QL_SUCCESS;
}

// Before any listing, deviceCount is 0 and every index gets QL_ERR_NO_DEVICE.
int CameraList::find(const int& index, std::string& name)
{
    std::lock_guard<std::mutex> lock(listMutex);
    if (index < 0 || index >= deviceCount) return QL_ERR_NO_DEVICE;
    const QuarrinLaserCameraInfo& entry = cameraInfoList[index];
    name.assign(entry.CameraName, strnlen(entry.CameraName, sizeof(entry.CameraName)));
    return QL_SUCCESS;
}

int CameraList::getDeviceIP(const std::string& name, std::string& camIp, std::string& camMask,
                            std::string& camGateway, std::string& hostIp, std::string& hostMask,
                            std::string& hostGateway)
{
    std::lock_guard<std::mutex> lock(listMutex);
    return getDeviceIPLocked(name, camIp, camMask, camGateway, hostIp, hostMask, hostGateway);
}

// Caller must hold listMutex. With no matching record, the outputs are left as they were and
// QL_ERR_NO_DEVICE is returned. With several matches, the last one's texts and status win.
int CameraList::getDeviceIPLocked(const std::string& name, std::string& camIp, std::string& camMask,
                                  std::string& camGateway, std::string& hostIp, std::string& hostMask,
                                  std::string& hostGateway)
{
    if (name.empty()) return QL_ERR_NO_DEVICE;
    int status = QL_ERR_NO_DEVICE;
    for (const CameraDeviceInfo& record : deviceRecords) {
        if (recordName(record) != name) continue;
        char texts[6][32];
        std::memset(texts, 0, sizeof(texts));
        status = CameraGigeGetIp(&record, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
        std::string* outs[6] = {&camIp, &camMask, &camGateway, &hostIp, &hostMask, &hostGateway};
        for (int i = 0; i < 6; ++i) outs[i]->assign(texts[i], strnlen(texts[i], sizeof(texts[i])));
    }
    return status;
}

int CameraList::setDeviceIP(const std::string& name, const std::string& ip, const std::string& mask,
                            const std::string& gateway, const bool& persistent)
{
    std::lock_guard<std::mutex> lock(listMutex);
    if (name.empty()) return QL_ERR_NO_DEVICE;
    // The camera reads each address up to its first NUL: "10.1.2.3\0junk" would be taken as 10.1.2.3.
    for (const std::string* text : {&ip, &mask, &gateway})
        if (text->find('\0') != std::string::npos) return CAMERA_STATUS_PARAMETER_INVALID;
    for (const CameraDeviceInfo& record : deviceRecords) {
        if (recordName(record) != name) continue;
        // The address rules are checked only once a listed camera has that name; an unknown name
        // gets QL_ERR_NO_DEVICE whatever the addresses.
        if (!reachableSettings(ip, mask, gateway)) return CAMERA_STATUS_PARAMETER_INVALID;
        return CameraGigeSetIp(&record, ip.c_str(), mask.c_str(), gateway.c_str(), persistent ? 1 : 0);
    }
    return QL_ERR_NO_DEVICE;
}
