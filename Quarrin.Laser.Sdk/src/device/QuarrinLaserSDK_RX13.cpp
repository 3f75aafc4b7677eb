#include "device/QuarrinLaserSDK_RX13.h"

// Z limits and default range, analog gain (and whether it is set before auto exposure is switched off),
// light output wiring, largest downsampling rate, camera gamma, extraction chain.
const QuarrinLaserModelTraits QuarrinLaserSDK_RX13::traits = {400, 3100, 500, 3000, 16.0f, false, 1, 10.0f, false,
                                                              SensorModel::RX13};
