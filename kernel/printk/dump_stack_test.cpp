// dump_stack as a warning's report prints it: the header line, the stack words and a call
// trace that reaches back through the caller, and no warning of its own.
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_ident.h>
#include <lib/text/vsprintf.h>

using namespace kernel;

namespace {

// Returns where it was called from, which the call trace must name.
[[gnu::noinline]] u32
traced_caller()
{
	dump_stack();
	return u32(uintptr_t(__builtin_return_address(0)));
}

} // namespace

KTEST(dump_stack, prints_the_header_and_a_call_trace_through_the_caller)
{
	const u32 mark = ktest_log_mark();
	const u32 back = traced_caller();
	char header[40];
	snprintf(header, sizeof header, "CPU: 0 PID: %d Comm:",
		 __task_pid_nr_ns(get_current(), PIDTYPE_PID, nullptr));
	KTEST_EXPECT(ktest_logged_since(mark, header));
	KTEST_EXPECT(ktest_logged_since(mark, "Stack :"));
	KTEST_EXPECT(ktest_logged_since(mark, "Call Trace:"));
	char entry[24];
	snprintf(entry, sizeof entry, "[<%p>]", reinterpret_cast<void *>(uintptr_t(back)));
	KTEST_EXPECT(ktest_logged_since(mark, entry));
	KTEST_EXPECT(!ktest_logged_since(mark, "WARNING"));
}
