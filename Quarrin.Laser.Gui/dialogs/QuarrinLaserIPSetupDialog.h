// Reads and changes the network settings (address, subnet mask, gateway) of any sensor in the device list.
// A frameless child of the main window; the fields take one number 0..255 each.
#ifndef QUARRIN_LASER_IP_SETUP_DIALOG_H
#define QUARRIN_LASER_IP_SETUP_DIALOG_H

#include <QDialog>
#include <QString>
#include <QStringList>

namespace Ui {
class QuarrinLaserIPSetupDialogClass;
}
class QLineEdit;
class QuarrinLaserDevice;

class QuarrinLaserIPSetupDialog : public QDialog {
    Q_OBJECT
public:
    // `device` must outlive the dialog.
    QuarrinLaserIPSetupDialog(QuarrinLaserDevice* device, QWidget* parent = nullptr);
    ~QuarrinLaserIPSetupDialog() override;

    // Replaces the device names; nothing is selected afterwards and the fields are empty.
    void setDeviceList(const QStringList& names);
    void clearAddressFields();
    // Shows a device's settings; fields of a text that is not four parts stay empty.
    void showDeviceAddress(const QString& ip, const QString& mask, const QString& gateway);
    // The confirm button: checks the three addresses and sends them to the chosen sensor.
    void applyAddress();

    QString address() const { return ipAddress; }
    QString mask() const { return subnetMask; }
    QString gatewayAddress() const { return gateway; }

    // Whether address, mask and gateway make a usable setting for one host: a contiguous mask, a unicast
    // address that is neither the network nor the broadcast address of its subnet, and a gateway that is
    // 0.0.0.0 or another host of that subnet. The texts are dotted decimals already.
    static bool usableSettings(const QString& ip, const QString& mask, const QString& gateway);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void IPChanged(const QString& text);
    void MaskChanged(const QString& text);
    void GateWayChanged(const QString& text);
    void on_comboBox_currentTextChanged(const QString& name);
    void fieldTyped(const QString& text);

private:
    void rebuild(QLineEdit* const (&row)[4], QString& joined);
    void message(const QString& text);

    Ui::QuarrinLaserIPSetupDialogClass* ui;
    QString ipAddress;
    QString subnetMask;
    QString gateway;
    QuarrinLaserDevice* device;
    QLineEdit* ipFields[4];
    QLineEdit* maskFields[4];
    QLineEdit* gatewayFields[4];
};

#endif
