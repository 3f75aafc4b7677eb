// Where the application reads and writes: a build tree or copied folder keeps everything beside the program, an
// installed tree (recognised by share/quarrin-laser, whoever runs it) and a folder the user cannot write send the
// written files to the XDG folders; the first start gives the user a soft.ini of their own and later starts keep
// it.
#include "app/QuarrinLaserFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// resolve turns a program folder, a home folder and the two XDG values into a layout. prepare then
// acts on that layout. Every test works inside its own QTemporaryDir.
class FoldersTest : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void xdgValues_data();
    void xdgValues();
    void firstStartCopiesSoftIniOnce();
    void portableFolderIsLeftAlone();
    void missingInstalledSoftIniIsReported();

private:
    // The parent folders are created first so files under a not-yet-existing share folder can be
    // written. It reports false on a failed open or a short write.
    static bool write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }
    // On failure it returns a sentinel instead of empty bytes, so a missing file never matches
    // expected content.
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // An installed tree under `prefix`: bin/ and share/quarrin-laser with its files.
    static bool install(const QString& prefix)
    {
        // The shipped soft.ini holds pointtype=1, so later checks can tell a fresh copy from the
        // user's edit with pointtype=2.
        return QDir().mkpath(prefix + QStringLiteral("/bin")) &&
               write(prefix + QStringLiteral("/share/quarrin-laser/QuarrinLaserErrorCode.ini"), "[Code]\n") &&
               write(prefix + QStringLiteral("/share/quarrin-laser/soft.ini"), "[SavePath]\npointtype=1\n");
    }
};

// Only the build-tree row has nothing but bin/ and resolves as portable. The other rows either add
// share/ or remove write permission from bin/.
void FoldersTest::layout_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("portable");
    QTest::newRow("build tree") << "build" << true;
    QTest::newRow("installed, writable (root in /usr/bin)") << "installed" << false;
    QTest::newRow("copied folder that cannot be written") << "read-only" << false;
}

void FoldersTest::layout()
{
    QFETCH(QString, kind);
    QFETCH(bool, portable);
    QTemporaryDir dir;
    const QString prefix = dir.path() + QStringLiteral("/prefix");
    const QString program = prefix + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(program));
    if (kind == QLatin1String("installed")) QVERIFY(install(prefix));
    if (kind == QLatin1String("read-only")) {
        // Root ignores the permission bits, so the folder would stay writable and this row would
        // test nothing.
        if (geteuid() == 0) QSKIP("root writes into any folder");
        // The owner keeps read and execute permission but loses write permission.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QString home = dir.path() + QStringLiteral("/home");
    const auto l = QuarrinLaserFolders::resolve(program + QStringLiteral("/"), home, QString(), QString());
    // Write permission is restored right after resolve, so the temporary tree can still be deleted
    // when a later comparison fails and returns early.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // In the read-only row: portable is false, data is bin, documents is the prefix (bin's
    // parent), and settings is home/.config/quarrin-laser.
    QCOMPARE(l.portable, portable);
    const QString share = prefix + QStringLiteral("/share/quarrin-laser");
    QCOMPARE(l.data, kind == QLatin1String("installed") ? share : program);
    QCOMPARE(l.documents, kind == QLatin1String("installed") ? share : prefix);
    QCOMPARE(l.settings, portable ? program : home + QStringLiteral("/.config/quarrin-laser"));
    QCOMPARE(l.state, portable ? program : home + QStringLiteral("/.local/state/quarrin-laser"));
}

void FoldersTest::xdgValues_data()
{
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("state");
    // The trailing slash in "/st/" still yields "/st/quarrin-laser".
    QTest::newRow("set") << "/cfg" << "/st/" << "/cfg/quarrin-laser" << "/st/quarrin-laser";
    QTest::newRow("unset") << "" << "" << "/h/.config/quarrin-laser" << "/h/.local/state/quarrin-laser";
    // Relative values are invalid and ignored.
    QTest::newRow("relative") << "cfg" << "./st" << "/h/.config/quarrin-laser" << "/h/.local/state/quarrin-laser";
}

// The installed tree makes the layout non-portable, so the XDG values decide settings and state.
void FoldersTest::xdgValues()
{
    QFETCH(QString, configHome);
    QFETCH(QString, stateHome);
    QTemporaryDir dir;
    QVERIFY(install(dir.path()));
    const auto l = QuarrinLaserFolders::resolve(dir.path() + QStringLiteral("/bin"), QStringLiteral("/h"),
                                                configHome, stateHome);
    QTEST(l.settings, "settings");
    QTEST(l.state, "state");
}

void FoldersTest::firstStartCopiesSoftIniOnce()
{
    QTemporaryDir dir;
    QVERIFY(install(dir.path()));
    const QString shipped = dir.path() + QStringLiteral("/share/quarrin-laser/soft.ini");
    // The user's copy is rewritten below, so prepare must leave it writable even though the
    // shipped file is read-only for everyone.
    QVERIFY(QFile::setPermissions(shipped, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const auto l = QuarrinLaserFolders::resolve(dir.path() + QStringLiteral("/bin"), dir.path() + QStringLiteral("/home"),
                                                QString(), QString());
    // prepare copies soft.ini into settings and also creates the state folder.
    QVERIFY(QuarrinLaserFolders::prepare(l));
    const QString mine = l.settings + QStringLiteral("/soft.ini");
    QCOMPARE(read(mine), QByteArray("[SavePath]\npointtype=1\n"));
    QVERIFY(QFileInfo(l.state).isDir());

    QVERIFY(write(mine, "[SavePath]\npointtype=2\n"));
    // A second prepare keeps the edited copy instead of copying the shipped file again.
    QVERIFY(QuarrinLaserFolders::prepare(l));
    QCOMPARE(read(mine), QByteArray("[SavePath]\npointtype=2\n"));
}

void FoldersTest::portableFolderIsLeftAlone()
{
    // The application never creates soft.ini beside itself, nor anything in the user's home.
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    const QString program = dir.path() + QStringLiteral("/app");
    QVERIFY(QDir().mkpath(program));
    const auto l = QuarrinLaserFolders::resolve(program, home, QString(), QString());
    QVERIFY(l.portable);
    QVERIFY(QuarrinLaserFolders::prepare(l));
    // Not even the home folder itself is created.
    QVERIFY(!QFileInfo::exists(home));
    QVERIFY(QDir(program).isEmpty());
}

void FoldersTest::missingInstalledSoftIniIsReported()
{
    QTemporaryDir dir;
    QVERIFY(install(dir.path()));
    QVERIFY(QFile::remove(dir.path() + QStringLiteral("/share/quarrin-laser/soft.ini")));
    const auto l = QuarrinLaserFolders::resolve(dir.path() + QStringLiteral("/bin"), dir.path() + QStringLiteral("/home"),
                                                QString(), QString());
    // Without the shipped file, prepare fails and leaves no soft.ini in settings.
    QVERIFY(!QuarrinLaserFolders::prepare(l));
    QVERIFY(!QFileInfo::exists(l.settings + QStringLiteral("/soft.ini")));
}

// This runs with only a core application object and no widgets.
QTEST_GUILESS_MAIN(FoldersTest)
#include "folders_test.moc"
