/*
 * Pins down how FormulaReplacer, formulaProblem and planReplace behave. Each table row is turned
 * into ReplaceOptions by testing bits of its mode. A replacer is built once from those options,
 * and its replace result is compared with the expected formula, or with no result at all. The
 * later tests feed ReplaceSource rows through planReplace. They check which rows each scope
 * searches, which results become updates, and which are refused with a reason, including results
 * longer than 8,192 characters.
 */
#include "formulas/FindReplace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace formulas;

namespace {

// Bit flags that the table combines with |. Plain is zero, so it adds nothing and only marks a row
// that sets none of the other options. Each flag is mapped to one ReplaceOptions field in the
// parameterised test.
enum Mode : unsigned {
    Plain = 0,
    Whole = 1,
    Regex = 2,
    MatchCase = 4,
    Strings = 8,
};

// One row of the table: a name that becomes the test's suffix, the mode bits, the text to find,
// its replacement, the input formula and the expected result.
struct ReplaceCase
{
    const char* name;
    unsigned mode;
    const char* find;
    const char* with;
    const char* formula;
    std::optional<const char*> expected; // nullopt: nothing found
};

// gtest finds this overload by argument-dependent lookup and uses it to print a failing parameter,
// so a row shows by its name instead of as raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Rows are grouped by mode: plain text, whole reference, then regular expressions. In
// plain_finds_inside_names the plain find Q1 also matches the start of Q10, so Q10!A1 becomes
// X0!A1. In whole_new_name_gets_quotes the new name Plan 2024 holds a space, so quotes are added
// around it. In regex_empty_matches_advance the empty match of x* at each of the three gaps of =1
// gives -=-1-.
const ReplaceCase Cases[] = {
    // Plain text is found anywhere outside string literals, also inside longer names.
    {"plain_finds_inside_names", Plain, "Q1", "X", "=SUM(Q1!A1,Q10!A1)", "=SUM(X!A1,X0!A1)"},
    {"plain_leaves_literals", Plain, "Q1", "Q2", "=Q1!A1&\"Q1\"", "=Q2!A1&\"Q1\""},
    {"plain_literals_when_asked", Plain | Strings, "Q1", "Q2", "=Q1!A1&\"Q1\"", "=Q2!A1&\"Q2\""},
    {"plain_quote_of_literal_untouched", Plain, "\"", "'", "=\"a\"&B1", std::nullopt},
    {"plain_ignores_case", Plain, "sum", "SUMX", "=Sum(A1)", "=SUMX(A1)"},
    {"plain_match_case", Plain | MatchCase, "sum", "X", "=SUM(A1)", std::nullopt},
    {"plain_moved_server", Plain, "\\\\old\\", "\\\\new\\", "='\\\\old\\share\\[B.xlsx]S'!A1",
     "='\\\\new\\share\\[B.xlsx]S'!A1"},
    {"plain_not_found", Plain, "Z9", "Z8", "=A1+B2", std::nullopt},

    // Whole reference: the sheet Q1, not Q10, not 'Q1 total', not the cell Q1.
    {"whole_sheet_not_longer_name", Whole, "Q1", "Q2", "=SUM('Q1'!A1,'Q10'!A1)", "=SUM('Q2'!A1,'Q10'!A1)"},
    {"whole_sheet_not_quoted_longer", Whole, "Q1", "Q2", "='Q1 total'!B2+'Q1'!A1", "='Q1 total'!B2+'Q2'!A1"},
    {"whole_sheet_not_cell", Whole, "Q1", "Q2", "='Q1'!A1+Q1", "='Q2'!A1+Q1"},
    {"whole_sheet_not_in_literal", Whole, "Budget", "Plan", "=Budget!A1&\"Budget\"", "=Plan!A1&\"Budget\""},
    {"whole_literal_names_when_asked", Whole | Strings, "Q1", "Q2", "=INDIRECT(\"'Q1'!A1\")&\"Q1 total\"",
     "=INDIRECT(\"'Q2'!A1\")&\"Q1 total\""},
    {"whole_new_name_gets_quotes", Whole, "Plan", "Plan 2024", "=Plan!A1", "='Plan 2024'!A1"},
    {"whole_quotes_stay_when_not_needed", Whole, "Q1", "Year", "='Q1'!A1", "='Year'!A1"},
    {"whole_r1c1_like_name_gets_quotes", Whole, "Plan", "R2C3", "=Plan!A1", "='R2C3'!A1"},
    {"whole_new_name_like_cell_gets_quotes", Whole, "Summary", "AB12", "=Summary!A1", "='AB12'!A1"},
    {"whole_new_name_with_leading_dot_gets_quotes", Whole, "Plan", ".old", "=Plan!A1", "='.old'!A1"},
    {"whole_new_name_truth_value_gets_quotes", Whole, "Plan", "true", "=Plan!A1", "='true'!A1"},
    {"whole_new_name_beyond_ascii_gets_quotes", Whole, "Plan", "Données", "=Plan!A1", "='Données'!A1"},
    {"whole_new_name_past_last_column_stays_bare", Whole, "Plan", "XFE1", "=Plan!A1", "=XFE1!A1"},
    {"whole_quoted_name_with_apostrophe", Whole, "Ann's", "Bob's", "='Ann''s'!A1", "='Bob''s'!A1"},
    {"whole_quoted_name_found_by_text", Whole, "Q1 total", "Totals", "='Q1 total'!B2", "='Totals'!B2"},
    {"whole_3d_range_end", Whole, "Mar", "Jun", "=SUM(Jan:Mar!B2)", "=SUM(Jan:Jun!B2)"},
    {"whole_case_insensitive_unicode", Whole, "übersicht", "Summary", "='Übersicht'!A1", "='Summary'!A1"},
    {"whole_external_book", Whole, "Budget.xlsx", "Budget2025.xlsx", "='C:\\data\\[Budget.xlsx]Q1'!A1",
     "='C:\\data\\[Budget2025.xlsx]Q1'!A1"},
    {"whole_external_full_path", Whole, "C:\\data\\Budget.xlsx", "\\\\srv\\data\\Budget.xlsx",
     "='C:\\data\\[Budget.xlsx]Q1'!A1", "='\\\\srv\\data\\[Budget.xlsx]Q1'!A1"},
    {"whole_external_sheet", Whole, "Q1", "Q3", "='C:\\data\\[Budget.xlsx]Q1'!A1+[Budget.xlsx]Q10!A1",
     "='C:\\data\\[Budget.xlsx]Q3'!A1+[Budget.xlsx]Q10!A1"},
    {"whole_external_book_unquoted_needs_quotes", Whole, "Budget.xlsx", "Budget 2025.xlsx",
     "=[Budget.xlsx]Q1!A1", "='[Budget 2025.xlsx]Q1'!A1"},
    {"whole_link_number_is_no_name", Whole, "1", "2", "=[1]Sheet1!A1", std::nullopt},
    // A folder may hold brackets, a workbook's name none; an address in quotes is kept whole.
    {"whole_external_folder_with_brackets", Whole, "Budget.xlsx", "Plan.xlsx",
     "='C:\\Q[1] [old\\[Budget.xlsx]Q1'!A1", "='C:\\Q[1] [old\\[Plan.xlsx]Q1'!A1"},
    {"whole_sheet_after_quoted_address", Whole, "Q1", "Q3", "=['file:///C:/Q[1]/B.xlsx']Q1!A1",
     "=['file:///C:/Q[1]/B.xlsx']Q3!A1"},
    {"whole_function", Whole, "concatenate", "CONCAT", "=CONCATENATE(A1,B1)+CONCATENATEX(1)",
     "=CONCAT(A1,B1)+CONCATENATEX(1)"},
    {"whole_defined_name", Whole, "Rate", "TaxRate", "=Rate*Rates", "=TaxRate*Rates"},
    {"whole_defined_name_match_case", Whole | MatchCase, "Rate", "TaxRate", "=rate*2", std::nullopt},
    {"whole_table_name", Whole, "Sales", "Revenue", "=SUM(Sales[Amount])", "=SUM(Revenue[Amount])"},

    // Regular expressions, with groups.
    {"regex_groups", Regex, "Q(\\d)!", "Quarter$1!", "=Q1!A1+Q2!B2", "=Quarter1!A1+Quarter2!B2"},
    {"regex_leaves_literals", Regex, "A(\\d)", "B$1", "=\"A1\"&A1", "=\"A1\"&B1"},
    {"regex_whole_match", Regex | Whole, "Q(\\d)", "Y24Q$1", "=Q1!A1+Q10!B2", "=Y24Q1!A1+Q10!B2"},
    {"regex_whole_match_and_dollars", Regex, "SUM", "$&PRODUCT$$", "=SUM(A1)", "=SUMPRODUCT$(A1)"},
    {"regex_missing_group_is_text", Regex, "A(1)", "$2$1", "=A1", "=$21"},
    // An absolute reference in the replacement stays as written; a group after a plain column
    // letter is still a group.
    {"regex_absolute_reference_is_text", Regex, "Q(\\d)!A1", "$A$1*$1", "=Q7!A1", "=$A$1*7"},
    {"regex_absolute_wide_column", Regex, "(B)(2)", "$XFD$1+$1$2", "=B2", "=$XFD$1+B2"},
    {"regex_named_group", Regex, "(?<col>[A-Z])1\\b", "$<col>2", "=A1+B1", "=A2+B2"},
    {"regex_empty_matches_advance", Regex, "x*", "-", "=1", "-=-1-"},
    {"regex_anchor_is_formula_start", Regex, "^=", "=1+", "=A1", "=1+A1"},
};

// The fixture is empty: each instance gets its row from the table through GetParam.
class ReplaceCases : public testing::TestWithParam<ReplaceCase>
{
};

TEST_P(ReplaceCases, GivesTheExpectedFormula)
{
    const ReplaceCase& c = GetParam();
    ReplaceOptions options;
    options.find = QString::fromUtf8(c.find);
    options.replacement = QString::fromUtf8(c.with);
    // Each flag is read with a bitwise and, so Whole | Strings sets two options and leaves the
    // other two false.
    options.wholeReference = (c.mode & Whole) != 0;
    options.regularExpression = (c.mode & Regex) != 0;
    options.matchCase = (c.mode & MatchCase) != 0;
    options.inStringLiterals = (c.mode & Strings) != 0;
    // The replacer is built per row because the options, and for regex rows the pattern, differ
    // from row to row. Construction throws ReplaceError on an empty find or a bad pattern, as a
    // later test shows.
    const FormulaReplacer replacer(options);
    // No value means nothing was found, which keeps an unchanged formula apart from one whose
    // replacement happens to give the same text.
    const std::optional<QString> result = replacer.replace(QString::fromUtf8(c.formula));
    if (!c.expected) {
        // gtest evaluates a streamed message only when the expectation fails, that is, only when a
        // value is present, so this dereference always has something to read.
        EXPECT_FALSE(result.has_value()) << result->toStdString();
    } else {
        // ASSERT ends the test at this point when there is no value, so the next line never reads
        // an empty optional.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->toStdString(), *c.expected);
    }
}

// The lambda names each instance after the row's name field, so a failure reads as
// Table/ReplaceCases.GivesTheExpectedFormula/plain_not_found. The names must be unique and use
// only letters, digits and underscores, which every row's name does.
INSTANTIATE_TEST_SUITE_P(Table, ReplaceCases, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<ReplaceCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(FindReplace, RefusesAnEmptyFindAndABadPattern)
{
    // A default ReplaceOptions has an empty find, which the constructor refuses by throwing.
    EXPECT_THROW(FormulaReplacer(ReplaceOptions{}), ReplaceError);
    ReplaceOptions bad;
    // SUM( has an unbalanced parenthesis, so as a pattern it must make the constructor throw.
    // Reaching FAIL means it did not throw.
    bad.find = QStringLiteral("SUM(");
    bad.regularExpression = true;
    try {
        FormulaReplacer replacer(bad);
        FAIL() << "a bad pattern was taken";
    } catch (const ReplaceError& error) {
        // Only the start of the description is pinned. The rest carries the regular-expression
        // library's own message, which this test leaves open.
        EXPECT_TRUE(
            error.description().startsWith(QStringLiteral("The regular expression \"SUM(\" is not valid: ")))
            << error.description().toStdString();
    }
    // As plain text the same find is fine.
    bad.regularExpression = false;
    // As plain text, SUM( is found and replaced by the default empty replacement. The four
    // characters drop out and =SUM(A1) becomes =A1). replace does not check whether the result
    // parses.
    EXPECT_EQ(FormulaReplacer(bad).replace(QStringLiteral("=SUM(A1)")), QStringLiteral("=A1)"));
}

TEST(FindReplace, JudgesFormulasByTheirForm)
{
    // formulaProblem gives no value for a formula that parses. For an unclosed call or a trailing
    // operator it gives a description.
    EXPECT_EQ(formulaProblem(QStringLiteral("=SUM(A1,B2)")), std::nullopt);
    EXPECT_TRUE(formulaProblem(QStringLiteral("=SUM(A1")).has_value());
    EXPECT_TRUE(formulaProblem(QStringLiteral("=A1+")).has_value());
    // A workbook the list knows nothing about, and link numbers, are judged by their form only.
    EXPECT_EQ(formulaProblem(QStringLiteral("='\\\\srv\\data\\[New.xlsx]Q1'!A1*2")), std::nullopt);
    EXPECT_EQ(formulaProblem(QStringLiteral("=[3]Sheet1!A1")), std::nullopt);
    // A structured reference to the current row, written with @, is also taken as well formed.
    EXPECT_EQ(formulaProblem(QStringLiteral("=SUM(Table1[@Amount])")), std::nullopt);
}

TEST(FindReplace, PlanTakesScopeNewFormulasAndRefusesBrokenResults)
{
    ReplaceOptions options;
    options.find = QStringLiteral("B");
    options.replacement = QStringLiteral("C");
    const FormulaReplacer replacer(options);
    // Each source row holds the old formula, the typed New Formula, then two flags. By the counts
    // below, the third flag puts a row in TickedRows scope and the fourth in SelectedRows scope:
    // ticked rows are 1, 2 and 3, and selected rows are 0, 2 and 3.
    const std::vector<ReplaceSource> rows = {
        {QStringLiteral("=B1"), QString(), false, true},
        {QStringLiteral("=A1"), QStringLiteral("=B2*2"), true, false}, // the typed New Formula is searched
        {QStringLiteral("=B3"), QString(), true, true},
        {QStringLiteral("=A4"), QString(), true, true}, // nothing found
    };
    // All four rows are searched. Rows 0, 1 and 2 each contain a B, so three updates come out in
    // row order. Row 3, =A4, adds nothing.
    ReplacePlan all = planReplace(replacer, rows, ReplaceScope::AllRows);
    EXPECT_EQ(all.searched, 4);
    ASSERT_EQ(all.updates.size(), 3u);
    EXPECT_EQ(all.updates[1].index, 1);
    // Row 1 is searched through its typed =B2*2, not =A1, and its update gives that typed text as
    // the old formula.
    EXPECT_EQ(all.updates[1].oldFormula, QStringLiteral("=B2*2"));
    EXPECT_EQ(all.updates[1].newFormula, QStringLiteral("=C2*2"));
    EXPECT_TRUE(all.updates[1].tick);

    ReplacePlan ticked = planReplace(replacer, rows, ReplaceScope::TickedRows);
    // Three ticked rows are searched. Rows 1 and 2 give updates and row 3 finds nothing, so the
    // first update is row 1.
    EXPECT_EQ(ticked.searched, 3);
    ASSERT_EQ(ticked.updates.size(), 2u);
    EXPECT_EQ(ticked.updates[0].index, 1);
    ReplacePlan selected = planReplace(replacer, rows, ReplaceScope::SelectedRows);
    ASSERT_EQ(selected.updates.size(), 2u);
    // Selected rows 0 and 2 give updates and row 3 finds nothing, so the second update is row 2.
    EXPECT_EQ(selected.updates[1].index, 2);

    // "=A1" with "1" replaced by "1+" would not parse: refused, listed with the reason. A row whose
    // old text does not parse either is the engine's to judge.
    ReplaceOptions breaking;
    // Every 1 becomes 1+. That turns =A1 into =A1+, which does not parse, =1-2 into =1+-2, which
    // does, and =SUM(1 into =SUM(1+.
    breaking.find = QStringLiteral("1");
    breaking.replacement = QStringLiteral("1+");
    const std::vector<ReplaceSource> texts = {{QStringLiteral("=A1"), {}, false, false},
                                              {QStringLiteral("=1-2"), {}, false, false},
                                              {QStringLiteral("=SUM(1"), {}, false, false}};
    ReplacePlan broken = planReplace(FormulaReplacer(breaking), texts, ReplaceScope::AllRows);
    // Only row 0 is refused, and it carries the text it would have had. Rows 1 and 2 stay as
    // updates, in that order.
    ASSERT_EQ(broken.refused.size(), 1u);
    EXPECT_EQ(broken.refused[0].index, 0);
    EXPECT_EQ(broken.refused[0].newFormula, QStringLiteral("=A1+"));
    EXPECT_FALSE(broken.refused[0].reason.isEmpty());
    ASSERT_EQ(broken.updates.size(), 2u);
    EXPECT_EQ(broken.updates[0].newFormula, QStringLiteral("=1+-2"));
}

// Results the desktop spreadsheet would refuse (a "$" anchoring nothing, an array constant whose
// rows differ in length) are listed as invalid, not offered as changes.
TEST(FindReplace, ResultsTheDesktopSpreadsheetRefusesAreListedAsInvalid)
{
    ReplaceOptions options;
    options.find = QStringLiteral("1");
    // Every 1 becomes $. =A1*Rates!$A$2+0 turns into =A$*Rates!$A$2+0, where the $ after A anchors
    // no row, and =B$1 turns into =B$$. =SUM(A2:B2) holds no 1, so no update is left.
    options.replacement = QStringLiteral("$");
    const std::vector<ReplaceSource> rows = {{QStringLiteral("=A1*Rates!$A$2+0"), {}, false, false},
                                             {QStringLiteral("=B$1"), {}, false, false},
                                             {QStringLiteral("=SUM(A2:B2)"), {}, false, false}};
    ReplacePlan plan = planReplace(FormulaReplacer(options), rows, ReplaceScope::AllRows);
    ASSERT_EQ(plan.refused.size(), 2u);
    EXPECT_EQ(plan.refused[0].newFormula, QStringLiteral("=A$*Rates!$A$2+0"));
    EXPECT_EQ(plan.refused[1].newFormula, QStringLiteral("=B$$"));
    EXPECT_TRUE(plan.updates.empty());

    ReplaceOptions rows2;
    // Removing ,4 leaves {1,2;3}: a first row of two items and a second row of one. That result is
    // refused with a reason that names the array constant.
    rows2.find = QStringLiteral(",4");
    rows2.replacement = QString();
    ReplacePlan ragged =
        planReplace(FormulaReplacer(rows2), {{QStringLiteral("=SUM({1,2;3,4})"), {}, false, false}},
                    ReplaceScope::AllRows);
    ASSERT_EQ(ragged.refused.size(), 1u);
    EXPECT_EQ(ragged.refused[0].newFormula, QStringLiteral("=SUM({1,2;3})"));
    EXPECT_TRUE(ragged.refused[0].reason.contains(QStringLiteral("array constant")))
        << ragged.refused[0].reason.toStdString();
}

// A result longer than a cell takes is refused, in every search mode, before it is built in full
// or parsed; one just within the limit is kept. (Refusing it late made a long formula cost time
// in the square of its length.)
struct LengthCase
{
    // Each case picks one combination of search options, and the same lengths must hold in all of
    // them.
    const char* name;
    bool wholeReference;
    bool regularExpression;
    bool inStringLiterals;
};

class ReplaceLengthTest : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P(ReplaceLengthTest, AResultOverTheLimitIsRefusedAndOneAtTheLimitKept)
{
    const LengthCase& c = GetParam();
    ReplaceOptions options;
    // In regex mode, Q\d matches exactly where the plain find Q1 does in this formula, so every
    // mode replaces the same places.
    options.find = c.regularExpression ? QStringLiteral("Q\\d") : QStringLiteral("Q1");
    // Each replacement adds two characters, since Q1 is two long and Q2xx is four.
    options.replacement = QStringLiteral("Q2xx");
    options.wholeReference = c.wholeReference;
    options.regularExpression = c.regularExpression;
    options.inStringLiterals = c.inStringLiterals;
    const FormulaReplacer replacer(options);
    // "=Q1!A1+Q1!A1+..." takes six characters for each of its n references, eight once replaced.
    const auto formula = [](int n) {
        QString text = QStringLiteral("=Q1!A1");
        for (int i = 1; i < n; ++i)
            text += QStringLiteral("+Q1!A1");
        return text;
    };
    // 1,024 references give exactly 8,192 characters, 1,025 give 8,200.
    const QByteArray fits = formula(1024).toUtf8();
    // replaceChecked takes the formula as UTF-8 bytes in a string_view. The formula is all ASCII,
    // so bytes and characters count the same here.
    const Replaced kept =
        replacer.replaceChecked(std::string_view(fits.constData(), static_cast<std::size_t>(fits.size())));
    EXPECT_TRUE(kept.found);
    EXPECT_FALSE(kept.tooLong);
    // A result of exactly 8,192 characters is kept, which makes the limit inclusive.
    EXPECT_EQ(kept.text.size(), 8192u);

    const QByteArray over = formula(1025).toUtf8();
    const Replaced refused =
        replacer.replaceChecked(std::string_view(over.constData(), static_cast<std::size_t>(over.size())));
    EXPECT_TRUE(refused.found);
    EXPECT_TRUE(refused.tooLong);
    // The refused result still has found set, so a match that would be too long stays distinct
    // from no match. Its text is left empty.
    EXPECT_TRUE(refused.text.empty());

    const std::vector<ReplaceSource> rows = {{formula(1025), {}, false, false},
                                             {formula(3), {}, false, false}};
    // planReplace turns the oversized row into a refusal with a fixed reason. It still offers the
    // three-reference row, whose result is 3 × 8 = 24 characters.
    const ReplacePlan plan = planReplace(replacer, rows, ReplaceScope::AllRows);
    ASSERT_EQ(plan.refused.size(), 1u);
    EXPECT_EQ(plan.refused[0].index, 0);
    EXPECT_EQ(plan.refused[0].reason, QStringLiteral("the formula is longer than 8,192 characters"));
    ASSERT_EQ(plan.updates.size(), 1u);
    EXPECT_EQ(plan.updates[0].newFormula, QStringLiteral("=Q2xx!A1+Q2xx!A1+Q2xx!A1"));
}

// Five option combinations, each run as its own test named after the case's name field.
INSTANTIATE_TEST_SUITE_P(Modes, ReplaceLengthTest,
                         ::testing::Values(LengthCase{"Anywhere", false, false, false},
                                           LengthCase{"AnywhereInStrings", false, false, true},
                                           LengthCase{"Regex", false, true, false},
                                           LengthCase{"WholeReference", true, false, false},
                                           LengthCase{"WholeReferenceInStrings", true, false, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Occurrences inside string literals are skipped however many literals the formula holds.
TEST(FindReplace, ManyLiteralsAreSkippedAndTheRestReplaced)
{
    ReplaceOptions options;
    options.find = QStringLiteral("Q1");
    options.replacement = QStringLiteral("Q2");
    const FormulaReplacer replacer(options);
    // Three literals hold Q1, one of them after a prefix. Only the two references outside quotes
    // change.
    EXPECT_EQ(replacer.replace(QStringLiteral("=\"Q1\"&Q1!A1&\"xQ1\"&Q1!B2&\"Q1\"")),
              QStringLiteral("=\"Q1\"&Q2!A1&\"xQ1\"&Q2!B2&\"Q1\""));
    // When every Q1 sits inside a literal, the result is the same as when nothing is found.
    EXPECT_EQ(replacer.replace(QStringLiteral("=\"Q1\"&\"Q1\"")), std::nullopt);
}

} // namespace
