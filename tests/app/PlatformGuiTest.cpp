#include "platform/gui/CursorFile.h"
#include "platform/gui/QtDialogs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString beside(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(name);
}

TEST(CursorFile, LoadsTheFilesBesideTheProgramWithTheirHotSpots)
{
    const auto hand = platform::gui::loadCursorFile(beside("HAND-M.CUR"));
    ASSERT_TRUE(hand.has_value());
    EXPECT_EQ(hand->hotSpot(), QPoint(9, 1));
    EXPECT_EQ(hand->pixmap().size(), QSize(32, 32));

    const auto drag = platform::gui::loadCursorFile(beside("drag.ico"));
    ASSERT_TRUE(drag.has_value());
    EXPECT_EQ(drag->hotSpot(), QPoint(16, 16));
}

TEST(CursorFile, NothingForAMissingOrForeignFile)
{
    QTemporaryDir dir;
    EXPECT_FALSE(platform::gui::loadCursorFile(dir.filePath(QStringLiteral("missing.cur"))).has_value());
    for (const QByteArray& bytes :
         {QByteArray("GIF89a..."), QByteArray(22, '\0'), QByteArray(2000, '\x02')}) {
        QFile file(dir.filePath(QStringLiteral("bad.cur")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(platform::gui::loadCursorFile(file.fileName()).has_value())
            << bytes.left(8).toHex().constData();
    }
}

TEST(QtDialogs, FilterPairsBecomeQtFilters)
{
    EXPECT_EQ(platform::gui::qtFileFilter(QStringLiteral("Excel Files (*.xl*)|*.xl*")),
              QStringLiteral("Excel Files (*.xl*)"));
    EXPECT_EQ(platform::gui::qtFileFilter(QStringLiteral("Workbooks|*.xlsx;*.xlsm|All Files|*.*")),
              QStringLiteral("Workbooks (*.xlsx *.xlsm);;All Files (*.*)"));
    EXPECT_EQ(platform::gui::qtFileFilter(QString()), QString());
}

TEST(QtDialogs, EveryLineBreakOfAMessageShowsAsOne)
{
    EXPECT_EQ(platform::gui::shownText(QStringLiteral("Boom\r\nin X at line 1\r\rPlease")),
              QStringLiteral("Boom\nin X at line 1\n\nPlease"));
    EXPECT_EQ(platform::gui::shownText(QStringLiteral("a\nb")), QStringLiteral("a\nb"));
}

TEST(QtDialogs, SelectionsTakeTheResultForms)
{
    using platform::gui::openFilesResult;
    EXPECT_EQ(openFilesResult({}), QString());
    EXPECT_EQ(openFilesResult({QStringLiteral("/data/a b.xlsx")}), QStringLiteral("/data/a b.xlsx"));
    EXPECT_EQ(openFilesResult({QStringLiteral("/data/a.xlsx"), QStringLiteral("/data/b.xlsm")}),
              QStringLiteral("/data") + QChar(0) + QStringLiteral("a.xlsx") + QChar(0) +
                  QStringLiteral("b.xlsm"));
    EXPECT_EQ(openFilesResult({QStringLiteral("/a.xlsx"), QStringLiteral("/b.xlsx")}),
              QStringLiteral("/") + QChar(0) + QStringLiteral("a.xlsx") + QChar(0) +
                  QStringLiteral("b.xlsx"));

    using platform::gui::folderResult;
    EXPECT_EQ(folderResult(QString()), QString());
    EXPECT_EQ(folderResult(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(folderResult(QStringLiteral("/data/books/")), QStringLiteral("/data/books"));
}

} // namespace
