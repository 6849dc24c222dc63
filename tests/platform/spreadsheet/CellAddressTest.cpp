// A1 addresses and column letters: the one reading and writing every engine and command uses.

#include "platform/spreadsheet/CellAddress.h"

#include <gtest/gtest.h>

namespace {

using platform::spreadsheet::CellAddress;
using platform::spreadsheet::CellParts;

// Each case is checked both ways: columnLetters turns the number into letters and, for a positive
// column, parsing those letters with row 7 must give the same column back. The cases 26 → "Z" and
// 27 → "AA" show the carry: there is no zero digit, so "Z" is the last one-letter column and "ZZ"
// (702) the last two-letter one.
TEST(CellAddress, ColumnLettersCarryAtEveryPlace)
{
    const struct
    {
        std::int32_t column;
        const char* letters;
    } cases[] = {{1, "A"},    {26, "Z"},    {27, "AA"},     {52, "AZ"}, {53, "BA"},
                 {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::spreadsheet::columnLetters(c.column), c.letters) << c.column;
        // Column 0 gives empty letters and "7" alone is no address, so the round trip is skipped
        // for it.
        if (c.column > 0) {
            const auto back = platform::spreadsheet::parseCellAddress(std::string(c.letters) + "7");
            ASSERT_TRUE(back) << c.letters;
            EXPECT_EQ(*back, (CellAddress{7, c.column}));
        }
    }
    // The largest row and column together give the sheet's far corner as one string.
    EXPECT_EQ(platform::spreadsheet::cellAddress(1048576, 16384), "XFD1048576");
}

TEST(CellAddress, ReadsAddressesWithinTheSheetOnly)
{
    const struct
    {
        const char* text;
        std::int32_t row; // 0: refused
        std::int32_t column;
    } cases[] = {
        {"A1", 1, 1},         {"$AB$12", 12, 28}, {"ab$12", 12, 28}, {"$XFD1048576", 1048576, 16384},
        {"A00000001", 1, 1}, // up to eight digits, leading zeros allowed
        {"XFE1", 0, 0},       {"A1048577", 0, 0}, {"A0", 0, 0},      {"AAAA1", 0, 0},
        {"A000000001", 0, 0}, {"A", 0, 0},        {"1", 0, 0},       {"$$A1", 0, 0},
        {"A$$1", 0, 0},       {"A1 ", 0, 0},      {"", 0, 0},
    };
    // The refused cases cover a column past "XFD", a row past 1048576, row 0, four letters, nine
    // digits, doubled dollars, a trailing space and empty text. A dollar before either part is
    // accepted, and lower-case letters read like upper-case ones ("ab$12" gives column 28).
    for (const auto& c : cases) {
        const auto cell = platform::spreadsheet::parseCellAddress(c.text);
        if (c.row == 0)
            EXPECT_FALSE(cell) << c.text;
        else
            EXPECT_EQ(cell, (CellAddress{c.row, c.column})) << c.text;
    }
}

// parseCellParts reads a column alone, a row alone, or both, and keeps the dollar of each part. A
// 0 in the expected parts stands for the missing part: "$C" gives column 3 with no row, and "$5"
// gives row 5 with an absolute row.
TEST(CellAddress, ReferencePartsKeepTheirDollars)
{
    const struct
    {
        const char* text;
        bool ok;
        CellParts parts;
    } cases[] = {
        {"$A$1", true, {true, true, 1, 1}},
        {"A$1", true, {false, true, 1, 1}},
        {"$C", true, {true, false, 3, 0}},
        {"$5", true, {false, true, 0, 5}},
        {"5", true, {false, false, 0, 5}},
        {"$", false, {}},
        {"A$", false, {}},
        {"$$5", false, {}},
    };
    for (const auto& c : cases) {
        CellParts parts;
        // The outcome is asserted before anything else, and the parts are compared only when
        // parsing succeeded.
        ASSERT_EQ(platform::spreadsheet::parseCellParts(c.text, parts), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(parts.columnAbsolute, c.parts.columnAbsolute) << c.text;
        EXPECT_EQ(parts.rowAbsolute, c.parts.rowAbsolute) << c.text;
        EXPECT_EQ(parts.column, c.parts.column) << c.text;
        EXPECT_EQ(parts.row, c.parts.row) << c.text;
    }
}

} // namespace
