/*
 * Checks that ProblemCollector passes every report on to the reporter it wraps while its
 * ProblemLog keeps only the first reason given for each current workbook. Reports made before any
 * workbook is set reach the reporter but are not logged. The log's table pads the File column to
 * the longest path and indents continuation lines of multi-line reasons.
 */
#include "formulas/Problems.h"

#include <gtest/gtest.h>

#include <vector>

using namespace formulas;

namespace {

// Keeps only each report's description, which is all the test compares.
struct Recorder : platform::ErrorReporter
{
    std::vector<QString> descriptions;
    void report(const QString&, int, const QString& description) override
    {
        descriptions.push_back(description);
    }
};

TEST(Problems, CollectsTheFirstReasonPerWorkbookAndPassesEveryFailureOn)
{
    Recorder window;
    ProblemLog log;
    ProblemCollector collector(window, log);
    // Made before setCurrentFile, so it reaches the window but not the log.
    collector.report(QStringLiteral("in X "), 104, QStringLiteral("before any workbook"));
    collector.setCurrentFile(QStringLiteral("/d/locked.xlsx"));
    collector.report(QStringLiteral("in X "), 114,
                     QStringLiteral("cannot open /d/locked.xlsx: it is encrypted"));
    // A second reason for the same workbook is passed on but not logged.
    collector.report(QStringLiteral("in X "), 116, QStringLiteral("No spreadsheet instance holds it"));
    collector.setCurrentFile(QStringLiteral("/d/a-much-longer-name.xlsx"));
    collector.report(QStringLiteral("in X "), 124, QStringLiteral("line one\r\nline two"));

    EXPECT_EQ(window.descriptions.size(), 4u);
    ASSERT_EQ(log.problems().size(), 2u);
    EXPECT_EQ(log.problems()[0].reason, QStringLiteral("cannot open /d/locked.xlsx: it is encrypted"));
    // The File column is the longest path, 26 characters, plus two spaces; the CR LF reason is
    // split, its second line indented under Reason.
    EXPECT_EQ(log.table(),
              QStringLiteral("File                        Reason\n"
                             "/d/locked.xlsx              cannot open /d/locked.xlsx: it is encrypted\n"
                             "/d/a-much-longer-name.xlsx  line one\n"
                             "                            line two\n"));
    // Once cleared, the table is empty, without even its header.
    log.clear();
    EXPECT_EQ(log.table(), QString());
}

} // namespace
