/*
 * Parameterised cases pin down how `workbooks::CleanPath` and `workbooks::CleanPathWindows`
 * shorten runs of separators, and check that `ListContains` matches a list row only when it is
 * exactly equal.
 */
#include "TempTree.h"

#include "workbooks/CleanPath.h"
#include "workbooks/WorkbookList.h"

#include <gtest/gtest.h>

namespace {

struct PathCase
{
    const char* path;
    const char* cleaned;
    // Only the input path is printed, so the test names stay short.
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }
};

class CleanPathPlatform : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(CleanPathPlatform, CollapsesPairsOfSeparators)
{
    EXPECT_EQ(workbooks::CleanPath(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().cleaned));
}

// Each pair of slashes becomes one slash: three give two and four give two. Single slashes,
// backslashes, an empty path and a final slash are left unchanged.
INSTANTIATE_TEST_SUITE_P(Paths, CleanPathPlatform,
                         ::testing::Values(PathCase{"/data//Book1.xlsx", "/data/Book1.xlsx"},
                                           PathCase{"a///b", "a//b"}, PathCase{"a////b", "a//b"},
                                           PathCase{"//Book1.xlsx", "/Book1.xlsx"},
                                           PathCase{"/data/Book1.xlsx", "/data/Book1.xlsx"},
                                           PathCase{"/Caf\xc3\xa9//B\\\\1.xlsx", "/Caf\xc3\xa9/B\\\\1.xlsx"},
                                           PathCase{"", ""}, PathCase{"Data/", "Data/"}));

class CleanPathWindows : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(CleanPathWindows, CollapsesBackslashPairsAndKeepsTheSharePrefix)
{
    EXPECT_EQ(workbooks::CleanPathWindows(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().cleaned));
}

// Backslash pairs collapse in the same way, but a leading share prefix keeps both of its
// backslashes, and a lone leading backslash gains a second one. Forward slashes are never touched.
INSTANTIATE_TEST_SUITE_P(
    Paths, CleanPathWindows,
    ::testing::Values(PathCase{"C:\\Data\\\\Book1.xlsx", "C:\\Data\\Book1.xlsx"},
                      PathCase{"C:\\A\\\\\\B.xls", "C:\\A\\\\B.xls"},
                      PathCase{"C:\\A\\\\\\\\B.xls", "C:\\A\\\\B.xls"},
                      PathCase{"\\\\srv\\\\share\\B.xls", "\\\\srv\\share\\B.xls"},
                      PathCase{"\\\\server\\\\share\\\\a.xls", "\\\\server\\share\\a.xls"},
                      PathCase{"\\B.xls", "\\\\B.xls"}, PathCase{"\\\\\\B.xls", "\\\\B.xls"},
                      PathCase{"C:\\Data\\Book1.xlsx", "C:\\Data\\Book1.xlsx"},
                      PathCase{"C:/Data//x", "C:/Data//x"}));

// The match is exact. An empty list contains not even the empty string, and a difference in case
// or a trailing space is a miss.
TEST(ListContains, ComparesEveryRowExactly)
{
    workbooks::WorkbookPaths list;
    EXPECT_FALSE(workbooks::ListContains(list, QString()));
    list.append(QStringLiteral("/data/A.xlsx"));
    list.append(QStringLiteral("/data/B.xlsx"));
    EXPECT_TRUE(workbooks::ListContains(list, QStringLiteral("/data/B.xlsx")));
    EXPECT_FALSE(workbooks::ListContains(list, QStringLiteral("/data/A.XLSX")));
    EXPECT_FALSE(workbooks::ListContains(list, QStringLiteral("/data/A.xlsx ")));
}

} // namespace
