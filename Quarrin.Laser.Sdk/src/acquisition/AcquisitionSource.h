// What the acquisition threads need of a sensor: the size of its images, the two ways to take one, and
// the reconstruction of an image into a result.
#ifndef QUARRIN_ACQUISITION_SOURCE_H
#define QUARRIN_ACQUISITION_SOURCE_H

#include "QuarrinLaserDefine.h"

class AcquisitionSource {
public:
    virtual int GetImageResolution(QuarrinLaserImageResolution* resolution) = 0;
    // One image by software trigger into imgBuffer, which holds one image of the size above.
    virtual int Capture(unsigned char* imgBuffer) = 0;
    // The image the hardware trigger produced, with the same contract.
    virtual int ExternalCapture(unsigned char* imgBuffer) = 0;
    virtual int Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag) = 0;

protected:
    ~AcquisitionSource() = default;
};

#endif
