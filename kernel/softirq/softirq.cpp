// Softirqs and the interrupt-context fields of preempt_count.
//
// Ten handlers run lowest number first from softirq_handle_pending: after a hard interrupt
// (hardirq_exit), when bottom halves are enabled again, or in ksoftirqd. One loop makes at
// most 10 passes and spends at most 2 ms; what is still pending then goes to ksoftirqd, so a
// softirq that keeps raising itself cannot starve the interrupted task. The pending word is
// only touched with interrupts disabled; handlers run with interrupts enabled and the softirq
// count (0x100) set, so interrupt exit and bottom-half enable never nest a second loop.
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/smpboot.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/tick.h>
#include <lib/compiler.h>

namespace kernel {

const char *const softirq_names[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "BLOCK_IOPOLL", "TASKLET", "SCHED", "HRTIMER",
	"RCU",
};
u32 softirq_run_counts[NR_SOFTIRQS];
task_struct *ksoftirqd_task;

namespace {

softirq_action softirq_vector[NR_SOFTIRQS];
u32 pending_word;

constexpr unsigned max_passes = 10;
// 2 ms in jiffies, rounded up: one tick at 100 Hz.
constexpr unsigned long time_limit = (2 * HZ + 999) / 1000;
constexpr u32 interrupt_mask = HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK;

bool
in_interrupt_context()
{
	return preempt_count() & interrupt_mask;
}

bool
in_hardirq_context()
{
	return preempt_count() & HARDIRQ_MASK;
}

void
warn_once(bool &warned, int line, const char *what)
{
	if (warned)
		return;
	warned = true;
	warn_slowpath_fmt("kernel/softirq", line, "%s", what);
}

void
wake_ksoftirqd()
{
	if (ksoftirqd_task)
		wake_up_process(ksoftirqd_task);
}

// Takes count off the softirq field; interrupts must be disabled.
void
bh_count_drop(unsigned count)
{
	static bool warned;
	if (!irqs_disabled())
		warn_once(warned, 150, "bottom halves re-enabled with interrupts on");
	preempt_count_sub(count);
}

bool
loop_may_go_on(unsigned long end, unsigned passes)
{
	return time_after(end, jiffies) && !need_resched() &&
	       passes < max_passes;
}

// A handler that left preempt_count changed: the report, and its change undone.
[[gnu::noinline, gnu::cold]] void
preempt_count_leak_report(unsigned nr, softirq_action *h, u32 before)
{
	printk(KERN_ERR "softirq: huh, entered softirq %u %s %p with preempt_count "
			"%08x, exited with %08x?\n",
	       nr, softirq_names[nr], reinterpret_cast<void *>(h->action), before,
	       preempt_count());
	preempt_count_set(before);
}

// One pass over a snapshot of the pending bits, lowest first, with interrupts enabled.
void
run_pass(u32 pending)
{
	local_irq_enable();
	// Straight from one set bit to the next: most passes have one or two.
	for (; pending; pending &= pending - 1) {
		const unsigned nr = unsigned(__builtin_ctz(pending));
		softirq_action *h = &softirq_vector[nr];
		softirq_run_counts[nr]++;
		u32 before = preempt_count();
		if (h->action)
			h->action(h);
		if (preempt_count() != before) [[unlikely]]
			preempt_count_leak_report(nr, h, before);
	}
	rcu_note_bh_quiescent_state();
	local_irq_disable();
}

} // namespace

__init void
softirq_set_handler(unsigned nr, void (*handler)(softirq_action *self))
{
	softirq_vector[nr].action = handler;
}

void
softirq_mark_pending(unsigned nr)
{
	pending_word |= 1u << nr;
}

u32
softirq_pending()
{
	return __atomic_load_n(&pending_word, __ATOMIC_RELAXED);
}

void
softirq_raise_irqoff(unsigned nr)
{
	assert_irqs_disabled();
	softirq_mark_pending(nr);
	// Inside an interrupt the exit path runs it; elsewhere nobody would before the next
	// interrupt, so the thread is told.
	if (!in_interrupt_context())
		wake_ksoftirqd();
}

void
softirq_raise(unsigned nr)
{
	irq_guard guard;
	softirq_raise_irqoff(nr);
}

void
softirq_handle_pending()
{
	unsigned long end = jiffies + time_limit;
	unsigned passes = 0;

	u32 pending = pending_word;
	preempt_count_add(SOFTIRQ_OFFSET);
	for (;;) {
		pending_word = 0;
		run_pass(pending);
		passes++;
		pending = pending_word;
		if (!pending)
			break;
		if (!loop_may_go_on(end, passes)) {
			wake_ksoftirqd();
			break;
		}
	}
	bh_count_drop(SOFTIRQ_OFFSET);
	static bool warned;
	if (in_interrupt_context())
		warn_once(warned, 275, "still in interrupt context after the softirq loop");
}

void
softirq_run_pending()
{
	irq_guard guard;
	if (pending_word)
		softirq_handle_pending();
}

void
softirq_try_run_pending()
{
	if (in_interrupt_context())
		return;
	softirq_run_pending();
}

// Interrupts are disabled here, by the interrupt entry.
void
hardirq_enter()
{
	rcu_irq_enter_irqoff();
	if (!in_interrupt_context()) {
		task_struct *task = get_current();
		if (!task || is_idle_task(task)) {
			// Keeps softirqs from running inside the hook. The drop is _local_bh_enable's,
			// whose warnings cannot fire here: outside hard-interrupt context with
			// interrupts off.
			preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
			tick_interrupt_entry_hook();
			preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
		}
	}
	preempt_count_add(HARDIRQ_OFFSET);
}

void
hardirq_exit()
{
	local_irq_disable();
	preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt_context() && pending_word) [[unlikely]] {
		if (force_threads)
			wake_ksoftirqd();
		else
			softirq_handle_pending();
	}
	rcu_irq_exit_irqoff();
}

void
local_bh_disable()
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	capability_acquired(&bh_off);
}

// The common case in line, without a call or a frame: outside hard interrupts with
// interrupts on, and either nothing pending or still inside an interrupt context after
// the drop. Everything else takes the general path, which warns and runs the work. The
// pending word comes first: mostly nothing is, and the context then needs no test.
void
local_bh_enable()
{
	const u32 count = preempt_count();
	const u32 after = count - SOFTIRQ_DISABLE_OFFSET;
	// The general path tests the context with one unit still raised.
	if ((!pending_word || ((after + 1) & interrupt_mask)) && !(count & HARDIRQ_MASK) &&
	    !irqs_disabled()) {
		__asm__ volatile("" ::: "memory");
		preempt_count_set(after);
		capability_released(&bh_off);
		return;
	}
	capability_released(&bh_off);
	__local_bh_enable_ip(reinterpret_cast<unsigned long>(__builtin_return_address(0)),
			     SOFTIRQ_DISABLE_OFFSET);
}

// Out of line, so that local_bh_enable's common case needs no stack frame.
[[gnu::noinline]] void
__local_bh_enable_ip(unsigned long, unsigned count)
{
	static bool warned;
	if (in_hardirq_context() || irqs_disabled())
		warn_once(warned, 167, "bottom halves enabled in hard-interrupt context or with "
				       "interrupts off");
	// The last unit keeps the count raised while the pending work runs.
	preempt_count_sub(count - 1);
	if (!in_interrupt_context() && pending_word)
		softirq_run_pending();
	preempt_count_sub(1);
}

void
_local_bh_enable()
{
	static bool warned;
	if (in_hardirq_context())
		warn_once(warned, 144, "bottom halves enabled in hard-interrupt context");
	bh_count_drop(SOFTIRQ_DISABLE_OFFSET);
	capability_released(&bh_off);
}

bool
ksoftirqd_has_work(unsigned)
{
	return softirq_pending() != 0;
}

void
ksoftirqd_work(unsigned)
{
	local_irq_disable();
	if (pending_word) {
		softirq_handle_pending();
		local_irq_enable();
		(void)_cond_resched();
		rcu_note_quiescent_state();
		return;
	}
	local_irq_enable();
}

namespace {

percpu_thread_desc ksoftirqd_desc = {
	.store = &ksoftirqd_task,
	.list = {nullptr, nullptr},
	.should_run = [](unsigned cpu) { return ksoftirqd_has_work(cpu) ? 1 : 0; },
	.thread_fn = ksoftirqd_work,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.pre_unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};

__init int
ksoftirqd_register()
{
	if (smpboot_register_percpu_thread(&ksoftirqd_desc))
		panic("ksoftirqd: the per-CPU thread could not be started");
	return 0;
}
early_initcall(ksoftirqd_register);

} // namespace

} // namespace kernel
