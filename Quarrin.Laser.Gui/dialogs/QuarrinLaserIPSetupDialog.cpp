#include "QuarrinLaserIPSetupDialog.h"

#include "ui_QuarrinLaserIPSetupDialog.h"

#include "app/QuarrinLaserDevice.h"
#include "QuarrinLaserMessageBox.h"
#include "style/QuarrinLaserTextFit.h"

#include <QKeyEvent>
#include <QRegExpValidator>
#include <QRegularExpression>

#include <string>

namespace {
// Names in the device table are the list's bytes, one character each; they go back byte for byte.
std::string nameBytes(const QString& name)
{
    const QByteArray bytes = name.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool parseAddress(const QString& text, quint32& value)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    value = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok, 10);
        if (!ok || n < 0 || n > 255) return false;
        value = (value << 8) | static_cast<quint32>(n);
    }
    return true;
}
} // namespace

QuarrinLaserIPSetupDialog::QuarrinLaserIPSetupDialog(QuarrinLaserDevice* device, QWidget* parent)
    : QDialog(parent), ui(new Ui::QuarrinLaserIPSetupDialogClass), device(device)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    // A child widget draws its style-sheet background only when asked to.
    setAttribute(Qt::WA_StyledBackground);

    QLineEdit* const ip[4] = {ui->lineEdit_IP1, ui->lineEdit_IP2, ui->lineEdit_IP3, ui->lineEdit_IP4};
    QLineEdit* const mask[4] = {ui->lineEdit_Mask1, ui->lineEdit_Mask2, ui->lineEdit_Mask3, ui->lineEdit_Mask4};
    QLineEdit* const gw[4] = {ui->lineEdit_GateWay1, ui->lineEdit_GateWay2, ui->lineEdit_GateWay3,
                              ui->lineEdit_GateWay4};
    auto* validator =
        new QRegExpValidator(QRegExp(QStringLiteral("(2[0-5]{2}|2[0-4][0-9]|1?[0-9]{1,2})")), this);
    for (int i = 0; i < 4; ++i) {
        ipFields[i] = ip[i];
        maskFields[i] = mask[i];
        gatewayFields[i] = gw[i];
        for (QLineEdit* field : {ip[i], mask[i], gw[i]}) {
            field->installEventFilter(this);
            field->setValidator(validator);
        }
        connect(ip[i], &QLineEdit::textChanged, this, &QuarrinLaserIPSetupDialog::IPChanged);
        connect(mask[i], &QLineEdit::textChanged, this, &QuarrinLaserIPSetupDialog::MaskChanged);
        connect(gw[i], &QLineEdit::textChanged, this, &QuarrinLaserIPSetupDialog::GateWayChanged);
        // Only the operator's typing moves on; filling the fields from code must not move the focus around.
        for (QLineEdit* field : {ip[i], mask[i], gw[i]})
            connect(field, &QLineEdit::textEdited, this, &QuarrinLaserIPSetupDialog::fieldTyped);
    }
    ui->pushButton->setIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/icon_close.png")));
    ui->pushButton->setFlat(true);

    connect(ui->pushButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->pushButton_Sure, &QPushButton::clicked, this, &QuarrinLaserIPSetupDialog::applyAddress);
    QuarrinLaserTextFit::fitAll(this);
}

QuarrinLaserIPSetupDialog::~QuarrinLaserIPSetupDialog()
{
    delete ui;
}

void QuarrinLaserIPSetupDialog::setDeviceList(const QStringList& names)
{
    ui->comboBox->clear();
    ui->comboBox->addItems(names);
    ui->comboBox->setCurrentIndex(-1);
    QuarrinLaserTextFit::fit(ui->comboBox);
    clearAddressFields();
}

void QuarrinLaserIPSetupDialog::clearAddressFields()
{
    for (int i = 0; i < 4; ++i)
        for (QLineEdit* field : {ipFields[i], maskFields[i], gatewayFields[i]}) field->clear();
}

void QuarrinLaserIPSetupDialog::showDeviceAddress(const QString& ip, const QString& mask, const QString& gateway)
{
    // Never a mix of two devices' settings: what a text does not fill stays empty.
    clearAddressFields();
    const struct {
        const QString& text;
        QLineEdit* const* fields;
    } rows[] = {{ip, ipFields}, {mask, maskFields}, {gateway, gatewayFields}};
    for (const auto& row : rows) {
        if (row.text.isEmpty()) continue;
        const QStringList parts = row.text.split(QLatin1Char('.'));
        if (parts.size() != 4) continue;
        for (int i = 0; i < 4; ++i) row.fields[i]->setText(parts[i]);
    }
}

void QuarrinLaserIPSetupDialog::fieldTyped(const QString& text)
{
    // Three digits complete a number of 100 or more: typing goes on in the next field.
    if (text.size() == 3) {
        const int value = text.toInt();
        if (value >= 100 && value <= 255) focusNextChild();
    }
}

void QuarrinLaserIPSetupDialog::rebuild(QLineEdit* const (&row)[4], QString& joined)
{
    // Each part as its decimal value: "010" would read as octal elsewhere. Text that is no number (only a
    // device's answer can put one there) stays as it is and fails the address check.
    QString parts[4];
    for (int i = 0; i < 4; ++i) {
        const QString t = row[i]->text();
        bool number = false;
        const int value = t.toInt(&number, 10);
        parts[i] = number ? QString::number(value) : t;
    }
    joined = QStringLiteral("%1.%2.%3.%4").arg(parts[0], parts[1], parts[2], parts[3]);
}

void QuarrinLaserIPSetupDialog::IPChanged(const QString&)
{
    rebuild(ipFields, ipAddress);
}

void QuarrinLaserIPSetupDialog::MaskChanged(const QString&)
{
    rebuild(maskFields, subnetMask);
}

void QuarrinLaserIPSetupDialog::GateWayChanged(const QString&)
{
    rebuild(gatewayFields, gateway);
}

bool QuarrinLaserIPSetupDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* field = qobject_cast<QLineEdit*>(watched);
        if (key->text() == QLatin1String(".")) {
            focusNextChild();
        } else if (key->key() == Qt::Key_Backspace && field && field->text().size() <= 1) {
            focusNextPrevChild(false);
        }
    }
    // Handed on: the validator refuses the '.', and Backspace still deletes in the field it was typed in.
    return QDialog::eventFilter(watched, event);
}

void QuarrinLaserIPSetupDialog::on_comboBox_currentTextChanged(const QString& name)
{
    if (name.isEmpty()) return;
    std::string ip, mask, gw, hostIp, hostMask, hostGw;
    const int rc = device->GetDeviceIP(nameBytes(name), ip, mask, gw, hostIp, hostMask, hostGw);
    if (rc != 0) {
        message(tr("获取IP失败,错误码为 ") + QString::number(rc));
        clearAddressFields();
        return;
    }
    showDeviceAddress(QString::fromLocal8Bit(ip.c_str()), QString::fromLocal8Bit(mask.c_str()),
                      QString::fromLocal8Bit(gw.c_str()));
}

bool QuarrinLaserIPSetupDialog::usableSettings(const QString& ipText, const QString& maskText,
                                               const QString& gatewayText)
{
    quint32 ip = 0, mask = 0, gw = 0;
    if (!parseAddress(ipText, ip) || !parseAddress(maskText, mask) || !parseAddress(gatewayText, gw)) return false;
    // Ones, then zeros, and at least one network bit.
    const quint32 hostBits = ~mask;
    if (mask == 0 || (hostBits & (hostBits + 1)) != 0) return false;
    // Unicast: not 0.x.x.x, not loopback, not multicast or reserved.
    const quint32 first = ip >> 24;
    if (first == 0 || first == 127 || first >= 224) return false;
    auto isHost = [&](quint32 a) {
        const quint32 host = a & hostBits;
        return host != 0 && host != hostBits;
    };
    if (!isHost(ip)) return false;
    if (gw == 0) return true;
    return (gw & mask) == (ip & mask) && gw != ip && isHost(gw);
}

void QuarrinLaserIPSetupDialog::applyAddress()
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A(?:((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?))\\z"));
    for (const QString* text : {&ipAddress, &subnetMask, &gateway}) {
        if (!pattern.match(*text).hasMatch()) {
            message(tr("IP设置格式错误"));
            return;
        }
    }
    if (ui->lineEdit_Mask4->text().toInt() == 255) {
        message(tr("将网段设置为私网会导致相机不可使用"));
        return;
    }
    if (!usableSettings(ipAddress, subnetMask, gateway)) {
        message(tr("IP设置格式错误"));
        return;
    }
    // With nothing chosen and no sensor connected both names are empty: that is no reason to disconnect.
    const std::string name = nameBytes(ui->comboBox->currentText());
    const std::string connected = device->GetDeviceName();
    if (!connected.empty() && name == connected) {
        QuarrinLaserMessageBox::warn(this, tr("提示"), tr("请先断开连接"));
        return;
    }
    const int rc =
        device->SetDeviceIP(name, ipAddress.toStdString(), subnetMask.toStdString(), gateway.toStdString(), true);
    if (rc != 0) message(tr("IP地址修改失败,错误码为 ") + QString::number(rc));
    else QuarrinLaserMessageBox::inform(this, tr("提示"), tr("IP地址修改成功,请关闭软件重新上电"));
}

void QuarrinLaserIPSetupDialog::message(const QString& text)
{
    QuarrinLaserMessageBox::error(this, tr("提示"), text);
}
