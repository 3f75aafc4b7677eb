// Edits soft.ini beside the executable: the folders of saved point clouds, gray images and recorded clouds,
// and each one's file type. Every choice is written at once; there is no confirm button. Without soft.ini
// the choices are shown disabled, as there is nowhere to keep them.
#ifndef QUARRIN_LASER_PATH_SELECT_DIALOG_H
#define QUARRIN_LASER_PATH_SELECT_DIALOG_H

#include "app/QuarrinLaserConfiguration.h"

#include <QDialog>
#include <QString>

namespace Ui {
class QuarrinLaserPathSelectDialogClass;
}
class QButtonGroup;
class QLineEdit;

class QuarrinLaserPathSelectDialog : public QDialog {
    Q_OBJECT
public:
    explicit QuarrinLaserPathSelectDialog(QWidget* parent = nullptr);
    ~QuarrinLaserPathSelectDialog() override;

    // Reads soft.ini into the controls and writes out-of-range choices back as 0; false without the file.
    bool loadSettings();

private slots:
    void slotClickedbtnGroup1();
    void slotClickedbtnGroup2();
    void slotClickedbtnGroup3();
    void slotClickedbtnGroup4();

private:
    void initControls();
    void chooseFolder(QLineEdit* field, void (QuarrinLaserConfiguration::*store)(const QVariant&));

    Ui::QuarrinLaserPathSelectDialogClass* ui;
    QuarrinLaserConfiguration configuration;
    QButtonGroup* pointTypeGroup = nullptr;
    QButtonGroup* pointFlagGroup = nullptr;
    QButtonGroup* imageTypeGroup = nullptr;
    QButtonGroup* recordTypeGroup = nullptr;
    int pointType = 0;
    int pointFlag = 0;
    int imageType = 0;
    int recordType = 0;
    QString pointPath;
    QString grayPath;
    QString recordPath;
};

#endif
