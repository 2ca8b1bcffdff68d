// Run control: the whole run of the tool, from the command line to the exit
// status.
#pragma once

#include <string>
#include <vector>

#include "common/report.h"
#include "slots/slot_table.h"

// Returns the process's exit status: 0 on success, -1 on any failure.
int run_brevalt(int argc, char** argv);

// One run with these arguments (the command line after the program name),
// everything said through `report`, with `slots` as its slot table; true
// when the new archive was written completely. No key wait, and requests
// to stop are only looked at: the whole-run fuzz target drives this, the
// same run as the tool's.
bool run_once(Report& report, SlotTable& slots, const std::vector<std::string>& args);
