// Bare test threads: see test_thread.h. The first switch into a thread returns from resume
// into test_thread_start_asm with the previous task in v0 and the record in s0.
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/timer.h>
#include <ktest/test_thread.h>
#include <lib/string.h>

#include "sched.h"

// Builds kernel threads by hand, with the task inside the test_thread record and the stack
// allocated separately. The order is create, start, finish: create fills the saved registers so
// that the first switch lands in the assembly stub, which calls test_thread_body, and finish
// sleeps until the thread is done, then frees stack and record.
extern "C" void test_thread_start_asm();
extern "C" void test_thread_body(kernel::task_struct *prev, kernel::test_thread *t);

__asm__(".text\n"
	".globl test_thread_start_asm\n"
	"test_thread_start_asm:\n"
	"	move $4, $2\n"
	"	move $5, $16\n"
	"	jal test_thread_body\n"
	"1:	b 1b\n");

// Must not return, as the stub has no caller to go back to; the closing loop keeps the thread
// asleep.
extern "C" void
test_thread_body(kernel::task_struct *prev, kernel::test_thread *t)
{
	using namespace kernel;
	sched_fork_tail(prev);
	t->fn(t->arg);
	// Set before the wake-up so that the waiter finds it true. Without a waiter yet,
	// test_thread_finish reads it later by itself.
	t->finished = true;
	if (t->waiter)
		(void)wake_up_process(t->waiter);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
}

namespace kernel {

test_thread *
test_thread_create(void (*fn)(void *arg), void *arg, int nice)
{
	auto *t = static_cast<test_thread *>(kzalloc(sizeof(test_thread), GFP_KERNEL));
	if (!t)
		return nullptr;
	const unsigned long stack = __get_free_pages(GFP_KERNEL, 1);
	if (!stack) {
		kfree(t);
		return nullptr;
	}
	memset(reinterpret_cast<void *>(stack), 0, thread_size);
	auto *ti = reinterpret_cast<thread_info *>(stack);
	task_struct *p = &t->task;
	ti->task = p;
	p->kernel_stack = ti;
	p->task_flags = TF_KTHREAD;
	p->policy = SCHED_NORMAL;
	p->static_prio = p->normal_prio = p->prio = DEFAULT_PRIO + nice;
	task_load_weight_set(p);
	strcpy(p->comm, "sched_test");
	// Register 16 is s0, where the stub expects the record; 29 is the stack pointer and 31 the
	// address resume returns to.
	p->thread.reg16 = reinterpret_cast<u32>(t);
	p->thread.reg29 = u32(stack + thread_size - stack_top_reserve);
	p->thread.reg31 = reinterpret_cast<u32>(&test_thread_start_asm);
	p->thread.cp0_status = read_c0_status();
	t->fn = fn;
	t->arg = arg;
	if (sched_fork_setup(0, p)) {
		free_pages(stack, 1);
		kfree(t);
		return nullptr;
	}
	return t;
}

void
test_thread_start(test_thread *t)
{
	sched_wake_new_task(&t->task);
}

void
test_thread_finish(test_thread *t)
{
	t->waiter = get_current();
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		// Stack and record are freed below, so the thread must also be off the run queue and the
		// processor.
		if (t->finished && !t->task.rq_state && !task_is_current(&t->task))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	free_pages(reinterpret_cast<unsigned long>(t->task.kernel_stack), 1);
	kfree(t);
}

bool
test_task_run_until_asleep(task_struct *task, long state)
{
	// Makes up to 100 yields, then up to 100 sleeps of one tick.
	for (int i = 0; i < 200; i++) {
		if (__atomic_load_n(&task->run_state, __ATOMIC_SEQ_CST) == state && !task->rq_state)
			return true;
		if (i < 100)
			yield();
		else
			(void)schedule_timeout_uninterruptible(1);
	}
	return false;
}

} // namespace kernel
