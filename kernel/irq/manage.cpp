// Installing and removing handlers, disable and enable nesting, wake-up nesting, waiting for
// running handlers, and the handler threads "irq/%d-%s".
//
// Lock order: the chip's bus lock, then the descriptor lock (interrupts off). Installation
// and removal may sleep (allocation, thread creation and stop, synchronize_irq); the list
// itself only changes with interrupts off, which is what the flow handlers rely on.
#include <kernel/workqueue/async.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_work.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/compiler.h>
#include <lib/err.h>

#include "internals.h"

namespace kernel {

bool force_threads;

namespace {

constexpr u32 sharing_must_agree = IRQ_REQ_TRIGGER_MASK | IRQ_REQ_ONESHOT | IRQ_REQ_PERCPU;

__init int
threadirqs_setup(char *)
{
	force_threads = true;
	return 0;
}

int
irq_primary_nested(unsigned irq, void *)
{
	irq_warn("kernel/irq/manage", __LINE__, "Primary handler called for nested irq %d\n",
		irq);
	return IRQ_UNCLAIMED;
}

void
irq_threads_active_drop(irq_descriptor *desc)
{
	if (atomic_dec_and_test(&desc->threads_active))
		wake_up(&desc->wait_for_threads);
}

// The thread side of a one-shot line: unmask once every woken thread has run.
void
irq_oneshot_finish(irq_descriptor *desc, irq_action *action)
{
	u32 flags;
	irq_bus_lock(desc);
	for (;;) {
		flags = local_irq_save();
		if (!irqd_has(desc, IRQD_IN_PROGRESS))
			break;
		local_irq_restore(flags);
	}
	if (!(__atomic_load_n(&action->thread_flags, __ATOMIC_SEQ_CST) & IRQ_THREAD_RUN)) {
		desc->threads_oneshot &= ~action->thread_mask;
		if (!desc->threads_oneshot && !irqd_has(desc, IRQD_DISABLED) &&
		    irqd_has(desc, IRQD_MASKED))
			irq_line_unmask_threaded(desc);
	}
	local_irq_restore(flags);
	irq_bus_sync_unlock(desc);
}

int
irq_thread_call(irq_descriptor *desc, irq_action *action)
{
	int res = action->thread_fn(action->irq, action->cookie);
	if (desc->core_state & IRQS_THREAD_MASKED)
		irq_oneshot_finish(desc, action);
	return res;
}

// A primary handler forced into the thread still expects softirqs held off, as in a hard
// interrupt.
int
irq_thread_call_forced(irq_descriptor *desc, irq_action *action)
{
	local_bh_disable();
	int res = irq_thread_call(desc, action);
	local_bh_enable();
	return res;
}

// The exit hook of a handler thread, on the thread's own stack: it runs only when the
// thread dies inside its thread function, and then must not leave the line masked or
// synchronize_irq waiting for a run that never ends.
struct irq_thread_exit_record {
	task_work work;
	irq_action *action;
};

void
irq_thread_exit_hook(task_work *work)
{
	irq_action *action = container_of(work, irq_thread_exit_record, work)->action;
	task_struct *task = get_current();
	if (!(task->task_flags & TF_EXITING)) {
		static bool warned;
		if (!warned) {
			warned = true;
			irq_warn("kernel/irq/manage", __LINE__, "irq thread exit hook outside exit\n");
		}
		return;
	}
	printk(KERN_ERR "genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n",
		task->comm, __task_pid_nr_ns(task, PIDTYPE_PID, nullptr), action->irq);
	irq_descriptor *desc = irq_to_desc(action->irq);
	if (__atomic_fetch_and(&action->thread_flags, ~IRQ_THREAD_RUN, __ATOMIC_SEQ_CST) &
	    IRQ_THREAD_RUN)
		irq_threads_active_drop(desc);
	if (desc->core_state & IRQS_THREAD_MASKED)
		irq_oneshot_finish(desc, action);
}

// The handler thread's body: one run of the thread function per run request.
int
irq_thread_main(void *data)
{
	irq_action *action = static_cast<irq_action *>(data);
	irq_descriptor *desc = irq_to_desc(action->irq);
	bool forced = force_threads && (action->thread_flags & IRQ_THREAD_FORCED);
	irq_thread_exit_record exit_record;
	exit_record.action = action;
	init_task_work(&exit_record.work, irq_thread_exit_hook);
	(void)task_work_queue(get_current(), &exit_record.work, false);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			break;
		}
		if (__atomic_fetch_and(&action->thread_flags, ~IRQ_THREAD_RUN, __ATOMIC_SEQ_CST) &
		    IRQ_THREAD_RUN) {
			__set_current_state(TASK_RUNNING);
			int res = forced ? irq_thread_call_forced(desc, action)
					 : irq_thread_call(desc, action);
			if (res == IRQ_CLAIMED)
				atomic_inc(&desc->threads_handled);
			irq_threads_active_drop(desc);
		} else {
			schedule();
		}
	}
	(void)task_work_remove(get_current(), irq_thread_exit_hook);
	return 0;
}

void
irq_thread_stop(irq_action *action)
{
	if (!action->thread)
		return;
	(void)kthread_stop(action->thread);
	put_task_struct(action->thread);
	action->thread = nullptr;
}

// Creates the action's handler thread, FIFO at priority 50 so that it runs ahead of every
// ordinary task; 0 or an error.
int
irq_thread_create(unsigned irq, irq_action *action)
{
	task_struct *t = kthread_create_on_node(irq_thread_main, action, 0, "irq/%d-%s", irq,
		action->name);
	if (IS_ERR(t))
		return int(PTR_ERR(t));
	constexpr int policy_fifo = 1;
	const sched_param param = {50};
	(void)sched_setscheduler_kernel(t, policy_fifo, &param);
	get_task_struct(t);
	action->thread = t;
	action->thread_flags |= IRQ_THREAD_AFFINITY;
	return 0;
}

// Forced threading ("threadirqs"): the primary handler moves into the thread.
void
force_thread_setup(const irq_descriptor *desc, irq_action *action)
{
	if (!force_threads || (desc->status & IRQ_NOTHREAD) ||
	    (action->flags & (IRQ_REQ_NO_THREAD | IRQ_REQ_PERCPU | IRQ_REQ_ONESHOT)))
		return;
	action->flags |= IRQ_REQ_ONESHOT;
	if (!action->thread_fn) {
		action->thread_flags |= IRQ_THREAD_FORCED;
		action->thread_fn = action->handler;
		action->handler = irq_primary_wake;
	}
}

// The checks with interrupts off: sharing agreement, the one-shot bit, and the start of the
// line for its first action. 0 or an error; nothing is changed on an error.
int
irq_action_link(unsigned irq, irq_descriptor *desc, irq_action *action)
{
	const irq_chip *chip = desc->data.chip;
	irq_action *first = desc->action;
	u32 used_masks = 0;
	irq_action **tail = &desc->action;
	if (first) {
		bool agree = (first->flags & action->flags & IRQ_REQ_SHARED) &&
			!((first->flags ^ action->flags) & sharing_must_agree);
		if (!agree) {
			if (!(action->flags & IRQ_REQ_PROBE_SHARED))
				printk(KERN_ERR "genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n",
					irq, action->flags, action->name, first->flags, first->name);
			return -EBUSY;
		}
		for (irq_action *a = first; a; a = a->next) {
			used_masks |= a->thread_mask;
			tail = &a->next;
		}
	}

	if (action->flags & IRQ_REQ_ONESHOT) {
		if (used_masks == ~0u)
			return -EBUSY;
		action->thread_mask = ~used_masks & (used_masks + 1);
	} else if (action->handler == irq_primary_wake && !(chip->flags & CHIP_ONESHOT_SAFE)) {
		printk(KERN_ERR "genirq: Threaded irq requested with handler=NULL and !ONESHOT for irq %d\n",
			irq);
		return -EINVAL;
	}

	if (!first) {
		if (chip->request_resources) {
			int err = chip->request_resources(&desc->data);
			if (err) {
				printk(KERN_ERR "genirq: Failed to request resources for %s (irq %d) on irqchip %s\n",
					action->name, irq, chip->name);
				return err;
			}
		}
		init_waitqueue_head(&desc->wait_for_threads);
		if (action->flags & IRQ_REQ_TRIGGER_MASK) {
			int err = irq_set_trigger(desc, irq, action->flags & IRQ_REQ_TRIGGER_MASK);
			if (err) {
				if (chip->release_resources)
					chip->release_resources(&desc->data);
				return err;
			}
		}
		desc->core_state &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_OFF | IRQS_THREAD_MASKED |
			IRQS_WAITING);
		irqd_clear(desc, IRQD_IN_PROGRESS);
		if (action->flags & IRQ_REQ_PERCPU) {
			irqd_set(desc, IRQD_PER_CPU);
			desc->status |= IRQ_PER_CPU;
		}
		if (action->flags & IRQ_REQ_ONESHOT)
			desc->core_state |= IRQS_THREAD_MASKED;
		if (desc->status & IRQ_NOAUTOEN)
			desc->depth = 1;
		else
			irq_line_startup(desc, true);
		if (action->flags & IRQ_REQ_NOBALANCE) {
			desc->status |= IRQ_PINNED;
			irqd_set(desc, IRQD_PINNED);
		}
	} else {
		u32 requested = action->flags & IRQ_REQ_TRIGGER_MASK;
		u32 current = desc->status & IRQ_REQ_TRIGGER_MASK;
		if (requested && requested != current)
			printk(KERN_WARNING "genirq: irq %d uses trigger mode %u; requested %u\n", irq,
				current, requested);
	}

	action->irq = irq;
	*tail = action;
	desc->spurious_count = 0;
	desc->unhandled_count = 0;
	if (first && (desc->core_state & IRQS_SPURIOUS_OFF)) {
		desc->core_state &= ~IRQS_SPURIOUS_OFF;
		irq_enable_nested(desc, irq);
	}
	return 0;
}

int
irq_action_install(unsigned irq, irq_descriptor *desc, irq_action *action)
{
	if (!desc)
		return -EINVAL;
	if (desc->data.chip == &no_irq_chip)
		return -ENOSYS;
	if (!try_module_get(desc->owner))
		return -ENODEV;

	if (desc->status & IRQ_NESTED) {
		if (!action->thread_fn) {
			module_put(desc->owner);
			return -EINVAL;
		}
		action->handler = irq_primary_nested;
	} else {
		force_thread_setup(desc, action);
		if (action->thread_fn) {
			int err = irq_thread_create(irq, action);
			if (err) {
				module_put(desc->owner);
				return err;
			}
		}
	}
	if (desc->data.chip->flags & CHIP_ONESHOT_SAFE)
		action->flags &= ~IRQ_REQ_ONESHOT;

	u32 flags = local_irq_save();
	int err = irq_action_link(irq, desc, action);
	local_irq_restore(flags);
	if (err) {
		irq_thread_stop(action);
		module_put(desc->owner);
		return err;
	}
	irq_replay_pending();
	if (action->thread)
		wake_up_process(action->thread);
	irq_proc_add_line(irq, desc);
	action->proc_dir = nullptr;
	irq_proc_add_handler(irq, action);
	return 0;
}

irq_action *
irq_action_remove(unsigned irq, irq_descriptor *desc, void *cookie)
{
	if (in_interrupt())
		irq_warn("kernel/irq/manage", __LINE__, "Trying to free IRQ %d from IRQ context!\n",
			irq);
	u32 flags = local_irq_save();
	irq_action **link = &desc->action;
	while (*link && (*link)->cookie != cookie)
		link = &(*link)->next;
	irq_action *action = *link;
	if (!action) {
		local_irq_restore(flags);
		irq_warn("kernel/irq/manage", __LINE__, "Trying to free already-free IRQ %d\n", irq);
		return nullptr;
	}
	*link = action->next;
	if (!desc->action) {
		irq_line_shutdown(desc);
		if (desc->data.chip->release_resources)
			desc->data.chip->release_resources(&desc->data);
	}
	local_irq_restore(flags);

	irq_proc_remove_handler(action);
	synchronize_irq(irq);
	irq_thread_stop(action);
	module_put(desc->owner);
	return action;
}

} // namespace

early_option_register(threadirqs, "threadirqs", threadirqs_setup);

int
irq_primary_wake(unsigned, void *)
{
	return IRQ_WAKE_THREAD;
}

int
no_action(unsigned, void *)
{
	return IRQ_UNCLAIMED;
}

int
request_threaded_irq(unsigned irq, irq_handler handler, irq_handler thread_fn, u32 flags,
	const char *name, void *cookie)
{
	if ((flags & IRQ_REQ_SHARED) && !cookie)
		return -EINVAL;
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST))
		return -EINVAL;
	if (desc->status & IRQ_CPU_COOKIE) {
		irq_warn("kernel/irq/manage", __LINE__, "irq %u needs per-CPU requests\n", irq);
		return -EINVAL;
	}
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_primary_wake;
	}

	auto *action = static_cast<irq_action *>(kzalloc(sizeof(irq_action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = flags;
	action->name = name;
	action->cookie = cookie;

	irq_bus_lock(desc);
	int err = irq_action_install(irq, desc, action);
	irq_bus_sync_unlock(desc);
	if (err)
		kfree(action);
	return err;
}

int
request_any_context_irq(unsigned irq, irq_handler handler, u32 flags, const char *name,
	void *cookie)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (desc->status & IRQ_NESTED) {
		int err = request_threaded_irq(irq, nullptr, handler, flags, name, cookie);
		return err ? err : IRQ_CONTEXT_NESTED;
	}
	int err = request_irq(irq, handler, flags, name, cookie);
	return err ? err : IRQ_CONTEXT_HARD;
}

__init int
setup_irq(unsigned irq, irq_action *action)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (desc->status & IRQ_CPU_COOKIE) {
		irq_warn("kernel/irq/manage", __LINE__, "irq %u needs per-CPU requests\n", irq);
		return -EINVAL;
	}
	irq_bus_lock(desc);
	int err = irq_action_install(irq, desc, action);
	irq_bus_sync_unlock(desc);
	return err;
}

static irq_action *
action_remove_checked(unsigned irq, void *cookie)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	if (desc->status & IRQ_CPU_COOKIE) {
		irq_warn("kernel/irq/manage", __LINE__, "irq %u needs per-CPU frees\n", irq);
		return nullptr;
	}
	irq_bus_lock(desc);
	irq_action *action = irq_action_remove(irq, desc, cookie);
	irq_bus_sync_unlock(desc);
	return action;
}

void
free_irq(unsigned irq, void *cookie)
{
	kfree(action_remove_checked(irq, cookie));
}

void
remove_irq(unsigned irq, irq_action *action)
{
	(void)action_remove_checked(irq, action->cookie);
}

void
irq_enable_nested(irq_descriptor *desc, unsigned irq)
{
	switch (desc->depth) {
	case 0:
	unbalanced:
		irq_warn("kernel/irq/manage", __LINE__, "Unbalanced enable for IRQ %d\n", irq);
		break;
	case 1:
		if (desc->core_state & IRQS_ASLEEP)
			goto unbalanced;
		desc->status |= IRQ_NOPROBE;
		irq_line_enable(desc);
		irq_resend_check(desc, irq);
		desc->depth = 0;
		break;
	default:
		desc->depth--;
	}
}

int
disable_irq_nosync(unsigned irq)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_LOCK_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	if (!desc->depth++)
		irq_line_disable(desc);
	irq_descriptor_unlock(desc, flags, true);
	return 0;
}

void
disable_irq(unsigned irq)
{
	if (!disable_irq_nosync(irq))
		synchronize_irq(irq);
}

void
enable_irq(unsigned irq)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_LOCK_CHECK_GLOBAL);
	if (!desc)
		return;
	if (desc->data.chip == &no_irq_chip)
		printk(KERN_ERR "enable_irq before setup/request_irq: irq %u\n", irq);
	else
		irq_enable_nested(desc, irq);
	irq_descriptor_unlock(desc, flags, true);
	irq_replay_pending();
}

static int
wake_chip_set(irq_descriptor *desc, unsigned on)
{
	const irq_chip *chip = desc->data.chip;
	if (chip->flags & CHIP_SKIP_SET_WAKE)
		return 0;
	if (!chip->set_wake)
		return -ENXIO;
	return chip->set_wake(&desc->data, on);
}

int
irq_set_irq_wake(unsigned irq, unsigned on)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_LOCK_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = wake_chip_set(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(desc, IRQD_WAKEUP_ON);
		}
	} else if (desc->wake_depth == 0) {
		irq_descriptor_unlock(desc, flags, true);
		irq_warn("kernel/irq/manage", __LINE__, "Unbalanced IRQ %d wake disable\n", irq);
		return 0;
	} else if (--desc->wake_depth == 0) {
		ret = wake_chip_set(desc, on);
		if (ret)
			desc->wake_depth = 1;
		else
			irqd_clear(desc, IRQD_WAKEUP_ON);
	}
	irq_descriptor_unlock(desc, flags, true);
	return ret;
}

void
enable_percpu_irq(unsigned irq, unsigned type)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false,
		IRQ_LOCK_CHECK_GLOBAL | IRQ_LOCK_CHECK_PERCPU);
	if (!desc)
		return;
	type &= IRQ_REQ_TRIGGER_MASK;
	if (type && irq_set_trigger(desc, irq, type)) {
		irq_descriptor_unlock(desc, flags, false);
		irq_warn("kernel/irq/manage", __LINE__, "failed to set type for IRQ%d\n", irq);
		return;
	}
	irq_line_percpu_enable(desc, 0);
	irq_descriptor_unlock(desc, flags, false);
}

void
disable_percpu_irq(unsigned irq)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false,
		IRQ_LOCK_CHECK_GLOBAL | IRQ_LOCK_CHECK_PERCPU);
	if (!desc)
		return;
	irq_line_percpu_disable(desc, 0);
	irq_descriptor_unlock(desc, flags, false);
}

void
synchronize_hardirq(unsigned irq)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return;
	for (;;) {
		while (irqd_has(desc, IRQD_IN_PROGRESS))
			;
		irq_guard off;
		if (!irqd_has(desc, IRQD_IN_PROGRESS))
			return;
	}
}

void
synchronize_irq(unsigned irq)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return;
	synchronize_hardirq(irq);
	if (!atomic_read(&desc->threads_active))
		return;
	wait_queue_entry wait = {};
	for (;;) {
		prepare_to_wait(&desc->wait_for_threads, &wait, TASK_UNINTERRUPTIBLE);
		if (!atomic_read(&desc->threads_active))
			break;
		schedule();
	}
	finish_wait(&desc->wait_for_threads, &wait);
}

void
irq_wake_thread(unsigned irq, void *cookie)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return;
	if (desc->status & IRQ_CPU_COOKIE) {
		irq_warn("kernel/irq/manage", __LINE__, "irq %u needs per-CPU wake-ups\n", irq);
		return;
	}
	irq_guard off;
	for (irq_action *a = desc->action; a; a = a->next)
		if (a->cookie == cookie) {
			if (a->thread)
				irq_wake_action_thread(desc, a);
			return;
		}
}

} // namespace kernel
