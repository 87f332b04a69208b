// Cross-calls: running a function on some or all processors. There is one processor, number
// 0, so each runs the function at once on the caller's processor with interrupts disabled and
// is complete when it returns (the wait arguments change nothing).
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/types.h>

namespace kernel {

using smp_call_func_t = void (*)(void *info);

struct cross_call_record {
	cross_call_record *next;
	smp_call_func_t func;
	void *info;
	u32 flags;
};

constexpr unsigned smp_processor_id() { return 0; }

// 0. A processor other than 0 warns and still runs the function here.
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
int smp_call_function_single_async(int cpu, cross_call_record *record);
int on_each_cpu(smp_call_func_t func, void *info, int wait);
// Run only when bit 0 (processor 0) of mask is set.
void on_each_cpu_mask(const unsigned long *mask, smp_call_func_t func, void *info, bool wait);
// Run only when cond(0, info) is true.
void on_each_cpu_cond(bool (*cond)(int cpu, void *info), smp_call_func_t func, void *info,
		      bool wait, gfp_t flags);

} // namespace kernel
