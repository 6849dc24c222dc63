#include "platform/SettingsStore.h"

#include "platform/Failure.h"

#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {

QString userStorePath()
{
    // QSettings' own per-user path is cached for the life of the process; resolving it here keeps
    // the store where XDG_CONFIG_HOME says at the moment it is made.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           QLatin1String(SettingsStore::ApplicationKey) + QStringLiteral(".conf");
}

// The key as it is stored in the section, found without regard to case; the key itself when new.
QString storedKey(QSettings& settings, const QString& key)
{
    const QStringList keys = settings.childKeys();
    for (const QString& existing : keys) {
        if (existing.compare(key, Qt::CaseInsensitive) == 0)
            return existing;
    }
    return key;
}

} // namespace

SettingsStore::SettingsStore() : m_filePath(userStorePath()) {}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString SettingsStore::ReadSetting(const QString& key, const QString& defaultValue) const
{
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(Section));
    const QVariant value = settings.value(storedKey(settings, key));
    return value.isValid() ? value.toString() : defaultValue;
}

void SettingsStore::WriteSetting(const QString& key, const QString& text)
{
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(Section));
    settings.setValue(storedKey(settings, key), text);
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw Failure(
            QStringLiteral("Cannot save the setting \"%1\": the settings file %2 cannot be written.")
                .arg(key, m_filePath),
            Failure::PermissionDenied);
    }
}

} // namespace platform
