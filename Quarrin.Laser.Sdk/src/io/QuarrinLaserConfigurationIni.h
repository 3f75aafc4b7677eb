// The stored settings block as an INI parameter file, every field but the tag.
#ifndef QUARRIN_LASER_CONFIGURATION_INI_H
#define QUARRIN_LASER_CONFIGURATION_INI_H

#include "io/QuarrinLaserConfigurationParams.h"

#include <string>

class QuarrinLaserConfigurationIni {
public:
    // -112 when the file cannot be written whole (an existing file then stays as it was).
    static int save(const tagQuarrinLaserConfigurationParams& params, const std::string& path);
    // -124 when the file cannot be read, -125 when a key is missing or holds no number its field can take;
    // params may then be partly filled.
    static int load(tagQuarrinLaserConfigurationParams& params, const std::string& path);
};

#endif
