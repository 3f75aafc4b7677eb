// Sensor model RX11 (name code "XJ").
#ifndef QUARRIN_LASER_SDK_RX11_H
#define QUARRIN_LASER_SDK_RX11_H

#include "device/QuarrinLaserModel.h"

class QuarrinLaserSDK_RX11 final : public QuarrinLaserModel {
public:
    QuarrinLaserSDK_RX11() : QuarrinLaserModel(traits) {}
    // The threads call this object through its interfaces, so they stop before its destruction goes on.
    ~QuarrinLaserSDK_RX11() override { stopAllThreads(); }

    static const QuarrinLaserModelTraits traits;
};

#endif
