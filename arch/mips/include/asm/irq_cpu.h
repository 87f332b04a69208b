// The processor's own interrupt lines (numbers 16-23, masked in Status): their set-up, which
// the board's controller set-up runs first.
#pragma once

namespace kernel {

// Masks every processor line, clears the software interrupts and maps lines 16-23 with the
// processor chip and the per-CPU flow. Start-up only.
void cpu_irq_lines_setup();

} // namespace kernel
