// The application's settings files: soft.ini (save folders and file types) and config.ini (the sensor's
// settings as the SDK exports them). Values are read and written as text. Without an open file, getters
// return the empty text and setters do nothing.
#ifndef QUARRIN_LASER_APP_CONFIGURATION_H
#define QUARRIN_LASER_APP_CONFIGURATION_H

#include <QString>
#include <QVariant>

class QSettings;

class QuarrinLaserConfiguration {
public:
    QuarrinLaserConfiguration() = default;
    virtual ~QuarrinLaserConfiguration();
    QuarrinLaserConfiguration(const QuarrinLaserConfiguration&) = delete;
    QuarrinLaserConfiguration& operator=(const QuarrinLaserConfiguration&) = delete;

    // False, with nothing changed, when no file exists at `path`; the file is never created here.
    bool openSettings(const QString& path);
    bool isOpen() const { return settings != nullptr; }

    QString getExposureTime() const;
    QString getAlgoMode() const;
    QString getDownsampling() const;
    QString getDownsamplingRate() const;
    QString getFilter() const;
    QString getFilterWin() const;
    QString getOutlierDetect() const;
    QString getOutlierDetectThd() const;
    QString getOutlierDetectWin() const;
    QString getHandHdr() const;
    QString getHdrTime1() const;
    QString getHdrTime2() const;
    QString getROI() const;
    QString getROIX() const;
    QString getROIY() const;
    QString getROIW() const;
    QString getROIH() const;
    QString getZaxisMin() const;
    QString getZaxisMax() const;
    QString getPointPath() const;
    QString getGrayPath() const;
    QString getRecordPath() const;
    QString getPointType() const;
    QString getPointFlag() const;
    QString getImageType() const;
    QString getRecordType() const;

    void setPointPath(const QVariant& value);
    void setGrayPath(const QVariant& value);
    void setRecordPath(const QVariant& value);
    void setPointType(const QVariant& value);
    void setPointFlag(const QVariant& value);
    void setImageType(const QVariant& value);
    void setRecordType(const QVariant& value);

private:
    QString get(const char* key) const;
    void set(const char* key, const QVariant& value);

    QSettings* settings = nullptr;
};

#endif
