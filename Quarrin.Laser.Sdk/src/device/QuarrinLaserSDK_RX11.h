// Sensor model RX11 (name code "XJ").
#ifndef QUARRIN_LASER_SDK_RX11_H
#define QUARRIN_LASER_SDK_RX11_H

#include "CameraBase.h"
#include "QuarrinLaserModel.h"

class QuarrinLaserSDK_RX11 : public CameraBase {
public:
    QuarrinLaserSDK_RX11();
    ~QuarrinLaserSDK_RX11() override;
    QuarrinLaserSDK_RX11(const QuarrinLaserSDK_RX11&) = delete;
    QuarrinLaserSDK_RX11& operator=(const QuarrinLaserSDK_RX11&) = delete;

    QUARRIN_LASER_MODEL_OPERATIONS(core)

    static const QuarrinLaserModelTraits traits;

private:
    QuarrinLaserModel core;
};

#endif
