// Where simulated sensors come from (INI file or the built-in three) and where each keeps what survives a
// power cycle: its user-data memory, its friendly name and its persistent IP settings.
#ifndef QUARRIN_DEVICE_STORE_H
#define QUARRIN_DEVICE_STORE_H

#include "FrameGenerator.h"

#include <string>
#include <vector>

struct SimCameraDeviceSpec;

namespace qcam {

struct DeviceSpec {
    std::string name;  // factory friendly name; also names the device's state file
    std::string ip = "192.168.1.101", mask = "255.255.255.0", gateway = "192.168.1.1";
    std::string hostIp = "192.168.1.100", hostMask = "255.255.255.0", hostGateway = "192.168.1.1";
    int linkSpeed = 1000;
    int packetSize = 8164;
    float temperature = 45.0f;
    SensorEffects effects;
    CalibrationError calibrationError;
};

// Devices of QUARRIN_CAMERA_CONFIG, or the three built-in sensors when it is not set.
std::vector<DeviceSpec> configuredDevices();

// Takes the effect strengths and calibration error of a device description given through the control
// interface (zero strengths there mean the default, negative ones switch an effect off); false when a value
// is out of range or not a number.
bool simulationFromSpec(const SimCameraDeviceSpec& spec, DeviceSpec* device);
bool effectsValid(const SensorEffects& effects);
bool calibrationErrorValid(const CalibrationError& error);

// Dotted-quad IPv4 text, four decimal numbers 0..255 without leading zeros, at most 15 characters.
bool validIpText(const std::string& text);

// Copies a text into a fixed field of `size` bytes, cut to leave room for its terminating NUL.
void copyText(char* dst, const std::string& s, size_t size);

// Friendly names hold at most 31 characters, so that a 32-byte field always keeps its terminating NUL.
constexpr size_t kMaxFriendlyName = 31;
// 1..31 printable characters.
bool validFriendlyName(const std::string& name);

struct PersistentState {
    std::string friendlyName;
    bool hasPersistentIp = false;
    std::string ip, mask, gateway;
    std::vector<unsigned char> userData;
};

// QUARRIN_CAMERA_STATE_DIR, else $XDG_STATE_HOME/quarrin-camera, else ~/.local/state/quarrin-camera.
std::string stateFolder();
std::string stateFilePath(const std::string& factoryName);
// False when there is no state file or it is damaged (the device then starts from its factory state).
// Temporaries that a crashed write of this device left behind are removed first.
bool loadState(const std::string& factoryName, PersistentState* state);
// CAMERA_STATUS_SUCCESS or CAMERA_STATUS_IO_ERROR (*why, when given, tells the reason); the old file stays
// whole when writing fails.
int saveState(const std::string& factoryName, const PersistentState& state, std::string* why = nullptr);
// Tells once per folder on stderr that state cannot be written there, so settings will not survive a restart.
void warnStateNotKept(const std::string& folder, const std::string& why);

// A device is controlled by one process at a time, as a GigE camera accepts one controlling connection: an
// exclusive lock on a file per device in the state folder, which the system drops when the process ends.
// CAMERA_STATUS_SUCCESS with *fd the lock to keep (or -1 when the folder cannot hold a lock file: the device
// then works without one), or CAMERA_STATUS_DEVICE_IS_OPENED when another process holds the device.
int lockDevice(const std::string& factoryName, int* fd);
void unlockDevice(int fd);

} // namespace qcam

#endif
