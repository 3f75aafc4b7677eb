// The versions of camera driver, SDK, application and build. The logo holds the diagnostic snapshot.
// A frameless child of the main window, dragged by any free area.
#ifndef QUARRIN_LASER_ABOUTOURS_DIALOG_H
#define QUARRIN_LASER_ABOUTOURS_DIALOG_H

#include <QDialog>
#include <QPoint>
#include <QString>

namespace Ui {
class QuarrinLaserAboutoursDialogClass;
}
class QuarrinLaserDevice;

class QuarrinLaserAboutoursDialog : public QDialog {
    Q_OBJECT
public:
    // `device` must outlive the dialog.
    QuarrinLaserAboutoursDialog(QuarrinLaserDevice* device, QWidget* parent = nullptr);
    ~QuarrinLaserAboutoursDialog() override;

    // The version text for an SDK version string.
    static QString versionText(const QString& sdkVersion);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    Ui::QuarrinLaserAboutoursDialogClass* ui;
    QPoint pressPoint;
    QuarrinLaserDevice* device;
};

#endif
