#include "app/Main.h"
#include "support/FakeDialogs.h"
#include "support/FixedRandom.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ostream>

namespace {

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

INSTANTIATE_TEST_SUITE_P(
    Cases, AppTitle,
    ::testing::Values(TitleCase{"Quillon Software", "Quillon"}, TitleCase{"Alpha Beta Gamma", "Alpha Beta"},
                      // ten five-letter words, 59 characters: six words, 35 characters
                      TitleCase{"aaaaa bbbbb ccccc ddddd eeeee fffff ggggg hhhhh iiiii jjjjj",
                                "aaaaa bbbbb ccccc ddddd eeeee fffff"},
                      // exactly 41 characters after the first cut: cut again
                      TitleCase{"aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb c", "aaaaaaaaaaaaaaaaaaaa"},
                      TitleCase{"Quillon", "Quillon"}, TitleCase{"Quillon ", "Quillon"}, TitleCase{"", ""}));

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
    testsupport::FixedRandom random(GetParam().r);
    testsupport::FakeShell shell;
    app::VisitSiteByChance(random, shell);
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

TEST(VisitSiteByChance, AShellThatFailsFailsToTheCaller)
{
    testsupport::FixedRandom random(0.065);
    testsupport::FakeShell shell;
    shell.failWith = QStringLiteral("no browser");
    EXPECT_THROW(app::VisitSiteByChance(random, shell), platform::Failure);
}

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
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling"))));
    EXPECT_FALSE(app::FileHasDate(dir.filePath(QStringLiteral("dangling"))));
}

} // namespace
