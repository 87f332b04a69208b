// The processor-information iterator of the architecture, which /proc/cpuinfo prints: one
// record per processor, the first preceded by the board's lines.
#pragma once

#include <kernel/fs/seq_file.h>
#include <kernel/notifier.h>

namespace kernel {

extern const seq_operations cpuinfo_op;

// What a cpuinfo notifier is handed (action 0): the file being printed and the processor
// whose record it is; its lines go after the processor's own, before the blank line.
struct proc_cpuinfo_notifier_args {
	seq_file *m;
	unsigned long n;
};

// Adds nb to the chain that runs at the end of every processor's record (a raw chain:
// callers serialise, callbacks must not sleep); 0.
int cpuinfo_notifier_register(notifier_block *nb);

} // namespace kernel
