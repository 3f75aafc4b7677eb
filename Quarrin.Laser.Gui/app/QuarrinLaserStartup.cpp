#include "QuarrinLaserStartup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QSplashScreen>
#include <QStringList>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

#include <clocale>
#include <thread>

void QuarrinLaserStartup::prepareProcess()
{
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
}

void QuarrinLaserStartup::prepareApplication(QApplication& app)
{
    // Qt set the user's locale when it started; files must never get a decimal comma.
    std::setlocale(LC_NUMERIC, "C");

    // The style sheets name Windows fonts; map them to fonts that exist here and carry Chinese glyphs.
    const QStringList cjk = {QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                             QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")};
    const QStringList cjkNames = {QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"),
                                  QStringLiteral("SimHei"), QStringLiteral("黑体"), QStringLiteral("Agency FB")};
    for (const QString& name : cjkNames) QFont::insertSubstitutions(name, cjk.mid(1));
    // Latin texts keep a serif face; Chinese characters in them fall back to the CJK font.
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif"),
                                QStringLiteral("WenQuanYi Micro Hei")});

    app.setFont(QFont(QStringLiteral("Microsoft YaHei"), 12));
}

void QuarrinLaserStartup::holdSplash(QSplashScreen& splash, std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    splash.repaint();
    while (std::chrono::steady_clock::now() < end) {
        // Expose and paint events keep the splash drawn; the operator's clicks wait for the window.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
