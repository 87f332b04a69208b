// The processor-information iterator of the architecture, which /proc/cpuinfo prints: one
// record per processor, the first preceded by the board's lines.
#pragma once

#include <kernel/seq_file.h>

namespace kernel {

extern const seq_operations cpuinfo_op;

} // namespace kernel
