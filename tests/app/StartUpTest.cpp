/*
 * Tests the start-up helpers behind the main program: the window title cut from a product name,
 * the chance visit to the web site, the time-seeded random source, reading a file's date, finding
 * the folder of the program's side files, and parsing the command line. Most tests are
 * parameterised. Each case struct holds the inputs and the expected results, and a PrintTo
 * overload lets GoogleTest name a case by one readable field in its output. The random source and
 * the shell are test fakes that record what was asked of them.
 */
#include "app/Main.h"
#include "support/FakeDialogs.h"
#include "support/FixedRandom.h"
#include "workbooks/TempTree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <vector>

namespace {

// One product name and the title it must give.
struct TitleCase
{
    const char* productName;
    const char* title;
};

void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << '"' << c.productName << '"';
}

class AppTitle : public ::testing::TestWithParam<TitleCase>
{
};

TEST_P(AppTitle, IsCutBeforeTheLastBlankAtLeastOnceThenWhileLongerThan40)
{
    EXPECT_EQ(app::AppTitleFrom(QString::fromLatin1(GetParam().productName)),
              QString::fromLatin1(GetParam().title));
}

// A two-word name has one blank, so one cut leaves its first word. Alpha Beta Gamma loses only
// Gamma, since the 10 characters left are within 40. A name without blanks stays whole, a trailing
// blank is itself the one cut, and an empty name stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppTitle,
    ::testing::Values(TitleCase{"Quillon Software", "Quillon"}, TitleCase{"Alpha Beta Gamma", "Alpha Beta"},
                      // ten five-letter words, 59 characters: six words, 35 characters
                      TitleCase{"aaaaa bbbbb ccccc ddddd eeeee fffff ggggg hhhhh iiiii jjjjj",
                                "aaaaa bbbbb ccccc ddddd eeeee fffff"},
                      // exactly 41 characters after the first cut: cut again
                      TitleCase{"aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb c", "aaaaaaaaaaaaaaaaaaaa"},
                      TitleCase{"Quillon", "Quillon"}, TitleCase{"Quillon ", "Quillon"}, TitleCase{"", ""}));

// A fixed fraction for the random source to return, and whether that draw must open the site.
struct VisitCase
{
    double r;
    bool opens;
};

void PrintTo(const VisitCase& c, std::ostream* os)
{
    *os << "r=" << c.r;
}

class VisitSite : public ::testing::TestWithParam<VisitCase>
{
};

TEST_P(VisitSite, OpensTheWebSiteOnlyWhenTheDrawIsSeven)
{
    // FixedRandom returns r from every draw and records each seed it is given.
    testsupport::FixedRandom random(GetParam().r);
    testsupport::FakeShell shell;
    app::VisitSiteByChance(random, shell);
    // Exactly one seed is set before the draw, and it lies below 86400.
    ASSERT_EQ(random.seeds.size(), 1u);
    EXPECT_LT(random.seeds[0], 86400u);
    if (GetParam().opens) {
        ASSERT_EQ(shell.opened.size(), 1u);
        EXPECT_EQ(shell.opened[0], QUrl(QString::fromLatin1(app::WebSiteAddress)));
        EXPECT_EQ(shell.opened[0].scheme(), QStringLiteral("https"));
    } else {
        EXPECT_TRUE(shell.opened.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Draws, VisitSite,
                         ::testing::Values(VisitCase{0.0, false}, VisitCase{0.0599, false},
                                           VisitCase{0.06, true}, VisitCase{0.0699, true},
                                           VisitCase{0.07, false}, VisitCase{0.9999, false}));

// 0.065 lies in the opening band, so the shell is called; its failure must reach the caller as
// platform::Failure rather than being swallowed.
TEST(VisitSiteByChance, AShellThatFailsFailsToTheCaller)
{
    testsupport::FixedRandom random(0.065);
    testsupport::FakeShell shell;
    shell.failWith = QStringLiteral("no browser");
    EXPECT_THROW(app::VisitSiteByChance(random, shell), platform::Failure);
}

// For both ends of the seed range, a thousand draws stay within [0, 1), and seeding again
// reproduces the first draw.
TEST(TimeSeededRandom, DrawsFractionsBelowOne)
{
    platform::TimeSeededRandom random;
    for (std::uint32_t seed : {0u, 86399u}) {
        random.seed(seed);
        const double first = random.nextFraction();
        for (int i = 0; i < 1000; ++i) {
            const double r = random.nextFraction();
            ASSERT_GE(r, 0.0);
            ASSERT_LT(r, 1.0);
        }
        random.seed(seed);
        EXPECT_EQ(random.nextFraction(), first) << "the same seed gives the same sequence";
    }
}

// A newly created empty file has a readable date. A missing file, an empty path and a link whose
// target does not exist have none.
TEST(FileHasDate, PresentOnlyWhenTheDateCanBeRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("HAND-M.CUR"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(app::FileHasDate(file));
    EXPECT_FALSE(app::FileHasDate(dir.filePath(QStringLiteral("missing.cur"))));
    EXPECT_FALSE(app::FileHasDate(QString()));
    // Makes dangling point at gone, which is never created.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling"))));
    EXPECT_FALSE(app::FileHasDate(dir.filePath(QStringLiteral("dangling"))));
}

// Where the files beside the program are found: beside the executable (the build folder), else
// in share/quillon of an installed program, else (nothing found) beside the executable.
struct LayoutCase
{
    const char* name;
    std::vector<const char*> files; // files made in the tree ("x/" makes a folder)
    const char* executableFolder;   // relative to the tree
    const char* programFolder;      // expected, relative to the tree
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramFolderLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(ProgramFolderLayout, LooksBesideTheExecutableFirstThenInShareQuillon)
{
    testing_tree::TempTree tree;
    for (const char* file : GetParam().files) {
        const QString relative = QString::fromUtf8(file);
        if (relative.endsWith(QLatin1Char('/')))
            tree.folder(relative.chopped(1));
        else
            tree.file(relative);
    }
    // The executable's folder is created even where no case file lies in it, as in the empty-share
    // case, so ProgramFolder is always given an existing folder.
    tree.folder(QString::fromUtf8(GetParam().executableFolder));
    EXPECT_EQ(app::ProgramFolder(tree.path(QString::fromUtf8(GetParam().executableFolder))),
              tree.path(QString::fromUtf8(GetParam().programFolder)));
}

// Any side file beside the executable keeps that folder, even just the drag icon or an empty
// Samples folder; executables alone do not count. Otherwise an existing share folder is used, even
// when it is empty, while a plain file of that name is passed over.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ProgramFolderLayout,
    ::testing::Values(
        LayoutCase{"build folder",
                   {"build/bin/quillon", "build/bin/HAND-M.CUR", "build/bin/Samples/a.xlsx"},
                   "build/bin",
                   "build/bin"},
        // A build folder inside an installed tree still uses its own files.
        LayoutCase{"build folder beside an installation",
                   {"usr/bin/Samples/", "usr/share/quillon/Samples/a.xlsx"},
                   "usr/bin",
                   "usr/bin"},
        LayoutCase{"only the drag icon beside",
                   {"usr/bin/drag.ico", "usr/share/quillon/HAND-M.CUR"},
                   "usr/bin",
                   "usr/bin"},
        LayoutCase{"installed",
                   {"usr/bin/quillon", "usr/bin/quillon-cli", "usr/share/quillon/Samples/a.xlsx"},
                   "usr/bin",
                   "usr/share/quillon"},
        LayoutCase{"installed, empty share folder", {"usr/share/quillon/"}, "usr/bin", "usr/share/quillon"},
        LayoutCase{"nothing anywhere", {"usr/bin/quillon", "usr/share/other/"}, "usr/bin", "usr/bin"},
        LayoutCase{"share/quillon is a file", {"usr/share/quillon"}, "usr/bin", "usr/bin"}));

// One command line after the program name, with the action, file list, engine and error text it
// must parse to.
struct ArgumentsCase
{
    const char* name;
    QStringList arguments; // after the program's own name
    app::CommandLine::Action action;
    QStringList files;
    std::optional<platform::spreadsheet::EngineChoice> engine;
    // Empty where parsing succeeds; the cases show that files are still listed when parsing fails.
    const char* error;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLineArguments : public ::testing::TestWithParam<ArgumentsCase>
{
};

TEST_P(CommandLineArguments, GiveFilesAsADropWouldTakeThemOptionsAndErrors)
{
    const ArgumentsCase& c = GetParam();
    // The second argument is the current folder, against which relative paths are resolved.
    const app::CommandLine line = app::ParseCommandLine(
        QStringList{QStringLiteral("/usr/bin/quillon")} + c.arguments, QStringLiteral("/home/ann/Budgets"));
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.files, c.files);
    EXPECT_EQ(line.engine, c.engine);
    EXPECT_EQ(line.error, QString::fromUtf8(c.error));
}

using Action = app::CommandLine::Action;
using platform::spreadsheet::EngineChoice;

// Traces: 2021/Q1.xls is joined to the current folder, ../Shared/Plan.ods is resolved against it,
// . gives the folder itself, - counts as a file name, and the absolute path keeps its doubled
// slash. Engine names are matched regardless of case. After -- even option-like words are files.
// --version overrides an unknown-option error, although the error text is still kept, and -h
// overrides --version.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineArguments,
    ::testing::Values(
        ArgumentsCase{"nothing", {}, Action::Run, {}, std::nullopt, ""},
        // What the desktop passes (absolute paths) stays exactly as given, as a drop keeps it;
        // a path typed relative to the current folder becomes a full one.
        ArgumentsCase{"files and folders",
                      {"/data//Book 1.xlsx", "2021/Q1.xls", "../Shared/Plan.ods", ".", "-"},
                      Action::Run,
                      {"/data//Book 1.xlsx", "/home/ann/Budgets/2021/Q1.xls", "/home/ann/Shared/Plan.ods",
                       "/home/ann/Budgets", "/home/ann/Budgets/-"},
                      std::nullopt,
                      ""},
        ArgumentsCase{"engine",
                      {"--engine", "LibreOffice", "/a.xls"},
                      Action::Run,
                      {"/a.xls"},
                      EngineChoice::Desktop,
                      ""},
        ArgumentsCase{"unknown engine",
                      {"--engine", "excel", "/a.xls"},
                      Action::Fail,
                      {"/a.xls"},
                      std::nullopt,
                      "--engine takes auto, builtin or libreoffice"},
        ArgumentsCase{"engine without a name",
                      {"/a.xls", "--engine"},
                      Action::Fail,
                      {"/a.xls"},
                      std::nullopt,
                      "--engine takes auto, builtin or libreoffice"},
        ArgumentsCase{"unknown option",
                      {"--open", "/a.xls"},
                      Action::Fail,
                      {"/a.xls"},
                      std::nullopt,
                      "unknown option '--open'"},
        ArgumentsCase{"names after --",
                      {"--", "--version", "-x.xlsx"},
                      Action::Run,
                      {"/home/ann/Budgets/--version", "/home/ann/Budgets/-x.xlsx"},
                      std::nullopt,
                      ""},
        ArgumentsCase{"version wins",
                      {"--open", "--version"},
                      Action::Version,
                      {},
                      std::nullopt,
                      "unknown option '--open'"},
        ArgumentsCase{
            "help wins", {"/a.xls", "--version", "-h"}, Action::Help, {"/a.xls"}, std::nullopt, ""}));

} // namespace
