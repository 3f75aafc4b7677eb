// Sensor model RX13 (name code "XL").
#ifndef QUARRIN_LASER_SDK_RX13_H
#define QUARRIN_LASER_SDK_RX13_H

#include "QuarrinLaserModel.h"

class QuarrinLaserSDK_RX13 final : public QuarrinLaserModel {
public:
    QuarrinLaserSDK_RX13() : QuarrinLaserModel(traits) {}

    static const QuarrinLaserModelTraits traits;
};

#endif
