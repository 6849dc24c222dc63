#pragma once

// Find and replace in formula texts, aware of the formula language: text inside string literals
// is left alone unless asked for, and "whole reference" compares the names a formula refers to
// (sheet names, the workbooks of external references, defined names, table names and function
// names) as whole tokens, so that renaming the sheet Q1 leaves Q10, 'Q1 total' and the cell Q1
// alone. The window's dialog and `quillon-cli replace` run the same code.

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace formulas {

struct ReplaceOptions
{
    QString find;
    QString replacement;
    bool matchCase = false;
    // Compare names as whole tokens instead of finding the text anywhere in the formula.
    bool wholeReference = false;
    // `find` is an ECMAScript-style regular expression; the replacement may use $1..$99, $&,
    // $<name> and $$. In an absolute reference written in the replacement ($A$1) the row's "$1"
    // stays text.
    bool regularExpression = false;
    // Also find and replace inside string literals ("text").
    bool inStringLiterals = false;
};

// A search that cannot run: an empty find text or a regular expression that does not compile.
// The description says what is wrong.
class ReplaceError : public std::runtime_error
{
public:
    explicit ReplaceError(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {}
    const QString& description() const { return m_description; }

private:
    QString m_description;
};

// The longest formula a cell takes, in characters, and the reason given for a longer result.
inline constexpr qsizetype MaxFormulaLength = 8192;
inline const QString TooLongText = QStringLiteral("the formula is longer than 8,192 characters");

// A replacement's result: nothing found, the new text, or a text that would be too long (found
// out while replacing, which then stops: the work stays linear in the formula's length).
struct Replaced
{
    bool found = false;
    bool tooLong = false;
    std::string text; // the new text, when found and not too long

    bool changed() const { return found; }
};

class FormulaReplacer
{
public:
    // Throws ReplaceError when the options cannot be searched with.
    explicit FormulaReplacer(ReplaceOptions options);

    // The formula with every occurrence replaced, or nullopt when nothing was found.
    std::optional<QString> replace(const QString& formula) const;
    std::optional<std::string> replace(std::string_view utf8Formula) const;
    // As replace(), telling apart a result longer than MaxFormulaLength, which is not built.
    Replaced replaceChecked(std::string_view utf8Formula) const;

    const ReplaceOptions& options() const { return m_options; }

private:
    Replaced replaceAnywhere(std::string_view text) const;
    Replaced replaceWholeReferences(std::string_view text) const;
    QString replaceMatch(const QRegularExpressionMatch& match, const QString& subject) const;
    std::optional<QString> replaceUnit(const QString& unit) const;

    ReplaceOptions m_options;
    QRegularExpression m_anywhere; // finds occurrences inside a text
    QRegularExpression m_whole;    // matches one name as a whole
};

// Why the text would not be accepted as a formula when written into a cell (the parser's
// description), or nullopt when it would. References to other workbooks are judged by their
// form only: whether the workbook can be linked is decided when the formula is written.
std::optional<QString> formulaProblem(const QString& formula);

// What a search over the formula list needs of each row. The text searched is the row's New
// Formula when one was typed, else its Formula.
struct ReplaceSource
{
    QString formula;
    QString newFormula;
    bool ticked = false;
    bool selected = false;
};

enum class ReplaceScope { AllRows, TickedRows, SelectedRows };

// A row of the formula list that gets a new New Formula, and whether it is to be ticked.
struct RowUpdate
{
    qsizetype index = 0;
    QString oldFormula; // the text the change was made from
    QString newFormula;
    bool tick = true;
};

// A row whose new text would not be accepted as a formula: listed, left as it is.
struct RowRefusal
{
    qsizetype index = 0;
    QString oldFormula;
    QString newFormula;
    QString reason;
};

struct ReplacePlan
{
    std::vector<RowUpdate> updates; // rows whose text changes, in list order
    std::vector<RowRefusal> refused;
    qsizetype searched = 0; // rows in the scope
};

// Finds the rows of the scope whose text the replacer changes. A row whose new text would be
// longer than a cell takes is refused; so is one whose new text would not parse, unless its old text does not
// parse either (then the parser cannot tell what the replacement did, and the engine judges the text when it
// is written).
// When `cancel` is given and becomes true, the search ends early and the plan is incomplete.
ReplacePlan planReplace(const FormulaReplacer& replacer, const std::vector<ReplaceSource>& rows,
                        ReplaceScope scope, const std::atomic<bool>* cancel = nullptr);

} // namespace formulas
