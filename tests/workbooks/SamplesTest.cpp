/*
 * Tests the scrambling of the sample record and the recording and loading of sample workbooks. The
 * Scramble tests pin the byte shift: each byte is wrapped within 1 to 255, the key repeats, a text
 * round-trips, and texts over 32767 bytes fail. The Samples fixture builds a temporary program
 * folder with two sample workbooks and answers the folder question through a recording dialog.
 * InstalledSamples adds a file system whose Samples folder cannot be written, so samples are
 * copied into a per-user folder first. Each test records with RecordSampleFiles before it calls
 * load or loadCopies, since loading only reads back what was recorded.
 */
#include "TempTree.h"

#include "platform/Failure.h"
#include "workbooks/Samples.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using testing_tree::TempTree;

namespace {

// A dialog double that keeps the text of every question and returns the preset answer; its checks
// require a Yes/No question with no icon and no title. The other dialogs return empty text.
struct AnsweringDialogs : platform::Dialogs
{
    // No by default, so loading opens no folder until a test sets Yes.
    Answer answer = Answer::No;
    QStringList asked;
    Answer message(const QString& text, Buttons buttons, Icon icon, const QString& title) override
    {
        EXPECT_EQ(buttons, Buttons::YesNo);
        EXPECT_EQ(icon, Icon::None);
        EXPECT_TRUE(title.isEmpty());
        asked.append(text);
        return answer;
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }
    QString openFiles(const OpenFilesRequest&) override { return {}; }
    QString browseFolder(const QString&, const QString&) override { return {}; }
};

// Builds a text from code points, one character per code, so expected scrambled texts can be
// written as numbers.
QString codes(std::initializer_list<int> list)
{
    QString text;
    for (int c : list)
        text.append(QChar(c));
    return text;
}

TEST(Scramble, ShiftsEachByteByTheKeyAndWrapsAt255)
{
    // "x" is 120: 200 + 120 = 320 -> 65; 100 + 120 = 220 stays. Bytes above 127 come from UTF-8.
    EXPECT_EQ(workbooks::ScrambleText(QStringLiteral("d"), QStringLiteral("x")), codes({220}));
    // U+0200 is the bytes 200 and 128: 200 + 120 -> 65, 128 + 120 = 248.
    EXPECT_EQ(workbooks::ScrambleText(QString(QChar(0x200)), QStringLiteral("x")), codes({65, 248}));
    // Unscrambling undoes the wrap: 65 - 120 = -55 is below 1, so 255 is added to give 200; 248 -
    // 120 = 128; the bytes 200 and 128 decode back to U+0200.
    EXPECT_EQ(workbooks::UnscrambleText(codes({65, 248}), QStringLiteral("x")), QString(QChar(0x200)));
    EXPECT_EQ(workbooks::UnscrambleText(codes({220}), QStringLiteral("x")), QStringLiteral("d"));
    // The key starts again after its last character: m=109 a=97 r=114 i=105 g=103 o=111 l=108 d=100.
    EXPECT_EQ(workbooks::ScrambleText(QStringLiteral("/////////"), QLatin1String(workbooks::SampleKey)),
              codes({156, 144, 161, 152, 150, 158, 155, 147, 156}));
    // Empty text stays empty for both directions, with no key byte used.
    EXPECT_EQ(workbooks::ScrambleText(QString(), QStringLiteral("marigold")), QString());
    EXPECT_EQ(workbooks::UnscrambleText(QString(), QStringLiteral("marigold")), QString());
}

TEST(Scramble, EveryPathComesBackIntact)
{
    // Multi-byte UTF-8 text, control characters and a "~$" name, joined by "|" as a record joins
    // its paths.
    const QString paths =
        QString::fromUtf8("/opt/Quillon/Samples/Caf\xc3\xa9 \xe2\x82\xac\xe8\xa1\xa8\xf0\x9f\x93\x8a.xlsx|"
                          "/home/\xc3\xbf\x7f/~$a\tb.xlsm");
    const QString scrambled = workbooks::ScrambleText(paths, QStringLiteral("marigold"));
    // Each scrambled character must lie in 1 to 255, so that unscrambling reads every one back as
    // its byte rather than as "?".
    for (const QChar c : scrambled)
        EXPECT_TRUE(c.unicode() >= 1 && c.unicode() <= 255);
    // One scrambled character per UTF-8 byte, not per input character.
    EXPECT_EQ(scrambled.size(), paths.toUtf8().size());
    EXPECT_EQ(workbooks::UnscrambleText(scrambled, QStringLiteral("marigold")), paths);
}

TEST(Scramble, TextsLongerThanTheCounterFailWithOverflow)
{
    // 32767 bytes is the longest accepted text; one byte more throws before any shifting.
    EXPECT_EQ(workbooks::ScrambleText(QString(32767, QLatin1Char('a')), QStringLiteral("k")).size(), 32767);
    try {
        workbooks::ScrambleText(QString(32768, QLatin1Char('a')), QStringLiteral("k"));
        FAIL() << "no overflow";
    } catch (const platform::Failure& failure) {
        EXPECT_EQ(failure.number(), platform::Failure::Overflow);
        EXPECT_EQ(failure.description(), QStringLiteral("Overflow"));
    }
}

// Fixture: a temporary tree holding Samples with two workbooks (one with a non-ASCII name) and a
// sub-folder, a settings file in a separate temporary folder, the recording dialogs and an empty
// list.
class Samples : public ::testing::Test
{
protected:
    void SetUp() override
    {
        first = tree.file(QStringLiteral("Samples/Budget.xlsx"));
        second = tree.file(QStringLiteral("Samples/Sales \u00e9t\u00e9.xlsx"));
        tree.folder(QStringLiteral("Samples/Inner")); // folders inside do not count
    }

    // Loads with the tree root as the program folder, collecting every folder that would be
    // opened, and returns the list's paths.
    QStringList load()
    {
        workbooks::LoadSampleFiles(
            list, settings, dialogs, [&](const QString& f) { opened.append(f); }, tree.root());
        return list.paths();
    }

    TempTree tree;
    QString first, second;
    QTemporaryDir home;
    // Declared after home, so the folder exists when the store is built; each test starts without
    // a record.
    platform::SettingsStore settings{home.filePath(QStringLiteral("Orvane.conf"))};
    // "absent" shows that no setting was written at all, which differs from an empty record.
    QString snapshot() const
    {
        return settings.ReadSetting(QStringLiteral("Snapshot"), QStringLiteral("absent"));
    }
    AnsweringDialogs dialogs;
    workbooks::WorkbookPaths list;
    QStringList opened;
};

TEST_F(Samples, RecordedOnceThenLoadedWithoutDuplicates)
{
    workbooks::RecordSampleFiles(tree.root(), settings);
    const QString record = workbooks::UnscrambleText(snapshot(), QStringLiteral("marigold"));
    const QStringList recorded = record.split(QLatin1Char('|'));
    EXPECT_EQ(recorded.size(), 2);
    EXPECT_TRUE(recorded.contains(first) && recorded.contains(second));

    // Paths come back in record order, and the question is asked even though No opens nothing.
    EXPECT_EQ(load(), recorded);
    EXPECT_EQ(dialogs.asked, QStringList({workbooks::OpenSamplesQuestion}));
    EXPECT_TRUE(opened.isEmpty());

    // Again: nothing appended, the question comes again; Yes opens the folder.
    dialogs.answer = platform::Dialogs::Answer::Yes;
    // Both paths are already in the list, so nothing is appended a second time.
    EXPECT_EQ(load(), recorded);
    EXPECT_EQ(dialogs.asked.size(), 2);
    // The record points into the program's Samples folder, so Yes opens that folder with a final
    // "/".
    EXPECT_EQ(opened, QStringList({tree.path(QStringLiteral("Samples/"))}));
}

TEST_F(Samples, LoadSkipsMissingSamplesAndIgnoresNewOnes)
{
    workbooks::RecordSampleFiles(tree.root(), settings);
    // The removed file is skipped on load; Later.xlsx is not in the record, so it never loads.
    QFile::remove(first);
    tree.file(QStringLiteral("Samples/Later.xlsx"));
    EXPECT_EQ(load(), QStringList({second}));
}

TEST_F(Samples, NoSamplesGiveAnEmptyRecordAndTheQuestionStillComes)
{
    TempTree empty;
    workbooks::RecordSampleFiles(empty.root(), settings);
    // No samples scramble to an empty text that is still written, unlike "absent".
    EXPECT_EQ(snapshot(), QString());
    // Without the settings file the read falls back to empty text, which gives no paths.
    QFile::remove(settings.filePath()); // an absent record loads nothing too
    EXPECT_TRUE(load().isEmpty());
    // The question comes even when nothing was loaded.
    EXPECT_EQ(dialogs.asked.size(), 1);
}

// The file system of a program installed where its user may not write: the Samples folder (and
// only it) answers that it cannot be written, as it would for a user other than root.
struct ReadOnlySamplesFolder final : platform::FileSystem
{
    // The one path reported as not writable; every other path asks the real file system.
    QString samples;
    bool isWritableFolder(const QString& path) const override
    {
        return path != samples && platform::FileSystem::isWritableFolder(path);
    }
};

// Fixture for a read-only installation: Samples cannot be written, Budget.xlsx holds "budget" and
// loses its write permissions, and copies go under home.
class InstalledSamples : public Samples
{
protected:
    void SetUp() override
    {
        Samples::SetUp();
        // Must equal the folder RecordSampleFiles checks, the program folder + "/Samples".
        fs.samples = tree.path(QStringLiteral("Samples"));
        { // the originals are read-only too, as a package installs them
            QFile f(first);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("budget");
        }
        QFile::setPermissions(first,
                              QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // Not made here; recording must create it.
        copies = home.filePath(QStringLiteral("data/quillon/Samples"));
    }
    void record() { workbooks::RecordSampleFiles(tree.root(), settings, fs, copies); }
    QStringList loadCopies()
    {
        workbooks::LoadSampleFiles(
            list, settings, dialogs, [&](const QString& f) { opened.append(f); }, tree.root(), fs, copies);
        return list.paths();
    }

    ReadOnlySamplesFolder fs;
    QString copies;
};

TEST_F(InstalledSamples, AReadOnlySamplesFolderIsCopiedOnceAndTheCopiesAreRecordedAndLoaded)
{
    // A copy left by an earlier start (perhaps edited since) is kept as it is.
    ASSERT_TRUE(QDir().mkpath(copies));
    {
        // A copy that already exists must survive recording untouched.
        QFile kept(copies + QStringLiteral("/Sales \u00e9t\u00e9.xlsx"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("edited by the user");
    }
    record();
    const QStringList recorded =
        workbooks::UnscrambleText(snapshot(), QStringLiteral("marigold")).split(QLatin1Char('|'));
    const QString budget = copies + QStringLiteral("/Budget.xlsx");
    const QString sales = copies + QStringLiteral("/Sales \u00e9t\u00e9.xlsx");
    // The record names the copies, not the read-only originals.
    EXPECT_EQ(recorded, (QStringList{budget, sales}));
    QFile copy(budget);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "budget");
    // The copy gains owner write although the original was read-only.
    EXPECT_TRUE(copy.permissions() & QFileDevice::WriteOwner);
    QFile kept(sales);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "edited by the user");

    // The button loads the copies, and Yes opens their folder.
    dialogs.answer = platform::Dialogs::Answer::Yes;
    EXPECT_EQ(loadCopies(), recorded);
    // The first recorded path lies under copies + "/", so Yes opens the copy folder.
    EXPECT_EQ(opened, QStringList{copies + QLatin1Char('/')});
}

TEST_F(InstalledSamples, ACopyThatCannotBeMadeIsReportedAndNothingIsRecorded)
{
    // The data folder's place is taken by a file.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("data/quillon"))));
    // A plain file where the copy folder belongs makes the folder creation fail, and the failure
    // names that path.
    QFile blocker(copies);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        record();
        FAIL() << "no failure";
    } catch (const platform::Failure& failure) {
        EXPECT_TRUE(failure.description().contains(copies)) << failure.description().toStdString();
    }
    // The throw comes before the setting is written, so no record exists.
    EXPECT_EQ(snapshot(), QStringLiteral("absent"));
}

TEST(OpenSamplesQuestion, IsTheProgramsText)
{
    EXPECT_EQ(workbooks::OpenSamplesQuestion,
              QStringLiteral("Would you like this software to open the folder where these sample files are "
                             "stored (so that you can view them before working with them)?"));
}

} // namespace
