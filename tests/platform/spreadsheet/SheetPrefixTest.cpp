// When a sheet name is quoted in a formula: the one rule every engine and writer uses.

#include "platform/spreadsheet/formula/SheetPrefix.h"

#include <gtest/gtest.h>

namespace {

namespace fx = platform::spreadsheet::formula;

struct PrefixCase
{
    const char* name;
    const char* prefix;
};

TEST(SheetPrefix, QuotesExactlyTheNamesThatNeedIt)
{
    const PrefixCase cases[] = {
        {"Sheet1", "Sheet1!"},
        {"a_b.c", "a_b.c!"},
        {"Données", "Données!"}, // letters beyond ASCII are a name's
        {"My Data", "'My Data'!"},
        {"Sheet-1", "'Sheet-1'!"},
        {"O'Brien", "'O''Brien'!"},
        {"", "''!"},
        {"2019", "'2019'!"},
        {"1st", "'1st'!"},
        {".hidden", "'.hidden'!"},
        {"A1", "'A1'!"},
        {"ab12", "'ab12'!"},
        {"XFD1048576", "'XFD1048576'!"},
        {"XFE1", "XFE1!"},         // past the last column: no cell
        {"A1048577", "A1048577!"}, // past the last row
        {"A", "A!"},               // a column alone reads as no cell
        {"R1C1", "'R1C1'!"},
        {"rc", "'rc'!"},
        {"R2C", "'R2C'!"},
        {"C3", "'C3'!"},
        {"R", "'R'!"},
        {"C", "'C'!"},
        {"R0", "R0!"},             // no row 0
        {"R1C16385", "R1C16385!"}, // past the last column
        {"Rates", "Rates!"},
        {"TRUE", "TRUE!"},
    };
    for (const PrefixCase& c : cases) {
        EXPECT_EQ(fx::sheetPrefix(c.name), c.prefix) << c.name;
        EXPECT_EQ(fx::sheetNameNeedsQuotes(c.name), std::string(c.prefix).front() == '\'') << c.name;
    }
}

TEST(SheetPrefix, QuotedNameDoublesInnerQuotes)
{
    EXPECT_EQ(fx::quotedName("Plan"), "'Plan'");
    EXPECT_EQ(fx::quotedName("it's 'q'"), "'it''s ''q'''");
    EXPECT_EQ(fx::quotedName(""), "''");
}

} // namespace
