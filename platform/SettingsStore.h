#pragma once

#include <QString>

namespace platform {

// The per-user values the program remembers between runs, all texts, under the application key
// "Orvane" and the section "Quillon Software": an INI file, $XDG_CONFIG_HOME/Orvane.conf
// (~/.config/Orvane.conf by default). Key names are matched without regard to case.
class SettingsStore
{
public:
    // The user's own store.
    SettingsStore();
    // A store in the given INI file.
    explicit SettingsStore(QString filePath);

    const QString& filePath() const { return m_filePath; }

    // The stored text, or `defaultValue` when the key (or the file) does not exist.
    QString ReadSetting(const QString& key, const QString& defaultValue) const;

    // Stores the text, replacing an earlier value of the key in whatever case it was written.
    // Throws Failure naming the file when it cannot be written.
    void WriteSetting(const QString& key, const QString& text);

    static constexpr const char* ApplicationKey = "Orvane";
    static constexpr const char* Section = "Quillon Software";

private:
    QString m_filePath;
};

} // namespace platform
