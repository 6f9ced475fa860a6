// The fixed example ranking: four hand-made processes through the same
// ranking and table code as a live scan.
#pragma once

#include "ranking/console.h"

ConsoleRun example_ranking();
