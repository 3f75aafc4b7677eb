/*
 * On Windows, QUARRINLASER_API exports symbols when QUARRINLASER_BUILD is defined and imports them
 * otherwise; elsewhere it sets default visibility.
 */
#ifndef QUARRIN_LASER_EXPORT_H
#define QUARRIN_LASER_EXPORT_H

#if defined(_WIN32)
#if defined(QUARRINLASER_BUILD)
#define QUARRINLASER_API __declspec(dllexport)
#else
#define QUARRINLASER_API __declspec(dllimport)
#endif
#define QUARRINLASER_LOCAL
#else
#define QUARRINLASER_API __attribute__((visibility("default")))
#define QUARRINLASER_LOCAL __attribute__((visibility("hidden")))
#endif

#endif
