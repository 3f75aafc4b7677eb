/*
 * Gives the About dialog's logo button a hidden snapshot. A double click runs takeSnapshot: it
 * creates the device-named folder under the state folder and takes one reconstruction, then copies
 * it into its own buffers. From that copy it writes the gray image as BMP, the point cloud through
 * the SDK, and the parameter list as text. Each failure is reported in an error box and the later
 * steps still run, except that a failure to read or write the parameters ends the method.
 */
#include "QuarrinLaserCustomButton.h"

#include "app/QuarrinLaserDevice.h"
#include "QuarrinLaserMessageBox.h"
#include "QuarrinLaserResultBuffers.h"
#include "app/QuarrinLaserFolders.h"
#include "app/QuarrinLaserText.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QSaveFile>

#include <cstring>
#include <vector>

QuarrinLaserCustomButton::QuarrinLaserCustomButton(QWidget* parent) : QPushButton(parent)
{
    setFixedSize(100, 50);
}

void QuarrinLaserCustomButton::setDevice(QuarrinLaserDevice* d)
{
    device = d;
}

QString QuarrinLaserCustomButton::snapshotFolder(const QString& applicationFolder, const QString& deviceName)
{
    // The name comes from the camera: it must not reach outside ErrorPicture or split into folders.
    QString safe;
    for (const QChar c : deviceName) {
        // Slashes of either kind and control characters become '_', so "cam/1" gives the folder
        // name "cam_1".
        const bool bad = c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
        safe += bad ? QLatin1Char('_') : c;
    }
    // A name made only of dots, such as "..", would name the parent or the same folder, so it
    // becomes "__".
    if (!safe.isEmpty() && safe.count(QLatin1Char('.')) == safe.size()) safe.fill(QLatin1Char('_'));
    return QDir::cleanPath(applicationFolder + QStringLiteral("/ErrorPicture/") + safe);
}

void QuarrinLaserCustomButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only a double click with the left button alone counts; with no device set, the click does
    // nothing.
    if (event->buttons() != Qt::LeftButton || !device) return;
    takeSnapshot();
}

void QuarrinLaserCustomButton::takeSnapshot()
{
    const std::string name = device->GetDeviceName();
    const QString folder = toGb2312String(
        snapshotFolder(QuarrinLaserFolders::stateFolder(), QString::fromLocal8Bit(name.c_str())));
    if (!QDir(folder).exists()) QDir().mkpath(folder);

    QuarrinLaserResult live{};
    const int rc = device->SingleRestruction(&live, 0);
    if (rc != 0) {
        message(tr("采集失败") + tr(",错误码为") + QString::number(rc));
    } else {
        // The SDK's record points into buffers the next reconstruction rewrites: keep a copy of our own.
        QuarrinLaserResultBuffers copy(live.iWidth, live.iHeight);
        QuarrinLaserResult* result = copy.getQuarrinLaserResult();
        copy.memcpyResult(result, &live);

        QImage image(result->iWidth, result->iHeight, QImage::Format_Indexed8);
        QVector<QRgb> gray(256);
        for (int i = 0; i < 256; ++i) gray[i] = qRgba(i, i, i, 255);
        image.setColorTable(gray);
        // Rows are copied one at a time because a QImage scan line is padded to a multiple of four
        // bytes, while GraySrcMap rows are exactly iWidth bytes.
        for (int row = 0; row < result->iHeight; ++row)
            std::memcpy(image.scanLine(row), result->GraySrcMap + static_cast<std::size_t>(row) * result->iWidth,
                        static_cast<std::size_t>(result->iWidth));
        QSaveFile grayFile(folder + QStringLiteral("/gray.bmp"));
        // QSaveFile writes to a temporary file and replaces gray.bmp only on commit, so a failed
        // save leaves an older snapshot whole.
        if (image.isNull() || !grayFile.open(QIODevice::WriteOnly) || !image.save(&grayFile, "bmp") ||
            !grayFile.commit())
            message(namingFile(tr("灰度图保存失败"), grayFile.fileName()));

        const QString cloudPath = folder + QStringLiteral("/point.pcd");
        const int saved = device->Save3DCloud(toSdkPath(cloudPath), result, 0);
        if (saved != 0) message(namingFile(tr("点云保存失败") + tr(",错误码为") + QString::number(saved), cloudPath));
    }

    std::vector<double> para;
    const int got = device->GetPara(para);
    if (got != 0) {
        message(tr("配置文件保存失败") + tr(",错误码为") + QString::number(got));
        return;
    }
    QSaveFile file(folder + QStringLiteral("/para.txt"));
    if (!file.open(QIODevice::WriteOnly)) {
        message(namingFile(tr("配置文件打开失败"), file.fileName()));
        return;
    }
    for (double v : para) file.write(QByteArray::number(v, 'f', 15) + '\n');
    if (!file.commit()) message(namingFile(tr("配置文件打开失败"), file.fileName()));
}

void QuarrinLaserCustomButton::message(const QString& text)
{
    QuarrinLaserMessageBox::error(parentWidget(), tr("提示"), text);
}
