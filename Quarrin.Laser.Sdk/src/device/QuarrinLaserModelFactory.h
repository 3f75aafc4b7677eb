// Sensor model recognition from the friendly name, and creation of the model objects.
#ifndef QUARRIN_LASER_MODEL_FACTORY_H
#define QUARRIN_LASER_MODEL_FACTORY_H

#include "device/CameraBase.h"
#include "device/SensorModel.h"

#include <memory>
#include <string>

// "R07" in the first three characters names a sensor; characters six and seven "XK", "XL" or "XJ"
// (tested in that order) select the model. Characters four and five are not looked at.
SensorModel recognizeModel(const std::string& friendlyName);

// A new, unconnected model object of the given kind (null for SensorModel::None).
std::shared_ptr<CameraBase> createModel(SensorModel kind);

// Brings a model object to rest before it is dropped: threads stopped, laser off, camera closed.
void shutdownModel(CameraBase& model);

#endif
