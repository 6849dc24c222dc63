// The Links window of the formula list's menu, driven offscreen over real workbooks: the table of
// links, its sorting, the broken-links filter, Copy as Text, and Change Source with its backup,
// its problems and its undo.

#include "app/FormulaListMenu.h"
#include "app/FormulaListView.h"
#include "app/LinksDialog.h"
#include "formulas/EngineProvider.h"
#include "platform/spreadsheet/LinkFixtures.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "support/FakeDialogs.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace writetest;
using app::LinksDialog;

// Saves that note whether the hourglass shows while they run.
class PointerWatch final : public platform::spreadsheet::common::SaveSystem
{
public:
    int makeTemporary(std::string& pathTemplate) override
    {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        if (cursor == nullptr || cursor->shape() != Qt::WaitCursor)
            ++withoutHourglass;
        ++saves;
        return SaveSystem::makeTemporary(pathTemplate);
    }
    std::atomic<int> saves = 0;
    std::atomic<int> withoutHourglass = 0;
};

QStringList column(const std::vector<QStringList>& rows, int c)
{
    QStringList out;
    for (const QStringList& row : rows)
        out << row[c];
    return out;
}

std::string formulaOf(const std::string& path)
{
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    return application->open(path, false).sheet("Sheet1").formula(1, 1);
}

class LinksWindow : public testing::Test
{
protected:
    TempFolder folder;
    app::FormulaListView list;
    testsupport::FakeDialogs dialogs;
    app::FormulaListMenu menu{list, dialogs, [] { return false; }};
    formulas::ChosenEngines engines;
    PointerWatch saves;
    std::string a, c, d;

    void SetUp() override
    {
        menu.backups() = formulas::BackupStore(QString::fromStdString(folder.file("backups")), saves);
        menu.setEngines(engines);
        for (const char* header : {"Filename", "Sheetname", "Cell", "Formula", "New Formula"})
            app::addColumn(list, QString::fromLatin1(header));
        source(folder, "B1.xlsx", 10, "Old");
        source(folder, "B2.xlsx", 20, "Renamed");
        const std::string reads = R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1*2</f><v>20</v></c></row>)";
        a = linkedWorkbook(folder, "A.xlsx", reads, {{"B1.xlsx", {"Sheet1", "Old"}, "", ""}});
        c = linkedWorkbook(
            folder, "C.xlsx",
            R"(<row r="1"><c r="A1"><f>[2]Sheet1!A1+[1]Sheet1!A1+[1]Sheet1!A2</f></c>)"
            R"(<c r="B1"><f>[3]!'EUR='</f></c></row>)",
            {{"../gone/Old.xlsx", {"Sheet1"}, "", ""}, {"B1.xlsx", {"Sheet1", "Old"}, "", ""}, {}});
        // Reads a sheet the new source lacks: Change Source refuses it.
        d = linkedWorkbook(folder, "D.xlsx", R"(<row r="1"><c r="A1"><f>[1]Old!A1</f></c></row>)",
                           {{"B1.xlsx", {"Sheet1", "Old"}, "", ""}});
        for (const std::string& book : {a, c, d})
            list.appendRow(
                {QString::fromStdString(book), "Sheet1", "A1", QString::fromStdString(formulaOf(book))});
        list.appendRow({QString::fromStdString(c), "Sheet1", "B1", "=Reuters|IDN!'EUR='"});
        list.appendRow({QString::fromStdString(folder.file("E.ods")), "Sheet1", "A1", "=1"});
    }

    QString at(const std::string& name) const { return QString::fromStdString(dir(folder) + name); }
};

TEST_F(LinksWindow, ListsSortsFiltersAndCopiesTheLinksOfTheListedWorkbooks)
{
    bool ran = false;
    menu.runLinks = [&](LinksDialog& dialog) {
        ran = true;
        const QString qa = QString::fromStdString(a), qc = QString::fromStdString(c),
                      qd = QString::fromStdString(d);
        const QString gone = QString::fromStdString(folder.path().parent_path().string() + "/gone/Old.xlsx");
        // Each workbook once, in list order; the links in the order formulas number them.
        const std::vector<QStringList> listed = {
            {qa, at("B1.xlsx"), "B1.xlsx", "workbook", "yes", "1"},
            {qc, gone, "../gone/Old.xlsx", "workbook", "no", "1"},
            {qc, at("B1.xlsx"), "B1.xlsx", "workbook", "yes", "1"},
            {qc, "Reuters|IDN", "Reuters|IDN", "DDE", "", "1"},
            {qd, at("B1.xlsx"), "B1.xlsx", "workbook", "yes", "1"},
        };
        EXPECT_EQ(dialog.shownRows(), listed);
        // The workbook that cannot be read is named with the reason.
        EXPECT_TRUE(dialog.summary->text().contains(QString::fromStdString(folder.file("E.ods"))))
            << dialog.summary->text().toStdString();

        // A click on Kind sorts by it, rows of one kind keep their order; a second click reverses,
        // still keeping that order among equals.
        QHeaderView& header = *dialog.table->horizontalHeader();
        emit header.sectionClicked(LinksDialog::KindColumn);
        EXPECT_EQ(column(dialog.shownRows(), LinksDialog::FilenameColumn), (QStringList{qc, qa, qc, qc, qd}));
        emit header.sectionClicked(LinksDialog::KindColumn);
        EXPECT_EQ(column(dialog.shownRows(), LinksDialog::FilenameColumn), (QStringList{qa, qc, qc, qd, qc}));
        EXPECT_EQ(column(dialog.shownRows(), LinksDialog::KindColumn),
                  (QStringList{"workbook", "workbook", "workbook", "workbook", "DDE"}));

        // Only the broken link, and the copy is what is shown.
        dialog.brokenOnly->setChecked(true);
        EXPECT_EQ(dialog.shownRows(), (std::vector<QStringList>{listed[1]}));
        dialog.copyButton->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(),
                  "Links to other workbooks:\n\nFilename\tLink\tStored\tKind\tFound\tFormulas\n" + qc + "\t" +
                      gone + "\t../gone/Old.xlsx\tworkbook\tno\t1\n");
        dialog.brokenOnly->setChecked(false);
        EXPECT_EQ(dialog.shownRows().size(), listed.size());
    };
    menu.showLinks();
    EXPECT_TRUE(ran);
    EXPECT_EQ(dialogs.unanswered, 0);
}

TEST_F(LinksWindow, ChangeSourceRepointsTheSelectedLinksWithBackupProblemsAndUndo)
{
    const std::string aBefore = readBytes(a), cBefore = readBytes(c), dBefore = readBytes(d);
    menu.runLinks = [&](LinksDialog& dialog) {
        // Cancel changes nothing.
        dialog.table->selectRow(0);
        dialogs.inputAnswers = {QString()};
        dialog.changeButton->click();
        EXPECT_EQ(readBytes(a), aBefore);
        EXPECT_EQ(saves.saves, 0);

        // The links to B1 of A, C and D (not C's broken link); one question for the one target.
        dialog.table->clearSelection();
        for (int r : {0, 2, 4})
            dialog.table->selectionModel()->select(dialog.table->model()->index(r, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        dialogs.inputAnswers = {QStringLiteral("B2.xlsx")};
        dialogs.messageAnswers = {platform::Dialogs::Answer::Ok};
        dialog.changeButton->click();
        ASSERT_EQ(dialogs.inputs.size(), 2u);
        EXPECT_EQ(dialogs.inputs[1].defaultText, at("B1.xlsx"));

        // A and C point at B2 and show its values; D reads a sheet B2 lacks and stays as it was.
        EXPECT_NE(partOf(a, "xl/externalLinks/_rels/externalLink1.xml.rels").find("Target=\"B2.xlsx\""),
                  std::string::npos);
        EXPECT_NE(partOf(c, "xl/externalLinks/_rels/externalLink2.xml.rels").find("Target=\"B2.xlsx\""),
                  std::string::npos);
        EXPECT_NE(partOf(c, "xl/externalLinks/_rels/externalLink1.xml.rels").find("../gone/Old.xlsx"),
                  std::string::npos);
        EXPECT_EQ(readBytes(d), dBefore);
        EXPECT_GT(saves.saves, 0);
        EXPECT_EQ(saves.withoutHourglass, 0);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        // The table is read again.
        const QStringList links = column(dialog.shownRows(), LinksDialog::LinkColumn);
        EXPECT_EQ(links.count(at("B2.xlsx")), 2) << links.join(u' ').toStdString();
        EXPECT_EQ(links.count(at("B1.xlsx")), 1);

        ASSERT_FALSE(dialogs.messages.empty());
        EXPECT_TRUE(
            dialogs.messages.back().text.startsWith("2 links in 2 workbooks now point at the new source."))
            << dialogs.messages.back().text.toStdString();
        ASSERT_EQ(dialogs.tables.size(), 1u);
        ASSERT_EQ(dialogs.tables[0].rows.size(), 1u);
        EXPECT_EQ(dialogs.tables[0].rows[0][0], QString::fromStdString(d));
        EXPECT_TRUE(dialogs.tables[0].rows[0][1].contains("has no sheet 'Old'"));
    };
    menu.showLinks();
    // The Formula column shows the new target.
    EXPECT_TRUE(list.text(0, app::FormulaListModel::FormulaColumn).contains("[B2.xlsx]"))
        << list.text(0, app::FormulaListModel::FormulaColumn).toStdString();

    // Undo puts both workbooks back.
    dialogs.messageAnswers = {platform::Dialogs::Answer::Yes, platform::Dialogs::Answer::Ok};
    menu.undoLastEditRun();
    EXPECT_EQ(readBytes(a), aBefore);
    EXPECT_EQ(readBytes(c), cBefore);
    EXPECT_TRUE(list.text(0, app::FormulaListModel::FormulaColumn).contains("[B1.xlsx]"));
    EXPECT_EQ(dialogs.unanswered, 0);
}

} // namespace
