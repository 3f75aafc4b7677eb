/*
 * Lets the operator choose output folders and file formats, which are stored in soft.ini through a
 * QuarrinLaserConfiguration. The constructor builds four radio groups and loads the stored
 * settings into them and into the read-only path fields; if the settings file cannot be opened,
 * ui->widget is disabled. Each radio click and each accepted folder choice is written to the
 * configuration at once, and the dialog also keeps the current choices in its own fields.
 */
#include "QuarrinLaserPathSelectDialog.h"

#include "ui_QuarrinLaserPathSelectDialog.h"

#include "app/QuarrinLaserFolders.h"
#include "app/QuarrinLaserText.h"
#include "QuarrinLaserMessageBox.h"
#include "style/QuarrinLaserTextFit.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryFile>

#include <vector>

namespace {
// A stored choice outside 0..last counts as 0.
int choice(const QString& text, int last)
{
    // toInt gives 0 for text that is not a number, so an empty or damaged entry also falls to the
    // first choice; "5" with last 2 gives 0.
    const int value = text.toInt();
    return value >= 0 && value <= last ? value : 0;
}
} // namespace

QuarrinLaserPathSelectDialog::QuarrinLaserPathSelectDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::QuarrinLaserPathSelectDialogClass)
{
    ui->setupUi(this);
    initControls();
    if (!loadSettings()) ui->widget->setEnabled(false);

    connect(ui->pushButton, &QPushButton::clicked, this, &QWidget::close);
    // Each folder button passes its field and the matching configuration setter, so chooseFolder
    // serves all three paths.
    connect(ui->pushButton_point, &QPushButton::clicked, this,
            [this]() { chooseFolder(ui->lineEdit_point, &QuarrinLaserConfiguration::setPointPath); });
    connect(ui->pushButton_gray, &QPushButton::clicked, this,
            [this]() { chooseFolder(ui->lineEdit_gray, &QuarrinLaserConfiguration::setGrayPath); });
    connect(ui->pushButton_record, &QPushButton::clicked, this,
            [this]() { chooseFolder(ui->lineEdit_record, &QuarrinLaserConfiguration::setRecordPath); });
    QuarrinLaserTextFit::fitAll(this);
}

QuarrinLaserPathSelectDialog::~QuarrinLaserPathSelectDialog()
{
    delete ui;
}

void QuarrinLaserPathSelectDialog::initControls()
{
    setWindowTitle(tr("路径选择"));
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    ui->pushButton->setIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/icon_close.png")));
    ui->pushButton->setFlat(true);

    // group is a reference to the member pointer, so the assignment in the loop below sets
    // pointTypeGroup and the others.
    const struct {
        QButtonGroup*& group;
        std::vector<QAbstractButton*> buttons;
        void (QuarrinLaserPathSelectDialog::*slot)();
    } groups[] = {
        {pointTypeGroup, {ui->radioButton_pcd1, ui->radioButton_ply1, ui->radioButton_txt1},
         &QuarrinLaserPathSelectDialog::slotClickedbtnGroup1},
        {pointFlagGroup, {ui->radioButton_disorder, ui->radioButton_order},
         &QuarrinLaserPathSelectDialog::slotClickedbtnGroup2},
        {imageTypeGroup, {ui->radioButton_png, ui->radioButton_bmp, ui->radioButton_jpg},
         &QuarrinLaserPathSelectDialog::slotClickedbtnGroup3},
        {recordTypeGroup, {ui->radioButton_pcd2, ui->radioButton_ply2, ui->radioButton_txt2},
         &QuarrinLaserPathSelectDialog::slotClickedbtnGroup4},
    };
    for (const auto& g : groups) {
        g.group = new QButtonGroup(this);
        int id = 0;
        for (QAbstractButton* b : g.buttons) {
            // Ids follow the listed order from 0, and that id is the value stored in soft.ini:
            // pcd, ply and txt give 0, 1 and 2.
            g.group->addButton(b, id++);
            connect(b, &QAbstractButton::clicked, this, g.slot);
        }
        // Button 0 is the default until loadSettings checks the stored choice.
        g.group->button(0)->setChecked(true);
    }
    // The folder choosers fill the path fields; what a field shows is always what soft.ini holds.
    for (QLineEdit* field : {ui->lineEdit_point, ui->lineEdit_gray, ui->lineEdit_record}) field->setReadOnly(true);
    pointType = pointFlag = imageType = recordType = 0;
}

bool QuarrinLaserPathSelectDialog::loadSettings()
{
    const QString path = toGb2312String(QuarrinLaserFolders::settingsFolder() + QStringLiteral("/soft.ini"));
    if (!configuration.openSettings(path)) return false;

    // The cleaned choice is written back, so after loading soft.ini holds a value in range.
    pointType = choice(configuration.getPointType(), 2);
    pointTypeGroup->button(pointType)->setChecked(true);
    configuration.setPointType(pointType);
    pointPath = configuration.getPointPath();
    ui->lineEdit_point->setText(pointPath);

    const QString flagText = configuration.getPointFlag();
    pointFlag = choice(flagText, 1);
    pointFlagGroup->button(pointFlag)->setChecked(true);
    // The point flag is written back only when the stored text did not already read as the chosen
    // value; for example, "7" is stored again as 0.
    if (pointFlag != flagText.toInt()) configuration.setPointFlag(pointFlag);

    grayPath = configuration.getGrayPath();
    ui->lineEdit_gray->setText(grayPath);
    imageType = choice(configuration.getImageType(), 2);
    imageTypeGroup->button(imageType)->setChecked(true);
    configuration.setImageType(imageType);

    recordPath = configuration.getRecordPath();
    ui->lineEdit_record->setText(recordPath);
    recordType = choice(configuration.getRecordType(), 2);
    recordTypeGroup->button(recordType)->setChecked(true);
    configuration.setRecordType(recordType);
    return true;
}

void QuarrinLaserPathSelectDialog::chooseFolder(QLineEdit* field,
                                                void (QuarrinLaserConfiguration::*store)(const QVariant&))
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("请选择文件保存路径"), QStringLiteral("./"),
                                                             QFileDialog::ShowDirsOnly);
    // An empty result means the folder dialog was cancelled; the field and soft.ini keep the old
    // path.
    if (folder.isEmpty()) return;
    // A folder that takes no files would fail only at the next save: it is refused here, where it was chosen.
    QTemporaryFile probe(folder + QStringLiteral("/.quarrin-write-test-XXXXXX"));
    if (!probe.open()) {
        QuarrinLaserMessageBox::error(this, tr("错误"),
                                      tr("该文件夹无法写入,请另选文件夹: ") + QDir::toNativeSeparators(folder));
        return;
    }
    // The field shows the folder only after the probe succeeded, which keeps the field and
    // soft.ini in step.
    field->setText(folder);
    (configuration.*store)(folder);
}

void QuarrinLaserPathSelectDialog::slotClickedbtnGroup1()
{
    // checkedId is -1 when no button is checked; the previous choice is then kept and stored
    // again.
    const int id = pointTypeGroup->checkedId();
    if (id >= 0 && id <= 2) pointType = id;
    configuration.setPointType(pointType);
}

void QuarrinLaserPathSelectDialog::slotClickedbtnGroup2()
{
    const int id = pointFlagGroup->checkedId();
    if (id >= 0 && id <= 1) pointFlag = id;
    configuration.setPointFlag(pointFlag);
}

void QuarrinLaserPathSelectDialog::slotClickedbtnGroup3()
{
    const int id = imageTypeGroup->checkedId();
    if (id >= 0 && id <= 2) imageType = id;
    configuration.setImageType(imageType);
}

void QuarrinLaserPathSelectDialog::slotClickedbtnGroup4()
{
    const int id = recordTypeGroup->checkedId();
    if (id >= 0 && id <= 2) recordType = id;
    configuration.setRecordType(recordType);
}
