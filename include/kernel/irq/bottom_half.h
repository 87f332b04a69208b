// Bottom halves (softirqs and tasklets) held off and let run again on this processor; the
// pairs nest. Disabling adds SOFTIRQ_DISABLE_OFFSET (0x200) to preempt_count.
#pragma once

namespace kernel {

void local_bh_disable();
// Re-enables and runs pending softirqs when that leaves interrupt context.
void local_bh_enable();
// The same with the caller's address and the amount to take off preempt_count.
void __local_bh_enable_ip(unsigned long ip, unsigned count);
// Re-enables without running anything pending; interrupts must be disabled.
void _local_bh_enable();

} // namespace kernel
