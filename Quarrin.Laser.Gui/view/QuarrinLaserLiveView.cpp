/*
 * Turns a sensor result into a frame ready to draw, on any thread, and shows the newest frame on
 * the plot at most once per display period. publish stores the frame under the mutex, replacing
 * any frame not yet shown. It queues a showPending call only when none is queued. showPending
 * waits out the rest of the period on a single-shot timer, then takes the frame and draws it.
 * Frames replaced in the meantime are dropped.
 */
#include "QuarrinLaserLiveView.h"

#include "CustomplotWidget.h"

#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <string>

QuarrinLaserLiveView::QuarrinLaserLiveView(CustomplotWidget* plot, QObject* parent) : QObject(parent), plot(plot) {}

QuarrinLaserLiveView::Frame QuarrinLaserLiveView::prepare(const QuarrinLaserResult* r, bool picture, int fps)
{
    Frame frame;
    frame.picture = picture;
    frame.fps = fps;
    if (!r) return frame;
    const int w = r->iWidth;
    const int h = r->iHeight;
    // The image is at least 1x1 and filled black, so a result with zero width or height still
    // gives a valid image.
    QImage gray(std::max(w, 1), std::max(h, 1), QImage::Format_Grayscale8);
    gray.fill(0);
    // Copied row by row because the source holds w bytes per row, while the image's scan lines may
    // be padded.
    for (int y = 0; y < h; ++y) std::memcpy(gray.scanLine(y), r->GraySrcMap + static_cast<std::size_t>(y) * w, w);
    if (picture) {
        QImage image = gray.convertToFormat(QImage::Format_RGB32);
        QPainter painter(&image);
        const QColor pink(255, 105, 180);
        painter.setPen(pink);
        painter.setBrush(QBrush(pink, Qt::SolidPattern));
        for (int i = 0; i < w; ++i) {
            if (r->posy[i] > 0) painter.drawEllipse(QRect(r->posx[i] - 2, r->posy[i] - 2, 4, 4));
        }
        painter.end();
        frame.image = image;
    } else {
        frame.image = gray;
        frame.cloud.reserve(static_cast<std::size_t>(std::max(r->nPointNum, 0)));
        for (int i = 0; i < w; ++i) {
            if (r->mask[i] != 0) frame.cloud.push_back({r->pointx[i], r->pointy[i], r->pointz[i]});
        }
    }
    return frame;
}

void QuarrinLaserLiveView::publish(Frame frame)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // A frame replaced before it was shown passes on its frame rate.
        if (frame.fps < 0 && framePending) frame.fps = pending.fps;
        // Example: a waiting frame with fps 120, replaced by one with fps -1, leaves 120 in the
        // stored frame, so the FPS text is not lost.
        pending = std::move(frame);
        framePending = true;
        // A queued wake-up will pick up this frame, so no second one is sent.
        if (wakeQueued) return;
        wakeQueued = true;
    }
    QMetaObject::invokeMethod(this, [this]() { showPending(); }, Qt::AutoConnection);
}

bool QuarrinLaserLiveView::frameWaiting() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return framePending;
}

void QuarrinLaserLiveView::showPending()
{
    // Until the period has passed the frame waits, still replaceable.
    const qint64 shown = sinceShown.isValid() ? sinceShown.elapsed() : displayPeriodMs;
    if (shown < displayPeriodMs) {
        // Example: 20 ms after the last draw this sets a 13 ms timer. wakeQueued stays true
        // meanwhile, so publish queues nothing more.
        QTimer::singleShot(int(displayPeriodMs - shown), this, [this]() { showPending(); });
        return;
    }
    Frame frame;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        wakeQueued = false;
        if (!framePending) return;
        frame = std::move(pending);
        pending = Frame();
        framePending = false;
    }
    sinceShown.start();
    if (frame.fps >= 0) plot->setText(0, "FPS: " + std::to_string(frame.fps), 255, 255, 255);
    plot->setAxisVisible(!frame.picture);
    if (!frame.picture) plot->setCloud(frame.cloud);
    plot->setImage(QPixmap::fromImage(frame.image));
}
