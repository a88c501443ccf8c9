#pragma once
// Process-wide settings: the per-user settings object whose file location fixes the
// per-user settings folder, and the start-up file "sim.ini" beside the executable.
#include <QString>
#include <QStringList>

class QSettings;

// INI, user scope, organisation "Kestrova", application "application". None of its keys
// is used; only where the toolkit puts its file matters. Created on first use.
QSettings& userSettings();

// The folder of userSettings()'s file, then "/Qorva3.3/": it ends in Kestrova/Qorva3.3/.
// Files in it are named settingsFolder() + "/" + name; the doubled separator is harmless.
const QString& settingsFolder();

// "sim.ini" in the folder of the running executable.
QString simIniPath();

// "Company/Name", or empty when the file reports an access or format error. A missing
// file is no error and gives the default.
QString readCompanyName(const QString& iniPath);

// The eight job settings in their fixed order: design folder, document folder, mode 0
// output folder, width, height, mode 1 output folder, width, height. Sizes come back as
// decimal text (0 when the key does not hold a decimal integer). Empty when the file
// reports an error.
QStringList readJobSettings(const QString& iniPath);

// "[Cache] MaxMegabytes": the document cache's bound (defaultCacheMegabytes when the key is
// missing; 0, turning the cache off, when it is not a decimal integer or the file reports an
// error other than a missing file).
int readCacheMegabytes(const QString& iniPath);

// "[Cache] KeepWarps": 1 has the cache keep grid warps too (setKeepWarps); anything else, or
// no key, leaves them unkept.
bool readKeepWarps(const QString& iniPath);

// Indices into the list readJobSettings() returns.
namespace JobSetting {
enum Index {
    designFolder = 0,
    documentFolder = 1,
    simOutputFolder = 2,
    simWidth = 3,
    simHeight = 4,
    zoomOutputFolder = 5,
    zoomWidth = 6,
    zoomHeight = 7,
    count = 8
};
} // namespace JobSetting
