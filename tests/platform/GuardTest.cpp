/*
 * Checks the text of an error report, which is a description, the location, the step number and a
 * closing support sentence, and checks Guard. Guard runs numbered steps and catches what they
 * throw, reporting each failure to a reporter with its step number before going on to the next
 * step. RecordingReporter keeps every report in order so that the tests can read back the step and
 * the description of each one.
 */
#include "platform/Guard.h"
#include "platform/ErrorReport.h"
#include "platform/Failure.h"
#include "support/RecordingReporter.h"

#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>
#include <vector>

namespace {

using testsupport::RecordingReporter;

TEST(ErrorReportText, LaysOutDescriptionLocationStepAndSupportSentence)
{
    // The location ends with a space, and the report adds "at line" and the step number directly
    // after it.
    const QString location = QStringLiteral("in Quillon2021/08/31.Form1.PushButton7_Click ");
    // The layout is the description, CR LF, the location, "at line " and the step number, then two
    // bare CRs, the support sentence and SupportEmail.
    EXPECT_EQ(platform::errorReportText(QStringLiteral("Boom"), location, 114),
              QStringLiteral("Boom\r\nin Quillon2021/08/31.Form1.PushButton7_Click at line 114\r\r"
                             "Please email screenshot of this message to ") +
                  QString::fromLatin1(platform::SupportEmail));
    // An empty description still leaves the leading CR LF before the location.
    EXPECT_TRUE(platform::errorReportText(QString(), location, 100).startsWith(QStringLiteral("\r\nin ")));
}

struct ReportCase
{
    const char* description; // UTF-8
    const char* location;
    int step;
    const char* expected;
};

// Only the step is printed, which is enough to tell the cases apart when one fails.
void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << "step " << c.step;
}

class ErrorReportTextCases : public ::testing::TestWithParam<ReportCase>
{
};

TEST_P(ErrorReportTextCases, FollowsTheLayout)
{
    const ReportCase& c = GetParam();
    EXPECT_EQ(
        platform::errorReportText(QString::fromUtf8(c.description), QString::fromUtf8(c.location), c.step),
        QString::fromUtf8(c.expected) + QString::fromLatin1(platform::SupportEmail));
}

// The cases cover an empty description, step 0, a description with its own line break and a
// non-ASCII character, and the largest int as the step.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorReportTextCases,
    ::testing::Values(
        ReportCase{"", "in Quillon2021/08/31.Form1.Form_Load ", 102,
                   "\r\nin Quillon2021/08/31.Form1.Form_Load at line 102\r\rPlease email screenshot of this "
                   "message to "},
        ReportCase{"Permission denied", "in Marrowby2021/08/31.AddFolder.GetSubDirectories2016 ", 0,
                   "Permission denied\r\nin Marrowby2021/08/31.AddFolder.GetSubDirectories2016 at line 0\r\r"
                   "Please email screenshot of this message to "},
        ReportCase{
            "two\r\nlines \xe2\x82\xac", "in Quillon2021/08/31.Form1.PushButton1_Click ", 2147483647,
            "two\r\nlines \xe2\x82\xac\r\nin Quillon2021/08/31.Form1.PushButton1_Click at line 2147483647\r\r"
            "Please email screenshot of this message to "}));

// A Failure and a std::runtime_error are both reported with their own texts; the step at 102 still
// runs after step 100 has failed.
TEST(Guard, ReportsEachFailingStepAndGoesOn)
{
    RecordingReporter reporter;
    platform::Guard g(reporter, QStringLiteral("in X "));
    int ran = 0;
    g(100, [] { throw platform::Failure(QStringLiteral("first")); });
    g(102, [&] { ++ran; });
    g(104, [] { throw std::runtime_error("second"); });
    ASSERT_EQ(reporter.entries.size(), 2u);
    EXPECT_EQ(reporter.entries[0].step, 100);
    EXPECT_EQ(reporter.entries[0].description, QStringLiteral("first"));
    EXPECT_EQ(reporter.entries[1].step, 104);
    EXPECT_EQ(reporter.entries[1].description, QStringLiteral("second"));
    EXPECT_EQ(ran, 1);
}

// When the condition itself throws, test answers true, so the block is entered, and jumpIf answers
// false, so nothing jumps; each of the two throws is reported, the second one under step 100.
TEST(Guard, FailedBlockTestEntersTheBlockAndFailedJumpTestDoesNotJump)
{
    RecordingReporter reporter;
    platform::Guard g(reporter, QStringLiteral("in X "));
    auto failing = []() -> bool { throw platform::Failure(QStringLiteral("bad test")); };
    EXPECT_TRUE(g.test(106, failing));
    EXPECT_FALSE(g.jumpIf(100, failing));
    EXPECT_FALSE(g.test(108, [] { return false; }));
    EXPECT_TRUE(g.jumpIf(110, [] { return true; }));
    ASSERT_EQ(reporter.entries.size(), 2u);
    EXPECT_EQ(reporter.entries[1].step, 100);
}

// The throw at i == 1 ends the routine after 2 passes, and the next step adds 10, giving 12; the
// failure is reported under the step that called the routine.
TEST(Guard, FailureInsideACalledRoutineAbandonsItAndCarriesTheCallersStep)
{
    RecordingReporter reporter;
    platform::Guard g(reporter, QStringLiteral("in X "));
    int passes = 0;
    auto routine = [&] {
        for (int i = 0; i < 5; ++i) {
            ++passes;
            if (i == 1)
                throw platform::Failure(QStringLiteral("inner"));
        }
    };
    g(102, routine);
    g(104, [&] { passes += 10; });
    EXPECT_EQ(passes, 12);
    ASSERT_EQ(reporter.entries.size(), 1u);
    EXPECT_EQ(reporter.entries[0].step, 102);
}

} // namespace
