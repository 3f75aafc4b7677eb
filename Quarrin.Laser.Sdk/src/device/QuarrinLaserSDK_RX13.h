// Sensor model RX13 (name code "XL").
#ifndef QUARRIN_LASER_SDK_RX13_H
#define QUARRIN_LASER_SDK_RX13_H

#include "CameraBase.h"
#include "QuarrinLaserModel.h"

class QuarrinLaserSDK_RX13 : public CameraBase {
public:
    QuarrinLaserSDK_RX13();
    ~QuarrinLaserSDK_RX13() override;
    QuarrinLaserSDK_RX13(const QuarrinLaserSDK_RX13&) = delete;
    QuarrinLaserSDK_RX13& operator=(const QuarrinLaserSDK_RX13&) = delete;

    QUARRIN_LASER_MODEL_OPERATIONS(core)

    static const QuarrinLaserModelTraits traits;

private:
    QuarrinLaserModel core;
};

#endif
