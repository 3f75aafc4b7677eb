// Where the application finds the files it reads and puts the files it writes.
//
// A portable folder (the build tree, a copied application folder) keeps everything beside the executable. An
// installed program (its read-only files under ../share/quarrin-laser, or a folder the user cannot write) reads
// those from there and writes into the user's own folders: settings (soft.ini, config.ini, the profiles in ini/)
// under $XDG_CONFIG_HOME/quarrin-laser, logs and snapshots (log/, ErrorPicture/) under
// $XDG_STATE_HOME/quarrin-laser. An installed system is recognised by its layout, not only by permissions, so
// that root starting the program does not write into /usr/bin either.
#ifndef QUARRIN_LASER_FOLDERS_H
#define QUARRIN_LASER_FOLDERS_H

#include <QString>

class QuarrinLaserFolders {
public:
    struct Layout {
        QString data;      // QuarrinLaserErrorCode.ini and the soft.ini every user starts from
        QString settings;  // soft.ini, config.ini, ini/
        QString state;     // log/, ErrorPicture/
        QString documents; // the manual and SDK folders of the help menu
        bool portable = false;
    };

    // The folders of a program in `programFolder`. `home`, `configHome` and `stateHome` are the values of $HOME,
    // $XDG_CONFIG_HOME and $XDG_STATE_HOME (empty when unset); relative ones are ignored, as the XDG rules say.
    static Layout resolve(const QString& programFolder, const QString& home, const QString& configHome,
                          const QString& stateHome);
    // The folders of the running program, from its own folder and the environment.
    static Layout current();

    static QString dataFolder() { return current().data; }
    static QString settingsFolder() { return current().settings; }
    static QString stateFolder() { return current().state; }
    static QString documentsFolder() { return current().documents; }

    // At start-up: creates the written folders and gives a user without soft.ini a copy of the installed one
    // (never replacing the user's). False when a needed folder or the copy cannot be made.
    static bool prepare(const Layout& layout);

    // The folder below share/ that holds the read-only files of an installed program.
    static constexpr const char* installedName = "quarrin-laser";
};

#endif
