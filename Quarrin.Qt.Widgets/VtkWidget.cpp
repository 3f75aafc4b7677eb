/*
 * Shows a point cloud in a VTK render window inside Qt and lets the user read coordinates and
 * distances off it by clicking. setCloud rebuilds cloud_ as one vertex cell per drawable point
 * with per-point RGB colours, and the mapper draws it through actor_. The view's mouse events pass
 * through eventFilter, which turns short left clicks into pickAt. pickAt reads pickMode_ and the
 * stored start point and reports through ClickorDistanceSignals. The floating button row sets
 * pickMode_ via setPickMode, and both setCloud and setPickMode discard a half-finished distance
 * measurement.
 */
#include "VtkWidget.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>
#include <QVTKOpenGLNativeWidget.h>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkIdTypeArray.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkPointData.h>
#include <vtkPointPicker.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>

namespace {
// Blue (low) through cyan, green and yellow to red (high).
std::array<unsigned char, 3> heightColor(double t)
{
    // Each channel is a tent peaking at t 0.75, 0.5 and 0.25 for red, green and blue: t 0 gives
    // (0, 0, 128), t 0.5 gives (128, 255, 128) and t 1 gives (128, 0, 0).
    t = std::clamp(t, 0.0, 1.0);
    const double r = std::clamp(1.5 - std::fabs(4.0 * t - 3.0), 0.0, 1.0);
    const double g = std::clamp(1.5 - std::fabs(4.0 * t - 2.0), 0.0, 1.0);
    const double b = std::clamp(1.5 - std::fabs(4.0 * t - 1.0), 0.0, 1.0);
    return {static_cast<unsigned char>(std::lround(r * 255)), static_cast<unsigned char>(std::lround(g * 255)),
            static_cast<unsigned char>(std::lround(b * 255))};
}

QString coordinateText(const double* p)
{
    return QStringLiteral("X=%1, Y=%2, Z=%3")
        .arg(QString::number(p[0], 'f', 3), QString::number(p[1], 'f', 3), QString::number(p[2], 'f', 3));
}
} // namespace

VtkWidget::VtkWidget(QWidget* parent)
    : QWidget(parent), view_(new QVTKOpenGLNativeWidget(this)),
      window_(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New()),
      renderer_(vtkSmartPointer<vtkRenderer>::New()), cloud_(vtkSmartPointer<vtkPolyData>::New()),
      actor_(vtkSmartPointer<vtkActor>::New()), buttonRow_(new QWidget(this)),
      resetButton_(new QToolButton(buttonRow_)), pointButton_(new QToolButton(buttonRow_)),
      distanceButton_(new QToolButton(buttonRow_))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    view_->setRenderWindow(window_);
    window_->AddRenderer(renderer_);
    renderer_->GradientBackgroundOn();
    renderer_->SetBackground(0.72, 0.75, 0.80);
    renderer_->SetBackground2(0.96, 0.96, 0.97);

    cloud_->SetPoints(vtkSmartPointer<vtkPoints>::New());
    cloud_->SetVerts(vtkSmartPointer<vtkCellArray>::New());
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(cloud_);
    // The colours array holds three unsigned chars per point, used as RGB as stored rather than
    // through a lookup table.
    mapper->SetColorModeToDirectScalars();
    mapper->ScalarVisibilityOn();
    actor_->SetMapper(mapper);
    actor_->GetProperty()->SetPointSize(2);
    renderer_->AddActor(actor_);

    auto style = vtkSmartPointer<vtkInteractorStyleTrackballCamera>::New();
    window_->GetInteractor()->SetInteractorStyle(style);
    // The filter only watches events; the trackball style still gets every press and release.
    view_->installEventFilter(this);

    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (QToolButton* b : {resetButton_, pointButton_, distanceButton_}) {
        b->setStyleSheet(QStringLiteral(
            "QToolButton{background:rgba(42,42,42,200);color:#BEBEBE;font-size:13px;border:none;padding:3px 8px;}"
            "QToolButton:checked{background:rgb(49,65,108);}"));
        row->addWidget(b);
    }
    pointButton_->setCheckable(true);
    distanceButton_->setCheckable(true);
    connect(resetButton_, &QToolButton::clicked, this, [this]() { setCloudCenter(); });
    // Unchecking the button of the active mode clears the mode. setPickMode blocks the buttons'
    // signals, so checking one mode's button unchecks the other without re-entering here.
    connect(pointButton_, &QToolButton::toggled, this, [this](bool on) {
        setPickMode(on ? PickMode::Point : (pickMode_ == PickMode::Point ? PickMode::None : pickMode_));
    });
    connect(distanceButton_, &QToolButton::toggled, this, [this](bool on) {
        setPickMode(on ? PickMode::Distance : (pickMode_ == PickMode::Distance ? PickMode::None : pickMode_));
    });
    // Hidden until setSwitchBtn(true).
    buttonRow_->hide();
    retranslate();
}

VtkWidget::~VtkWidget() = default;

void VtkWidget::render()
{
    window_->Render();
    view_->update();
}

void VtkWidget::setCloud(const std::vector<std::array<float, 6>>& cloud, const int& colorMode, const int& trimPercent)
{
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto verts = vtkSmartPointer<vtkCellArray>::New();
    auto colors = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colors->SetNumberOfComponents(3);
    colors->SetName("colors");

    std::vector<std::size_t> drawn;
    drawn.reserve(cloud.size());
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const auto& p = cloud[i];
        // Points at exactly (0, 0, 0) and non-finite points are left out of drawing, of the colour
        // range and of picking alike.
        if (p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f) continue;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        drawn.push_back(i);
    }

    double zLow = 0.0;
    double zHigh = 1.0;
    if (!drawn.empty()) {
        std::vector<float> zs;
        zs.reserve(drawn.size());
        for (std::size_t i : drawn) zs.push_back(cloud[i][2]);
        const int trim = std::clamp(trimPercent, 0, 49);
        // The colour range ignores trimPercent percent of the points at each end: 1000 points at 5
        // give lowAt 50 and highAt 949. The clamp to 49 keeps lowAt at or below highAt; for
        // example, 100 points at 49 give 49 and 50.
        const std::size_t lowAt = zs.size() * static_cast<std::size_t>(trim) / 100;
        const std::size_t highAt = zs.size() - 1 - lowAt;
        std::nth_element(zs.begin(), zs.begin() + static_cast<std::ptrdiff_t>(lowAt), zs.end());
        zLow = zs[lowAt];
        std::nth_element(zs.begin(), zs.begin() + static_cast<std::ptrdiff_t>(highAt), zs.end());
        zHigh = zs[highAt];
    }
    // A flat cloud gets span 1 instead of zero, so every point maps to t 0.
    const double span = zHigh > zLow ? zHigh - zLow : 1.0;

    points->Allocate(static_cast<vtkIdType>(drawn.size()));
    for (std::size_t i : drawn) {
        const auto& p = cloud[i];
        const vtkIdType id = points->InsertNextPoint(p[0], p[1], p[2]);
        verts->InsertNextCell(1, &id);
        std::array<unsigned char, 3> c;
        // Mode 1 takes the colour from fields 3 to 5, clamped to 0..255; every other mode colours
        // by height.
        if (colorMode == 1) {
            for (int k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(std::clamp(p[3 + k], 0.0f, 255.0f));
        } else {
            c = heightColor((p[2] - zLow) / span);
        }
        colors->InsertNextTypedTuple(c.data());
    }

    cloud_->SetPoints(points);
    cloud_->SetVerts(verts);
    cloud_->GetPointData()->SetScalars(colors);
    // The old arrays are replaced, not edited. The camera is left as it was, and a distance start
    // from the previous cloud is dropped.
    cloud_->Modified();
    havePickStart_ = false;
    render();
}

void VtkWidget::setText(const int& index, const std::string& text, const int& r, const int& g, const int& b)
{
    if (index < 0) return;
    vtkSmartPointer<vtkTextActor> actor = texts_.value(index);
    if (!actor) {
        actor = vtkSmartPointer<vtkTextActor>::New();
        actor->GetTextProperty()->SetFontSize(18);
        // VTK display coordinates count up from the bottom-left, so index 0 is the lowest line and
        // index 1 sits at y 36.
        actor->SetDisplayPosition(10, 10 + 26 * index);
        renderer_->AddActor2D(actor);
        texts_.insert(index, actor);
    }
    actor->SetInput(text.c_str());
    actor->GetTextProperty()->SetColor(std::clamp(r, 0, 255) / 255.0, std::clamp(g, 0, 255) / 255.0,
                                       std::clamp(b, 0, 255) / 255.0);
    textValues_.insert(index, QString::fromStdString(text));
    render();
}

QString VtkWidget::text(const int& index) const
{
    // Empty for an index never set.
    return textValues_.value(index);
}

int VtkWidget::drawnPointCount() const
{
    // Counts only the points that passed setCloud's filter.
    return static_cast<int>(cloud_->GetNumberOfPoints());
}

void VtkWidget::setCloudCenter()
{
    renderer_->ResetCamera();
    render();
}

void VtkWidget::setSwitchBtn(const bool& visible)
{
    buttonRow_->setVisible(visible);
    placeButtons();
}

bool VtkWidget::switchButtonsVisible() const
{
    // isHidden reflects the explicit show or hide even while the widget itself is not on screen,
    // unlike isVisible.
    return !buttonRow_->isHidden();
}

void VtkWidget::setLanguage(const int& language)
{
    // Anything but 1 selects the Chinese labels.
    language_ = language == 1 ? 1 : 0;
    retranslate();
}

void VtkWidget::retranslate()
{
    const bool zh = language_ == 0;
    resetButton_->setText(zh ? QStringLiteral("重置视图") : QStringLiteral("Reset view"));
    pointButton_->setText(zh ? QStringLiteral("点选") : QStringLiteral("Pick point"));
    distanceButton_->setText(zh ? QStringLiteral("测距") : QStringLiteral("Distance"));
    buttonRow_->adjustSize();
    placeButtons();
}

void VtkWidget::placeButtons()
{
    buttonRow_->adjustSize();
    // Kept 8 pixels from the top-right corner and raised above the render view, which is laid out
    // over the whole widget.
    buttonRow_->move(width() - buttonRow_->width() - 8, 8);
    buttonRow_->raise();
}

void VtkWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void VtkWidget::setPickMode(PickMode mode)
{
    pickMode_ = mode;
    havePickStart_ = false;
    // Blocking the signals keeps setChecked from calling the toggled lambdas back into this
    // method.
    const QSignalBlocker a(pointButton_);
    const QSignalBlocker b(distanceButton_);
    pointButton_->setChecked(mode == PickMode::Point);
    distanceButton_->setChecked(mode == PickMode::Distance);
}

bool VtkWidget::pickAt(const QPoint& widgetPos)
{
    if (pickMode_ == PickMode::None || cloud_->GetNumberOfPoints() == 0) return false;
    const QPoint at = view_->mapFrom(this, widgetPos);
    const double ratio = view_->devicePixelRatioF();
    const double x = at.x() * ratio;
    // Qt's y runs down and VTK's up, and VTK works in device pixels: with height 600, y 10 and
    // ratio 2, the pick is at y (600 - 10 - 1) * 2 = 1178.
    const double y = (view_->height() - at.y() - 1) * ratio;

    auto picker = vtkSmartPointer<vtkPointPicker>::New();
    // The tolerance is a fraction of the render window size.
    picker->SetTolerance(0.01);
    // A pick that lands on another data set is ignored.
    if (!picker->Pick(x, y, 0.0, renderer_) || picker->GetPointId() < 0 || picker->GetDataSet() != cloud_.Get())
        return false;
    double p[3];
    cloud_->GetPoint(picker->GetPointId(), p);

    const bool zh = language_ == 0;
    if (pickMode_ == PickMode::Point) {
        emit ClickorDistanceSignals((zh ? QStringLiteral("点坐标: ") : QStringLiteral("Point: ")) + coordinateText(p));
        return true;
    }
    // Distance mode alternates: the first click stores a start point, and the second reports its
    // Euclidean distance to that point and clears it, so a third click starts a new pair.
    if (!havePickStart_) {
        pickStart_ = {p[0], p[1], p[2]};
        havePickStart_ = true;
        emit ClickorDistanceSignals((zh ? QStringLiteral("起点: ") : QStringLiteral("First point: ")) +
                                    coordinateText(p));
        return true;
    }
    const double d = std::sqrt((p[0] - pickStart_[0]) * (p[0] - pickStart_[0]) +
                               (p[1] - pickStart_[1]) * (p[1] - pickStart_[1]) +
                               (p[2] - pickStart_[2]) * (p[2] - pickStart_[2]));
    havePickStart_ = false;
    emit ClickorDistanceSignals((zh ? QStringLiteral("两点距离: ") : QStringLiteral("Distance: ")) +
                                QString::number(d, 'f', 3) + QStringLiteral(" mm"));
    return true;
}

bool VtkWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                pressed_ = true;
                pressPos_ = e->pos();
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            // A click, not the end of a camera drag.
            if (e->button() == Qt::LeftButton && pressed_ && (e->pos() - pressPos_).manhattanLength() <= 3)
                pickAt(view_->mapTo(this, e->pos()));
            // Cleared on any release, so a later release without a matching press is not taken as
            // a click.
            pressed_ = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}
