// The device wrapper over the SDK facade, on the simulated sensors: which list entry a name connects, model
// codes, and the cached values that change only when the SDK accepts the call.
#include "app/QuarrinLaserDevice.h"
#include "sim_state_folder.h"

#include <QtTest>

#include <cstring>

// Each test function builds its own QuarrinLaserDevice; init opens the simulated-sensor state
// folder before every function and cleanup closes it afterwards, so every SDK call in a function
// runs against that opened simulation.
class DeviceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void modelOf_data();
    void modelOf();
    void findDeviceIndexTakesLastExactMatch_data();
    void findDeviceIndexTakesLastExactMatch();
    void connectCachesNameAndModel_data();
    void connectCachesNameAndModel();
    void unknownNameIsRefusedAndCachesStay();
    void failedConnectKeepsPreviousCaches();
    void failedDisconnectKeepsName();
    void captureModeCachedOnlyOnSuccess();
    void filterWindowsCachedOnlyWhenSwitchedOn();
    void recordValuesCachedPerModeOnlyOnSuccess();
    void recordedCloudFailureLeavesVectorAlone();

private:
    // Opened by init under the name gui-device and closed by cleanup; a failed open stops the
    // function before any device call is made.
    SimStateFolder state;
};

void DeviceTest::init()
{
    QVERIFY(state.open("gui-device"));
}

void DeviceTest::cleanup()
{
    state.close();
}

void DeviceTest::modelOf_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    // The seventh character picks the code: K gives 0, L gives 2 and J gives 3, and the name must
    // start with R07, as the R08 row below gives -1.
    QTest::newRow("RX12") << "R07A1XK0001" << 0;
    QTest::newRow("RX13") << "R07A1XL0001" << 2;
    QTest::newRow("RX11") << "R07A1XJ0001" << 3;
    // Only the fourth and fifth characters differ from the RX12 name here, yet the code is still
    // 0, so those places are not compared.
    QTest::newRow("characters 3 and 4 ignored") << "R07zzXK" << 0;
    QTest::newRow("seven characters") << "R07A1XJ" << 3;
    // Seven characters are the fewest that still hold the kind letter; six characters and the
    // empty name both give -1.
    QTest::newRow("six characters") << "R07A1X" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("other prefix") << "R08A1XK0001" << -1;
    QTest::newRow("other kind") << "R07A1XM0001" << -1;
    // Both the sixth and the seventh letters are lower case here and the row gives -1, so the
    // comparison is case-sensitive.
    QTest::newRow("lower case kind") << "R07A1xk0001" << -1;
}

void DeviceTest::modelOf()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QCOMPARE(QuarrinLaserDevice::modelOf(name.toStdString()), code);
}

namespace {
// Zeroing the whole entry first keeps CameraName terminated: strncpy copies at most one byte less
// than the field, so a longer name is cut there and the last byte stays zero.
void setEntry(QuarrinLaserCameraInfo& e, const char* name)
{
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.CameraName, name, sizeof e.CameraName - 1);
}
} // namespace

void DeviceTest::findDeviceIndexTakesLastExactMatch_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("index");
    QTest::newRow("single") << QStringList{"A", "B", "C"} << "B" << 1;
    // The same name at indices 0 and 2 yields 2, so the search goes on past the first hit and
    // returns the last one.
    QTest::newRow("duplicate: later entry") << QStringList{"R07A1XK0001", "X", "R07A1XK0001"} << "R07A1XK0001" << 2;
    QTest::newRow("missing") << QStringList{"A", "B"} << "C" << -1;
    // Whole names are compared: neither a shorter nor a longer name counts as a match.
    QTest::newRow("prefix is not a match") << QStringList{"R07A1XK0001"} << "R07A1XK000" << -1;
    QTest::newRow("longer is not a match") << QStringList{"R07A1XK000"} << "R07A1XK0001" << -1;
    QTest::newRow("empty list") << QStringList{} << "A" << -1;
    // An empty wanted name matches an entry whose name is empty, here at index 1.
    QTest::newRow("empty name matches empty entry") << QStringList{"A", ""} << "" << 1;
    // The test function passes a count of 2 for this row alone, so C at index 2 lies outside the
    // searched range and the result is -1.
    QTest::newRow("count limits the search") << QStringList{"A", "B", "C"} << "C" << -1;
}

void DeviceTest::findDeviceIndexTakesLastExactMatch()
{
    QFETCH(QStringList, names);
    QFETCH(QString, wanted);
    QFETCH(int, index);
    // Only the first names.size() entries are filled, and count never goes past that number.
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    for (int i = 0; i < names.size(); ++i) setEntry(list[i], names[i].toLatin1().constData());
    // The row is picked by its data tag, so renaming that row in the data function changes what
    // this line does.
    const int count = QString(QTest::currentDataTag()) == "count limits the search" ? 2 : names.size();
    QCOMPARE(QuarrinLaserDevice::findDeviceIndex(list, count, wanted.toStdString()), index);
}

void DeviceTest::connectCachesNameAndModel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("model");
    QTest::newRow("RX11") << "R07A1XJ0001" << 3;
    QTest::newRow("RX12") << "R07A1XK0001" << 0;
    QTest::newRow("RX13") << "R07A1XL0001" << 2;
}

void DeviceTest::connectCachesNameAndModel()
{
    QFETCH(QString, name);
    QFETCH(int, model);
    QuarrinLaserDevice device;
    // A device that never connected reports an empty name and model 0, while after DeviceUnInit
    // the model reads -1; as 0 is also the RX12 code, a cached 0 alone does not show a sensor is
    // connected.
    QCOMPARE(device.GetDeviceName(), std::string());
    QCOMPARE(device.GetDeviceModel(), 0);
    QCOMPARE(device.DeviceConnect(name.toStdString()), 0);
    QCOMPARE(device.GetDeviceName(), name.toStdString());
    QCOMPARE(device.GetDeviceModel(), model);
    QCOMPARE(device.DeviceUnInit(), 0);
    QCOMPARE(device.GetDeviceName(), std::string());
    QCOMPARE(device.GetDeviceModel(), -1);
}

void DeviceTest::unknownNameIsRefusedAndCachesStay()
{
    QuarrinLaserDevice device;
    // The name is well formed but not in the simulated list, so the lookup refuses it with
    // QL_ERR_NO_DEVICE and neither cache is written.
    QCOMPARE(device.DeviceConnect("R07A1XK9999"), int(QL_ERR_NO_DEVICE));
    QCOMPARE(device.GetDeviceName(), std::string());
    QCOMPARE(device.GetDeviceModel(), 0);
}

void DeviceTest::failedConnectKeepsPreviousCaches()
{
    QuarrinLaserDevice device;
    QCOMPARE(device.DeviceConnect("R07A1XL0001"), 0);
    // The simulation is armed so that CameraInitEx2 answers -37, and the next line shows the
    // wrapper hands that code back unchanged.
    QCOMPARE(SimCameraFailCall("CameraInitEx2", -37, 1), 0);
    QCOMPARE(device.DeviceConnect("R07A1XJ0001"), -37);
    // The earlier sensor's name and its model 2 survive the failed switch, so the caches describe
    // the last successful connection.
    QCOMPARE(device.GetDeviceName(), std::string("R07A1XL0001"));
    QCOMPARE(device.GetDeviceModel(), 2);
    // A sensor gone from the list: the facade gets index -1 and refuses.
    QCOMPARE(SimCameraRemoveDevice("R07A1XJ0001"), 0);
    QCOMPARE(device.DeviceConnect("R07A1XJ0001"), int(QL_ERR_NO_DEVICE));
    QCOMPARE(device.GetDeviceName(), std::string("R07A1XL0001"));
    QCOMPARE(device.GetDeviceModel(), 2);
    device.DeviceUnInit();
}

void DeviceTest::failedDisconnectKeepsName()
{
    QuarrinLaserDevice device;
    // Disconnecting with nothing connected fails and leaves the fresh model 0 as it was.
    QCOMPARE(device.DeviceUnInit(), int(QL_ERR_NO_DEVICE));
    QCOMPARE(device.GetDeviceModel(), 0);
    QCOMPARE(device.DeviceConnect("R07A1XK0001"), 0);
    QCOMPARE(device.DeviceUnInit(), 0);
    // A second DeviceUnInit fails the same way, and the -1 written by the successful one stays.
    QCOMPARE(device.DeviceUnInit(), int(QL_ERR_NO_DEVICE));
    QCOMPARE(device.GetDeviceModel(), -1);
}

void DeviceTest::captureModeCachedOnlyOnSuccess()
{
    QuarrinLaserDevice device;
    // Starting at -1 shows that GetCaptureMode writes the cached 0 and returns 0 even with no
    // sensor.
    int mode = -1;
    QCOMPARE(device.SetCaptureMode(1), int(QL_ERR_NO_DEVICE));
    QCOMPARE(device.GetCaptureMode(mode), 0);
    QCOMPARE(mode, 0);
    QCOMPARE(device.DeviceConnect("R07A1XK0001"), 0);
    QCOMPARE(device.SetCaptureMode(1), 0);
    device.GetCaptureMode(mode);
    QCOMPARE(mode, 1);
    // Mode 9 is refused with QL_ERR_ARGUMENT, and the cached 1 stays.
    QCOMPARE(device.SetCaptureMode(9), int(QL_ERR_ARGUMENT));
    device.GetCaptureMode(mode);
    QCOMPARE(mode, 1);
    device.DeviceUnInit();
}

void DeviceTest::filterWindowsCachedOnlyWhenSwitchedOn()
{
    QuarrinLaserDevice device;
    int w1 = 0;
    int w2 = 0;
    QCOMPARE(device.GetFilter1Window(w1), 0);
    QCOMPARE(device.GetFilter2Window(w2), 0);
    // Both windows default to 2 and can be read with no sensor.
    QCOMPARE(w1, 2);
    QCOMPARE(w2, 2);
    QCOMPARE(device.SetFilter1(5, true), int(QL_ERR_NO_DEVICE));
    device.GetFilter1Window(w1);
    QCOMPARE(w1, 2);

    QCOMPARE(device.DeviceConnect("R07A1XK0001"), 0);
    // Switching filter 1 off with window 5 succeeds, yet the cache keeps 2: a window is stored
    // only when a call that switches the filter on succeeds.
    QCOMPARE(device.SetFilter1(5, false), 0);
    device.GetFilter1Window(w1);
    QCOMPARE(w1, 2);
    QCOMPARE(device.SetFilter1(5, true), 0);
    device.GetFilter1Window(w1);
    QCOMPARE(w1, 5);
    // Window 9 for filter 1 and, further down, window 1 for filter 2 are refused, and each cache
    // keeps its last accepted value.
    QCOMPARE(device.SetFilter1(9, true), int(QL_ERR_ARGUMENT));
    device.GetFilter1Window(w1);
    QCOMPARE(w1, 5);

    QCOMPARE(device.SetFilter2(3, false), 0);
    device.GetFilter2Window(w2);
    QCOMPARE(w2, 2);
    QCOMPARE(device.SetFilter2(7, true), 0);
    device.GetFilter2Window(w2);
    QCOMPARE(w2, 7);
    QCOMPARE(device.SetFilter2(1, true), int(QL_ERR_ARGUMENT));
    device.GetFilter2Window(w2);
    QCOMPARE(w2, 7);
    // Filter 2's calls left filter 1's window at 5, so the two caches are separate.
    device.GetFilter1Window(w1);
    QCOMPARE(w1, 5);
    device.DeviceUnInit();
}

void DeviceTest::recordValuesCachedPerModeOnlyOnSuccess()
{
    QuarrinLaserDevice device;
    float distance = 0;
    float speed = 0;
    // Distance and speed both default to 10 and can be read without a sensor.
    QCOMPARE(device.GetRecordValues(distance, speed), 0);
    QCOMPARE(distance, 10.0f);
    QCOMPARE(speed, 10.0f);
    QVERIFY(device.Record3DCloud("/tmp/r.pcd", 1, 3.0f) != 0);  // no sensor
    device.GetRecordValues(distance, speed);
    QCOMPARE(distance, 10.0f);

    QCOMPARE(device.DeviceConnect("R07A1XK0001"), 0);
    // Mode 0 is accepted yet stores neither value; mode 5 below is refused with QL_ERR_ARGUMENT
    // and changes nothing.
    QCOMPARE(device.Record3DCloud("/tmp/r.pcd", 0, 3.0f), 0);
    device.GetRecordValues(distance, speed);
    QCOMPARE(distance, 10.0f);
    QCOMPARE(speed, 10.0f);
    QCOMPARE(device.Record3DCloud("/tmp/r.pcd", 5, 3.0f), int(QL_ERR_ARGUMENT));
    device.GetRecordValues(distance, speed);
    QCOMPARE(distance, 10.0f);
    QCOMPARE(speed, 10.0f);

    // Modes 1 and 2 are cached when the SDK takes them and only then.
    const int rcSpeed = device.Record3DCloud("/tmp/r.pcd", 2, 25.0f);
    device.GetRecordValues(distance, speed);
    QCOMPARE(distance, 10.0f);
    // The expected speed follows the return code, since either answer from the simulation is
    // allowed for mode 2; mode 2 writes only the speed cache and mode 1 only the distance cache.
    QCOMPARE(speed, rcSpeed == 0 ? 25.0f : 10.0f);
    const int rcDistance = device.Record3DCloud("/tmp/r.pcd", 1, 4.5f);
    device.GetRecordValues(distance, speed);
    QCOMPARE(distance, rcDistance == 0 ? 4.5f : 10.0f);
    QCOMPARE(speed, rcSpeed == 0 ? 25.0f : 10.0f);
    device.Record3DCloud("/tmp/r.pcd", 0, 0.0f);
    device.DeviceUnInit();
}

void DeviceTest::recordedCloudFailureLeavesVectorAlone()
{
    QuarrinLaserDevice device;
    std::vector<std::array<float, 6>> cloud = {{1, 2, 3, 4, 5, 6}};
    // With no sensor the call fails, and the caller's single point with 6 as its last value is
    // still there, so a failure neither clears nor resizes the vector.
    QVERIFY(device.GetRecord3DCloud(cloud) != 0);
    QCOMPARE(cloud.size(), std::size_t(1));
    QCOMPARE(cloud[0][5], 6.0f);
}

// A GUI-less main: the device wrapper needs no display, unlike the dialog tests.
QTEST_GUILESS_MAIN(DeviceTest)
#include "device_test.moc"
