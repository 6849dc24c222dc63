#pragma once

// The subcommands of quillon-cli. Each takes the arguments after its name and returns the exit
// status: 0 when everything succeeded, 1 when something failed, 2 for usage errors.

#include <string>
#include <vector>

namespace cli {

using Arguments = std::vector<std::string>;

int filesCommand(const Arguments& args); // quillon-cli files [--pattern P] PATH...
int listCommand(const Arguments& args);  // quillon-cli list [--pattern P] [--engine E] PATH...
int applyCommand(const Arguments& args); // quillon-cli apply [--allow-empty] EDITS (.csv, .xlsx)
// quillon-cli replace --find X --with Y [OPTIONS] PATH...
int replaceCommand(const Arguments& args);
int linksCommand(const Arguments& args); // quillon-cli links [--pattern P] PATH...
// quillon-cli relink --from OLD --to NEW [--dry-run] [--backup DIR | --no-backup] PATH...
int relinkCommand(const Arguments& args);

} // namespace cli
