/*
 * Reads and writes one ini file through a `QSettings` object that this class owns. `openSettings`
 * replaces that object, and the destructor deletes it. Each getter passes a fixed "/Section/key"
 * path to `get`, which returns the value as text. The setters, which exist only for the save-path
 * keys, pass their value to `set`, which stores it as text.
 */
#include "QuarrinLaserConfiguration.h"

#include <QFileInfo>
#include <QSettings>

QuarrinLaserConfiguration::~QuarrinLaserConfiguration()
{
    delete settings;
}

bool QuarrinLaserConfiguration::openSettings(const QString& path)
{
    // On an empty or missing path the previously opened file, if any, stays open.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
    auto* opened = new QSettings(path, QSettings::IniFormat);
    // Folder names are stored as the user typed them, not as escape sequences.
    opened->setIniCodec("UTF-8");
    // The old object is deleted only after the new one exists; `QSettings` writes back its unsaved
    // changes when it is destroyed.
    delete settings;
    settings = opened;
    return true;
}

QString QuarrinLaserConfiguration::get(const char* key) const
{
    if (!settings) return QString();
    const QVariant value = settings->value(QString::fromLatin1(key));
    // An unquoted value with a comma reads back as a list; the text keeps its commas.
    if (value.type() == QVariant::StringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void QuarrinLaserConfiguration::set(const char* key, const QVariant& value)
{
    if (!settings) return;
    // Values are always stored as text: an int 3 is written as "3" and a bool true as "true".
    settings->setValue(QString::fromLatin1(key), value.toString());
}

// The first part of each key names the ini section, for example [ExposureTime] time=....
QString QuarrinLaserConfiguration::getExposureTime() const { return get("/ExposureTime/time"); }
QString QuarrinLaserConfiguration::getAlgoMode() const { return get("/Filter/algomode"); }
QString QuarrinLaserConfiguration::getDownsampling() const { return get("/Filter/downsampling"); }
QString QuarrinLaserConfiguration::getDownsamplingRate() const { return get("/Filter/downsamplingrate"); }
QString QuarrinLaserConfiguration::getFilter() const { return get("/Filter/filter"); }
QString QuarrinLaserConfiguration::getFilterWin() const { return get("/Filter/filterwin"); }
QString QuarrinLaserConfiguration::getOutlierDetect() const { return get("/Filter/outlierdetect"); }
QString QuarrinLaserConfiguration::getOutlierDetectThd() const { return get("/Filter/outlierdetectthd"); }
QString QuarrinLaserConfiguration::getOutlierDetectWin() const { return get("/Filter/outlierdetectwin"); }
QString QuarrinLaserConfiguration::getHandHdr() const { return get("/Hdr/handhdr"); }
QString QuarrinLaserConfiguration::getHdrTime1() const { return get("/Hdr/hdrtime1"); }
QString QuarrinLaserConfiguration::getHdrTime2() const { return get("/Hdr/hdrtime2"); }
QString QuarrinLaserConfiguration::getROI() const { return get("/Roi/roi"); }
QString QuarrinLaserConfiguration::getROIX() const { return get("/Roi/x"); }
QString QuarrinLaserConfiguration::getROIY() const { return get("/Roi/y"); }
QString QuarrinLaserConfiguration::getROIW() const { return get("/Roi/w"); }
QString QuarrinLaserConfiguration::getROIH() const { return get("/Roi/h"); }
QString QuarrinLaserConfiguration::getZaxisMin() const { return get("/ZaxisRange/min"); }
QString QuarrinLaserConfiguration::getZaxisMax() const { return get("/ZaxisRange/max"); }
QString QuarrinLaserConfiguration::getPointPath() const { return get("/SavePath/pointpath"); }
QString QuarrinLaserConfiguration::getGrayPath() const { return get("/SavePath/graypath"); }
QString QuarrinLaserConfiguration::getRecordPath() const { return get("/SavePath/recordpath"); }
QString QuarrinLaserConfiguration::getPointType() const { return get("/SavePath/pointtype"); }
QString QuarrinLaserConfiguration::getPointFlag() const { return get("/SavePath/pointflag"); }
QString QuarrinLaserConfiguration::getImageType() const { return get("/SavePath/imagetype"); }
QString QuarrinLaserConfiguration::getRecordType() const { return get("/SavePath/recordtype"); }

// Only the save-path keys can be written; the sensor's keys are read only.
void QuarrinLaserConfiguration::setPointPath(const QVariant& v) { set("/SavePath/pointpath", v); }
void QuarrinLaserConfiguration::setGrayPath(const QVariant& v) { set("/SavePath/graypath", v); }
void QuarrinLaserConfiguration::setRecordPath(const QVariant& v) { set("/SavePath/recordpath", v); }
void QuarrinLaserConfiguration::setPointType(const QVariant& v) { set("/SavePath/pointtype", v); }
void QuarrinLaserConfiguration::setPointFlag(const QVariant& v) { set("/SavePath/pointflag", v); }
void QuarrinLaserConfiguration::setImageType(const QVariant& v) { set("/SavePath/imagetype", v); }
void QuarrinLaserConfiguration::setRecordType(const QVariant& v) { set("/SavePath/recordtype", v); }
