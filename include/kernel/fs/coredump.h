// Core dumps: the image of a process that a dumping signal ends, written to a file or a pipe.
#pragma once

namespace kernel {

struct siginfo;

// Writes the current process's core for the signal described by info.
void do_coredump(const siginfo *info);

// The pattern core files are named by ("kernel/core_pattern"), or null without core dumps.
const char *core_dump_pattern();

} // namespace kernel
