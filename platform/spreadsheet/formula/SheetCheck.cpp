// References to this workbook's own sheets checked against the sheets it has. A name the
// workbook lacks would be taken by the desktop spreadsheet for another workbook (it asks for
// the file), and a reader of the file would meet a reference to nothing.

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

namespace platform::spreadsheet::formula {

namespace {

// The sheet names of a prefix of this workbook, 'O''Brien'! as O'Brien, Jan:Dec! as its two ends.
std::vector<std::string> ownSheetNames(std::string_view prefix)
{
    if (!prefix.empty() && prefix.back() == '!')
        prefix.remove_suffix(1);
    std::string name;
    if (prefix.size() >= 2 && prefix.front() == '\'' && prefix.back() == '\'') {
        for (std::size_t i = 1; i + 1 < prefix.size(); ++i) {
            name.push_back(prefix[i]);
            if (prefix[i] == '\'' && prefix[i + 1] == '\'')
                ++i;
        }
    } else {
        name = std::string(prefix);
    }
    // A sheet name cannot hold ":", so one names both ends of a range of sheets.
    std::vector<std::string> names;
    const std::size_t colon = name.find(':');
    names.push_back(name.substr(0, colon));
    if (colon != std::string::npos)
        names.push_back(name.substr(colon + 1));
    return names;
}

} // namespace

void refuseReferencesToMissingSheets(std::string_view fileText,
                                     const std::function<bool(std::string_view)>& hasSheet)
{
    const std::vector<Token> tokens = tokenize(fileText);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::Sheet)
            continue;
        const std::string_view prefix = fileText.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
        // Another workbook's sheet ([1]Sheet1!, '[2]My sheet'!) is that workbook's business.
        if (prefix.front() == '[' || (prefix.size() > 1 && prefix.front() == '\'' && prefix[1] == '['))
            continue;
        // Only references: a name or a function after a prefix may belong to another workbook
        // (Book.xlsx!Total) and is left as it is.
        const bool reference = i + 1 < tokens.size() && (tokens[i + 1].kind == TokenKind::Cell ||
                                                         tokens[i + 1].kind == TokenKind::Column ||
                                                         tokens[i + 1].kind == TokenKind::Row);
        if (!reference)
            continue;
        for (const std::string& name : ownSheetNames(prefix))
            if (!hasSheet(name))
                throw FormulaError("the workbook has no sheet named '" + name + "'");
    }
}

} // namespace platform::spreadsheet::formula
