#include "device/QuarrinLaserSDK_RX12.h"

// Z limits and default range, analog gain (and whether it is set before auto exposure is switched off),
// light output wiring, largest downsampling rate, camera gamma, extraction chain.
const QuarrinLaserModelTraits QuarrinLaserSDK_RX12::traits = {100, 1200, 300, 700, 1.25f, true, 0, 2.0f, true,
                                                              SensorModel::RX12};
