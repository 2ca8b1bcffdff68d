// Ctrl-C and its kin. The tool never dies in the middle of its work: a
// request to stop (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break or a closed
// console window on Windows) only sets a mark, which the phases look at
// between sounds, so that they can remove their temporary files and leave
// the new directory as it was. A closed pipe on standard output (SIGPIPE)
// does not stop the run at all.
#pragma once

// Installs the handlers; call once, at the start.
void catch_interrupts();

// True once a request to stop has come.
bool interrupted();

// Ends the process as the request to stop asked: on POSIX by the same
// signal with its default action, so that a shell sees how the run ended.
// Returns when there was no such request.
void end_if_interrupted();
