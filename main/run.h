// Run control: the whole run of the tool, from the command line to the exit
// status.
#pragma once

// Returns the process's exit status: 0 on success, -1 on any failure.
int run_brevalt(int argc, char** argv);
