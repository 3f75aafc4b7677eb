/*
 * Wraps a QCustomPlot that fills the widget and switches it between two modes through
 * axisVisible_. With the axes hidden, the last picture is stretched over the plot area and the
 * profile graph is hidden. With the axes shown, the profile is drawn as a scatter of X against Z
 * on black. applyBackground reads axisVisible_ and image_ and must run after either changes.
 * Overlay lines are text items placed from overlayOrigin_, an invisible tracer at the plot area's
 * top-left, so they follow the area when the margins change between modes.
 */
#include "CustomplotWidget.h"

#include <qcustomplot.h>

#include <QVBoxLayout>

#include <algorithm>

namespace {
const QColor kAxisColor(0xBE, 0xBE, 0xBE);
const QColor kPlotBackground(0, 0, 0);

void styleAxis(QCPAxis* axis, const QString& label)
{
    axis->setLabel(label);
    axis->setBasePen(QPen(kAxisColor));
    axis->setTickPen(QPen(kAxisColor));
    axis->setSubTickPen(QPen(kAxisColor));
    axis->setTickLabelColor(kAxisColor);
    axis->setLabelColor(kAxisColor);
    axis->grid()->setPen(QPen(QColor(0x30, 0x30, 0x30), 1, Qt::DotLine));
    axis->grid()->setZeroLinePen(QPen(QColor(0x50, 0x50, 0x50)));
}
} // namespace

CustomplotWidget::CustomplotWidget(QWidget* parent) : QWidget(parent), plot_(new QCustomPlot(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);

    plot_->setBackground(QBrush(kPlotBackground));
    styleAxis(plot_->xAxis, QStringLiteral("X (mm)"));
    styleAxis(plot_->yAxis, QStringLiteral("Z (mm)"));
    // Starting ranges for the profile view; setCloud later refits X, while Z changes only through
    // SetZaxisRange.
    plot_->xAxis->setRange(-100, 100);
    plot_->yAxis->setRange(0, 1300);

    profile_ = plot_->addGraph();
    profile_->setLineStyle(QCPGraph::lsNone);
    profile_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(0, 200, 255), 3));
    // Profiles are not sorted by x in every mode; keep the order they come in.
    profile_->setAdaptiveSampling(false);

    overlayOrigin_ = new QCPItemTracer(plot_);
    overlayOrigin_->setVisible(false);
    overlayOrigin_->position->setType(QCPItemPosition::ptAxisRectRatio);
    overlayOrigin_->position->setAxisRect(plot_->axisRect());
    // Axis-rect ratio (0, 0) is the plot area's top-left corner.
    overlayOrigin_->position->setCoords(0, 0);

    setAxisVisible(false);
}

CustomplotWidget::~CustomplotWidget() = default;

void CustomplotWidget::applyBackground()
{
    if (!axisVisible_ && !image_.isNull()) {
        plot_->axisRect()->setBackground(image_, true, Qt::KeepAspectRatio);
    } else {
        // The picture is cleared first so only the black brush remains in the profile view.
        plot_->axisRect()->setBackground(QPixmap());
        plot_->axisRect()->setBackground(QBrush(kPlotBackground));
    }
}

void CustomplotWidget::setImage(const QPixmap& image)
{
    image_ = image;
    applyBackground();
    plot_->replot();
}

void CustomplotWidget::setCloud(const std::vector<std::array<float, 3>>& cloud)
{
    QVector<double> keys;
    QVector<double> values;
    keys.reserve(static_cast<int>(cloud.size()));
    values.reserve(static_cast<int>(cloud.size()));
    for (const auto& p : cloud) {
        keys.push_back(p[0]);
        values.push_back(p[2]);
    }
    // The y coordinate is dropped. An empty cloud clears the graph and leaves the X range as it
    // was.
    profile_->setData(keys, values, true);
    if (!keys.isEmpty()) {
        const auto [lo, hi] = std::minmax_element(keys.begin(), keys.end());
        // The margin is 5% of the span on each side, at least 1 mm: x from -50 to 50 gives -55 to
        // 55, and a single point at 10 gives 9 to 11.
        const double margin = std::max(1.0, (*hi - *lo) * 0.05);
        plot_->xAxis->setRange(*lo - margin, *hi + margin);
    }
    plot_->replot();
}

void CustomplotWidget::setAxisVisible(const bool& visible)
{
    axisVisible_ = visible;
    plot_->xAxis->setVisible(visible);
    plot_->yAxis->setVisible(visible);
    profile_->setVisible(visible);
    if (visible) {
        plot_->axisRect()->setAutoMargins(QCP::msAll);
    } else {
        // Zero margins let the picture cover the whole widget while the axes are hidden.
        plot_->axisRect()->setAutoMargins(QCP::msNone);
        plot_->axisRect()->setMargins(QMargins(0, 0, 0, 0));
    }
    applyBackground();
    plot_->replot();
}

void CustomplotWidget::SetZaxisRange(const int& min, const int& max)
{
    if (min < max) plot_->yAxis->setRange(min, max);
    else plot_->yAxis->setRange(min - 1, min + 1);
    plot_->replot();
}

void CustomplotWidget::setText(const int& index, const std::string& text, const int& r, const int& g, const int& b)
{
    if (index < 0) return;
    // Each index gets one item on first use; later calls only change its text and colour. Index 2
    // sits 56 pixels below the plot area's top.
    QCPItemText* item = texts_.value(index, nullptr);
    if (!item) {
        item = new QCPItemText(plot_);
        item->setClipToAxisRect(false);
        item->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        item->setTextAlignment(Qt::AlignLeft);
        // Pixels from the plot area's corner: the whole widget in the image view, inside the axes in the
        // profile view, so no line covers an axis title or its numbers.
        item->position->setType(QCPItemPosition::ptAbsolute);
        item->position->setParentAnchor(overlayOrigin_->position);
        item->position->setCoords(12, 8 + 24 * index);
        // A Latin face for the numbers and the degree sign (the CJK face here draws U+2103 blank); Chinese
        // characters fall back to the CJK font.
        QFont font(QStringLiteral("Arial"));
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(16);
        item->setFont(font);
        texts_.insert(index, item);
    }
    item->setText(QString::fromStdString(text));
    // Channels are clamped, so 300 becomes 255 and -5 becomes 0.
    item->setColor(QColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
    plot_->replot();
}

QString CustomplotWidget::text(const int& index) const
{
    const QCPItemText* item = texts_.value(index, nullptr);
    // Unknown indexes give an empty string here, and an invalid colour in textColor.
    return item ? item->text() : QString();
}

QColor CustomplotWidget::textColor(const int& index) const
{
    const QCPItemText* item = texts_.value(index, nullptr);
    return item ? item->color() : QColor();
}

int CustomplotWidget::pointCount() const
{
    return profile_->dataCount();
}
