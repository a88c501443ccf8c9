// The per-user settings folder and the start-up file "sim.ini".
#include "app/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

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

} // namespace

QString readCompanyName(const QString& iniPath)
{
    const QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return QString();
    return textKey(ini, "Company/Name");
}

QStringList readJobSettings(const QString& iniPath)
{
    QStringList settings;
    const QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return settings;
    settings << textKey(ini, "Directory/Pattern") << textKey(ini, "Directory/InPath")
             << textKey(ini, "Directory/OutPathForSim") << QString::number(integerKey(ini, "Size/SimWidth"))
             << QString::number(integerKey(ini, "Size/SimHeight")) << textKey(ini, "Directory/OutPathForZoom")
             << QString::number(integerKey(ini, "Size/ZoomWidth"))
             << QString::number(integerKey(ini, "Size/ZoomHeight"));
    return settings;
}
