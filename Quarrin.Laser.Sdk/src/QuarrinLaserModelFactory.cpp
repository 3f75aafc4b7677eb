/*
 * Maps a sensor's friendly name to its model kind, and shuts a model down through its
 * DeviceUnInit.
 */
#include "QuarrinLaserModelFactory.h"

SensorModel recognizeModel(const std::string& friendlyName)
{
    // The size check keeps substr(5, 2) in range; the two characters at offsets 5 and 6 pick the
    // model, e.g. "R07abXK" gives RX12.
    if (friendlyName.size() < 7 || friendlyName.compare(0, 3, "R07") != 0) return SensorModel::None;
    const std::string code = friendlyName.substr(5, 2);
    if (code == "XK") return SensorModel::RX12;
    if (code == "XL") return SensorModel::RX13;
    if (code == "XJ") return SensorModel::RX11;
    return SensorModel::None;
}

std::shared_ptr<CameraBase> createModel(SensorModel kind)
{
    (void)kind;
    return nullptr; // the model classes are not built yet
}

void shutdownModel(CameraBase& model) { model.DeviceUnInit(); }
