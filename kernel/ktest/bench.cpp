// The in-kernel benchmark runner: one line per case, "bench <name> <n> instructions per
// <unit>" (per byte and per instruction with one decimal), measured with the Count register, which the board advances once every two
// instructions. Linked only into the test image.
#include <asm/mipsregs.h>
#include <kernel/init/init.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/printk/printk.h>
#include <kernel/time/timer.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

extern "C" const kernel::kbench_case __kernel_benchmarks_start[], __kernel_benchmarks_end[];

namespace kernel {

namespace {

// The measured stretch of the running case; a case may narrow it to leave out its set-up
// and tear-down.
u32 measure_start, measure_end;
bool measure_ended;
u32 paused_ticks, pause_start;

} // namespace

// Never inlined, not even into the runner: the profiler (bench/run --profile) takes their
// entries for the ends of the measured stretch.
[[gnu::noinline]] void
kbench_setup_done()
{
	measure_start = read_c0_count();
}

[[gnu::noinline]] void
kbench_teardown_begins()
{
	measure_end = read_c0_count();
	measure_ended = true;
}

void
kbench_pause()
{
	pause_start = read_c0_count();
}

void
kbench_resume()
{
	paused_ticks += read_c0_count() - pause_start;
}

namespace {

// "kbench=all" runs every case but those run on request, "kbench=NAME" the one case (alone
// under the profiler).
bool
case_asked(const kbench_case *c)
{
	char word[sizeof "kbench=" + 96];	// room for the longest names
	scnprintf(word, sizeof word, "kbench=%s", c->name);
	return boot_loader_word_given(word, false) ||
	       (!c->on_request && boot_loader_word_given("kbench=all", false));
}

} // namespace

void
kbench_main()
{
	for (const kbench_case *c = __kernel_benchmarks_start; c < __kernel_benchmarks_end; c++) {
		if (!case_asked(c))
			continue;
		// Start each case just after a tick, with the deferred frees of the cases before it
		// done: otherwise whether a tick and their callbacks land in a short case depends on
		// how long everything before it took, which moves with any change to the image.
		rcu_barrier();
		(void)schedule_timeout_uninterruptible(1);
		measure_ended = false;
		paused_ticks = 0;
		measure_start = read_c0_count();
		u32 operations = c->run();
		// A case that marks no end is measured to its return; marked here as well, so
		// that the profiler finds every case's end at kbench_teardown_begins.
		if (!measure_ended)
			kbench_teardown_begins();
		u64 instructions = u64(measure_end - measure_start - paused_ticks) * 2;
		u32 per = operations ? operations : 1;
		// A few instructions per byte, or per interpreted instruction, are too coarse as
		// a whole number: tenths.
		if (strcmp(c->unit, "byte") == 0 || strcmp(c->unit, "instruction") == 0) {
			u64 tenths = div_u64(instructions * 10, per);
			u64 whole = div_u64(tenths, 10);
			printk(KERN_INFO "bench %s %llu.%u instructions per %s\n", c->name,
			       (unsigned long long)whole, unsigned(tenths - whole * 10), c->unit);
			continue;
		}
		printk(KERN_INFO "bench %s %llu instructions per %s\n", c->name,
		       (unsigned long long)div_u64(instructions, per), c->unit);
	}
}

} // namespace kernel
