/*
 * Exercises the real file system's view of a temporary tree built by TempTree: attribute numbers,
 * failures that name the path, which entries count as existing files, how listings split folders
 * from files and order them, root detection and wildcard matching. The fixture builds one fresh
 * tree per test, with plain, read-only, hidden, unreadable and lock files, hidden and read-only
 * folders, and links to a folder, a file and nowhere. TearDown gives the read-only folder back its
 * write bit so that the tree can be removed.
 */
#include "workbooks/TempTree.h"

#include "platform/Failure.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>

using testing_tree::TempTree;

namespace {

// One shared handle to the real file system; every test here reads through it.
const platform::FileSystem& fs = platform::FileSystem::real();

class FileSystemTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.file(QStringLiteral("Book.xlsx"));
        // The second argument is the file's permission bits; 0444 leaves it without any write bit,
        // which shows as the read-only attribute.
        tree.file(QStringLiteral("ReadOnly.xlsx"), 0444);
        tree.file(QStringLiteral(".~lock.Book.xlsx#"));
        tree.file(QStringLiteral(".kept.xlsx"), 0444);
        // No access rights at all; the file still has to count as an existing file, since the
        // checks never need to open it.
        tree.file(QStringLiteral("Locked.xlsx"), 0000);
        tree.folder(QStringLiteral("Folder/Sub"));
        tree.folder(QStringLiteral(".hidden"));
        tree.folder(QStringLiteral("Fixed"));
        ::chmod(tree.path(QStringLiteral("Fixed")).toUtf8().constData(), 0555);
        tree.link(QStringLiteral("toFolder"), QStringLiteral("Folder"));
        tree.link(QStringLiteral(".toFolder"), QStringLiteral("Folder"));
        tree.link(QStringLiteral("toFile.xlsx"), QStringLiteral("Book.xlsx"));
        tree.link(QStringLiteral("broken.xlsx"), QStringLiteral("nowhere.xlsx"));
    }
    // Restores the write bit taken away in SetUp; without it the tree's removal could fail inside
    // the read-only folder.
    void TearDown() override { ::chmod(tree.path(QStringLiteral("Fixed")).toUtf8().constData(), 0755); }

    TempTree tree;
};

TEST_F(FileSystemTree, AttributesReadAsTheWindowsFileSystemGivesThem)
{
    // The values add up as flags: 32 for a plain file, plus 1 when it has no write bit, plus 2
    // when its name starts with a dot; 16 for a folder; 1024 for a link. So ".kept.xlsx" with mode
    // 0444 gives 32 + 1 + 2 = 35, and ".toFolder" gives 1024 + 16 + 2 = 1042. A link to a file or
    // a broken link gives 1024 alone, and a trailing slash changes nothing.
    const std::pair<const char*, int> cases[] = {
        {"Book.xlsx", 32},    {"ReadOnly.xlsx", 33}, {".~lock.Book.xlsx#", 34}, {".kept.xlsx", 35},
        {"Folder", 16},       {"Folder/", 16},       {".hidden", 18},           {"Fixed", 17},
        {"toFolder", 1040},   {"toFolder/", 1040},   {".toFolder", 1042},       {"toFile.xlsx", 1024},
        {"broken.xlsx", 1024}};
    for (const auto& [name, value] : cases)
        EXPECT_EQ(fs.attributes(tree.path(QString::fromUtf8(name))), value) << name;
    EXPECT_EQ(fs.attributes(QStringLiteral("/")), 16);
}

TEST_F(FileSystemTree, FailuresCarryTheProgramsNumbersAndNameThePath)
{
    // attributes on a missing path throws PathNotFound worded "Path not found: " plus the path,
    // while existingFiles on that path quietly gives an empty list.
    const QString missing = tree.path(QStringLiteral("Missing"));
    try {
        fs.attributes(missing);
        FAIL() << "no failure";
    } catch (const platform::Failure& failure) {
        EXPECT_EQ(failure.number(), platform::Failure::PathNotFound);
        EXPECT_EQ(failure.description(), QStringLiteral("Path not found: ") + missing);
    }
    // subFolders fails the same way for a path that does not exist and for one that is a regular
    // file.
    for (const QString& notAFolder : {missing, tree.path(QStringLiteral("Book.xlsx"))}) {
        try {
            fs.subFolders(notAFolder);
            FAIL() << "no failure";
        } catch (const platform::Failure& failure) {
            EXPECT_EQ(failure.number(), platform::Failure::PathNotFound);
            EXPECT_TRUE(failure.description().contains(notAFolder));
        }
    }
    EXPECT_TRUE(fs.existingFiles(missing, QStringLiteral("*")).isEmpty());
}

TEST_F(FileSystemTree, ExistingFilesAreRegularFilesOpenedWithoutAccessRights)
{
    // Links that lead to a file count as files; a folder, a link to a folder, a broken link and a
    // path that goes through a file do not.
    for (const char* name : {"Book.xlsx", "ReadOnly.xlsx", ".kept.xlsx", "Locked.xlsx", "toFile.xlsx"})
        EXPECT_TRUE(fs.isExistingFile(tree.path(QString::fromUtf8(name)))) << name;
    for (const char* name : {"Folder", "toFolder", "broken.xlsx", "Missing.xlsx", "Book.xlsx/x"})
        EXPECT_FALSE(fs.isExistingFile(tree.path(QString::fromUtf8(name)))) << name;
}

TEST_F(FileSystemTree, ListingsSeparateFoldersFromFiles)
{
    std::vector<QString> folders;
    for (const platform::SubFolder& sub : fs.subFolders(tree.root()))
        folders.push_back(sub.name);
    std::sort(folders.begin(), folders.end());
    // Hidden folders and links to folders are listed as folders.
    EXPECT_EQ(folders, (std::vector<QString>{".hidden", ".toFolder", "Fixed", "Folder", "toFolder"}));

    // Files: every entry that leads to a regular file, hidden ones included, by pattern.
    QStringList files = fs.existingFiles(tree.root() + QLatin1Char('/'), QStringLiteral("*"));
    files.sort();
    EXPECT_EQ(files, QStringList({".kept.xlsx", ".~lock.Book.xlsx#", "Book.xlsx", "Locked.xlsx",
                                  "ReadOnly.xlsx", "toFile.xlsx"}));
    // The pattern is matched without regard to case, and "*.XLSX" leaves out the lock file, whose
    // name ends in "#".
    files = fs.existingFiles(tree.root(), QStringLiteral("*.XLSX"));
    files.sort();
    EXPECT_EQ(files, QStringList({".kept.xlsx", "Book.xlsx", "Locked.xlsx", "ReadOnly.xlsx", "toFile.xlsx"}));

    // A link leads to the folder it names.
    const auto subs = fs.subFolders(tree.root());
    const auto viaLink =
        std::find_if(subs.begin(), subs.end(), [](const auto& s) { return s.name == "toFolder"; });
    ASSERT_NE(viaLink, subs.end());
    // The entry found through the link carries the identity of the folder it names.
    EXPECT_EQ(viaLink->identity, fs.identity(tree.path(QStringLiteral("Folder"))));
}

TEST(FileSystemListing, NamesComeInNameOrderWithoutRegardToCase)
{
    TempTree tree;
    // Created out of order, so that the directory's own order cannot pass for name order; "_"
    // sorts after the letters, as names compare in upper case.
    for (const char* name :
         {"zeta.xlsx", "Beta.xlsx", "alpha.xlsx", "B.xlsx", "b.xlsx", "Alpha2.xlsx", "_x.xlsx"})
        tree.file(QString::fromUtf8(name));
    for (const char* name : {"rates", "Archive", "budgets", "2026"})
        tree.folder(QString::fromUtf8(name));

    // The result is compared without sorting, so the listing itself must give this order; "B.xlsx"
    // and "b.xlsx" compare equal and both are kept.
    EXPECT_EQ(
        fs.existingFiles(tree.root(), QStringLiteral("*")),
        QStringList({"alpha.xlsx", "Alpha2.xlsx", "B.xlsx", "b.xlsx", "Beta.xlsx", "zeta.xlsx", "_x.xlsx"}));
    QStringList folders;
    for (const platform::SubFolder& sub : fs.subFolders(tree.root()))
        folders << sub.name;
    // Digits come before letters, and case does not matter.
    EXPECT_EQ(folders, QStringList({"2026", "Archive", "budgets", "rates"}));
}

TEST_F(FileSystemTree, RootsAreTheTopAndMountPoints)
{
    EXPECT_TRUE(fs.isRootFolder(QStringLiteral("/")));
    EXPECT_FALSE(fs.isRootFolder(tree.path(QStringLiteral("Folder"))));
    tree.link(QStringLiteral("toRoot"), QStringLiteral("/"));
    // A link to "/" is not taken for the root, so the path is judged as it stands and not through
    // the link.
    EXPECT_FALSE(fs.isRootFolder(tree.path(QStringLiteral("toRoot"))));
}

// One name-and-pattern pair with its expected result; PrintTo lets gtest show the case readably
// when it fails.
struct WildcardCase
{
    const char* name;
    const char* pattern;
    bool matches;
    friend void PrintTo(const WildcardCase& c, std::ostream* os) { *os << c.name << " ~ " << c.pattern; }
};

class Wildcard : public ::testing::TestWithParam<WildcardCase>
{
};

TEST_P(Wildcard, MatchesAsTheWindowsListingDoes)
{
    const WildcardCase c = GetParam();
    EXPECT_EQ(platform::matchesWildcard(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.matches)
        << c.name << " ~ " << c.pattern;
}

// "*.xl*" needs a dot in the name, so "xlsx" fails, while "*.*" matches a name without any dot;
// "?" stands for exactly one character; accented letters match across case; "*a*b" has to try
// several splits of "aaab" before it matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wildcard,
    ::testing::Values(WildcardCase{"Book1.xlsx", "*.xl*", true}, WildcardCase{"BOOK1.XLS", "*.xl*", true},
                      WildcardCase{"book.xlsm", "*.XL*", true}, WildcardCase{"notes.txt", "*.xl*", false},
                      WildcardCase{"xlsx", "*.xl*", false}, WildcardCase{"a.b.xlsb", "*.xl*", true},
                      WildcardCase{"README", "*.*", true}, WildcardCase{"", "*", true},
                      WildcardCase{"README", "*", true}, WildcardCase{"a.xls", "?.xls", true},
                      WildcardCase{"ab.xls", "?.xls", false}, WildcardCase{"Book.xls", "*..xls", false},
                      WildcardCase{"Book..xls", "*..xls", true}, WildcardCase{"Book.xls", "*.*.xls", false},
                      WildcardCase{"Été.XLSX", "été.xlsx", true}, WildcardCase{"aaab", "*a*b", true},
                      WildcardCase{"aaac", "*a*b", false}));

} // namespace
