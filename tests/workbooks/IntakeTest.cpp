#include "TempTree.h"

#include "platform/Failure.h"
#include "workbooks/FolderWalk.h"
#include "workbooks/Intake.h"

#include <gtest/gtest.h>

#include <set>

using testing_tree::RecordingReporter;
using testing_tree::TempTree;

namespace {

// A folder tree that holds what the intake paths must take and leave.
class Intake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.file(QStringLiteral("R/Book1.xlsx"));
        tree.file(QStringLiteral("R/~$Book1.xlsx"));       // Excel's owner file
        tree.file(QStringLiteral("R/.~lock.Book1.xlsx#")); // LibreOffice's lock file: 34
        tree.file(QStringLiteral("R/.hidden.xlsx"));       // hidden + archive: 34
        tree.file(QStringLiteral("R/.kept.xlsx"), 0444);   // hidden + archive + read-only: 35
        tree.file(QStringLiteral("R/notes.txt"));
        tree.file(QStringLiteral("R/A/Sub Book.XLSM"));
        tree.file(QStringLiteral("R/A/A1/Deep.xls"));
        tree.file(QStringLiteral("R/B/tab\tname.xlsx"));
        tree.file(QStringLiteral("R/Caf\u00e9/Menu.xlsx"));
        tree.folder(QStringLiteral("R/Folder.xlsx")); // a folder is never a file
    }

    QString p(const char* relative) const { return tree.path(QString::fromUtf8(relative)); }

    // The folder intake after its questions, as the window runs it.
    QStringList folderIntake(const QString& folder, const QString& extension)
    {
        workbooks::WorkbookPaths list;
        platform::Guard g(reporter, QStringLiteral("in Quillon2021/08/31.Form1.PushButton6_Click "));
        workbooks::appendFolderFiles(g, folder, workbooks::folderPattern(extension), list, reporter);
        return list.paths();
    }

    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

    TempTree tree;
    RecordingReporter reporter;
};

TEST_F(Intake, FolderIntakeTakesMatchingFilesFolderByFolderInWalkOrder)
{
    const QStringList added = folderIntake(p("R"), QStringLiteral("xl*"));
    EXPECT_EQ(sorted(added), sorted({p("R/Book1.xlsx"), p("R/.kept.xlsx"), p("R/A/Sub Book.XLSM"),
                                     p("R/A/A1/Deep.xls"), p("R/B/tab\tname.xlsx"), p("R/Café/Menu.xlsx")}));
    // Grouped by folder: R's own files first, the deepest last.
    EXPECT_TRUE(added.indexOf(p("R/Book1.xlsx")) < 2 && added.indexOf(p("R/.kept.xlsx")) < 2);
    EXPECT_EQ(added.last(), p("R/A/A1/Deep.xls"));
    EXPECT_TRUE(reporter.entries.empty());

    // Running it again appends every file again.
    workbooks::WorkbookPaths list;
    platform::Guard g(reporter, QString());
    for (int run = 0; run < 2; ++run)
        workbooks::appendFolderFiles(g, p("R"), QStringLiteral("*.xl*"), list, reporter);
    EXPECT_EQ(list.count(), 2 * added.size());
}

TEST_F(Intake, PatternIsStarDotAndTheAnswerUnchanged)
{
    EXPECT_EQ(workbooks::folderPattern(QStringLiteral("xl*")), QStringLiteral("*.xl*"));
    EXPECT_EQ(workbooks::folderPattern(QStringLiteral("*")), QStringLiteral("*.*"));
    EXPECT_EQ(workbooks::folderPattern(QStringLiteral(".xls")), QStringLiteral("*..xls"));

    EXPECT_EQ(folderIntake(p("R"), QStringLiteral("txt")), QStringList({p("R/notes.txt")}));
    EXPECT_TRUE(folderIntake(p("R"), QStringLiteral(".xls")).isEmpty());
    EXPECT_TRUE(folderIntake(p("R"), QStringLiteral("xlsx/../../*")).isEmpty());
    // "*" takes every file, except the "~" names and the hidden + archive files.
    EXPECT_EQ(folderIntake(p("R"), QStringLiteral("*")).size(), 7);
}

TEST_F(Intake, FolderIntakePathsComeOutCleanWhateverTheFolderLooksLike)
{
    // A folder given with final separators (the root "/" is handed over so) gives single ones.
    EXPECT_EQ(folderIntake(p("R/A/A1/"), QStringLiteral("xl*")), QStringList({p("R/A/A1/Deep.xls")}));
    // A folder without matching files anywhere below it adds nothing and shows nothing.
    tree.folder(QStringLiteral("Empty/Sub"));
    EXPECT_TRUE(folderIntake(p("Empty"), QStringLiteral("xl*")).isEmpty());
    EXPECT_TRUE(reporter.entries.empty());
}

TEST_F(Intake, DropTakesFilesAsGivenAndWalksEachFolderOnItsOwn)
{
    tree.file(QStringLiteral("S/Other.xlsx"));
    workbooks::WorkbookPaths list;
    list.append(p("R/notes.txt"));
    const QStringList dropped{p("R/notes.txt"), p("R/~$Book1.xlsx"), p("R/A"), p("S"), p("R/A/A1")};
    workbooks::appendDroppedPaths(dropped, list, reporter);

    EXPECT_EQ(list.paths(),
              QStringList({p("R/notes.txt"), p("R/notes.txt"), p("R/~$Book1.xlsx"), p("R/A/Sub Book.XLSM"),
                           p("R/A/A1/Deep.xls"), p("S/Other.xlsx"), p("R/A/A1/Deep.xls")}));
    EXPECT_TRUE(reporter.entries.empty());
}

TEST_F(Intake, DropOfAFolderTakesEveryKindOfFileButTheExcludedOnes)
{
    workbooks::WorkbookPaths list;
    workbooks::appendDroppedPaths({p("R")}, list, reporter);
    const QStringList all = list.paths();
    EXPECT_TRUE(all.contains(p("R/notes.txt")));
    EXPECT_TRUE(all.contains(p("R/.kept.xlsx")));
    EXPECT_FALSE(all.contains(p("R/~$Book1.xlsx")));
    EXPECT_FALSE(all.contains(p("R/.hidden.xlsx")));
    EXPECT_FALSE(all.contains(p("R/.~lock.Book1.xlsx#")));
    EXPECT_EQ(all.size(), 7);
}

TEST_F(Intake, CommandLineExpandsFoldersLikeTheFolderIntake)
{
    RecordingReporter cliReporter;
    const QStringList expanded = workbooks::expandPaths({p("R/notes.txt"), p("R"), p("Missing.xlsx")},
                                                        QStringLiteral("xl*"), cliReporter);
    EXPECT_EQ(expanded, QStringList({p("R/notes.txt")}) + folderIntake(p("R"), QStringLiteral("xl*")) +
                            QStringList({p("Missing.xlsx")}));
    EXPECT_EQ(workbooks::expandPaths({p("R/")}, QStringLiteral("xl*"), cliReporter),
              folderIntake(p("R"), QStringLiteral("xl*")));
    EXPECT_TRUE(cliReporter.entries.empty());
}

TEST_F(Intake, ListFolderFilesGrowsPastAHundredNamesInNameOrder)
{
    // Made in reverse, so that the order of making cannot pass for name order.
    for (int i = 249; i >= 0; --i)
        tree.file(QStringLiteral("Many/b%1.xlsx").arg(i, 3, 10, QLatin1Char('0')));
    tree.file(QStringLiteral("Many/UPPER.XLSX"));
    tree.file(QStringLiteral("Many/skip.txt"));
    tree.folder(QStringLiteral("Many/folder.xlsx"));
    tree.link(QStringLiteral("Many/link.xlsx"), QStringLiteral("b000.xlsx"));
    tree.link(QStringLiteral("Many/broken.xlsx"), QStringLiteral("nowhere.xlsx"));

    QStringList expected; // name order without regard to case
    for (int i = 0; i < 250; ++i)
        expected << QStringLiteral("b%1.xlsx").arg(i, 3, 10, QLatin1Char('0'));
    expected << QStringLiteral("link.xlsx") << QStringLiteral("UPPER.XLSX");
    ASSERT_EQ(expected.size(), 252);
    EXPECT_EQ(workbooks::ListFolderFiles(p("Many"), QStringLiteral("*.xl*")), expected);
    EXPECT_EQ(workbooks::ListFolderFiles(p("Many/"), QStringLiteral("*.xl*")), expected);
    EXPECT_TRUE(workbooks::ListFolderFiles(p("Many"), QStringLiteral("*.doc")).isEmpty());
    EXPECT_TRUE(workbooks::ListFolderFiles(p("Missing"), QStringLiteral("*.*")).isEmpty());
}

TEST_F(Intake, IsExistingFileAndFolderNeverFail)
{
    EXPECT_TRUE(workbooks::IsExistingFile(p("R/.kept.xlsx")));
    EXPECT_FALSE(workbooks::IsExistingFile(p("R/A")));
    EXPECT_FALSE(workbooks::IsExistingFile(p("R/Missing.xlsx")));
    EXPECT_TRUE(workbooks::IsExistingFolder(p("R/A/")));
    EXPECT_FALSE(workbooks::IsExistingFolder(p("R/Book1.xlsx")));
    EXPECT_FALSE(workbooks::IsExistingFolder(p("R/Missing/")));
}

// A listing that fails as a disk can between the walk and the listing of one folder's files.
class FailingListing : public platform::FileSystem
{
public:
    QString failing;
    QStringList existingFiles(const QString& folder, const QString& pattern) const override
    {
        if (folder == failing)
            throw platform::Failure(QStringLiteral("Permission denied: ") + folder,
                                    platform::Failure::PermissionDenied);
        return FileSystem::existingFiles(folder, pattern);
    }
};

TEST_F(Intake, FailedListingIsReportedWithTheCallersStepAndTheOtherFoldersGoOn)
{
    FailingListing fs;
    fs.failing = p("R/A/");
    workbooks::WorkbookPaths list;
    platform::Guard g(reporter, QStringLiteral("in Quillon2021/08/31.Form1.PushButton6_Click "));
    workbooks::appendFolderFiles(g, p("R"), QStringLiteral("*.xl*"), list, reporter, fs);

    ASSERT_EQ(reporter.entries.size(), 1u);
    EXPECT_EQ(reporter.entries[0].step, 122);
    EXPECT_EQ(reporter.entries[0].description, QStringLiteral("Permission denied: ") + p("R/A/"));
    EXPECT_FALSE(list.paths().contains(p("R/A/Sub Book.XLSM")));
    EXPECT_TRUE(list.paths().contains(p("R/A/A1/Deep.xls")));
    EXPECT_EQ(list.count(), 5); // nothing of another folder is taken twice
}

TEST(OpenFilesResult, GivesThePathsOfEveryResultForm)
{
    auto parse = [](std::u16string_view text) {
        return workbooks::openFilesResultPaths(QString::fromUtf16(text.data(), qsizetype(text.size())));
    };
    using namespace std::string_view_literals;
    EXPECT_TRUE(parse(u""sv).isEmpty());
    EXPECT_EQ(parse(u"/data//Book1.xlsx"sv), QStringList({"/data//Book1.xlsx"}));
    // Several files: folder, then each name in the dialog's order, a repeated one twice.
    EXPECT_EQ(parse(u"/data\0a.xlsx\0b.xls\0a.xlsx"sv),
              QStringList({"/data/a.xlsx", "/data/b.xls", "/data/a.xlsx"}));
    // Files in the root: no doubled separator.
    EXPECT_EQ(parse(u"/\0Book1.xlsx\0Book2.xlsx"sv), QStringList({"/Book1.xlsx", "/Book2.xlsx"}));
    // A file outside the folder comes as its own full path and is not re-rooted in the folder.
    EXPECT_EQ(parse(u"/data\0a.xlsx\0/home/ana/a.xlsx\0/data/old/b.xlsx"sv),
              QStringList({"/data/a.xlsx", "/home/ana/a.xlsx", "/data/old/b.xlsx"}));
}

} // namespace
