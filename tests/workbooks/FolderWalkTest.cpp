/*
 * Tests `workbooks::GetSubDirectories2016`, which extends a list of folders in place with the
 * folders below them, and `workbooks::HasUnusableCharacters`. Each walk runs on a temporary tree
 * through TestFileSystem, a real file system whose listings come back in name order and whose
 * attributes, root tests and listing failures can be injected per path. The RecordingReporter
 * collects whatever the walk reports, and most tests expect it to stay empty.
 */
#include "TempTree.h"

#include "platform/Failure.h"
#include "workbooks/FolderWalk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

using testing_tree::RecordingReporter;
using testing_tree::TempTree;

namespace {

// The injected maps are keyed by paths without a final slash, while the walk passes folders with
// one. Only `/` keeps its slash; for example, `R/A//` becomes `R/A`.
QString withoutFinalSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The real file system with sub-folders in name order (so that expected walks can be written
// down) and failures injected per path, as a disk shows them to a user who is not root.
class TestFileSystem : public platform::FileSystem
{
public:
    // The failure number thrown when this folder is listed.
    std::map<QString, int> listingFailures; // folder -> failure number
    // A value that replaces the real attributes of this path.
    std::map<QString, int> attributeValues; // path -> attribute value shown instead of the real one
    // A failure number thrown when the walk asks whether this path is a root.
    std::map<QString, int> rootFailures;    // path -> failure number of the root test
    // Extra paths that answer true to the root test, on top of the real roots.
    std::set<QString> roots;

    int attributes(const QString& path) const override
    {
        const auto it = attributeValues.find(withoutFinalSlash(path));
        // Paths without an injected value fall back to their real attributes.
        return it != attributeValues.end() ? it->second : FileSystem::attributes(path);
    }
    bool isRootFolder(const QString& path) const override
    {
        const QString key = withoutFinalSlash(path);
        // An injected failure throws before `roots` is consulted, so the failure wins even for a
        // path marked as a root.
        if (const auto it = rootFailures.find(key); it != rootFailures.end())
            throw platform::Failure(QStringLiteral("injected root failure"), it->second);
        return roots.contains(key) || FileSystem::isRootFolder(path);
    }
    std::vector<platform::SubFolder> subFolders(const QString& folder) const override
    {
        if (const auto it = listingFailures.find(withoutFinalSlash(folder)); it != listingFailures.end())
            throw platform::Failure(QStringLiteral("injected listing failure"), it->second);
        std::vector<platform::SubFolder> subs = FileSystem::subFolders(folder);
        // Sorting by name makes the walk order fixed, so the expected lists can be written down.
        std::sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return subs;
    }
};

class FolderWalk : public ::testing::Test
{
protected:
    // The walk of [start] (relative to the tree), answered relative to the tree.
    QStringList walk(const QStringList& start, bool recurse = true)
    {
        // The start folders become absolute paths in the tree.
        QStringList folders;
        for (const QString& s : start)
            folders.append(tree.path(s));
        workbooks::GetSubDirectories2016(folders, recurse, reporter, fs);
        QStringList relative;
        for (const QString& f : std::as_const(folders))
            relative.append(f.startsWith(tree.root() + QLatin1Char('/')) ? f.mid(tree.root().size() + 1) : f);
        return relative;
    }

    TempTree tree;
    TestFileSystem fs;
    RecordingReporter reporter;
};

TEST_F(FolderWalk, GoesBreadthFirstGroupedByParent)
{
    for (const char* f : {"R/A/A1/X", "R/A/A2", "R/B/B1"})
        tree.folder(QString::fromUtf8(f));
    tree.file(QStringLiteral("R/A/Book1.xlsx")); // files play no part in the walk

    // Breadth first: the start comes first, then each level grouped by parent, which puts X last.
    EXPECT_EQ(walk({QStringLiteral("R/")}),
              QStringList({"R/", "R/A/", "R/B/", "R/A/A1/", "R/A/A2/", "R/B/B1/", "R/A/A1/X/"}));
    // Without recursion, only one level below the start is added.
    EXPECT_EQ(walk({QStringLiteral("R/")}, false), QStringList({"R/", "R/A/", "R/B/"}));
    EXPECT_TRUE(reporter.entries.empty());
}

// An empty list stays empty. A leaf, or a start that does not exist, stays in the list alone and
// causes no report.
TEST_F(FolderWalk, KeepsEmptyListsLeavesAndMissingStartsAsTheyAre)
{
    tree.folder(QStringLiteral("Leaf"));
    QStringList empty;
    workbooks::GetSubDirectories2016(empty, true, reporter, fs);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(walk({QStringLiteral("Leaf/")}), QStringList({"Leaf/"}));
    EXPECT_EQ(walk({QStringLiteral("Missing/")}), QStringList({"Missing/"}));
    EXPECT_TRUE(reporter.entries.empty());
}

TEST_F(FolderWalk, FollowsLinksInsideTheChosenFolderButVisitsNoFolderTwice)
{
    tree.folder(QStringLiteral("R/A/A1"));
    tree.folder(QStringLiteral("R/B"));
    tree.folder(QStringLiteral("R/C"));
    tree.folder(QStringLiteral("Outside/P"));
    tree.link(QStringLiteral("R/A/A1/up"), QStringLiteral("../..")); // a cycle back to R
    tree.link(QStringLiteral("R/A/self"), QStringLiteral("."));      // a cycle onto itself
    tree.link(QStringLiteral("R/B/toA"), QStringLiteral("../A"));    // a second way to A
    tree.link(QStringLiteral("R/D"), tree.path(QStringLiteral("R/C")) + QStringLiteral("/../A/A1"));
    tree.link(QStringLiteral("R/broken"), QStringLiteral("nowhere"));

    // D resolves to A1 and is reached at the first level, so A1 is listed once, as R/D/, and not
    // again under A. The cycles up and self and the link toA add nothing, and the broken link is
    // dropped.
    EXPECT_EQ(walk({QStringLiteral("R/")}), QStringList({"R/", "R/A/", "R/B/", "R/C/", "R/D/"}));
    EXPECT_TRUE(reporter.entries.empty());
}

TEST_F(FolderWalk, NeverLeavesTheChosenFoldersThroughALink)
{
    tree.folder(QStringLiteral("R/A"));
    tree.folder(QStringLiteral("S"));
    tree.folder(QStringLiteral("Outside/P"));
    tree.folder(QStringLiteral("Rx/Q")); // shares the chosen folder's name as a prefix
    tree.link(QStringLiteral("R/out"), tree.path(QStringLiteral("Outside")));
    tree.link(QStringLiteral("R/A/rel"), QStringLiteral("../../Outside/P"));
    tree.link(QStringLiteral("R/A/sibling"), QStringLiteral("../../Rx"));
    tree.link(QStringLiteral("R/A/root"), QStringLiteral("/"));
    tree.link(QStringLiteral("R/toS"), QStringLiteral("../S"));
    tree.link(QStringLiteral("viaLink"), QStringLiteral("R"));

    // Every link that leaves R is skipped. This includes the link into Rx, so a shared name prefix
    // does not count as being inside R.
    EXPECT_EQ(walk({QStringLiteral("R/")}), QStringList({"R/", "R/A/"}));
    // A link into another chosen folder stays inside the choice; a chosen folder named through a
    // link is its target.
    EXPECT_EQ(walk({QStringLiteral("R/"), QStringLiteral("Outside/")}),
              QStringList({"R/", "Outside/", "R/A/", "Outside/P/"}));
    // The children of a start named through a link are reported under the link's path.
    EXPECT_EQ(walk({QStringLiteral("viaLink/")}), QStringList({"viaLink/", "viaLink/A/"}));
    EXPECT_TRUE(reporter.entries.empty());
}

TEST_F(FolderWalk, NeverEntersFileSystemsOfTheSystemsOwnState)
{
    // Walks one level below the real `/`, so the result depends on the host. The ASSERT below
    // stops the test where /proc is not a virtual file system.
    const QStringList below = [this] {
        QStringList folders{QStringLiteral("/")};
        workbooks::GetSubDirectories2016(folders, false, reporter, fs);
        return folders;
    }();
    ASSERT_TRUE(platform::FileSystem::real().isVirtualFileSystem(QStringLiteral("/proc")));
    EXPECT_FALSE(platform::FileSystem::real().isVirtualFileSystem(tree.root()));
    EXPECT_FALSE(below.contains(QStringLiteral("/proc/")));
    EXPECT_FALSE(below.contains(QStringLiteral("/sys/")));
    EXPECT_TRUE(below.contains(QStringLiteral("/usr/")));
}

TEST_F(FolderWalk, SkipsFoldersWhoseNamesCannotBeUsed)
{
    for (const char* name :
         {"tab\there", "q?x", "c1\xc2\x85", "del\x7f", "ok", ".hidden", "caf\xc3\xa9", "euro\xe2\x82\xac"})
        tree.folder(QStringLiteral("R/") + QString::fromUtf8(name) + QStringLiteral("/sub"));
    // This name is not valid UTF-8, so it is made with `mkdir` on raw bytes; QString cannot hold
    // it.
    const QByteArray invalid = tree.path(QStringLiteral("R/")).toUtf8() + "bad\xff";
    ASSERT_EQ(::mkdir(invalid.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((invalid + "/sub").constData(), 0755), 0);

    // Folders with a tab, `?`, a control character or invalid bytes are dropped together with
    // everything below them. Dot names and other non-ASCII names are walked.
    EXPECT_EQ(walk({QStringLiteral("R/")}),
              QStringList({"R/", "R/.hidden/", "R/café/", "R/euro€/", "R/ok/", "R/.hidden/sub/",
                           "R/café/sub/", "R/euro€/sub/", "R/ok/sub/"}));
    // The temporary folder cannot remove a name that is not UTF-8.
    EXPECT_EQ(::rmdir((invalid + "/sub").constData()), 0);
    EXPECT_EQ(::rmdir(invalid.constData()), 0);
}

struct AttributeCase
{
    // The attribute value injected for R/A.
    int value;
    // Whether R/A is also marked as a root.
    bool root;
    // Whether R/A and A1 are expected in the walk.
    bool walked;
    friend void PrintTo(const AttributeCase& c, std::ostream* os)
    {
        *os << c.value << (c.root ? " root" : "");
    }
};

class FolderWalkAttributes : public FolderWalk, public ::testing::WithParamInterface<AttributeCase>
{
};

TEST_P(FolderWalkAttributes, LeavesOutHiddenSystemFoldersUnlessTheyAreRoots)
{
    const AttributeCase c = GetParam();
    tree.folder(QStringLiteral("R/A/A1"));
    tree.folder(QStringLiteral("R/B"));
    // The key is the tree path without a slash, which matches what `withoutFinalSlash` makes of
    // the walk's `R/A/`.
    fs.attributeValues[tree.path(QStringLiteral("R/A"))] = c.value;
    if (c.root)
        fs.roots.insert(tree.path(QStringLiteral("R/A")));

    const QStringList found = walk({QStringLiteral("R/")});
    EXPECT_EQ(found.contains(QStringLiteral("R/A/")), c.walked);
    EXPECT_EQ(found.contains(QStringLiteral("R/A/A1/")), c.walked);
    EXPECT_TRUE(found.contains(QStringLiteral("R/B/")));

    // As the starting folder it always stays, but is entered only when it would be walked.
    EXPECT_EQ(walk({QStringLiteral("R/A/")}),
              c.walked ? QStringList({"R/A/", "R/A/A1/"}) : QStringList({"R/A/"}));
}

// Values 22 and 1046 are left out unless the folder is a root. Values 18, 23 and 1040 are always
// walked.
INSTANTIATE_TEST_SUITE_P(Values, FolderWalkAttributes,
                         ::testing::Values(AttributeCase{22, false, false}, AttributeCase{1046, false, false},
                                           AttributeCase{22, true, true}, AttributeCase{1046, true, true},
                                           AttributeCase{18, false, true}, AttributeCase{23, false, true},
                                           AttributeCase{1040, false, true}));

TEST_F(FolderWalk, DropsUnreadableFoldersQuietlyAndWalksTheRest)
{
    for (const char* f : {"R/A/A1", "R/B/B1", "R/C/C1"})
        tree.folder(QString::fromUtf8(f));
    // Permission and not-found failures remove the folder itself from the list, with no report.
    fs.listingFailures[tree.path(QStringLiteral("R/A"))] = platform::Failure::PermissionDenied;
    fs.listingFailures[tree.path(QStringLiteral("R/B"))] = platform::Failure::PathNotFound;

    EXPECT_EQ(walk({QStringLiteral("R/")}), QStringList({"R/", "R/C/", "R/C/C1/"}));

    // An unreadable starting folder leaves the list; duplicates go one per failure.
    fs.listingFailures[tree.path(QStringLiteral("R"))] = platform::Failure::PermissionDenied;
    // R fails as a start, so both copies of R leave the list. R/C, given separately, is walked as
    // usual.
    EXPECT_EQ(walk({QStringLiteral("R/"), QStringLiteral("R/C/"), QStringLiteral("R/")}),
              QStringList({"R/C/", "R/C/C1/"}));
    EXPECT_TRUE(reporter.entries.empty());
}

TEST_F(FolderWalk, OtherListingFailuresEndOnlyThatFoldersListing)
{
    tree.folder(QStringLiteral("R/A/A1"));
    tree.folder(QStringLiteral("R/B"));
    // Any other failure number keeps A in the list but lists nothing below it, and still reports
    // nothing.
    fs.listingFailures[tree.path(QStringLiteral("R/A"))] = 75;

    EXPECT_EQ(walk({QStringLiteral("R/")}), QStringList({"R/", "R/A/", "R/B/"}));
    EXPECT_TRUE(reporter.entries.empty());
}

TEST_F(FolderWalk, ReportsOtherFailuresWithItsLocationAndGoesOn)
{
    tree.folder(QStringLiteral("R/A/A1"));
    tree.folder(QStringLiteral("R/B/B1"));
    // Taking A asks whether a hidden system folder is a root, and that test fails: the report
    // names the step, the failed test enters its block (A is taken), and the walk goes on.
    fs.attributeValues[tree.path(QStringLiteral("R/A"))] = 22;
    fs.rootFailures[tree.path(QStringLiteral("R/A"))] = 75;

    // A is listed but its A1 is not. B's branch is walked in full.
    EXPECT_EQ(walk({QStringLiteral("R/")}), QStringList({"R/", "R/A/", "R/B/", "R/B/B1/"}));
    ASSERT_EQ(reporter.entries.size(), 1u);
    EXPECT_EQ(reporter.entries[0].location,
              QStringLiteral("in Marrowby2021/08/31.AddFolder.GetSubDirectories2016 "));
    // The report carries the step number of the root test.
    EXPECT_EQ(reporter.entries[0].step, 158);
    EXPECT_EQ(reporter.entries[0].description, QStringLiteral("injected root failure"));
}

TEST_F(FolderWalk, StopsWherePathsGrowTooLong)
{
    // A chain of 200-byte names deeper than the longest path the system takes: made and removed
    // level by level through folder handles, as no full path reaches the deepest levels.
    const QByteArray name(200, 'n');
    // Every level is opened as a handle so that the next one can be made relative to it.
    // Twenty-four levels of 201 bytes come to 4824 bytes below R.
    std::vector<int> fds{
        ::open(tree.folder(QStringLiteral("R")).toUtf8().constData(), O_RDONLY | O_DIRECTORY)};
    for (int level = 0; level < 24; ++level) {
        ASSERT_EQ(::mkdirat(fds.back(), name.constData(), 0755), 0);
        fds.push_back(::openat(fds.back(), name.constData(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
    }

    const QStringList found = walk({QStringLiteral("R/")});
    EXPECT_TRUE(reporter.entries.empty());
    // The walk stops somewhere between 16 and 23 folders, and every path it returns stays under
    // the bound checked below.
    EXPECT_GT(found.size(), 15);
    EXPECT_LT(found.size(), 24);
    for (const QString& f : found)
        EXPECT_LT(tree.path(f).toUtf8().size(), platform::PathMax + platform::NameMax);

    // Removal goes from the deepest level up. Each name is removed through its parent's handle,
    // and that level's own handle is then closed.
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
        EXPECT_EQ(::unlinkat(fds[i - 1], name.constData(), AT_REMOVEDIR), 0);
        ::close(fds[i]);
    }
    ::close(fds[0]);
}

struct NameCase
{
    const char* name;
    bool unusable;
    // Each byte below 32 or from 127 up prints as `\xHH`; the five-byte buffer holds those four
    // characters and the terminating NUL. Bytes of non-ASCII characters are escaped too.
    friend void PrintTo(const NameCase& c, std::ostream* os)
    {
        // Control characters are spelled out: test names are printed and parsed as lines.
        for (const char* p = c.name; *p; ++p) {
            const auto byte = static_cast<unsigned char>(*p);
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            if (byte < 32 || byte >= 127)
                *os << escaped;
            else
                *os << *p;
        }
    }
};

class UnusableCharacters : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(UnusableCharacters, AreControlCharactersAndTheQuestionMark)
{
    EXPECT_EQ(workbooks::HasUnusableCharacters(QString::fromUtf8(GetParam().name)), GetParam().unusable)
        << GetParam().name;
}

// An empty name and names with only printable characters are usable. Tab, newline, `?`, DEL and
// the two cases marked true are unusable.
INSTANTIATE_TEST_SUITE_P(Names, UnusableCharacters,
                         ::testing::Values(NameCase{"", false}, NameCase{"Budget 2021", false},
                                           NameCase{"tab\there", true}, NameCase{"line\nbreak", true},
                                           NameCase{"what?", true}, NameCase{"del\x7f", true},
                                           NameCase{"c1\xc2\x80", true}, NameCase{"c1\xc2\x9f", true},
                                           NameCase{"nbsp\xc2\xa0", false}, NameCase{"caf\xc3\xa9", false},
                                           NameCase{"euro\xe2\x82\xac", false},
                                           NameCase{"\xe8\xa1\xa8", false},
                                           NameCase{"emoji\xf0\x9f\x93\x8a", false}));

} // namespace
