// 8-bit gray image files. Every writer goes through an AtomicFile: the target appears only when the whole file
// was written, so a failed save leaves nothing behind.
#ifndef QUARRIN_IMAGE_FILES_H
#define QUARRIN_IMAGE_FILES_H

#include <string>

namespace qcam {

// Return a CAMERA_STATUS_* value.
int writeGrayBmp(const std::string& path, const unsigned char* image, int width, int height);
int writeGrayPng(const std::string& path, const unsigned char* image, int width, int height);
int writeGrayJpeg(const std::string& path, const unsigned char* image, int width, int height, int quality);

} // namespace qcam

#endif
