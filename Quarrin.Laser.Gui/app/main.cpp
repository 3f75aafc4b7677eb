/*
 * Starts the application. It runs the process and application set-up in the order the startup
 * helpers need around the QApplication, holds a splash for its fixed time, then shows the main
 * window until the event loop ends.
 */
#include "mainwindow/QuarrinLaserMainWindow.h"
#include "QuarrinLaserStartup.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

int main(int argc, char* argv[])
{
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);

    QSplashScreen splash(QPixmap(QStringLiteral(":/QuarrinLaser/image/logo.png")));
    splash.show();
    app.processEvents();
    QuarrinLaserStartup::holdSplash(splash, QuarrinLaserStartup::splashDuration);

    int rc = 0;
    {
        // The window has its own scope, so it is destroyed before the exit code is returned while
        // app still exists.
        QuarrinLaserMainWindow window(nullptr);
        window.setWindowIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/QN2.ico")));
        window.show();
        splash.finish(&window);
        // The install test starts the program and has it end by itself once the window stands.
        if (qEnvironmentVariableIsSet("QL_QUIT_AFTER_START")) QTimer::singleShot(0, &app, &QCoreApplication::quit);
        rc = app.exec();
    }
    return rc;
}
