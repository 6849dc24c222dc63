#include "cli/Commands.h"

#include <cstdio>

namespace cli {

int applyCommand(const Arguments&)
{
    std::fputs("quillon-cli apply: not available yet\n", stderr);
    return 2;
}

} // namespace cli
