// The logo button of the About dialog. A double click with the left button alone takes a diagnostic snapshot
// of the connected sensor into the folder ErrorPicture/<device name> beside the executable: gray.bmp (the
// gray image), point.pcd (its profile) and para.txt (the 17 calibration values, one per line).
#ifndef QUARRIN_LASER_CUSTOM_BUTTON_H
#define QUARRIN_LASER_CUSTOM_BUTTON_H

#include <QPushButton>
#include <QString>

class QuarrinLaserDevice;

class QuarrinLaserCustomButton : public QPushButton {
    Q_OBJECT
public:
    explicit QuarrinLaserCustomButton(QWidget* parent = nullptr);

    // Not owned; null leaves the button without its hidden function.
    void setDevice(QuarrinLaserDevice* device);
    // The folder of a device's snapshot: the name made safe as one folder name (empty stays empty).
    static QString snapshotFolder(const QString& applicationFolder, const QString& deviceName);
    void takeSnapshot();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void message(const QString& text);

    QuarrinLaserDevice* device = nullptr;
};

#endif
