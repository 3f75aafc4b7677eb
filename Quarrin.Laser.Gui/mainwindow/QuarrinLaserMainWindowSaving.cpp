// Saving the result last acquired: the point cloud on a worker from a snapshot, the gray image on the GUI
// thread. Files are named by the local time of the save, in the folders of soft.ini; a folder that is gone is
// replaced by the desktop, which soft.ini keeps only once a file has been written there.
#include "QuarrinLaserMainWindow.h"

#include "ui_QuarrinLaserMainWindow.h"

#include "app/QuarrinLaserConfiguration.h"
#include "app/QuarrinLaserFolders.h"
#include "app/QuarrinLaserText.h"
#include "dialogs/QuarrinLaserMessageBox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

namespace {
QString softIniPath()
{
    return toGb2312String(QuarrinLaserFolders::settingsFolder() + QStringLiteral("/soft.ini"));
}

// The folder a file goes to: the configured one, or the desktop (created when needed) when it is gone.
QString saveFolder(const QString& configured, bool& fallback)
{
    const QString folder = toGb2312String(configured);
    fallback = folder.isEmpty() || !QuarrinLaserMainWindow::fileExists(folder);
    if (!fallback) return folder;
    const QString desktop = toGb2312String(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    QDir().mkpath(desktop);
    return desktop;
}
} // namespace

QString QuarrinLaserMainWindow::timeStampedPath(const QString& folder, const QString& prefix,
                                                const QString& extension)
{
    return folder + prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) + extension;
}

QString QuarrinLaserMainWindow::pointExtension(int type)
{
    return type == 0 ? QStringLiteral(".pcd") : type == 1 ? QStringLiteral(".ply") : QStringLiteral(".txt");
}

QString QuarrinLaserMainWindow::imageExtension(int type)
{
    return type == 0 ? QStringLiteral(".png") : type == 1 ? QStringLiteral(".bmp") : QStringLiteral(".jpg");
}

QString QuarrinLaserMainWindow::recordExtension(int type)
{
    return type == 1 ? QStringLiteral(".ply") : type == 2 ? QStringLiteral(".txt") : QStringLiteral(".pcd");
}

void QuarrinLaserMainWindow::on_pushButton_PointSave_clicked()
{
    workers.start([this]() { pointSaveWorker(); });
}

void QuarrinLaserMainWindow::pointSaveWorker()
{
    QuarrinLaserConfiguration settings;
    if (!settings.openSettings(softIniPath())) {
        appendLog(tr("软件参数加载失败"), 0);
        return;
    }
    bool fallback = false;
    const QString folder = saveFolder(settings.getPointPath(), fallback);
    const QString path = timeStampedPath(folder, QStringLiteral("/point"), pointExtension(settings.getPointType().toInt()));
    const int mode = settings.getPointFlag().toInt();

    QuarrinLaserResultBuffers snapshot;
    {
        const std::lock_guard<std::mutex> lock(resultMutex);
        QuarrinLaserResult* current = currentResult.getQuarrinLaserResult();
        snapshot.init(current->iWidth, current->iHeight);
        snapshot.memcpyResult(snapshot.getQuarrinLaserResult(), current);
    }
    const int rc = device.Save3DCloud(toSdkPath(path), snapshot.getQuarrinLaserResult(), mode);
    if (rc != 0) {
        reportFailure(namingFile(tr("点云保存失败"), path), rc);
        return;
    }
    if (fallback) {
        settings.setPointPath(folder);
        QMetaObject::invokeMethod(
            this,
            [this, path]() {
                QuarrinLaserMessageBox::inform(this, tr("提示"), tr("系统检测到保存路径不存在,已保存至 ") + path);
            },
            Qt::QueuedConnection);
    }
    appendLog(tr("点云保存成功"), 0);
}

void QuarrinLaserMainWindow::on_pushButton_GraySave_clicked()
{
    saveGrayImage();
}

void QuarrinLaserMainWindow::saveGrayImage()
{
    QuarrinLaserConfiguration settings;
    if (!settings.openSettings(softIniPath())) {
        appendLog(tr("软件参数加载失败"), 0);
        return;
    }
    bool fallback = false;
    const QString folder = saveFolder(settings.getGrayPath(), fallback);
    const QString path = timeStampedPath(folder, QStringLiteral("/gray"), imageExtension(settings.getImageType().toInt()));
    int rc = 0;
    {
        // Held while the file is written, so no worker changes the image under the writer.
        const std::lock_guard<std::mutex> lock(resultMutex);
        rc = device.SaveGrayMap(toSdkPath(path), currentResult.getQuarrinLaserResult());
    }
    if (rc != 0) {
        reportFailure(namingFile(tr("灰度图保存失败"), path), rc);
        return;
    }
    if (fallback) {
        settings.setGrayPath(folder);
        QuarrinLaserMessageBox::inform(this, tr("提示"), tr("系统检测到保存路径不存在,已保存至 ") + path);
    }
    appendLog(tr("灰度图保存成功"), 0);
}
