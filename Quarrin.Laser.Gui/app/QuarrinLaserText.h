// Text leaving Qt. Paths go to the SDK and the file system in the local 8-bit encoding (UTF-8 on Linux,
// the ANSI code page GB2312 on Windows); device names and address texts travel as UTF-8 and names from
// the device list are taken byte for byte.
#ifndef QUARRIN_LASER_TEXT_H
#define QUARRIN_LASER_TEXT_H

#include <QString>

#include <string>

// A path that stays on the Qt side, as the local code page sees it.
QString toGb2312String(const QString& text);
// The bytes of a path handed to the SDK (up to the first zero byte).
std::string toSdkPath(const QString& path);
// A failure message naming the file or folder it concerns, so the operator knows where to look.
QString namingFile(const QString& message, const QString& path);
// A device-list text (name or address) as Qt shows it: one character per byte.
QString fromDeviceText(const char* text, int capacity);

#endif
