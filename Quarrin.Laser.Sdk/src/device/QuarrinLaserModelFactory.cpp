/*
 * Maps a friendly name to a sensor model kind, creates the matching model object, and brings a
 * model to rest through its own uninit call.
 */
#include "device/QuarrinLaserModelFactory.h"

#include "device/QuarrinLaserSDK_RX11.h"
#include "device/QuarrinLaserSDK_RX12.h"
#include "device/QuarrinLaserSDK_RX13.h"

SensorModel recognizeModel(const std::string& friendlyName)
{
    // The length check of 7 keeps the two-character read at position 5 in range; for example
    // "R07abXK" gives "XK" and so RX12.
    if (friendlyName.size() < 7 || friendlyName.compare(0, 3, "R07") != 0) return SensorModel::None;
    const std::string code = friendlyName.substr(5, 2);
    if (code == "XK") return SensorModel::RX12;
    if (code == "XL") return SensorModel::RX13;
    if (code == "XJ") return SensorModel::RX11;
    return SensorModel::None;
}

std::shared_ptr<CameraBase> createModel(SensorModel kind)
{
    switch (kind) {
    case SensorModel::RX11: return std::make_shared<QuarrinLaserSDK_RX11>();
    case SensorModel::RX12: return std::make_shared<QuarrinLaserSDK_RX12>();
    case SensorModel::RX13: return std::make_shared<QuarrinLaserSDK_RX13>();
    case SensorModel::None: break;
    }
    return nullptr;
}

void shutdownModel(CameraBase& model) { model.DeviceUnInit(); }
