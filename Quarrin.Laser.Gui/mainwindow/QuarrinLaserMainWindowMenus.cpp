// The main window's tool-menu dialogs, the parameter reset and the region-of-interest button.
#include "QuarrinLaserMainWindow.h"

#include "ui_QuarrinLaserMainWindow.h"

#include "dialogs/QuarrinLaserAboutoursDialog.h"
#include "dialogs/QuarrinLaserIPSetupDialog.h"
#include "dialogs/QuarrinLaserMessageBox.h"
#include "dialogs/QuarrinLaserPathSelectDialog.h"
#include "dialogs/QuarrinLaserProfileSettingsDialog.h"
#include "dialogs/QuarrinLaserROISettingDialog.h"
#include "app/QuarrinLaserFolders.h"
#include "app/QuarrinLaserText.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
// At most one dialog of a class: opening one ends the earlier ones (hidden ones too, so that repeated
// openings do not pile up).
template <typename Dialog> void closeDialogsOf(QWidget* window)
{
    // findChildren searches the whole tree below the window, so nested dialogs of the class are
    // found too. deleteLater leaves the deletion to the event loop rather than destroying the
    // dialog at once.
    for (Dialog* dialog : window->findChildren<Dialog*>()) {
        dialog->close();
        dialog->deleteLater();
    }
}

// The dialogs are frameless children of the window: centred in it, not modal.
void placeAndShow(QWidget* window, QDialog* dialog)
{
    const int w = dialog->width();
    const int h = dialog->height();
    // Centres by halving both sizes: a 1000x800 window and a 400x300 dialog give x=300, y=250. The
    // dialog keeps its own size.
    dialog->setGeometry(window->width() / 2 - w / 2, window->height() / 2 - h / 2, w, h);
    dialog->show();
    dialog->raise();
}
} // namespace

// The checks run in order and the first one that fails ends the call. A missing sensor is only
// logged, while hardware trigger mode and a running continuous acquisition each show a warning
// box.
bool QuarrinLaserMainWindow::menuPreconditionsMet()
{
    if (device.GetDeviceName().empty()) {
        appendLog(tr("请连接相机"), 0);
        return false;
    }
    if (ui->radioButton_external->isChecked()) {
        QuarrinLaserMessageBox::warn(this, tr("提示"), tr("硬件触发模式下不支持该功能"));
        return false;
    }
    if (ui->pushButton_Continue->isChecked()) {
        QuarrinLaserMessageBox::warn(this, tr("提示"), tr("请先暂停连续采集"));
        return false;
    }
    return true;
}

void QuarrinLaserMainWindow::on_checkActionSavePathSlot(bool)
{
    // Has no preconditions, so the path dialog opens even with no sensor connected.
    closeDialogsOf<QuarrinLaserPathSelectDialog>(this);
    placeAndShow(this, new QuarrinLaserPathSelectDialog(this));
}

void QuarrinLaserMainWindow::on_checkActionSetIniSlot(bool)
{
    if (!menuPreconditionsMet()) return;
    closeDialogsOf<QuarrinLaserProfileSettingsDialog>(this);
    auto* dialog = new QuarrinLaserProfileSettingsDialog(&device, this);
    // After a profile is loaded, the panel is refreshed by writing the sensor's settings to
    // config.ini and reading them back.
    connect(dialog, &QuarrinLaserProfileSettingsDialog::profileLoaded, this,
            [this]() { syncSettingsFromDevice(QuarrinLaserFolders::settingsFolder() + QStringLiteral("/config.ini")); });
    // The list comes from the ini subfolder of the settings folder, after that folder's text has
    // been converted.
    dialog->refreshProfileList(toGb2312String(QuarrinLaserFolders::settingsFolder()) + QStringLiteral("/ini"));
    placeAndShow(this, dialog);
}

void QuarrinLaserMainWindow::on_checkActionIPSlot(bool)
{
    closeDialogsOf<QuarrinLaserIPSetupDialog>(this);
    auto* dialog = new QuarrinLaserIPSetupDialog(&device, this);
    QStringList names;
    // Takes column 0 of each row. An empty cell gives an empty string, so each list index still
    // matches its table row.
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        const QTableWidgetItem* item = ui->tableWidget->item(row, 0);
        names << (item ? item->text() : QString());
    }
    dialog->setDeviceList(names);
    placeAndShow(this, dialog);
}

void QuarrinLaserMainWindow::on_checkActionResetSlot(bool)
{
    if (!menuPreconditionsMet()) return;
    const int rc = device.ResetUserSettingData();
    // On a refused reset, the code is logged and the panel is left as it was.
    if (rc != 0) {
        appendLog(tr("相机参数重置失败"), rc);
        return;
    }
    showSensorSettingsWithLaserOff(QuarrinLaserFolders::settingsFolder() + QStringLiteral("/config.ini"));
}

void QuarrinLaserMainWindow::on_checkActionOursSlot(bool)
{
    closeDialogsOf<QuarrinLaserAboutoursDialog>(this);
    placeAndShow(this, new QuarrinLaserAboutoursDialog(&device, this));
}

void QuarrinLaserMainWindow::on_pushButton_ROI_clicked()
{
    // With no sensor, the button does nothing and logs nothing.
    if (device.GetDeviceName().empty()) return;
    // The QPointer turns null if the dialog is destroyed while exec runs, and deleting a null
    // pointer does nothing.
    QPointer<QuarrinLaserROISettingDialog> dialog = new QuarrinLaserROISettingDialog(&device, this);
    // Runs modally only when the dialog reports it opened. Otherwise the dialog is deleted without
    // being shown.
    if (dialog->isOpened()) dialog->exec();
    // Each opening takes a fresh frame; an ended dialog is not kept.
    delete dialog.data();
}
