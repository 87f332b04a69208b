// The exception handlers' decisions that can be checked without ending the run: rdhwr
// emulation and its fast path, break and trap codes and what they mean, the oops report's
// register dump on a constructed frame, an idle wait that an interrupt rewinds, and the
// coprocessor-2 and NMI chains, and the stack dump of a sleeping task.
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <ktest/test_thread.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr u32 rdhwr(unsigned rt, unsigned rd) { return 0x7c00003b | rt << 16 | rd << 11; }

} // namespace

KTEST(mips_traps, rdhwr_emulation_by_register_number)
{
	const u32 saved_tls = current_thread_info()->tls;
	current_thread_info()->tls = 0x7f001234;
	const u32 line = cpu_data[0].icache.linesz < cpu_data[0].dcache.linesz
				 ? cpu_data[0].icache.linesz
				 : cpu_data[0].dcache.linesz;
	struct {
		unsigned hwr;
		u32 want;
	} cases[] = {{0, 0}, {1, line}, {3, 2}, {29, 0x7f001234}, {4, 0xdead0000}};
	for (const auto &c : cases) {
		exception_frame frame = {};
		frame.regs[3] = 0xdead0000;	// what an unknown register leaves
		KTEST_EXPECT(rdhwr_simulate(&frame, rdhwr(3, c.hwr)));
		if (frame.regs[3] != c.want)
			ktest_fail(ktest_self, __FILE__, __LINE__, "rdhwr $%u: %08x, want %08x",
				   c.hwr, frame.regs[3], c.want);
	}
	exception_frame frame = {};
	const u32 before = read_c0_count();
	KTEST_EXPECT(rdhwr_simulate(&frame, rdhwr(5, 2)));
	KTEST_EXPECT(frame.regs[5] - before < 1000);	// the Count register, just read
	KTEST_EXPECT(!rdhwr_simulate(&frame, 0x7c000000));	// ext, not rdhwr
	current_thread_info()->tls = saved_tls;
}

// This core has no UserLocal register: rdhwr v1, $29 traps and the fast path answers with
// the thread pointer without building a frame.
KTEST(mips_traps, rdhwr_thread_pointer_fast_path)
{
	const u32 saved_tls = current_thread_info()->tls;
	current_thread_info()->tls = 0x2aab7000;
	u32 v;
	__asm__ volatile(".word 0x7c03e83b\n\tmove %0, $3" : "=r"(v) : : "$3");
	KTEST_EXPECT_EQ(v, 0x2aab7000u);
	current_thread_info()->tls = saved_tls;
}

KTEST(mips_traps, break_and_trap_codes)
{
	struct {
		u32 insn, code;
		bool is_break;
	} cases[] = {
		{0x0000000d, 0, true},		// break
		{0x000001cd, 7, true},		// break 7 (divide by zero)
		{0x0007000d, 7, true},		// break 7 in the high field only
		{0x0200000d, 0x200, true},	// a code of 1024 or more keeps bits 16-25
		{0x00c001b4, 6, false},		// teq a2, $0, 6
		{0x04cc0000, 0, false},		// teqi: the immediate forms carry no code
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(c.is_break ? break_insn_code(c.insn) : trap_insn_code(c.insn), c.code);
	struct {
		u32 code;
		int signal, si_code;
		const char *message;
	} outcomes[] = {
		{6, SIGFPE, FPE_INTOVF, nullptr},
		{7, SIGFPE, FPE_INTDIV, nullptr},
		{12, SIGTRAP, 0, "Kernel bug detected"},
		{514, SIGTRAP, 0, "Math emu break/trap"},
		{0, SIGTRAP, 0, nullptr},
		{515, SIGTRAP, 0, nullptr},
	};
	for (const auto &o : outcomes) {
		const trap_outcome got = trap_code_outcome(o.code);
		KTEST_EXPECT_EQ(got.signal, o.signal);
		KTEST_EXPECT_EQ(got.si_code, o.si_code);
		KTEST_EXPECT(o.message ? got.kernel_message && ktest_streq(got.kernel_message, o.message)
				       : !got.kernel_message);
	}
}

KTEST(mips_traps, register_dump_of_a_constructed_frame)
{
	exception_frame frame = {};
	for (unsigned i = 0; i < 32; i++)
		frame.regs[i] = 0xa0000000 + i;
	frame.hi = 0x0000abcd;
	frame.lo = 0x12345678;
	frame.epc = 0x80001234;
	frame.regs[31] = 0x80005678;
	frame.status = 0x1000ff13;	// CU0, all lines, user mode, EXL, IE
	frame.cause = 0x00000008;	// TLB load
	frame.badvaddr = 0xdeadbeef;
	// The dump goes to the log only: the console would spend its time on the lines.
	const int saved_level = console_loglevel;
	console_loglevel = 1;
	const u32 mark = ktest_log_mark();
	regs_dump(&frame);
	const char *lines[] = {
		"$ 0   : 00000000 a0000001 a0000002 a0000003",
		"$ 4   : a0000004 a0000005 a0000006 a0000007",
		"$24   : a0000018 a0000019                  ",
		"$28   : a000001c a000001d a000001e 80005678",
		"Hi    : 0000abcd",
		"Lo    : 12345678",
		"epc   : 80001234 ",
		"ra    : 80005678 ",
		"Status: 1000ff13\tUSER EXL IE ",
		"Cause : 00000008",
		"BadVA : deadbeef",
		"PrId  : 0001906c (MIPS 4KEc)",
	};
	for (const char *line : lines)
		if (!ktest_logged_since(mark, line))
			ktest_fail(ktest_self, __FILE__, __LINE__, "no line \"%s\"", line);

	// Only TLB and address errors show BadVAddr; a kernel-mode Status decodes as KERNEL.
	frame.cause = 0x00000024;	// breakpoint
	frame.status = 0x10000000;
	const u32 mark2 = ktest_log_mark();
	regs_dump(&frame);
	KTEST_EXPECT(!ktest_logged_since(mark2, "BadVA"));
	console_loglevel = saved_level;
	KTEST_EXPECT(ktest_logged_since(mark2, "Status: 10000000\tKERNEL "));
}

} // namespace kernel

namespace kernel {

namespace {

unsigned long cu2_seen_action;
exception_frame *cu2_seen_frame;
char nmi_trace[4];
unsigned nmi_trace_len;

int
cu2_driver(notifier_block *, unsigned long action, void *data)
{
	cu2_seen_action = action;
	cu2_seen_frame = static_cast<exception_frame *>(data);
	return NOTIFY_STOP;
}

template <char Name>
int
nmi_listener(notifier_block *, unsigned long, void *)
{
	if (nmi_trace_len < sizeof(nmi_trace) - 1)
		nmi_trace[nmi_trace_len++] = Name;
	return NOTIFY_OK;
}

} // namespace

// A coprocessor-2 driver on the chain takes the event over before the default entry, which
// would oops for this kernel-mode frame; the NMI chain calls its entries by priority.
KTEST(mips_traps, coprocessor_2_and_nmi_chains)
{
	notifier_block driver = {cu2_driver, nullptr, 0};
	KTEST_EXPECT_EQ(cu2_notifier_register(&driver), 0);
	exception_frame frame = {};
	KTEST_EXPECT_EQ(cu2_notify(CU2_SWC2_OP, &frame), NOTIFY_STOP);
	KTEST_EXPECT_EQ(cu2_seen_action, u32(CU2_SWC2_OP));
	KTEST_EXPECT(cu2_seen_frame == &frame);
	KTEST_EXPECT_EQ(cu2_notifier_unregister(&driver), 0);
	KTEST_EXPECT_EQ(cu2_notifier_unregister(&driver), -ENOENT);

	notifier_block low = {nmi_listener<'l'>, nullptr, -1}, high = {nmi_listener<'h'>, nullptr, 5};
	KTEST_EXPECT_EQ(nmi_notifier_register(&low), 0);
	KTEST_EXPECT_EQ(nmi_notifier_register(&high), 0);
	KTEST_EXPECT_EQ(nmi_notify(&frame), NOTIFY_OK);
	KTEST_EXPECT_STREQ(nmi_trace, "hl");
	KTEST_EXPECT_EQ(nmi_notifier_unregister(&low), 0);
	KTEST_EXPECT_EQ(nmi_notifier_unregister(&high), 0);
}

} // namespace kernel

namespace kernel {

namespace {

volatile bool sleeper_may_go;

void
sleeper(void *)
{
	while (!sleeper_may_go) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!sleeper_may_go)
			schedule();
		__set_current_state(TASK_RUNNING);
	}
}

} // namespace

// The stack of a sleeping task is read from its saved switch state, not the caller's.
KTEST(mips_traps, a_sleeping_tasks_stack_dump_starts_at_its_saved_stack_pointer)
{
	sleeper_may_go = false;
	test_thread *t = test_thread_create(sleeper, nullptr, 0);
	KTEST_ASSERT(t != nullptr);
	test_thread_start(t);
	KTEST_EXPECT(test_task_run_until_asleep(&t->task, TASK_UNINTERRUPTIBLE));
	const u32 sp = task_thread_arch_state(&t->task)->reg29;
	char want[32];
	snprintf(want, sizeof want, "Stack : %08x", *reinterpret_cast<const u32 *>(uintptr_t(sp)));
	const int saved_level = console_loglevel;
	console_loglevel = 1;
	const u32 mark = ktest_log_mark();
	stack_show_for_task(&t->task, 0);
	console_loglevel = saved_level;
	if (!ktest_logged_since(mark, want))
		ktest_fail(ktest_self, __FILE__, __LINE__, "no \"%s\"", want);
	sleeper_may_go = true;
	wake_up_process(&t->task);
	test_thread_finish(t);
}

} // namespace kernel

namespace kernel {

namespace {

thread_info *resched_asker;

void
ask_for_the_processor(unsigned long)
{
	resched_asker->flags |= thread_flag::need_resched;
}

} // namespace

// Each wait routine is entered with interrupts off and comes back with them on, and none
// sleeps through a pending reschedule: a timer asks for one at the next tick. (The routine
// that waits inside the restartable region goes back to waiting after an interrupt that asks
// for nothing, so the tick alone does not end it.)
KTEST(mips_traps, every_idle_routine_returns_with_interrupts_on)
{
	const struct {
		const char *name;
		void (*routine)();
	} routines[] = {
		{"irqs on", idle_wait_irqs_on},
		{"irqs off", idle_wait_irqs_off},
		{"cache locked", idle_wait_cache_locked},
	};
	resched_asker = current_thread_info();
	for (const auto &r : routines) {
		wheel_timer ask;
		setup_timer(&ask, ask_for_the_processor, 0);
		const unsigned long before = jiffies;
		(void)mod_timer(&ask, before + 1);
		local_irq_disable();
		r.routine();
		if (irqs_disabled()) {
			local_irq_enable();
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: interrupts still off", r.name);
		}
		if (jiffies - before > 2)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: slept %lu ticks", r.name,
				   jiffies - before);
		(void)del_timer(&ask);
		(void)_cond_resched();
	}
	// With none chosen the idle step only turns interrupts on.
	void (*chosen)() = cpu_wait;
	cpu_wait = nullptr;
	local_irq_disable();
	arch_cpu_idle();
	KTEST_EXPECT(!irqs_disabled());
	cpu_wait = chosen;
}

} // namespace kernel
