// Find and replace, apply and undo through the real main window, offscreen: real workbooks in a
// temporary folder, the built-in engine, the dialogs answered by the fakes and the Find and
// Replace dialog driven through its controls.
#include "app/ErrorReport.h"
#include "app/FindReplaceDialog.h"
#include "app/Form1.h"
#include "app/FormulaListMenu.h"
#include "formulas/EngineProvider.h"
#include "formulas/XlsxFixture.h"
#include "support/FakeDialogs.h"
#include "support/FixedRandom.h"

#include "platform/spreadsheet/EngineChoice.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

namespace ss = platform::spreadsheet;

namespace {

// The built-in engine, and no spreadsheet application running: another test may start LibreOffice
// at the same moment, and the window would then ask before retrieving.
class BuiltInEngines final : public formulas::EngineProvider
{
public:
    // Every path gets the built-in engine, so the workbooks the fixture writes are read and saved
    // without any outside spreadsheet program.
    ss::Engine& engineFor(const QString&) override { return ss::builtInEngine(); }
    ss::Engine& presenceEngine() override { return ss::builtInEngine(); }
    bool isRunningInstance() noexcept override { return false; }
};

// A file that cannot be opened gives an empty array, so a byte comparison against it fails as a
// mismatch instead of stopping the test.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class BulkEndToEnd : public ::testing::Test
{
protected:
    // The form is loaded before the menu is looked up on its ListView2. The messages raised while
    // loading are dropped, so each test checks only the ones its own steps raise.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        form = std::make_unique<app::Form1>(app::Form1Services{dialogs, report, settings, random, shell,
                                                               QCoreApplication::applicationDirPath(), [] {},
                                                               &engines});
        ASSERT_TRUE(form->Form_Load());
        dialogs.messages.clear();
        menu = app::FormulaListMenu::of(*form->ListView2);
        ASSERT_NE(menu, nullptr);
        // Backups of the edit runs go under the temporary folder, so undo reads them from there
        // and they are removed with it.
        menu->setBackupRoot(home.filePath(QStringLiteral("backups")));
        // Summary refers to the sheets Q1 and Q10 and also holds "Q1" as a string literal, so a
        // whole-reference replace of Q1 must change only the 'Q1' references. The &amp; is the XML
        // form of the & operator.
        budget = write("Budget.xlsx",
                       {{"Summary", R"(<row r="1"><c r="A1"><f>'Q1'!A1+'Q10'!A1</f></c></row>)"
                                    R"(<row r="2"><c r="A2" t="str"><f>"Q1"&amp;'Q1'!A2</f></c></row>)"},
                        {"Q1", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"},
                        {"Q10", R"(<row r="1"><c r="A1"><v>10</v></c></row>)"},
                        // The sheet the formulas are moved to: a reference to a sheet the workbook
                        // lacks is refused.
                        {"Quarter 1", ""}});
        plan = write("Plan.xlsx", {{"Summary", R"(<row r="3"><c r="B3"><f>SUM('Q1'!B1:B3)</f></c></row>)"},
                                   {"Q1", R"(<row r="1"><c r="B1"><v>1</v></c></row>)"},
                                   {"Quarter 1", ""}});
    }

    QString write(const char* name, const std::vector<xlsxfixture::Sheet>& sheets)
    {
        const QString path = home.filePath(QString::fromUtf8(name));
        xlsxfixture::writeXlsx(path.toStdString(), sheets);
        return path;
    }
    // Opens the saved file afresh with the built-in engine, so the result is what is on disk and
    // not what the list shows. Row and column count from one: (1, 1) is A1 and (3, 2) is B3.
    std::string formulaIn(const QString& path, std::int32_t row, std::int32_t column)
    {
        auto application = ss::builtInEngine().createInstance();
        return application->open(path.toStdString(), false).sheet("Summary").formula(row, column);
    }

    QTemporaryDir home;
    testsupport::FakeDialogs dialogs;
    app::ErrorReport report{dialogs};
    platform::SettingsStore settings{home.filePath(QStringLiteral("Orvane.conf"))};
    testsupport::FixedRandom random;
    testsupport::FakeShell shell;
    BuiltInEngines engines;
    std::unique_ptr<app::Form1> form;
    app::FormulaListMenu* menu = nullptr;
    QString budget, plan;
};

TEST_F(BulkEndToEnd, RenameASheetInEveryFormulaApplyThenUndo)
{
    // Retrieving both workbooks lists one row per formula: two from Budget's Summary and one from
    // Plan's, hence three rows.
    form->ListView1->appendPath(budget);
    form->ListView1->appendPath(plan);
    form->PushButton7->click();
    ASSERT_EQ(form->ListView2->rowCount(), 3);
    const QByteArray budgetBefore = bytesOf(budget);
    const QByteArray planBefore = bytesOf(plan);

    // Takes the place of showing the dialog: the real dialog is built from the menu's rows, filled
    // in through its controls and accepted, and its plan is handed back only when OK was taken.
    menu->askReplace = [](std::vector<formulas::ReplaceSource> rows,
                          QStringList places) -> std::optional<formulas::ReplacePlan> {
        app::FindReplaceDialog dialog(std::move(rows), std::move(places));
        dialog.findEdit->setText(QStringLiteral("Q1"));
        dialog.replaceEdit->setText(QStringLiteral("Quarter 1"));
        dialog.wholeReference->setChecked(true);
        dialog.buttons->button(QDialogButtonBox::Ok)->click();
        return dialog.result() == QDialog::Accepted ? dialog.plan() : std::nullopt;
    };
    menu->findAndReplace();
    // Each of the three rows holds a whole 'Q1' reference, so each takes a New Formula and is
    // ticked.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(form->ListView2->isTicked(i)) << i;
    // Nothing is written before "2. Edit Selected Formula".
    EXPECT_EQ(bytesOf(budget), budgetBefore);

    dialogs.messages.clear();
    // Writes the ticked rows' New Formulas into the workbooks; Budget holds two of those rows.
    form->PushButton1->click();
    EXPECT_EQ(dialogs.messageTexts(), QStringList{"Done."});
    EXPECT_EQ(formulaIn(budget, 1, 1), "='Quarter 1'!A1+'Q10'!A1");
    // The string "Q1" is left alone, and only the sheet reference changes.
    EXPECT_EQ(formulaIn(budget, 2, 1), "=\"Q1\"&'Quarter 1'!A2");
    EXPECT_EQ(formulaIn(plan, 3, 2), "=SUM('Quarter 1'!B1:B3)");

    dialogs.messages.clear();
    // Yes answers the undo's question, so the messages are that question and then the result.
    dialogs.messageAnswers = {platform::Dialogs::Answer::Yes};
    menu->undoLastEditRun();
    ASSERT_EQ(dialogs.messages.size(), 2u);
    // The question ends with Budget's path and then Plan's, one per line.
    EXPECT_TRUE(dialogs.messages[0].text.endsWith(budget + u'\n' + plan))
        << dialogs.messages[0].text.toStdString();
    EXPECT_EQ(dialogs.messages[1].text, QStringLiteral("2 workbooks were put back."));
    // Budget.xlsx was saved twice in the run; both come back as they were before it.
    EXPECT_EQ(bytesOf(budget), budgetBefore);
    EXPECT_EQ(bytesOf(plan), planBefore);
    // Read back through the engine as well: the first formula has its 'Q1' reference again.
    EXPECT_EQ(formulaIn(budget, 1, 1), "='Q1'!A1+'Q10'!A1");
}

TEST_F(BulkEndToEnd, ProblemsOfTheLastJobAreListed)
{
    // Three kinds of entry are used: a path with no file, a readable workbook, and a file cut to 3
    // bytes, which is no workbook.
    const QString gone = home.filePath(QStringLiteral("gone.xlsx"));
    const QString notABook = write("NotABook.xlsx", {});
    QFile(notABook).resize(3);
    form->ListView1->appendPath(gone);
    form->ListView1->appendPath(budget);
    form->ListView1->appendPath(notABook);
    form->PushButton7->click();
    // Only Budget's two formulas are listed, because the other two entries fail.
    EXPECT_EQ(form->ListView2->rowCount(), 2);

    dialogs.messages.clear();
    menu->showProblems();
    // The problems come as one table and no message, in the order the entries were listed, with a
    // reason given for the cut file.
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_EQ(dialogs.tables.size(), 1u);
    ASSERT_EQ(dialogs.tables[0].rows.size(), 2u);
    EXPECT_EQ(dialogs.tables[0].rows[0].value(0), gone);
    EXPECT_EQ(dialogs.tables[0].rows[1].value(0), notABook);
    EXPECT_FALSE(dialogs.tables[0].rows[1].value(1).isEmpty());

    // The next job starts a new list.
    form->ListView1->clear();
    // Retrieving again with only Budget empties the problem log, so the menu answers with a
    // message instead of a table.
    form->ListView1->appendPath(budget);
    form->PushButton7->click();
    dialogs.messages.clear();
    menu->showProblems();
    EXPECT_EQ(dialogs.messageTexts(), QStringList{"No workbook failed in the last retrieval or edit run."});
}

} // namespace
