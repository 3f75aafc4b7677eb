#include "device/QuarrinLaserSDK_RX11.h"

// Z limits and default range, analog gain (and whether it is set before auto exposure is switched off),
// light output wiring, largest downsampling rate, camera gamma, extraction chain.
const QuarrinLaserModelTraits QuarrinLaserSDK_RX11::traits = {50, 1200, 140, 270, 16.0f, false, 0, 2.0f, false,
                                                              SensorModel::RX11};
