/*
 * Keeps a folder of parameter profiles in step with the connected device. refreshProfileList lists
 * the folder's ini files into the combo box, loadProfile feeds the selected file to the device,
 * saveProfile exports the device's settings and copies them in under a new name, and deleteProfile
 * removes the selected file. All three buttons build their paths from profileFolder, and only
 * refreshProfileList sets it, so it must run before the buttons are used; until then every path
 * starts at "/".
 */
#include "QuarrinLaserProfileSettingsDialog.h"

#include "ui_QuarrinLaserProfileSettingsDialog.h"

#include "app/QuarrinLaserConfiguration.h"
#include "app/QuarrinLaserDevice.h"
#include "QuarrinLaserMessageBox.h"
#include "app/QuarrinLaserText.h"
#include "style/QuarrinLaserTextFit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

QuarrinLaserProfileSettingsDialog::QuarrinLaserProfileSettingsDialog(QuarrinLaserDevice* device, QWidget* parent)
    : QDialog(parent), ui(new Ui::QuarrinLaserProfileSettingsDialogClass), device(device)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/QN2.ico")));
    setWindowTitle(tr("配置文件设置"));
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    ui->pushButton->setIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/icon_close.png")));
    ui->pushButton->setFlat(true);

    connect(ui->pushButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->pushButton_load, &QPushButton::clicked, this, &QuarrinLaserProfileSettingsDialog::loadProfile);
    connect(ui->pushButton_delete, &QPushButton::clicked, this, &QuarrinLaserProfileSettingsDialog::deleteProfile);
    connect(ui->pushButton_input, &QPushButton::clicked, this, &QuarrinLaserProfileSettingsDialog::saveProfile);
    QuarrinLaserTextFit::fitAll(this);
}

QuarrinLaserProfileSettingsDialog::~QuarrinLaserProfileSettingsDialog()
{
    delete ui;
}

QStringList QuarrinLaserProfileSettingsDialog::listProfiles(const QString& folder)
{
    const QDir dir(folder);
    // The empty string is checked first because a QDir with an empty path stands for the current
    // directory, which would otherwise be listed.
    if (folder.isEmpty() || !dir.exists()) return {};
    QStringList profiles;
    // The test is on the bare suffix "ini" and is case-sensitive, so "a.ini" is listed and "a.INI"
    // is not, although the sort ignores case.
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
        if (name.endsWith(QLatin1String("ini"), Qt::CaseSensitive)) profiles << name;
    return profiles;
}

void QuarrinLaserProfileSettingsDialog::refreshProfileList(const QString& folder)
{
    profileFolder = folder;
    const QStringList profiles = listProfiles(folder);
    ui->comboBox_list->clear();
    ui->comboBox_list->addItems(profiles);
    // Selects the last name in the sorted list. An empty list gives index -1, which means no
    // selection, and loadProfile and deleteProfile treat that as nothing to do.
    ui->comboBox_list->setCurrentIndex(profiles.size() - 1);
}

bool QuarrinLaserProfileSettingsDialog::removeProfile(const QString& folder, const QString& name)
{
    // The number of tries equals the folder's file count. With three files, remove is tried up to
    // three times; with an empty or missing folder it is not tried at all, and the result is
    // false.
    const int attempts = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    const QString path = folder + QLatin1Char('/') + name;
    for (int i = 0; i < attempts; ++i)
        if (QFile::remove(path)) return true;
    return false;
}

bool QuarrinLaserProfileSettingsDialog::acceptableProfileName(const QString& name)
{
    // A leading dot also rules out "." and hidden names, and ".." anywhere rules out climbing out
    // of the folder.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1String(".."))) return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
        if (c.category() == QChar::Other_Control) return false;
    }
    return true;
}

void QuarrinLaserProfileSettingsDialog::loadProfile()
{
    if (ui->comboBox_list->currentIndex() == -1) return;
    const QString path = profileFolder + QLatin1Char('/') + ui->comboBox_list->currentText();
    // A nonzero return is the device's error code and is shown to the operator; profileLoaded is
    // emitted only on 0.
    const int rc = device->LoadUserSettingData(toSdkPath(path));
    if (rc != 0) {
        QuarrinLaserMessageBox::error(this, tr("提示"), tr("相机参数加载失败") + tr(",错误码为") + QString::number(rc));
        return;
    }
    emit profileLoaded();
}

void QuarrinLaserProfileSettingsDialog::saveProfile()
{
    const QString name = ui->lineEdit_name->text();
    if (name.isEmpty()) return;
    // One save per second, however often the button is pressed.
    ui->pushButton_input->setEnabled(false);
    // The timer is tied to this dialog, so the re-enable never runs on a destroyed dialog. An
    // invalid name below still keeps the button off for that second.
    QTimer::singleShot(1000, this, [this]() { ui->pushButton_input->setEnabled(true); });

    if (!acceptableProfileName(name)) {
        QuarrinLaserMessageBox::error(this, tr("提示"), tr("配置文件名称不合法"));
        return;
    }
    // cleanPath drops a trailing slash, so absolutePath yields the profile folder's parent:
    // "C:/app/ini/" becomes "C:/app/ini" and then "C:/app", where config.ini is exported.
    const QString applicationFolder = QFileInfo(QDir::cleanPath(profileFolder)).absolutePath();
    const QString exported = applicationFolder + QStringLiteral("/config.ini");
    const int rc = device->SaveUserSettingData(toSdkPath(exported));
    if (rc != 0) {
        QuarrinLaserMessageBox::error(this, tr("错误"),
                                      namingFile(tr("相机参数保存失败") + tr(",错误码为") + QString::number(rc), exported));
        return;
    }
    // Only a complete export becomes a profile, never an older file left in its place.
    QuarrinLaserConfiguration check;
    if (!check.openSettings(toGb2312String(exported)) || check.getExposureTime().isEmpty() ||
        check.getZaxisMax().isEmpty()) {
        QuarrinLaserMessageBox::error(this, tr("错误"), namingFile(tr("相机参数保存失败"), exported));
        return;
    }
    // An existing profile is never overwritten; the name stays in the field for the operator to change.
    const QString target = profileFolder + QLatin1Char('/') + name + QStringLiteral(".ini");
    if (QFileInfo::exists(target)) {
        QuarrinLaserMessageBox::warn(this, tr("提示"), tr("配置文件已存在,请换一个名称: ") + name + QStringLiteral(".ini"));
        return;
    }
    if (!QDir().mkpath(profileFolder) || !QFile::copy(exported, target)) {
        QuarrinLaserMessageBox::error(this, tr("错误"), namingFile(tr("配置文件保存失败"), target));
        return;
    }
    // The list is re-read and the last name alphabetically is selected, which need not be the
    // profile just saved.
    refreshProfileList(profileFolder);
    ui->lineEdit_name->clear();
}

void QuarrinLaserProfileSettingsDialog::deleteProfile()
{
    if (ui->comboBox_list->currentIndex() == -1) return;
    const QString name = ui->comboBox_list->currentText();
    if (!QuarrinLaserMessageBox::confirm(this, tr("提示"), tr("是否删除?"))) return;
    // On failure the list is left as it is and no message is shown.
    if (removeProfile(profileFolder, name)) refreshProfileList(profileFolder);
}
