// The sensor's settings and calibration as stored in the camera's user-data memory.
#ifndef QUARRIN_LASER_CONFIGURATION_H
#define QUARRIN_LASER_CONFIGURATION_H

#include "io/QuarrinLaserConfigurationParams.h"
#include "QuarrinLaserDefine.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CameraBase;

// User-data memory map.
constexpr uint32_t QL_CALIB_OFFSET = 0;
constexpr int QL_CALIB_BYTES = 832;
constexpr int QL_CALIB_TESTED_BYTES = 800;   // values and zero area, without the date text
constexpr int QL_CALIB_DATE_OFFSET = 800;
constexpr int QL_CALIB_DATE_BYTES = 32;
constexpr uint32_t QL_CONFIG_OFFSET = 832;
constexpr int QL_CONFIG_BYTES = 104;
constexpr uint32_t QL_BACKUP_OFFSET = 16384;
constexpr int QL_BACKUP_BYTES = QL_CALIB_BYTES + QL_CONFIG_BYTES;
constexpr int QL_CALIB_VALUE_COUNT = 17;

// Calibration block helpers.
namespace QuarrinLaserCalibration {
// Valid when every value is a number of magnitude at most 999999 and at least one reaches 1e-9.
bool isValid(const unsigned char* bytes, int doubleCount);
// The 17 values of a block image, in stored order.
std::vector<double> values(const unsigned char* bytes);
// A complete 832-byte block: the 17 values, zeros, and the local date and time at byte 800.
std::vector<unsigned char> build(const std::vector<double>& values);
} // namespace QuarrinLaserCalibration

// Access to the configuration block in camera memory, and its apply through a model's setters.
class QuarrinLaserConfiguration {
public:
    QuarrinLaserConfiguration() = default;
    QuarrinLaserConfiguration(const QuarrinLaserConfiguration&) = delete;
    QuarrinLaserConfiguration& operator=(const QuarrinLaserConfiguration&) = delete;

    int getConfigurationData(tagQuarrinLaserConfigurationParams& params, const int& hCamera);
    // Writes nothing and returns 0 while a block is being applied.
    int saveConfigurationData(const tagQuarrinLaserConfigurationParams& params, const int& hCamera);
    // Reads the stored block, lets `change` update it and writes it back, all under one lock, so two
    // setters on different threads never lose each other's values. The read happens (and can fail)
    // also while a block is being applied; only the write is skipped then.
    int updateConfigurationData(const int& hCamera,
                                const std::function<void(tagQuarrinLaserConfigurationParams&)>& change);
    // Applies a block through the model's own setters; the first failure ends the apply.
    int load(const tagQuarrinLaserConfigurationParams& params, CameraBase* model);
    // Applies a block with the setters' writes held back, then stores it once as passed in.
    int loadConfigurationData(const tagQuarrinLaserConfigurationParams& params, CameraBase* model,
                              const int& hCamera);
    // INI parameter file of a block, every field but the tag. Writing returns -112 when the file cannot be
    // written whole (an existing file then stays as it was).
    int save(const tagQuarrinLaserConfigurationParams& params, const std::string& path);
    // -124 when the file cannot be read, -125 when a key is missing or holds no number its field can take;
    // params may then be partly filled.
    int load(tagQuarrinLaserConfigurationParams& params, const std::string& path);

    bool isSaveEnabled() const { return saveEnabled.load(); }

private:
    std::mutex userDataMutex;
    std::atomic<bool> saveEnabled{true};
};

#endif
