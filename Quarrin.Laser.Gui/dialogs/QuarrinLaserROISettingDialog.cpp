/*
 * Lets the operator pick the sensor's region of interest over a preview of the full frame. The
 * constructor reads the current region into savedX..savedH and switches the region off, and sets
 * opened only when both succeed. It then derives the limits from the frame size, sizes the preview
 * label and takes a frame. `region` holds the red rectangle in label pixels while the spin boxes
 * hold image pixels; labelToImage and imageToLabel convert by the frame-to-label ratio, so the
 * label must have its final size before either is used. Confirm applies the spin box values;
 * cancel, close and reject re-apply the saved region.
 */
#include "QuarrinLaserROISettingDialog.h"

#include "ui_QuarrinLaserROISettingDialog.h"

#include "app/QuarrinLaserDevice.h"
#include "QuarrinLaserMessageBox.h"
#include "style/QuarrinLaserRangeHint.h"
#include "style/QuarrinLaserTextFit.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Adds 0.5 and truncates, so 2.5 gives 3 and 2.49 gives 2. For negative input the truncation goes
// toward zero, so -0.7 gives 0.
int roundHalfUp(float v)
{
    return static_cast<int>(v + 0.5f);
}
} // namespace

QuarrinLaserROISettingDialog::QuarrinLaserROISettingDialog(QuarrinLaserDevice* device, QWidget* parent)
    : QDialog(parent), ui(new Ui::QuarrinLaserROISettingDialogClass), device(device)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ui->pushButton->setIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/icon_close.png")));
    ui->pushButton->setIconSize(QSize(20, 20));
    ui->pushButton->setFlat(true);

    // Without the region read first there would be nothing to put back on cancel.
    const int rc = device->GetROI(savedX, savedY, savedW, savedH);
    // On this path nothing has been changed on the sensor and opened stays false.
    if (rc != 0) {
        message(tr("获取ROI失败,错误码为 ") + QString::number(rc));
        return;
    }
    // Switches the region off (enable false) for as long as the dialog is open; the preview frames
    // are taken in this state.
    if (!applyROI(0, 0, 0, 0, false)) return;
    opened = true;

    for (QObject* o : {static_cast<QObject*>(ui->label_title), static_cast<QObject*>(ui->label_show),
                       static_cast<QObject*>(ui->spinBox_offsetx), static_cast<QObject*>(ui->spinBox_offsety),
                       static_cast<QObject*>(ui->spinBox_width), static_cast<QObject*>(ui->spinBox_height)})
        o->installEventFilter(this);

    // The SDK's maximum size stays unless the call succeeds with a positive width and height.
    QuarrinLaserImageResolution size{QL_MAX_WIDTH, QL_MAX_HEIGHT};
    if (device->GetImageResolution(&size) == 0 && size.width > 0 && size.height > 0) {
        imageWidth = size.width;
        imageHeight = size.height;
    }
    xMin = 0;
    // The offset may go only as far as leaves room for the 32-pixel minimum size: a 1920 x 1200
    // frame gives x up to 1888 and y up to 1168.
    xMax = imageWidth - 32;
    yMin = 0;
    yMax = imageHeight - 32;
    widthMin = 32;
    widthMax = imageWidth;
    heightMin = 32;
    heightMax = imageHeight;
    ui->spinBox_offsetx->setRange(0, xMax);
    ui->spinBox_offsety->setRange(yMin, yMax);
    ui->spinBox_width->setRange(widthMin, widthMax);
    ui->spinBox_height->setRange(heightMin, heightMax);
    // Half the frame, 960 x 600 for 1920 x 1200; fitPreviewToScreen may shrink it further.
    ui->label_show->setFixedSize(imageWidth / 2, imageHeight / 2);
    QuarrinLaserTextFit::fitAll(this);
    QuarrinLaserRangeHint::installAll(this);
    // Runs after the label's size and the fitted fonts are set, because it measures the dialog's
    // size hint.
    fitPreviewToScreen();

    const QRect saved(savedX, savedY, savedW, savedH);
    // Converted only now, because the ratio depends on the label's final size.
    region = imageToLabel(saved);
    ui->label_show->update();
    showRegionValues(saved);

    showPreview();

    connect(ui->pushButton_refresh, &QPushButton::clicked, this, &QuarrinLaserROISettingDialog::showPreview);
    connect(ui->pushButton_reset, &QPushButton::clicked, this, &QuarrinLaserROISettingDialog::resetRegion);
    connect(ui->pushButton, &QPushButton::clicked, this, &QuarrinLaserROISettingDialog::closeRegion);
    connect(ui->pushButton_confire, &QPushButton::clicked, this, &QuarrinLaserROISettingDialog::confirmRegion);
    connect(ui->pushButton_cancel, &QPushButton::clicked, this, &QuarrinLaserROISettingDialog::cancelRegion);
    // Connected last, so the range and value changes above cannot start spinBoxEdited.
    for (QSpinBox* spin : {ui->spinBox_offsetx, ui->spinBox_offsety, ui->spinBox_width, ui->spinBox_height})
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this,
                &QuarrinLaserROISettingDialog::spinBoxEdited);
}

void QuarrinLaserROISettingDialog::fitPreviewToScreen()
{
    // Half the frame is 960 x 600: with the controls around it that is taller than a 720-line screen, so the
    // preview shrinks (keeping the frame's aspect) until the whole dialog fits the screen's free area.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen || imageWidth <= 0 || imageHeight <= 0) return;
    const QSize room = screen->availableGeometry().size();
    const QSize half = ui->label_show->size();
    // The room taken by everything in the dialog except the preview.
    const QSize chrome = sizeHint() - half;
    // Example: 1366 x 728 of free area with 100 x 200 of chrome gives min(0.5, 1266/1920 = 0.66,
    // 528/1200 = 0.44) = 0.44, so the label becomes 844 x 528.
    const double scale = std::min({0.5, double(room.width() - chrome.width()) / imageWidth,
                                   double(room.height() - chrome.height()) / imageHeight});
    // The scale can never exceed 0.5, and 0.5 means the half-size preview already fits.
    if (scale >= 0.5) return;
    const int w = std::max(1, static_cast<int>(imageWidth * scale));
    const int h = std::max(1, static_cast<int>(imageHeight * scale));
    ui->label_show->setFixedSize(w, h);
    // Lets the minimum follow the smaller hint so that resize can actually shrink the dialog.
    setMinimumSize(minimumSize().boundedTo(sizeHint()));
    resize(sizeHint());
}

QuarrinLaserROISettingDialog::~QuarrinLaserROISettingDialog()
{
    delete ui;
}

bool QuarrinLaserROISettingDialog::applyROI(int x, int y, int w, int h, bool enable)
{
    const int rc = device->SetROI(x, y, w, h, enable);
    if (rc != 0) {
        message(tr("设置ROI失败,错误码为 ") + QString::number(rc));
        return false;
    }
    // Only success hides the dialog; a failed call leaves it as it is with the error shown, so the
    // operator can try again or cancel.
    hide();
    return true;
}

void QuarrinLaserROISettingDialog::showPreview()
{
    // The frame is read in capture mode 0. Mode 1 is set again afterwards even when the read
    // fails, but not when this first switch fails.
    int rc = device->SetCaptureMode(0);
    if (rc != 0) {
        message(tr("切换采集模式失败,错误码为 ") + QString::number(rc));
        return;
    }
    // One byte per pixel with the rows packed: 1920 x 1200 is 2,304,000 bytes.
    std::vector<unsigned char> frame(static_cast<std::size_t>(imageWidth) * imageHeight, 0);
    rc = device->CameraOut(frame.data());
    if (rc != 0) {
        message(tr("获取预览图失败,错误码为 ") + QString::number(rc));
    } else {
        QImage image(imageWidth, imageHeight, QImage::Format_Indexed8);
        QVector<QRgb> gray(256);
        // Palette entry i is gray level i, so each byte shows as its own brightness.
        for (int i = 0; i < 256; ++i) gray[i] = qRgb(i, i, i);
        image.setColorTable(gray);
        // Copied row by row because QImage pads each scan line to a multiple of 4 bytes, while the
        // frame's rows are packed.
        for (int row = 0; row < imageHeight; ++row)
            std::memcpy(image.scanLine(row), frame.data() + static_cast<std::size_t>(row) * imageWidth,
                        static_cast<std::size_t>(imageWidth));
        // The label has a fixed size, so its minimum size is its size. The stretch ignores aspect
        // because the label already keeps the frame's proportions.
        preview = QPixmap::fromImage(image).scaled(ui->label_show->minimumSize(), Qt::IgnoreAspectRatio,
                                                   Qt::FastTransformation);
        ui->label_show->update();
    }
    rc = device->SetCaptureMode(1);
    if (rc != 0) message(tr("切换采集模式失败,错误码为 ") + QString::number(rc));
}

QRect QuarrinLaserROISettingDialog::labelToImage(const QRect& rect) const
{
    // Image pixels per label pixel: 1920 over a 960-pixel label gives 2.
    const float rx = static_cast<float>(imageWidth) / static_cast<float>(ui->label_show->width());
    const float ry = static_cast<float>(imageHeight) / static_cast<float>(ui->label_show->height());
    // Example with an 844-pixel label: rx = 1920/844 ≈ 2.275, so a label x of 101 gives 229.8,
    // plus 0.5, truncated to 230.
    return QRect(roundHalfUp(rect.x() * rx), roundHalfUp(rect.y() * ry), roundHalfUp(rect.width() * rx),
                 roundHalfUp(rect.height() * ry));
}

QRect QuarrinLaserROISettingDialog::imageToLabel(const QRect& rect) const
{
    const float rx = static_cast<float>(imageWidth) / static_cast<float>(ui->label_show->width());
    const float ry = static_cast<float>(imageHeight) / static_cast<float>(ui->label_show->height());
    return QRect(roundHalfUp(rect.x() / rx), roundHalfUp(rect.y() / ry), roundHalfUp(rect.width() / rx),
                 roundHalfUp(rect.height() / ry));
}

QRect QuarrinLaserROISettingDialog::snapRegion(const QRect& rect) const
{
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    int sx = 0;
    // x goes to the nearest multiple of 32, with ties going down: 40 gives 32, 48 gives 32 and 50
    // gives 64. An x outside xMin..xMax becomes 0.
    if (x >= xMin && x <= xMax) {
        const int r = x % 32;
        sx = r == 0 ? x : (r <= 16 ? x - r : x - r + 32);
    }
    // y is only range-checked, not snapped.
    const int sy = (y < yMin || y > yMax) ? 0 : y;
    // A width that runs past the frame (checked against the unsnapped x) or lies outside
    // 32..imageWidth becomes 32, and is then cut down to a multiple of 32, e.g. 100 to 96. Height
    // works the same way but is cut to a multiple of 16, e.g. 90 to 80.
    int sw = (x + w > imageWidth || w < 32 || w > imageWidth) ? 32 : w;
    sw -= sw % 32;
    int sh = (y + h > imageHeight || h < 32 || h > imageHeight) ? 32 : h;
    sh -= sh % 16;
    return QRect(sx, sy, sw, sh);
}

void QuarrinLaserROISettingDialog::showRegionValues(const QRect& rect)
{
    const struct {
        QSpinBox* spin;
        int value;
    } values[] = {{ui->spinBox_offsetx, rect.x()},
                  {ui->spinBox_offsety, rect.y()},
                  {ui->spinBox_width, rect.width()},
                  {ui->spinBox_height, rect.height()}};
    for (const auto& v : values) {
        // Signals are blocked so that writing values here neither starts spinBoxEdited nor snaps
        // them again.
        const QSignalBlocker block(v.spin);
        v.spin->setValue(v.value);
    }
}

bool QuarrinLaserROISettingDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->label_title) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) titlePress = e->pos();
        } else if (event->type() == QEvent::MouseMove) {
            auto* e = static_cast<QMouseEvent*>(event);
            // titlePress and the event position are both in the title label's coordinates, so the
            // window moves by the mouse's travel and the grabbed point stays under the cursor.
            if (e->buttons() & Qt::LeftButton) move(pos() + e->pos() - titlePress);
        }
    } else if (watched == ui->label_show) {
        switch (event->type()) {
        case QEvent::Paint: {
            QPainter painter(ui->label_show);
            // The frame is drawn first and the rectangle over it; region is already in label
            // pixels, so it is drawn as is.
            painter.drawPixmap(0, 0, preview);
            painter.setPen(QPen(Qt::red));
            painter.drawRects(&region, 1);
            break;
        }
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                dragging = true;
                dragStart = e->pos();
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (dragging && (e->buttons() & Qt::LeftButton)) {
                const QPoint p = e->pos();
                // Built from the two corners so that dragging up or left also works: start (100,
                // 80) and pointer (40, 120) give (40, 80, 60, 40).
                region = QRect(std::min(p.x(), dragStart.x()), std::min(p.y(), dragStart.y()),
                               std::abs(p.x() - dragStart.x()), std::abs(p.y() - dragStart.y()));
                ui->label_show->update();
                // The rectangle follows the raw drag, while the spin boxes show the snapped image
                // values.
                showRegionValues(snapRegion(labelToImage(region)));
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            dragging = false;
            // On release the rectangle is redrawn from the snapped spin box values, so it shows
            // what confirm will send.
            region = imageToLabel(QRect(ui->spinBox_offsetx->value(), ui->spinBox_offsety->value(),
                                        ui->spinBox_width->value(), ui->spinBox_height->value()));
            ui->label_show->update();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Wheel) {
        // The spin boxes: a wheel turned by accident must not move the region.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void QuarrinLaserROISettingDialog::confirmRegion()
{
    applyROI(ui->spinBox_offsetx->value(), ui->spinBox_offsety->value(), ui->spinBox_width->value(),
             ui->spinBox_height->value(), true);
}

void QuarrinLaserROISettingDialog::cancelRegion()
{
    applyROI(savedX, savedY, savedW, savedH, true);
}

void QuarrinLaserROISettingDialog::closeRegion()
{
    // On success applyROI has already hidden the dialog, so done() below is reached only after a
    // failed restore.
    applyROI(savedX, savedY, savedW, savedH, true);
    // The close button closes whatever the sensor answered.
    if (isVisible()) QDialog::done(QDialog::Rejected);
}

void QuarrinLaserROISettingDialog::reject()
{
    // The base reject is not called. The dialog goes away only through applyROI's hide, so it
    // stays open when the sensor refuses the saved region.
    cancelRegion();
}

void QuarrinLaserROISettingDialog::resetRegion()
{
    // The full frame: snapping keeps 0, 0 and cuts the size to multiples of 32 and 16, which
    // leaves 1920 x 1200 as it is.
    const QRect full(0, 0, imageWidth, imageHeight);
    showRegionValues(snapRegion(full));
    region = imageToLabel(full);
    ui->label_show->update();
}

void QuarrinLaserROISettingDialog::spinBoxEdited()
{
    // Every change starts its own 600 ms timer and none is cancelled, so typing "100" starts
    // three, each snapping the values current when it fires. The snap writes values with signals
    // blocked, so it starts no timer of its own.
    QTimer::singleShot(600, this, [this]() {
        const QRect typed(ui->spinBox_offsetx->value(), ui->spinBox_offsety->value(), ui->spinBox_width->value(),
                          ui->spinBox_height->value());
        showRegionValues(snapRegion(typed));
        region = imageToLabel(typed);
        ui->label_show->update();
    });
}

void QuarrinLaserROISettingDialog::message(const QString& text)
{
    QuarrinLaserMessageBox::error(this, tr("错误"), text);
}
