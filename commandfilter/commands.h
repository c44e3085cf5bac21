// The command filter: the commands of a CUPS command job (maintenance
// commands, the test pages, the supply report, status diagnostics and the
// printer's PJL utilities) and the program around them.
#pragma once

#include <csignal>

// Runs the command filter: arguments as CUPS gives them to a filter
// (job-id user title copies options [file]). 0 after the command file was
// processed, 1 for wrong arguments, an unreadable command file or printer
// data that could not be written.
int commandFilterMain(int argc, char* argv[]);

// Runs one line of a command file; `value` is the rest of the line or
// nullptr. Names are compared without regard to case.
void runCommand(const char* name, const char* value);

// "Clean": the printer's condition is reported and waited out, then the
// head cleaning is sent.
void clean_print_head(const char* name);

// Every name beginning with "Print": the printer's condition, then the
// page's PJL command (none for a name that is not one of the pages) and a
// "PAGE: 1 1" line.
void print_self_test_page(const char* name);

// "ReportLevels": the supply levels, then the printer's condition; for
// colour models 4 and above the colour calibration after them.
void reportSupplyLevels();

// The SIGTERM handler: ends a status wait at once and notes the cancel; the
// rest (no further status exchange, the off block in PJL mode, "STATE: none")
// is done at the next safe point by takePendingCancel.
void cancelJob(int signal);
// The safe point of the command filter: true when a cancel was taken.
bool takePendingCancel();

// An empty PJL block, flushed, so that a network queue gets a job.
void dummyPrint();
