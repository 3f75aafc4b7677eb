// Parameter profiles: INI parameter files in the folder "ini" beside the executable. Loads one into the
// connected sensor, saves the sensor's settings as a new one, deletes one.
#ifndef QUARRIN_LASER_PROFILE_SETTINGS_DIALOG_H
#define QUARRIN_LASER_PROFILE_SETTINGS_DIALOG_H

#include <QDialog>
#include <QString>
#include <QStringList>

namespace Ui {
class QuarrinLaserProfileSettingsDialogClass;
}
class QuarrinLaserDevice;

class QuarrinLaserProfileSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `device` must outlive the dialog.
    QuarrinLaserProfileSettingsDialog(QuarrinLaserDevice* device, QWidget* parent = nullptr);
    ~QuarrinLaserProfileSettingsDialog() override;

    // Lists the profiles of `folder` (the folder "ini" beside the executable) and selects the last one.
    void refreshProfileList(const QString& folder);
    // File names ending in "ini" (case-sensitive), by name ignoring case; empty when the folder is missing.
    static QStringList listProfiles(const QString& folder);
    // Removes folder/name, trying as often as the folder holds files; true on success.
    static bool removeProfile(const QString& folder, const QString& name);
    // A profile name must stay a plain file name inside the profile folder.
    static bool acceptableProfileName(const QString& name);

    void loadProfile();
    void saveProfile();
    void deleteProfile();

    QString folder() const { return profileFolder; }

signals:
    // The sensor took a profile; the panels are to show its settings.
    void profileLoaded();

private:
    Ui::QuarrinLaserProfileSettingsDialogClass* ui;
    QuarrinLaserDevice* device;
    QString profileFolder;
};

#endif
