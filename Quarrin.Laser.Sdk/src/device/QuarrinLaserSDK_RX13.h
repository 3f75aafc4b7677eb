// Sensor model RX13 (name code "XL").
#ifndef QUARRIN_LASER_SDK_RX13_H
#define QUARRIN_LASER_SDK_RX13_H

#include "device/QuarrinLaserModel.h"

class QuarrinLaserSDK_RX13 final : public QuarrinLaserModel {
public:
    QuarrinLaserSDK_RX13() : QuarrinLaserModel(traits) {}
    // The threads call this object through its interfaces, so they stop before its destruction goes on.
    ~QuarrinLaserSDK_RX13() override { stopAllThreads(); }

    static const QuarrinLaserModelTraits traits;
};

#endif
