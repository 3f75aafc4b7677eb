// Sensor model RX12 (name code "XK").
// Its camera gamma (through the lookup table) and ISP noise-reduction commands are the model's
// setCameraGamma and setIspNr2* members.
#ifndef QUARRIN_LASER_SDK_RX12_H
#define QUARRIN_LASER_SDK_RX12_H

#include "device/QuarrinLaserModel.h"

class QuarrinLaserSDK_RX12 final : public QuarrinLaserModel {
public:
    QuarrinLaserSDK_RX12() : QuarrinLaserModel(traits) {}
    // The threads call this object through its interfaces, so they stop before its destruction goes on.
    ~QuarrinLaserSDK_RX12() override { stopAllThreads(); }

    static const QuarrinLaserModelTraits traits;
};

#endif
