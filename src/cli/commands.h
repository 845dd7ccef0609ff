// The command table: every command word the utility answers, with its arguments, the line written
// before its handler runs, the handler, how the exit status is formed and its help line. The help
// text, the manual page's checks and the fuzzers all read this one table.
#pragma once

#include "cli/dispatcher.h"

CommandTable commandTable();
