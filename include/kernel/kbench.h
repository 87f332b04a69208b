// In-kernel benchmarks: cases registered in a section of the test image and run at the end of
// start-up when the boot loader's arguments hold "kbench=all". Each case does its work and
// returns how many operations it did; the runner reports the instructions per operation. On
// the board a Count tick is two instructions, so the figures are exact and repeatable.
//
//	KBENCH(crc32_per_byte, "byte")
//	{
//		crc32_le(0, buffer, sizeof buffer);
//		return sizeof buffer;
//	}
#pragma once

#include <kernel/types.h>

namespace kernel {

struct kbench_case {
	const char *name;
	const char *unit;
	u32 (*run)();
	bool on_request;	// run only when named ("kbench=<name>"), not by "kbench=all"
};

// Called by a case between its set-up, its measured work and its tear-down, so that only
// the work is counted.
void kbench_setup_done();
void kbench_teardown_begins();
// Leave a wait out of the count (a device that works in its own time, such as a wire that
// takes each frame's time); the case's own work is counted again from kbench_resume.
void kbench_pause();
void kbench_resume();

// Runs the benchmarks the boot loader's arguments ask for: every one but those on request
// with "kbench=all", and each named by a "kbench=<name>".
void kbench_main();

} // namespace kernel

#define KBENCH_CASE(name, unit, on_request)                                                 \
	static ::kernel::u32 kbench_##name();                                               \
	[[gnu::used, gnu::section(".kernel_benchmarks")]] static const ::kernel::kbench_case \
		kbench_case_##name = {#name, unit, kbench_##name, on_request};              \
	static ::kernel::u32 kbench_##name()

#define KBENCH(name, unit) KBENCH_CASE(name, unit, false)
// A case that needs more than the board of "kbench=all" has (more memory, say), run by name
// in a boot of its own.
#define KBENCH_ON_REQUEST(name, unit) KBENCH_CASE(name, unit, true)
