/*
 * Tests SettingsStore, which reads and writes texts under named keys in a settings file below the
 * configuration home. Each test points XDG_CONFIG_HOME at its own temporary folder in SetUp and
 * puts the old value back in TearDown, so no test sees another's file or the user's own. Stores
 * are created fresh inside a test to show that values go through the file and not through one
 * object's memory.
 */
#include "platform/SettingsStore.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Every store of a test lives in its own configuration home.
class SettingsStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A temporary folder that could not be made would send the stores to an unknown place, so
        // the test stops here.
        ASSERT_TRUE(m_home.isValid());
        m_saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_saved); }

    QTemporaryDir m_home;
    QByteArray m_saved;
};

TEST_F(SettingsStoreTest, LivesInTheApplicationKeysFileOfTheConfigHome)
{
    // The file sits directly in the configuration home and is named after the application.
    EXPECT_EQ(platform::SettingsStore().filePath(), m_home.path() + QStringLiteral("/Orvane.conf"));
}

TEST_F(SettingsStoreTest, MissingKeyOrFileGivesTheDefault)
{
    platform::SettingsStore store;
    EXPECT_EQ(store.ReadSetting(QStringLiteral("Extension"), QStringLiteral("xl*")), QStringLiteral("xl*"));
    EXPECT_EQ(store.ReadSetting(QStringLiteral("LastFolder"), QString()), QString());
    // Reading alone leaves the file absent, so a missing key is answered from the default only.
    EXPECT_FALSE(QFile::exists(store.filePath())) << "reading must not create the file";
}

TEST_F(SettingsStoreTest, TextsComeBackUnchangedInALaterRun)
{
    // The texts cover an empty one, spaces around the text, commas, text that QSettings treats
    // specially ("@Invalid()"), separators, backslashes, control characters, non-ASCII letters,
    // quotes and line ends, and a long 20000-character text.
    const QString texts[] = {
        QStringLiteral("xl*"),
        QString(),
        QStringLiteral("  spaces around  "),
        QStringLiteral("/home/ann/Budget 2021, final"),
        QStringLiteral("@Invalid()"),
        QStringLiteral("a|b|c"),
        QStringLiteral("C:\\Data\\\\Book1.xlsx;x=1"),
        QString::fromUtf8("R\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xe6\xbc\xa2"),
        QString(QChar(1)) + QChar(31) + QChar(127) + QChar(0xff) + QStringLiteral("\"quoted\"\r\n#;="),
        QString(20000, QLatin1Char('x')),
    };
    for (const QString& text : texts) {
        // One store writes and a separate store reads, so each text has to survive the round trip
        // through the file.
        platform::SettingsStore{}.WriteSetting(QStringLiteral("Snapshot"), text);
        EXPECT_EQ(
            platform::SettingsStore{}.ReadSetting(QStringLiteral("Snapshot"), QStringLiteral("default")),
            text);
    }
    QSettings file(platform::SettingsStore().filePath(), QSettings::IniFormat);
    // Every key is written inside one group of the INI file, with nothing at top level.
    EXPECT_EQ(file.childGroups(), QStringList{QStringLiteral("Quillon Software")});
}

TEST_F(SettingsStoreTest, KeyNamesAreMatchedWithoutRegardToCase)
{
    platform::SettingsStore store;
    store.WriteSetting(QStringLiteral("LastFolder"), QStringLiteral("/a"));
    // A key is found whatever case it is asked for in.
    EXPECT_EQ(store.ReadSetting(QStringLiteral("lastfolder"), QString()), QStringLiteral("/a"));
    store.WriteSetting(QStringLiteral("LASTFOLDER"), QStringLiteral("/b"));
    EXPECT_EQ(store.ReadSetting(QStringLiteral("LastFolder"), QString()), QStringLiteral("/b"));

    QSettings file(store.filePath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Quillon Software"));
    // Writing under "LASTFOLDER" replaced the value but kept the spelling of the first write, so
    // the file holds a single key.
    EXPECT_EQ(file.childKeys(), QStringList{QStringLiteral("LastFolder")})
        << "one value, under its first name";
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeWrittenFailsToTheCaller)
{
    // Running as root makes permission bits no obstacle: put the store below a regular file.
    const QString blocker = m_home.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The configuration home goes below a regular file, so the folder for the store cannot be
    // created.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker + QStringLiteral("/config")));

    platform::SettingsStore store;
    try {
        store.WriteSetting(QStringLiteral("Extension"), QStringLiteral("*"));
        FAIL() << "the write must fail";
    } catch (const platform::Failure& failure) {
        // The failure names both the file and the key, the key in double quotes.
        EXPECT_TRUE(failure.description().contains(store.filePath())) << failure.description().toStdString();
        EXPECT_TRUE(failure.description().contains(QStringLiteral("\"Extension\"")));
    }
    // After the failed write, the key still reads as missing and the default comes back.
    EXPECT_EQ(store.ReadSetting(QStringLiteral("Extension"), QStringLiteral("xl*")), QStringLiteral("xl*"));
}

} // namespace
