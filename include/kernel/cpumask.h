// The four CPU masks: possible, present, online and active, one bit per CPU.
#pragma once

namespace kernel {

extern unsigned long cpu_possible_bits;
extern unsigned long cpu_present_bits;
extern unsigned long cpu_online_bits;
extern unsigned long cpu_active_bits;

// Set (flag true) or clear the CPU's bit. Setting a CPU online also makes it active;
// clearing it clears only the online bit.
void cpu_mask_set_possible(unsigned cpu, bool flag);
void cpu_mask_set_present(unsigned cpu, bool flag);
void cpu_mask_set_online(unsigned cpu, bool flag);
void cpu_mask_set_active(unsigned cpu, bool flag);

} // namespace kernel
