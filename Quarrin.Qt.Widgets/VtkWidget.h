// 3-D view of a stitched point cloud: colour by height, trackball camera, reset view, overlay texts, and
// point picking that reports one point's coordinates or the distance between two picked points.
#ifndef VTK_WIDGET_H
#define VTK_WIDGET_H

#include "QuarrinQtWidgetsExport.h"

#include <QMap>
#include <QPoint>
#include <QWidget>

#include <vtkSmartPointer.h>

#include <array>
#include <string>
#include <vector>

class QToolButton;
class QVTKOpenGLNativeWidget;
class vtkActor;
class vtkGenericOpenGLRenderWindow;
class vtkPolyData;
class vtkRenderer;
class vtkTextActor;

class QUARRINQTWIDGETS_API VtkWidget : public QWidget {
    Q_OBJECT
public:
    enum class PickMode { None, Point, Distance };

    explicit VtkWidget(QWidget* parent = nullptr);
    ~VtkWidget() override;

    // Points (x, y, z, r, g, b). (0, 0, 0) marks a column without a point and is not drawn.
    // colorMode 0 colours by height (Z), 1 uses the points' own colours. The height colour scale spans the
    // Z values between the trimPercent-th and the (100 - trimPercent)-th percentile, so a few stray points
    // do not wash out the colours (0..49).
    void setCloud(const std::vector<std::array<float, 6>>& cloud, const int& colorMode, const int& trimPercent);
    // Overlay line `index` (0 at the bottom left) gets `text` (UTF-8) in colour r, g, b.
    void setText(const int& index, const std::string& text, const int& r, const int& g, const int& b);
    // Fits the camera to the cloud.
    void setCloudCenter();
    // Shows or hides the view buttons (reset view, pick a point, measure a distance).
    void setSwitchBtn(const bool& visible);
    // 0 Chinese, 1 English: texts of the buttons and of the picking reports.
    void setLanguage(const int& language);

    void setPickMode(PickMode mode);
    PickMode pickMode() const { return pickMode_; }
    // Picks the drawn point nearest to a widget position, as a click in the view does; false when none lies
    // within reach. Reports through ClickorDistanceSignals.
    bool pickAt(const QPoint& widgetPos);

    QString text(const int& index) const;
    int drawnPointCount() const;
    bool switchButtonsVisible() const;
    QVTKOpenGLNativeWidget* view() const { return view_; }

signals:
    void ClickorDistanceSignals(QString text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void placeButtons();
    void render();

    QVTKOpenGLNativeWidget* view_;
    vtkSmartPointer<vtkGenericOpenGLRenderWindow> window_;
    vtkSmartPointer<vtkRenderer> renderer_;
    vtkSmartPointer<vtkPolyData> cloud_;
    vtkSmartPointer<vtkActor> actor_;
    QMap<int, vtkSmartPointer<vtkTextActor>> texts_;
    QMap<int, QString> textValues_;

    QWidget* buttonRow_;
    QToolButton* resetButton_;
    QToolButton* pointButton_;
    QToolButton* distanceButton_;

    PickMode pickMode_ = PickMode::None;
    int language_ = 0;
    bool havePickStart_ = false;
    std::array<double, 3> pickStart_{};
    QPoint pressPos_;
    bool pressed_ = false;
};

#endif
