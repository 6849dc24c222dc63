#include "cli/Commands.h"

#include <cstdio>

namespace cli {

int listCommand(const Arguments&)
{
    std::fputs("quillon-cli list: not available yet\n", stderr);
    return 2;
}

} // namespace cli
