#include "mainwindow/QuarrinLaserMainWindow.h"
#include "QuarrinLaserStartup.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSplashScreen>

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
        QuarrinLaserMainWindow window(nullptr);
        window.setWindowIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/QN2.ico")));
        window.show();
        splash.finish(&window);
        rc = app.exec();
    }
    return rc;
}
