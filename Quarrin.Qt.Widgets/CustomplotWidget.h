// Live 2-D view: the gray image of the last acquisition, or its profile as an X-Z scatter, with overlay
// text lines (frame rate, temperature) drawn over either.
#ifndef CUSTOMPLOT_WIDGET_H
#define CUSTOMPLOT_WIDGET_H

#include "QuarrinQtWidgetsExport.h"

#include <QColor>
#include <QMap>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <string>
#include <vector>

class QCustomPlot;
class QCPGraph;
class QCPItemText;
class QCPItemTracer;

class QUARRINQTWIDGETS_API CustomplotWidget : public QWidget {
    Q_OBJECT
public:
    explicit CustomplotWidget(QWidget* parent = nullptr);
    ~CustomplotWidget() override;

    // The picture is drawn over the whole plot area (aspect ratio kept) while the axes are hidden.
    void setImage(const QPixmap& image);
    // Profile points (x, y, z) in mm; drawn as X against Z.
    void setCloud(const std::vector<std::array<float, 3>>& cloud);
    // Hidden axes show the picture, visible axes the profile.
    void setAxisVisible(const bool& visible);
    void SetZaxisRange(const int& min, const int& max);
    // Overlay line `index` (0 at the top) gets `text` (UTF-8) in colour r, g, b.
    void setText(const int& index, const std::string& text, const int& r, const int& g, const int& b);

    // The picture last set.
    QPixmap image() const { return image_; }
    QString text(const int& index) const;
    QColor textColor(const int& index) const;
    bool axisVisible() const { return axisVisible_; }
    int pointCount() const;
    QCustomPlot* plot() const { return plot_; }

private:
    void applyBackground();

    QCustomPlot* plot_;
    QCPGraph* profile_;
    // The plot area's top-left corner, which the overlay lines are placed from.
    QCPItemTracer* overlayOrigin_;
    QMap<int, QCPItemText*> texts_;
    QPixmap image_;
    bool axisVisible_ = false;
};

#endif
