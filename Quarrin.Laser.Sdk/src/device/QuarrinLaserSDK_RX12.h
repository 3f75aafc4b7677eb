// Sensor model RX12 (name code "XK").
#ifndef QUARRIN_LASER_SDK_RX12_H
#define QUARRIN_LASER_SDK_RX12_H

#include "CameraBase.h"
#include "QuarrinLaserModel.h"

class QuarrinLaserSDK_RX12 : public CameraBase {
public:
    QuarrinLaserSDK_RX12();
    ~QuarrinLaserSDK_RX12() override;
    QuarrinLaserSDK_RX12(const QuarrinLaserSDK_RX12&) = delete;
    QuarrinLaserSDK_RX12& operator=(const QuarrinLaserSDK_RX12&) = delete;

    QUARRIN_LASER_MODEL_OPERATIONS(core)

    // Camera gamma (through the lookup table) and the ISP noise-reduction commands of this model.
    int setCameraGamma(const int& gamma) { return core.setCameraGamma(gamma); }
    int setIspNr2Enable(const bool& on) { return core.setIspNr2Enable(on); }
    int setIspNr2AlgSel(const std::string& algorithm) { return core.setIspNr2AlgSel(algorithm); }
    int setIspNr2AlgParam(const std::string& algorithm, const std::string& name, const double& value)
    {
        return core.setIspNr2AlgParam(algorithm, name, value);
    }

    static const QuarrinLaserModelTraits traits;

private:
    QuarrinLaserModel core;
};

#endif
