/*
 * Shows version information in a frameless dialog. The constructor asks the device for its SDK
 * version string, puts it into the fixed version text, hands the device to the logo button and
 * fits the texts. Dragging works by storing where the left button went down and moving the window
 * by the cursor's offset from that point.
 */
#include "QuarrinLaserAboutoursDialog.h"

#include "ui_QuarrinLaserAboutoursDialog.h"

#include "app/QuarrinLaserDevice.h"
#include "style/QuarrinLaserTextFit.h"

#include <QMouseEvent>

#include <string>

QuarrinLaserAboutoursDialog::QuarrinLaserAboutoursDialog(QuarrinLaserDevice* device, QWidget* parent)
    : QDialog(parent), ui(new Ui::QuarrinLaserAboutoursDialogClass), device(device)
{
    ui->setupUi(this);
    setWindowTitle(tr("关于我们"));
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    ui->pushButton->setIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/icon_close.png")));
    ui->pushButton->setFlat(true);

    std::string sdk;
    device->GetSdkVersionString(sdk);
    ui->label_Message->setText(versionText(QString::fromStdString(sdk)));
    ui->pushButton_logo->setDevice(device);
    connect(ui->pushButton, &QPushButton::clicked, this, &QWidget::close);
    QuarrinLaserTextFit::fitAll(this);
}

QuarrinLaserAboutoursDialog::~QuarrinLaserAboutoursDialog()
{
    delete ui;
}

QString QuarrinLaserAboutoursDialog::versionText(const QString& sdkVersion)
{
    return tr("相机驱动：3.0.0.142 \n\nSDK版本：") + sdkVersion +
           tr("\n\n软件版本：V1.00.05 \n\nbuild：202409111000 \n");
}

void QuarrinLaserAboutoursDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) pressPoint = event->pos();
    QDialog::mousePressEvent(event);
}

void QuarrinLaserAboutoursDialog::mouseMoveEvent(QMouseEvent* event)
{
    // pressPoint is in dialog coordinates, so pos plus this offset keeps the grabbed spot under
    // the cursor.
    if (event->buttons() & Qt::LeftButton) move(pos() + event->pos() - pressPoint);
    QDialog::mouseMoveEvent(event);
}
