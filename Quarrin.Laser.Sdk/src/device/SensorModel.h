// The sensor models, as a friendly name names them; each has its extraction chain and filter variants.
#ifndef QUARRIN_LASER_SENSOR_MODEL_H
#define QUARRIN_LASER_SENSOR_MODEL_H

enum class SensorModel { None, RX11, RX12, RX13 };

#endif
