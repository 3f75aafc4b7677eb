// Process-wide set-up of the desktop application, shared by main and the application tests.
#ifndef QUARRIN_LASER_STARTUP_H
#define QUARRIN_LASER_STARTUP_H

#include <chrono>

class QApplication;
class QSplashScreen;

class QuarrinLaserStartup {
public:
    // Before the QApplication: the OpenGL format the 3-D view needs.
    static void prepareProcess();
    // Right after the QApplication: numbers in the C locale, the Windows font names of the style sheets
    // mapped to installed fonts with Chinese glyphs, the application font.
    static void prepareApplication(QApplication& app);
    // Keeps the splash on screen, painted, for `duration` (events other than user input are processed).
    static void holdSplash(QSplashScreen& splash, std::chrono::milliseconds duration);

    static constexpr std::chrono::milliseconds splashDuration{2000};
};

#endif
