// The live plot's feed. Workers hand over the newest result as a prepared frame; the GUI thread draws only the
// newest one, and at most once per display period, however fast results come.
#ifndef QUARRIN_LASER_LIVE_VIEW_H
#define QUARRIN_LASER_LIVE_VIEW_H

#include "QuarrinLaserResultBuffers.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>

#include <array>
#include <mutex>
#include <vector>

class CustomplotWidget;

class QuarrinLaserLiveView : public QObject {
public:
    // What the plot shows next.
    struct Frame {
        bool picture = false;
        QImage image;
        std::vector<std::array<float, 3>> cloud;
        int fps = -1; // no new frame-rate text
    };
    // A sensor delivers hundreds of profiles a second; no screen shows more than this.
    static constexpr int displayPeriodMs = 33;

    // Frames are drawn on `plot`, on the thread the view belongs to (the plot's).
    explicit QuarrinLaserLiveView(CustomplotWidget* plot, QObject* parent = nullptr);

    // Any thread: `result` as the line picture (its points in pink on the gray image) or as the profile (the
    // gray image and the points of its mask); an empty frame for no result. The caller guards `result`.
    static Frame prepare(const QuarrinLaserResult* result, bool picture, int fps);
    // Any thread: `frame` takes the place of the one still waiting; one wake-up of the view's thread per wait.
    void publish(Frame frame);
    // Any thread: a published frame has not been drawn yet.
    bool frameWaiting() const;

private:
    void showPending();

    CustomplotWidget* plot;
    mutable std::mutex mutex;
    Frame pending;
    bool framePending = false;
    bool wakeQueued = false;
    // View's thread only: when the last frame was drawn.
    QElapsedTimer sinceShown;
};

#endif
