#include "cli/Commands.h"

#include <cstdio>

namespace cli {

int filesCommand(const Arguments&)
{
    std::fputs("quillon-cli files: not available yet\n", stderr);
    return 2;
}

} // namespace cli
