/*
 * Works out the program's folders from its own folder and the environment. `resolve` decides
 * between installed, portable and user-folder layouts. It treats the program as installed only
 * when ../share/quarrin-laser holds the error-code file. `current` applies `resolve` to the
 * running process, and `prepare` creates the folders that will be written and seeds them with
 * soft.ini.
 */
#include "QuarrinLaserFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
const QString kErrorCodes = QStringLiteral("QuarrinLaserErrorCode.ini");
const QString kSoftIni = QStringLiteral("soft.ini");

// A relative or empty value falls back under home; for example, "cfg" with home /home/u gives
// /home/u/.config.
QString xdgFolder(const QString& value, const QString& home, const char* fallback)
{
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(fallback));
}

bool writableFolder(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}
} // namespace

QuarrinLaserFolders::Layout QuarrinLaserFolders::resolve(const QString& programFolder, const QString& home,
                                                         const QString& configHome, const QString& stateHome)
{
    const QString program = QDir::cleanPath(programFolder);
    // For a program in /usr/bin this is /usr/share/quarrin-laser.
    const QString shared =
        QDir::cleanPath(program + QStringLiteral("/../share/") + QLatin1String(installedName));
    const bool installed = QFileInfo(shared + QLatin1Char('/') + kErrorCodes).isFile();

    Layout layout;
    // A folder that is neither installed nor writable still reads its data beside the executable
    // but writes into the user's folders.
    layout.portable = !installed && writableFolder(program);
    layout.data = installed ? shared : program;
    layout.documents = installed ? shared : QDir::cleanPath(program + QStringLiteral("/.."));
    if (layout.portable) {
        layout.settings = layout.state = program;
    } else {
        layout.settings = xdgFolder(configHome, home, ".config") + QLatin1Char('/') + QLatin1String(installedName);
        layout.state = xdgFolder(stateHome, home, ".local/state") + QLatin1Char('/') + QLatin1String(installedName);
    }
    return layout;
}

QuarrinLaserFolders::Layout QuarrinLaserFolders::current()
{
    return resolve(QCoreApplication::applicationDirPath(), QDir::homePath(),
                   qEnvironmentVariable("XDG_CONFIG_HOME"), qEnvironmentVariable("XDG_STATE_HOME"));
}

bool QuarrinLaserFolders::prepare(const Layout& layout)
{
    if (layout.portable) return true;
    if (!QDir().mkpath(layout.settings) || !QDir().mkpath(layout.state)) return false;
    const QString target = layout.settings + QLatin1Char('/') + kSoftIni;
    // An existing soft.ini is never replaced.
    if (QFileInfo::exists(target)) return true;
    QFile source(layout.data + QLatin1Char('/') + kSoftIni);
    // A missing installed soft.ini returns false even though the folders have been created.
    if (!source.open(QIODevice::ReadOnly)) return false;
    // Written anew rather than copied: the installed file's read-only bits must not follow it.
    QSaveFile copy(target);
    // `QSaveFile` writes to a temporary file and renames it only on commit, so a failed write
    // leaves no partial soft.ini.
    return copy.open(QIODevice::WriteOnly) && copy.write(source.readAll()) >= 0 && copy.commit();
}
