/*
 * Checks the files subcommand of the built quillon-cli, run as a separate process, by its stdout,
 * stderr and exit status. The main case builds a temporary tree and asks workbooks::expandPaths
 * in-process what a folder and a named file expand to under the xl* pattern. It then requires the
 * command to print exactly those paths, one per line. A missing path fails with 1 while the rest
 * still print, and usage errors exit with 2.
 */
#include "workbooks/TempTree.h"

#include "workbooks/Intake.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using testing_tree::RecordingReporter;
using testing_tree::TempTree;

namespace {

struct CliRun
{
    int status;
    QString out;
    QString err;
};

// Runs the built quillon-cli, which lies beside this test program.
CliRun cli(const QStringList& args)
{
    // /proc/self/exe resolves to this test program, so its canonical folder is where quillon-cli
    // is looked for.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/quillon-cli";
    QProcess process;
    process.start(program, QStringList{QStringLiteral("files")} + args);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(FilesCommand, PrintsWhatTheFolderIntakeTakesThenFilesAsGiven)
{
    TempTree tree;
    tree.file(QStringLiteral("R/Book1.xlsx"));
    tree.file(QStringLiteral("R/~$Book1.xlsx"));
    tree.file(QStringLiteral("R/.~lock.Book1.xlsx#"));
    tree.file(QStringLiteral("R/notes.txt"));
    tree.file(QStringLiteral("R/Sub/Caf\u00e9.xlsm"));
    tree.link(QStringLiteral("R/Sub/loop"), QStringLiteral(".."));

    RecordingReporter reporter;
    const QStringList expected =
        workbooks::expandPaths({tree.path("R"), tree.path("R/notes.txt")}, QStringLiteral("xl*"), reporter);
    // Checked before the CLI run, so the comparison below is never against an empty list.
    ASSERT_EQ(expected.size(), 3);

    const CliRun run = cli({tree.path("R"), tree.path("R/notes.txt")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, expected.join('\n') + '\n');

    // With the pattern * three paths still come out, and the trailing slash on the folder path is
    // accepted.
    const CliRun all = cli({QStringLiteral("--pattern"), QStringLiteral("*"), tree.path("R/")});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out.count('\n'), 3);
    EXPECT_EQ(cli({QStringLiteral("--pattern=txt"), tree.path("R")}).out, tree.path("R/notes.txt") + '\n');
}

TEST(FilesCommand, NamesAMissingPathAndFailsWithOne)
{
    TempTree tree;
    tree.file(QStringLiteral("Book1.xlsx"));
    const CliRun run = cli({tree.path("Missing.xlsx"), tree.path("Book1.xlsx")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, tree.path("Book1.xlsx") + '\n');
    EXPECT_TRUE(run.err.contains(tree.path("Missing.xlsx") + ": no such file or folder"));
}

TEST(FilesCommand, UsageErrorsExitWithTwo)
{
    EXPECT_EQ(cli({}).status, 2);
    EXPECT_EQ(cli({QStringLiteral("--pattern")}).status, 2);
    EXPECT_EQ(cli({QStringLiteral("--pattern="), QStringLiteral("/tmp")}).status, 2);
    EXPECT_EQ(cli({QStringLiteral("--sort"), QStringLiteral("/tmp")}).status, 2);
    const CliRun help = cli({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: quillon-cli files"));
}

} // namespace
