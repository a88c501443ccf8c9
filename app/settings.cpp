// The per-user settings folder and the start-up file "sim.ini".
#include "app/settings.h"

#include "app/document_cache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSettings>

#include <algorithm>

QSettings& userSettings()
{
    static QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kestrova"),
                              QStringLiteral("application"));
    return settings;
}

const QString& settingsFolder()
{
    // Computed from the settings object, so that object always exists first.
    static const QString folder = QFileInfo(userSettings().fileName()).absolutePath() + QLatin1Char('/') +
                                  QStringLiteral("Qorva") + QStringLiteral("3.3") + QLatin1Char('/');
    return folder;
}

QString simIniPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sim.ini");
}

namespace {

QString textKey(const QSettings& ini, const char* key)
{
    return ini.value(QLatin1String(key), QString()).toString();
}

// A size that is not a decimal integer reads as 0, never as a partial number.
int integerKey(const QSettings& ini, const char* key)
{
    bool ok = false;
    const int value = ini.value(QLatin1String(key), 0).toString().toInt(&ok, 10);
    return ok ? value : 0;
}

struct SimIni {
    QString company;
    int cacheMegabytes = 0;
    bool keepWarps = false;
    QStringList jobSettings; // empty when the file reported an error
};

SimIni parseSimIni(const QString& iniPath)
{
    SimIni result;
    const QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return result;
    result.company = textKey(ini, "Company/Name");
    // A missing key keeps the default; one that is there but holds no number turns the cache
    // off rather than guessing at a size.
    const QString cacheKey = QStringLiteral("Cache/MaxMegabytes");
    result.cacheMegabytes =
        ini.contains(cacheKey) ? std::max(0, integerKey(ini, "Cache/MaxMegabytes")) : defaultCacheMegabytes;
    result.keepWarps = integerKey(ini, "Cache/KeepWarps") == 1;
    result.jobSettings << textKey(ini, "Directory/Pattern") << textKey(ini, "Directory/InPath")
                       << textKey(ini, "Directory/OutPathForSim")
                       << QString::number(integerKey(ini, "Size/SimWidth"))
                       << QString::number(integerKey(ini, "Size/SimHeight"))
                       << textKey(ini, "Directory/OutPathForZoom")
                       << QString::number(integerKey(ini, "Size/ZoomWidth"))
                       << QString::number(integerKey(ini, "Size/ZoomHeight"));
    return result;
}

// The toolkit keeps a parsed INI file and hands it to the next settings object for the
// same unchanged file without parsing again, so only the first object sees a format
// error. The file is read twice at start-up (company name, then the window's settings);
// both reads must agree, or the window could take a title other than the claimed slot's.
// So the first reading of each version of the file is kept and reused.
const SimIni& readSimIni(const QString& iniPath)
{
    struct Kept {
        qint64 size;
        QDateTime modified;
        SimIni contents;
    };
    static QHash<QString, Kept> kept;
    const QFileInfo info(iniPath);
    const QString key = info.absoluteFilePath();
    const auto found = kept.constFind(key);
    if (found != kept.constEnd() && found->size == info.size() && found->modified == info.lastModified())
        return found->contents;
    return kept.insert(key, Kept{info.size(), info.lastModified(), parseSimIni(iniPath)})->contents;
}

} // namespace

QString readCompanyName(const QString& iniPath)
{
    return readSimIni(iniPath).company;
}

int readCacheMegabytes(const QString& iniPath)
{
    return readSimIni(iniPath).cacheMegabytes;
}

bool readKeepWarps(const QString& iniPath)
{
    return readSimIni(iniPath).keepWarps;
}

QStringList readJobSettings(const QString& iniPath)
{
    return readSimIni(iniPath).jobSettings;
}
