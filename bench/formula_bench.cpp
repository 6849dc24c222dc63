// How fast the children of shared formulas are produced and shown: 1,000,000 children of one
// master, as a sheet filled down a column gives them. Prints the processor time of each step.

#include "platform/spreadsheet/formula/Formula.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace formula = platform::spreadsheet::formula;

namespace {

constexpr int Children = 1000000;

// Processor time of this process, so that other work on a shared machine does not count.
template <typename Body> void measure(const char* what, Body body)
{
    const std::clock_t start = std::clock();
    const std::size_t checksum = body();
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    std::printf("%-48s %7.3f s  %5.0f ns each  (checksum %zu)\n", what, seconds, seconds * 1e9 / Children,
                checksum);
}

} // namespace

int main()
{
    const std::string master =
        "IF($A2>0,SUM(B2:D2)*Sheet2!C$1+_xlfn.XLOOKUP(A2,Data!$A:$A,Data!B:B),\"none\")";
    const std::string plain = "IF($A2>0,SUM(B2:D2)*Sheet2!C$1+XLOOKUP(A2,Data!$A:$A,Data!B:B),\"none\")";
    const formula::Notation notation;
    std::printf("master: %s\n", master.c_str());

    measure("1,000,000 shared children (SharedFormula::at)", [&] {
        std::size_t sum = 0;
        const formula::SharedFormula shared(master, 2, 5);
        for (int row = 3; row < 3 + Children; ++row)
            sum += shared.at(row, 5).size();
        return sum;
    });
    measure("1,000,000 shared children shown (at, toDisplay)", [&] {
        std::size_t sum = 0;
        const formula::SharedFormula shared(master, 2, 5);
        for (int row = 3; row < 3 + Children; ++row)
            sum += formula::toDisplay(shared.at(row, 5), notation).size();
        return sum;
    });
    measure("1,000,000 shared children shown (displayAt)", [&] {
        std::size_t sum = 0;
        const formula::SharedFormula shared(master, 2, 5);
        for (int row = 3; row < 3 + Children; ++row)
            sum += shared.displayAt(row, 5, notation).size();
        return sum;
    });
    measure("1,000,000 one-off shifts (shiftFormula)", [&] {
        std::size_t sum = 0;
        for (int row = 3; row < 3 + Children; ++row)
            sum += formula::shiftFormula(master, row - 2, 0).size();
        return sum;
    });
    measure("1,000,000 formulas shown, nothing to convert", [&] {
        std::size_t sum = 0;
        for (int i = 0; i < Children; ++i)
            sum += formula::toDisplay(plain, notation).size();
        return sum;
    });
    return 0;
}
