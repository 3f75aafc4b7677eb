// Chooses the sensor's region of interest on a half-size picture of the full camera frame: a red rectangle
// drawn with the mouse or typed into the spin boxes, snapped to what the sensor accepts. While the dialog
// is open the sensor's region is off; cancel, Escape and closing put the region read at opening back.
#ifndef QUARRIN_LASER_ROI_SETTING_DIALOG_H
#define QUARRIN_LASER_ROI_SETTING_DIALOG_H

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QRect>

namespace Ui {
class QuarrinLaserROISettingDialogClass;
}
class QuarrinLaserDevice;

class QuarrinLaserROISettingDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the sensor's region, switches it off and takes a first picture. `device` must outlive the dialog.
    QuarrinLaserROISettingDialog(QuarrinLaserDevice* device, QWidget* parent = nullptr);
    ~QuarrinLaserROISettingDialog() override;

    // False when the region could not be read or switched off at opening (the message has been shown):
    // the dialog is then not to be run, and the sensor's region is as it was.
    bool isOpened() const { return opened; }

    // SetROI on the sensor; hides the dialog on success, reports the failure and stays otherwise.
    bool applyROI(int x, int y, int w, int h, bool enable);
    // One raw full frame from the sensor as the background picture.
    void showPreview();
    QRect labelToImage(const QRect& rect) const;
    QRect imageToLabel(const QRect& rect) const;
    // The nearest region the sensor accepts: x to a multiple of 32, w down to a multiple of 32, h down to a
    // multiple of 16, out-of-range values replaced by their minimum.
    QRect snapRegion(const QRect& rect) const;
    void showRegionValues(const QRect& rect);

    QRect drawnRegion() const { return region; }
    QRect savedRegion() const { return QRect(savedX, savedY, savedW, savedH); }
    QPixmap previewPicture() const { return preview; }

public slots:
    // Escape and closing the window: the cancel path.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void confirmRegion();
    void cancelRegion();
    void closeRegion();
    void resetRegion();
    void spinBoxEdited();
    void message(const QString& text);
    void fitPreviewToScreen();

    Ui::QuarrinLaserROISettingDialogClass* ui;
    QuarrinLaserDevice* device;
    QRect region;
    QPixmap preview;
    int imageWidth = 1920;
    int imageHeight = 1200;
    int xMax = 1888, xMin = 0, yMin = 0, yMax = 1168;
    int widthMin = 32, widthMax = 1920, heightMin = 32, heightMax = 1200;
    int savedX = 0, savedY = 0, savedW = 1920, savedH = 1200;
    bool opened = false;

    QPoint titlePress;
    bool dragging = false;
    QPoint dragStart;
};

#endif
