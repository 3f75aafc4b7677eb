/*
 * Main window of the sensor application. The constructor prepares folders and logging, builds the
 * form, and starts a poller thread that reads the device list about every half second and hands
 * each result to refreshDeviceTable on the GUI thread through a queued call. Lines from any thread
 * go through appendLog, which writes directly on the GUI thread and batches other threads' lines
 * under logMutex; currentResult is shared with workers under resultMutex. Parameter spin boxes and
 * sliders are coupled in pairs, and applyModelRanges sets their limits for the model. The
 * destructor stops the poller, then the workers, then the device.
 */
#include "QuarrinLaserMainWindow.h"

#include "ui_QuarrinLaserMainWindow.h"

#include "app/LogSetup.h"
#include "app/QuarrinLaserFolders.h"
#include "style/QuarrinFlatUI.h"
#include "style/QuarrinLaserRangeHint.h"
#include "style/QuarrinLaserTextFit.h"
#include "app/QuarrinLaserText.h"
#include "style/QuarrinLaserTitleBar.h"
#include "dialogs/QuarrinLaserMessageBox.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QThread>
#include <QTableWidgetItem>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <glog/logging.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {
// The slider holds the spin value times 100, truncated: 1.25 gives 125, and slider 125 gives 1.25.
// The slider is blocked while it follows the spin box, so the pair settles after one round.
void scaledCouple(QDoubleSpinBox* spin, QSlider* slider)
{
    QObject::connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), slider, [slider](double v) {
        const QSignalBlocker block(slider);
        slider->setValue(static_cast<int>(v * 100));
    });
    QObject::connect(slider, &QSlider::valueChanged, spin, [spin](int s) { spin->setValue(s / 100.0); });
}

// The action buttons are images that look the same in both states: a disabled one is drawn dimmed.
class DimWhenDisabled : public QObject {
public:
    using QObject::QObject;
    // Enabled widgets lose the effect and disabled ones get a 35 % opacity effect.
    // setGraphicsEffect deletes any effect it replaces, so repeated toggles do not pile effects
    // up.
    static void apply(QWidget* w)
    {
        if (w->isEnabled()) {
            w->setGraphicsEffect(nullptr);
            return;
        }
        auto* dim = new QGraphicsOpacityEffect(w);
        dim->setOpacity(0.35);
        w->setGraphicsEffect(dim);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returns false, so the event still reaches the widget unchanged.
        if (event->type() == QEvent::EnabledChange && watched->isWidgetType()) apply(static_cast<QWidget*>(watched));
        return false;
    }
};

void couple(QSpinBox* spin, QSlider* slider)
{
    // No blocker is needed: setValue with the value already held emits nothing, so each change
    // echoes once and stops.
    QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);
    QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
}
} // namespace

QuarrinLaserMainWindow::QuarrinLaserMainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::QuarrinLaserMainWindowClass)
{
    // Folders come first because the log folder lies under stateFolder.
    QuarrinLaserFolders::prepare(QuarrinLaserFolders::current());
    LogSetup::instance(toSdkPath(QuarrinLaserFolders::stateFolder()) + "/log/", "log");
    std::string sdkVersion;
    // The SDK version is written to the log as soon as logging exists.
    device.GetSdkVersionString(sdkVersion);
    LOG(INFO) << "QuarrinLaser started, SDK " << sdkVersion;

    ui->setupUi(this);
    formSize = minimumSize();
    // Keeps up to the first six pages of the tool box by position, before anything can hide or
    // reorder them.
    for (int i = 0; i < 6 && i < ui->toolBox_func->count(); ++i) toolBoxPages[i] = ui->toolBox_func->widget(i);

    // The OK button is hidden, so the box offers the user no button to dismiss it.
    savingBox = new QMessageBox(QMessageBox::Information, tr("提示"), tr("正在保存录制点云..."), QMessageBox::Ok, this,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (QAbstractButton* ok = savingBox->button(QMessageBox::Ok)) ok->hide();

    initWidgets();
    fitToScreen();

    // Started last. Its results arrive as queued calls, which run on the GUI thread after the
    // constructor has returned.
    deviceListThread = std::thread([this]() { deviceListPoller(); });
}

QuarrinLaserMainWindow::~QuarrinLaserMainWindow()
{
    // The poller checks the flag every 5 ms, so the join waits for at most one short sleep plus
    // one GetDeviceList call.
    deviceListRunning = false;
    if (deviceListThread.joinable()) deviceListThread.join();
    // Workers are stopped before the device is switched off below.
    stopWorkersAndJoin();
    // Closing the window has disconnected; a window that goes without being closed still switches its sensor
    // off rather than leaving the laser on.
    if (!device.GetDeviceName().empty()) device.DeviceUnInit();
    delete ui;
}

void QuarrinLaserMainWindow::deviceListPoller()
{
    std::vector<QuarrinLaserCameraInfo> list(QL_MAX_DEVICES);
    int count = 0;
    while (deviceListRunning) {
        // A fresh buffer for each pass, so a failed call cannot leave half-written entries in the
        // list that is shown.
        std::vector<QuarrinLaserCameraInfo> fresh(QL_MAX_DEVICES);
        int freshCount = 0;
        // A failed pass shows the list of the pass before.
        if (device.GetDeviceList(fresh.data(), &freshCount) == 0) {
            list = std::move(fresh);
            count = freshCount;
        }
        // The list is copied into the call, so the thread can go on refilling its own copy.
        QMetaObject::invokeMethod(
            this, [this, list, count]() { refreshDeviceTable(list, count); }, Qt::QueuedConnection);
        // 100 sleeps of 5 ms make about 500 ms between passes, while shutdown is still noticed
        // within 5 ms.
        for (int i = 0; i < 100 && deviceListRunning; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Set once the loop has ended, after the last pass.
    deviceListStopped = true;
}

void QuarrinLaserMainWindow::refreshDeviceTable(const std::vector<QuarrinLaserCameraInfo>& list, int count)
{
    QTableWidget* table = ui->tableWidget;
    // Clamps the reported count to 0..list.size(), so a negative count shows an empty table and an
    // oversized one cannot index past the list.
    count = std::max(0, std::min<int>(count, static_cast<int>(list.size())));
    const std::string name = device.GetDeviceName();
    // Table names are the device list's bytes, one character each; compare the connected name the same way.
    const QString connected = QString::fromLatin1(name.data(), static_cast<int>(name.size()));
    auto updateStates = [&]() {
        for (int row = 0; row < table->rowCount(); ++row) {
            QTableWidgetItem* name = table->item(row, 0);
            QTableWidgetItem* state = table->item(row, 2);
            if (!state) continue;
            const bool isConnected = name && !connected.isEmpty() && name->text() == connected;
            state->setText(isConnected ? tr("已连接") : tr("未连接"));
        }
    };

    // With an unchanged row count only the state column is refreshed; the rows are rebuilt only
    // when the count changes.
    if (count == table->rowCount()) {
        if (count > 0) updateStates();
        return;
    }

    // The connected sensor is gone from a shorter list: stop what runs on it, then disconnect.
    if (!name.empty() && count < table->rowCount() && QuarrinLaserDevice::findDeviceIndex(list.data(), count, name) < 0)
        handleVanishedDevice();

    // The vanished-device check above runs only when the list got shorter, and before the rows are
    // replaced. For reused rows, setItem below replaces the old items, which the table deletes.
    table->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        table->setRowHeight(row, 24);
        // fromDeviceText is given each array's size, which bounds the read of the fixed-size
        // fields.
        const QString texts[3] = {fromDeviceText(list[row].CameraName, sizeof(list[row].CameraName)),
                                  fromDeviceText(list[row].Address, sizeof(list[row].Address)), tr("未连接")};
        for (int col = 0; col < 3; ++col) {
            auto* item = new QTableWidgetItem(texts[col]);
            item->setTextAlignment(Qt::AlignCenter);
            item->setBackground(QColor(0x20, 0x21, 0x22));
            table->setItem(row, col, item);
        }
    }
    updateStates();
}

void QuarrinLaserMainWindow::appendLog(const QString& text, const int& code)
{
    // For example "14:03:07:042  " followed by the text.
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss:zzz  ")) + text;
    if (QThread::currentThread() == thread()) {
        // Flushing first keeps the queued worker lines ahead of this one.
        flushLog();
        addLogRow(line, code);
        return;
    }
    {
        // Workers' lines wait in one batch with at most one queued flush, so a fast run cannot pile up events;
        // beyond the table's row cap the oldest would be dropped by the table anyway.
        const std::lock_guard<std::mutex> lock(logMutex);
        // The loop below keeps only the newest defaultMaxRows lines.
        pendingLog.push_back(LogLine{line, code});
        while (static_cast<int>(pendingLog.size()) > LogTableWidget::defaultMaxRows) pendingLog.pop_front();
        // A flush already posted will take this line too, because it swaps out the whole queue.
        if (logQueued) return;
        logQueued = true;
    }
    QMetaObject::invokeMethod(this, [this]() { flushLog(); }, Qt::QueuedConnection);
}

void QuarrinLaserMainWindow::flushLog()
{
    std::deque<LogLine> lines;
    {
        const std::lock_guard<std::mutex> lock(logMutex);
        // Rows are added after the lock is released, so workers are not held up by the table.
        lines.swap(pendingLog);
        logQueued = false;
    }
    for (const LogLine& l : lines) addLogRow(l.text, l.code);
}

void QuarrinLaserMainWindow::addLogRow(const QString& line, int code)
{
    ui->tableWidget_Message->setLogInfo(logRow++, 0, line, code);
    // A nonzero code also shows the line, in the table's display form, in the error label.
    if (code != 0) showErrorLine(ui->tableWidget_Message->displayText(line, code));
}

void QuarrinLaserMainWindow::showErrorLine(const QString& shown)
{
    errorLineText = shown;
    // ensurePolished applies the style sheet's padding and font before they are measured.
    errorLine->ensurePolished();
    // Paths make long lines: the label keeps the column's width and shows both ends, the tool tip all of it.
    const int room = errorLine->width() - errorLine->contentsMargins().left() - errorLine->contentsMargins().right() - 12;
    errorLine->setText(errorLine->fontMetrics().elidedText(shown, Qt::ElideMiddle, room));
    errorLine->setToolTip(shown + tr("\n(点击关闭)"));
    errorLine->show();
}

void QuarrinLaserMainWindow::showRecordCloud(const std::vector<std::array<float, 6>>& cloud)
{
    // AutoConnection runs the update at once on the GUI thread and queues it from a worker; the
    // cloud is copied into the call either way.
    QMetaObject::invokeMethod(
        this,
        [this, cloud]() {
            ui->vtkWidget->setCloud(cloud, 0, 10);
            ui->vtkWidget->setText(0, "Points Number:" + std::to_string(cloud.size()), 50, 50, 50);
        },
        Qt::AutoConnection);
}

void QuarrinLaserMainWindow::initWidgets()
{
    // Ranges are set before the pairs are coupled and before any value is loaded into them.
    applyModelRanges();
    initToolMenus();
    initDeviceTable();

    ui->tableWidget_Message->setHorizontalHeaderLabels({tr("输出信息")});
    ui->tableWidget_Message->load(QuarrinLaserFolders::dataFolder() + QStringLiteral("/QuarrinLaserErrorCode.ini"));
    ui->tableWidget_Message->setAlignment(1);
    errorLine = new QLabel(ui->centralWidget);
    errorLine->setObjectName(QStringLiteral("label_lastError"));
    // Same width as the message column, which is what showErrorLine elides against.
    errorLine->setFixedWidth(ui->tableWidget_Message->minimumWidth());
    errorLine->setStyleSheet(QStringLiteral(
        "QLabel{background:#3A1E1E;color:#FF6B6B;font-size:14px;padding:3px 6px;border-left:3px solid #FF4040;}"));
    errorLine->setCursor(Qt::PointingHandCursor);
    errorLine->installEventFilter(this);
    errorLine->hide();
    ui->verticalLayout->addWidget(errorLine);

    couple(ui->spinBox_ProjectLight, ui->horizontalSlider_ProjectLight);
    couple(ui->spinBox_MIN, ui->horizontalSlider_MIN);
    couple(ui->spinBox_MAX, ui->horizontalSlider_MAX);
    couple(ui->spinBox_SpreadWinSize, ui->horizontalSlider_SpreadWinSize);
    couple(ui->spinBox_FilterWinSize, ui->horizontalSlider_FilterWinSize);
    scaledCouple(ui->doubleSpinBox_Exposure, ui->horizontalSlider_Exposure);
    scaledCouple(ui->doubleSpinBox_SpreadSigma, ui->horizontalSlider_SpreadSigma);
    scaledCouple(ui->doubleSpinBox_DownsamplingPara, ui->horizontalSlider_DownsamplingPara);
    connect(ui->toolBox_func, &QToolBox::currentChanged, this, &QuarrinLaserMainWindow::on_toolBox_currentChangedSlot);

    for (QScrollArea* area : {ui->scrollArea_4, ui->scrollArea_2, ui->scrollArea_5, ui->scrollArea_6}) {
        QuarrinFlatUI::scrollBarStyle(area->horizontalScrollBar(), 6, 120, 12, QStringLiteral("#404040"),
                                      QStringLiteral("#BEBEBE"), QStringLiteral("#BEBEBE"), QStringLiteral("#BEBEBE"));
        QuarrinFlatUI::scrollBarStyle(area->verticalScrollBar(), 6, 120, 12, QStringLiteral("#404040"),
                                      QStringLiteral("#BEBEBE"), QStringLiteral("#BEBEBE"), QStringLiteral("#BEBEBE"));
    }
    for (QSlider* slider : {ui->horizontalSlider_Exposure, ui->horizontalSlider_MIN, ui->horizontalSlider_MAX,
                            ui->horizontalSlider_ProjectLight, ui->horizontalSlider_SpreadWinSize,
                            ui->horizontalSlider_SpreadSigma, ui->horizontalSlider_DownsamplingPara,
                            ui->horizontalSlider_FilterWinSize})
        QuarrinFlatUI::sliderStyle(slider, 5, QStringLiteral("#2A2A2A"), QStringLiteral("#BEBEBE"),
                                   QStringLiteral("#BEBEBE"), QStringLiteral("#FFFFFF"));

    // Down arrow on the current page (0) and up arrows on the rest; on_toolBox_currentChangedSlot
    // keeps this up to date on page changes.
    for (int i = 0; i < ui->toolBox_func->count(); ++i)
        ui->toolBox_func->setItemIcon(i, QIcon(i == 0 ? QStringLiteral(":/QuarrinLaser/image/Down.png")
                                                      : QStringLiteral(":/QuarrinLaser/image/Up.png")));
    ui->toolBox_func->setCurrentIndex(0);

    triggerGroup = new QButtonGroup(this);
    triggerGroup->addButton(ui->radioButton_soft, 0);
    triggerGroup->addButton(ui->radioButton_external, 1);
    // idToggled fires for the button being unchecked as well as the one being checked; the handler
    // ignores the unchecked call.
    connect(triggerGroup, &QButtonGroup::idToggled, this, &QuarrinLaserMainWindow::on_btnGroupTrigger_clicked);
    // If this changes the state, the handler runs with no device connected and switches nothing.
    ui->radioButton_soft->setChecked(true);

    initControlStates();
    setControlState(ControlState::Idle, true);
    // The dimmer is owned by the window. apply runs once now because the filter only sees later
    // changes of the enabled state.
    auto* dimmer = new DimWhenDisabled(this);
    for (QPushButton* b : {ui->pushButton_Connect, ui->pushButton_Video, ui->pushButton_Single, ui->pushButton_Continue,
                           ui->pushButton_PointSave, ui->pushButton_GraySave}) {
        b->installEventFilter(dimmer);
        DimWhenDisabled::apply(b);
    }

    // The item order is the index order showRecordParameter expects: 0 none, 1 fixed distance, 2
    // speed. The first item added to the empty box already becomes current.
    ui->comboBox_Record->addItems({tr("无点云录制"), tr("以固定距离"), tr("以移动速度")});
    ui->comboBox_Record->setCurrentIndex(0);
    // Index 0 hides the filter window row; 1 and 2 select the filter whose window size
    // showFilterWindow reads from the device.
    ui->comboBox_Filter->addItems({tr("无滤波"), tr("滤波1"), tr("滤波2")});
    ui->comboBox_Filter->setCurrentIndex(0);

    ui->vtkWidget->setText(0, "Points Number:0", 50, 50, 50);
    ui->vtkWidget->setSwitchBtn(true);
    ui->vtkWidget->setLanguage(0);
    connect(ui->vtkWidget, &VtkWidget::ClickorDistanceSignals, this,
            [this](const QString& text) { appendLog(text, 0); });

    ui->customplotWidget_live->setText(0, "FPS: 0", 255, 255, 255);
    ui->customplotWidget_live->setText(1, "Temperature: 0.0 ℃", 255, 255, 255);
    QuarrinLaserTextFit::fitAll(ui->centralWidget);
    QuarrinLaserRangeHint::installAll(ui->centralWidget);
}

void QuarrinLaserMainWindow::initToolMenus()
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    QCoreApplication::setAttribute(Qt::AA_NativeWindows, false);

    titleBar = new QuarrinLaserTitleBar(ui->widget_menu);
    installEventFilter(titleBar);

    toolBar = new QToolBar(ui->widget_menu);
    toolBar->setFixedSize(200, 60);
    struct Action {
        const char* text;
        void (QuarrinLaserMainWindow::*slot)(bool);
        // When false, the text is shown as written instead of being passed through tr.
        bool translated;
    };
    const struct {
        const char* title;
        std::vector<Action> actions;
    } menus[] = {
        {"文件",
         {{"日志文件", &QuarrinLaserMainWindow::on_checkActionLogSlot, true},
          {"配置文件", &QuarrinLaserMainWindow::on_checkActionIniSlot, true},
          {"退出", &QuarrinLaserMainWindow::on_checkActionExitSlot, true}}},
        {"工具",
         {{"保存路径设置", &QuarrinLaserMainWindow::on_checkActionSavePathSlot, true},
          {"配置文件设置", &QuarrinLaserMainWindow::on_checkActionSetIniSlot, true},
          {"IP地址设置", &QuarrinLaserMainWindow::on_checkActionIPSlot, true},
          {"参数重置", &QuarrinLaserMainWindow::on_checkActionResetSlot, true}}},
        {"帮助",
         {{"用户手册", &QuarrinLaserMainWindow::on_checkActionSoftSlot, false},
          {"SDK路径", &QuarrinLaserMainWindow::on_checkActionSDKSlot, false},
          {"关于", &QuarrinLaserMainWindow::on_checkActionOursSlot, true}}},
    };
    for (const auto& m : menus) {
        auto* button = new QToolButton(toolBar);
        button->setText(tr(m.title));
        button->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(button);
        for (const Action& a : m.actions) {
            QAction* action = menu->addAction(a.translated ? tr(a.text) : QString::fromUtf8(a.text));
            // QAction::triggered passes the checked flag, which matches the slots' bool parameter.
            connect(action, &QAction::triggered, this, a.slot);
        }
        QuarrinFlatUI::menuStyle(menu);
        button->setMenu(menu);
        // The open menu takes the mouse: the button sees neither the release nor the mouse leaving, and
        // would keep its pressed look once the menu has closed.
        connect(menu, &QMenu::aboutToHide, button, [button]() {
            button->setDown(false);
            button->setAttribute(Qt::WA_UnderMouse, false);
            button->update();
        });
        toolBar->addWidget(button);
    }
    QuarrinFlatUI::toolBarStyle(toolBar);
    // The style's pressed and open look is a light panel under the light menu title: keep it dark.
    toolBar->setStyleSheet(toolBar->styleSheet() +
                           QStringLiteral("QToolBar{background:transparent;border:none;}"
                                          "QToolBar QToolButton{background:transparent;border:none;}"
                                          "QToolBar QToolButton:hover,QToolBar QToolButton:pressed,"
                                          "QToolBar QToolButton:open{background-color:#474747;border:none;}"));

    auto* layout = new QVBoxLayout(ui->widget_menu);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titleBar);
    // The tool bar is not in the layout and sits at the top left of widget_menu; raising it keeps
    // the title bar, which is in the layout, from covering it.
    toolBar->raise();
}

void QuarrinLaserMainWindow::initDeviceTable()
{
    QTableWidget* table = ui->tableWidget;
    QuarrinFlatUI::scrollBarStyle(table->horizontalScrollBar(), 6, 120, 12, QStringLiteral("#404040"),
                                  QStringLiteral("#BEBEBE"), QStringLiteral("#BEBEBE"), QStringLiteral("#BEBEBE"));
    QuarrinFlatUI::scrollBarStyle(table->verticalScrollBar(), 6, 120, 12, QStringLiteral("#404040"),
                                  QStringLiteral("#BEBEBE"), QStringLiteral("#BEBEBE"), QStringLiteral("#BEBEBE"));
    table->setColumnCount(3);
    // Before the first layout the table has no width of its own yet; its minimum is what it will get.
    const int width = std::max(table->width(), table->minimumWidth());
    // The columns take 37 %, 37 % and 20 % of the width, and the last one stretches to fill: 400
    // px gives 148, 148 and 80.
    table->setColumnWidth(0, static_cast<int>(width * 0.37));
    table->setColumnWidth(1, static_cast<int>(width * 0.37));
    table->setColumnWidth(2, static_cast<int>(width * 0.20));
    // Rows are 24 pixels high; the header's font would otherwise hold them at its own minimum.
    table->verticalHeader()->setMinimumSectionSize(20);
    table->verticalHeader()->setDefaultSectionSize(25);
    table->setHorizontalHeaderLabels({tr("设备编号"), tr("IP地址"), tr("设备状态")});
    table->horizontalHeader()->setStyleSheet(QStringLiteral(
        "QHeaderView::section{background:#2A2A2A;}QHeaderView{color: #BEBEBE;font-size:16px;font-family:SimHei;}"));
    table->horizontalHeader()->setHighlightSections(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // A double-click acts like pressing Connect. The button is the context object, so the
    // connection goes away with it.
    connect(table, &QTableWidget::cellDoubleClicked, ui->pushButton_Connect, [this](int, int) {
        ui->pushButton_Connect->click();
    });
}

void QuarrinLaserMainWindow::on_toolBox_currentChangedSlot(int index)
{
    for (int i = 0; i < ui->toolBox_func->count(); ++i)
        ui->toolBox_func->setItemIcon(i, QIcon(i == index ? QStringLiteral(":/QuarrinLaser/image/Down.png")
                                                          : QStringLiteral(":/QuarrinLaser/image/Up.png")));
}

void QuarrinLaserMainWindow::applyModelRanges()
{
    {
        // Allocated once: workers may hold on to the buffers while a connect re-applies the ranges.
        const std::lock_guard<std::mutex> lock(resultMutex);
        // The buffers are sized for the largest frame whatever the model, so they are
        // re-initialized only when that size differs.
        if (currentResult.iWidth != QL_MAX_WIDTH || currentResult.iHeight != QL_MAX_HEIGHT)
            currentResult.init(QL_MAX_WIDTH, QL_MAX_HEIGHT);
    }
    // Only models 0, 2 and 3 change the ranges; any other model keeps the current ones.
    switch (device.GetDeviceModel()) {
    case 0:
        setProjectLightRange(0, 2);
        setDownsamplingRange(0.1f, 2.0f);
        setZRange(100, 1200);
        break;
    case 3:
        setProjectLightRange(0, 2);
        setDownsamplingRange(0.1f, 2.0f);
        setZRange(50, 1200);
        break;
    case 2:
        setProjectLightRange(0, 1);
        setDownsamplingRange(0.1f, 10.0f);
        setZRange(400, 3100);
        break;
    default:
        break;
    }
}

void QuarrinLaserMainWindow::setProjectLightRange(int min, int max)
{
    {
        // Blocked so that clamping to the new range emits no valueChanged to the coupled slider or
        // to other handlers.
        const QSignalBlocker a(ui->spinBox_ProjectLight);
        const QSignalBlocker b(ui->horizontalSlider_ProjectLight);
        ui->spinBox_ProjectLight->setRange(min, max);
        ui->horizontalSlider_ProjectLight->setRange(min, max);
    }
    ui->label_52->setText(QString::number(min));
    ui->label_80->setText(QString::number(max));
    for (QWidget* w : {static_cast<QWidget*>(ui->spinBox_ProjectLight), static_cast<QWidget*>(ui->label_52),
                       static_cast<QWidget*>(ui->label_80)})
        QuarrinLaserTextFit::fit(w);
}

void QuarrinLaserMainWindow::setDownsamplingRange(float min, float max)
{
    {
        const QSignalBlocker a(ui->doubleSpinBox_DownsamplingPara);
        const QSignalBlocker b(ui->horizontalSlider_DownsamplingPara);
        ui->doubleSpinBox_DownsamplingPara->setRange(min, max);
        // The slider range is in hundredths, as in scaledCouple: 0.1 to 10.0 becomes 10 to 1000.
        ui->horizontalSlider_DownsamplingPara->setRange(static_cast<int>(min * 100), static_cast<int>(max * 100));
    }
    // Only the upper limit's label is updated here, with one decimal, e.g. "10.0".
    ui->label_54->setText(QString::number(max, 'f', 1));
    QuarrinLaserTextFit::fit(ui->doubleSpinBox_DownsamplingPara);
    QuarrinLaserTextFit::fit(ui->label_54);
}

void QuarrinLaserMainWindow::setZRange(int min, int max)
{
    {
        const QSignalBlocker a(ui->horizontalSlider_MIN);
        const QSignalBlocker b(ui->horizontalSlider_MAX);
        const QSignalBlocker c(ui->spinBox_MIN);
        const QSignalBlocker d(ui->spinBox_MAX);
        ui->horizontalSlider_MIN->setRange(min, max);
        ui->horizontalSlider_MAX->setRange(min, max);
        ui->spinBox_MIN->setRange(min, max);
        ui->spinBox_MAX->setRange(min, max);
    }
    // Each limit appears on three labels.
    for (QLabel* l : {ui->label, ui->label_9, ui->label_MIN}) l->setText(QString::number(min));
    for (QLabel* l : {ui->label_4, ui->label_23, ui->label_MAX}) l->setText(QString::number(max));
    for (QWidget* w : std::initializer_list<QWidget*>{ui->spinBox_MIN, ui->spinBox_MAX, ui->label, ui->label_9,
                                                       ui->label_MIN, ui->label_4, ui->label_23, ui->label_MAX})
        QuarrinLaserTextFit::fit(w);
}

void QuarrinLaserMainWindow::showFilterWindow(int index)
{
    QWidget* row[] = {ui->label_56, ui->spinBox_FilterWinSize, ui->label_57, ui->horizontalSlider_FilterWinSize,
                      ui->label_62};
    // 0 means no filter, so the window-size row is hidden.
    if (index == 0) {
        for (QWidget* w : row) w->hide();
        return;
    }
    if (index != 1 && index != 2) {
        // Logged with code 0, so it goes to the table but not to the error label.
        appendLog(tr("滤波类型有误,请联系厂家"), 0);
        return;
    }
    for (QWidget* w : row) w->show();
    // 2 is shown if the device call leaves win untouched.
    int win = 2;
    if (index == 1) device.GetFilter1Window(win);
    else device.GetFilter2Window(win);
    // Blocked so that showing the device's value does not trigger the coupled controls' handlers.
    const QSignalBlocker a(ui->spinBox_FilterWinSize);
    const QSignalBlocker b(ui->horizontalSlider_FilterWinSize);
    ui->spinBox_FilterWinSize->setValue(win);
    ui->horizontalSlider_FilterWinSize->setValue(win);
}

void QuarrinLaserMainWindow::showRecordParameter(int index)
{
    float distance = 10.0f;
    float speed = 10.0f;
    // Both values are read whichever mode is chosen; the 10.0 defaults stay if the call leaves
    // them untouched.
    device.GetRecordValues(distance, speed);
    switch (index) {
    case 0:
        // No recording, so the labels and the value are left as they were.
        break;
    case 1:
        ui->label_60->setText(tr("固定距离"));
        ui->label_70->setText(tr("mm"));
        ui->doubleSpinBox_recordPara->setValue(distance);
        break;
    case 2:
        ui->label_60->setText(tr("移动速度"));
        ui->label_70->setText(tr("mm/s"));
        ui->doubleSpinBox_recordPara->setValue(speed);
        break;
    default:
        appendLog(tr("录制点云类型有误,请联系厂家"), 0);
        break;
    }
    QuarrinLaserTextFit::fit(ui->label_60);
    QuarrinLaserTextFit::fit(ui->label_70);
}

void QuarrinLaserMainWindow::on_comboBox_Filter_currentIndexChanged(int index)
{
    showFilterWindow(index);
    // The row is shown or hidden before the selection is applied.
    applyFilterSelection(index);
}

void QuarrinLaserMainWindow::on_comboBox_Record_currentIndexChanged(int index)
{
    showRecordParameter(index);
}

void QuarrinLaserMainWindow::on_btnGroupTrigger_clicked(int id, bool checked)
{
    // Trigger switching acts only on a connected sensor.
    if (!checked || device.GetDeviceName().empty()) return;
    switchTrigger(id);
}

namespace {
// A folder that is not there would open nothing, or the file browser's idea of a default: say which one.
void openFolder(QWidget* parent, const QString& folder)
{
    // isDir is false both for a missing path and for a path that is a file.
    if (!QFileInfo(folder).isDir()) {
        QuarrinLaserMessageBox::error(parent, QCoreApplication::translate("QuarrinLaserMainWindow", "提示"),
                                      QCoreApplication::translate("QuarrinLaserMainWindow", "未找到文件夹 ") +
                                          QDir::toNativeSeparators(folder));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

void QuarrinLaserMainWindow::on_checkActionLogSlot(bool)
{
    openFolder(this, toGb2312String(QuarrinLaserFolders::stateFolder()) + QStringLiteral("/log"));
}

void QuarrinLaserMainWindow::on_checkActionIniSlot(bool)
{
    openFolder(this, toGb2312String(QuarrinLaserFolders::settingsFolder()) + QStringLiteral("/ini"));
}

void QuarrinLaserMainWindow::on_checkActionExitSlot(bool)
{
    close();
}

void QuarrinLaserMainWindow::on_checkActionSoftSlot(bool)
{
    // The folder name goes through tr, so a translation changes which folder is opened.
    openFolder(this, toGb2312String(QuarrinLaserFolders::documentsFolder()) + tr("/用户手册"));
}

void QuarrinLaserMainWindow::on_checkActionSDKSlot(bool)
{
    openFolder(this, toGb2312String(QuarrinLaserFolders::documentsFolder()) + tr("/SDK"));
}
