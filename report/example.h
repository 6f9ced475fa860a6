// The fixed example ranking: four hand-made processes through the same
// ranking and table code as a live scan.
#pragma once

#include "report/console.h"

// The table of the four processes and a closing line; err empty, exit code 0.
// Reads and writes no files.
ConsoleRun example_ranking();
