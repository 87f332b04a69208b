// The killer: the policy switches, the notifier chain that may spare a kill, the choice of
// a victim by badness, and the kill itself: SIGKILL with the memory-victim flag, which lets
// the victim's allocations use the reserves until it has exited.
//
// Kills for one zonelist are serialised by the zones' OOM-locked flag; the task list is
// walked with interrupts off (its lock on this machine) and never sleeps.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal.h>
#include <kernel/time/timer.h>
#include <kernel/sched/fork.h>
#include <lib/list.h>
#include <uapi/signal.h>

#include "oom_internal.h"

namespace kernel {

bool oom_killer_disabled;
int sysctl_panic_on_oom;
int sysctl_oom_kill_allocating_task;

namespace {

constexpr int OOM_SCORE_ADJ_MIN = -1000;

blocking_notifier_head oom_notify_list = BLOCKING_NOTIFIER_INIT(oom_notify_list);
rate_limit_state oom_report_limit = {DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST, 0, 0,
				     0};

task_struct *
next_thread(task_struct *t)
{
	return list_entry(t->thread_link.next, task_struct, thread_link);
}

bool
zone_usable(const zoneref *ref, u32 gfp_mask)
{
	return ref->zone_idx <= gfp_zone(gfp_mask);
}

void
mark_victim(task_struct *task)
{
	irq_guard off;
	task_thread_info(task)->flags |= thread_flag::memory_victim;
}

void
sigkill_group(task_struct *task)
{
	(void)task_send_signal(SIGKILL, SEND_SIG_FORCED, task, true);
}

// The eligible child (its own address space) with the most badness, or task itself; the
// result carries a reference.
task_struct *
child_to_sacrifice(task_struct *task, unsigned long total)
{
	task_struct *victim = task;
	unsigned long victim_points = 0;
	task_struct *t = task;
	do {
		for (list_link *l = t->child_list.next; l != &t->child_list; l = l->next) {
			task_struct *child = list_entry(l, task_struct, sibling_link);
			if (child->mm == task->mm || oom_unkillable(child))
				continue;
			const unsigned long points = oom_task_badness(child, total);
			if (points > victim_points) {
				put_task_struct(victim);
				victim = child;
				victim_points = points;
				get_task_struct(victim);
			}
		}
		t = next_thread(t);
	} while (t != task);
	return victim;
}

// Kills task (on which the caller holds a reference, dropped here), or the child of it
// whose death frees more.
void
oom_kill_process(task_struct *task, u32 gfp_mask, unsigned order, unsigned score,
		 unsigned long total, const char *message)
{
	if (task->task_flags & TF_EXITING) {
		mark_victim(task);
		put_task_struct(task);
		return;
	}
	if (___ratelimit(&oom_report_limit, "oom_kill_process"))
		oom_report_header(gfp_mask, order);

	irq_guard tasklist;
	printk(KERN_ERR "%s: Kill process %d (%s) score %d or sacrifice child\n", message,
	       int(task->tgid_nr), task_comm(task), int(score));
	task_struct *victim = child_to_sacrifice(task, total);
	task_struct *t = oom_thread_with_mm(victim);
	if (!t) {
		put_task_struct(victim);
		return;
	}
	if (t != victim) {
		get_task_struct(t);
		put_task_struct(victim);
		victim = t;
	}
	mm_struct *mm = victim->mm;
	printk(KERN_ERR "Killed process %d (%s) total-vm:%lukB, anon-rss:%lukB, file-rss:%lukB\n",
	       int(victim->tgid_nr), task_comm(victim), (unsigned long)mm->total_pages * 4,
	       (unsigned long)atomic_read(&mm->resident[MM_ANON_PAGES]) * 4,
	       (unsigned long)atomic_read(&mm->resident[MM_FILE_PAGES]) * 4);

	// Other processes on the same memory would keep it alive: they go too.
	list_link *head = &init_task.all_tasks_link;
	for (list_link *pos = head->next; pos != head; pos = pos->next) {
		task_struct *p = container_of(pos, task_struct, all_tasks_link);
		if (p->tgid_nr == victim->tgid_nr || (p->task_flags & TF_KTHREAD) ||
		    p->oom_score_adj == OOM_SCORE_ADJ_MIN)
			continue;
		task_struct *q = p;
		bool shares = false;
		do {
			shares = q->mm == mm;
			q = next_thread(q);
		} while (!shares && q != p);
		if (!shares)
			continue;
		printk(KERN_ERR "Kill process %d (%s) sharing same memory\n", int(p->tgid_nr),
		       task_comm(p));
		sigkill_group(p);
	}
	mark_victim(victim);
	sigkill_group(victim);
	put_task_struct(victim);
}

// The thread to kill, with a reference, and its points; null with *abort set when a
// victim is still dying, null alone when nothing can be killed.
task_struct *
victim_select(unsigned long total, bool force, unsigned long *chosen_points, bool *abort)
{
	irq_guard tasklist;
	task_struct *chosen = nullptr;
	*chosen_points = 0;
	list_link *head = &init_task.all_tasks_link;
	for (list_link *pos = head->next; pos != head; pos = pos->next) {
		task_struct *p = container_of(pos, task_struct, all_tasks_link);
		task_struct *t = p;
		do {
			switch (oom_scan_task(t, force)) {
			case oom_scan::skip:
				break;
			case oom_scan::abort:
				*abort = true;
				return nullptr;
			case oom_scan::select:
				chosen = t;
				*chosen_points = ~0ul;
				break;
			case oom_scan::score: {
				const unsigned long points = oom_task_badness(t, total);
				if (!points || points < *chosen_points)
					break;
				// Equal points: a group leader found first keeps its place.
				if (points == *chosen_points && chosen && chosen->leader == chosen)
					break;
				chosen = t;
				*chosen_points = points;
				break;
			}
			}
			t = next_thread(t);
		} while (t != p);
	}
	if (chosen)
		get_task_struct(chosen);
	return chosen;
}

// Whether a victim of an earlier kill is still on its way out.
bool
victim_dying(bool force)
{
	irq_guard tasklist;
	list_link *head = &init_task.all_tasks_link;
	for (list_link *pos = head->next; pos != head; pos = pos->next) {
		task_struct *p = container_of(pos, task_struct, all_tasks_link);
		task_struct *t = p;
		do {
			if (oom_scan_task(t, force) == oom_scan::abort)
				return true;
			t = next_thread(t);
		} while (t != p);
	}
	return false;
}

bool
current_may_be_killed_first(task_struct *cur)
{
	return cur && cur->mm && !oom_unkillable(cur) && cur->oom_score_adj != OOM_SCORE_ADJ_MIN;
}

} // namespace

int
register_oom_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&oom_notify_list, nb);
}

int
unregister_oom_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&oom_notify_list, nb);
}

bool
oom_zones_lock_try(zonelist *zl, u32 gfp_mask)
{
	irq_guard off;
	for (zoneref *ref = zl->_zonerefs; ref->zone; ref++)
		if (zone_usable(ref, gfp_mask) && (ref->zone->flags & (1ul << ZONE_OOM_LOCKED)))
			return false;
	for (zoneref *ref = zl->_zonerefs; ref->zone; ref++)
		if (zone_usable(ref, gfp_mask))
			ref->zone->flags |= 1ul << ZONE_OOM_LOCKED;
	return true;
}

void
oom_zones_unlock(zonelist *zl, u32 gfp_mask)
{
	irq_guard off;
	for (zoneref *ref = zl->_zonerefs; ref->zone; ref++)
		if (zone_usable(ref, gfp_mask))
			ref->zone->flags &= ~(1ul << ZONE_OOM_LOCKED);
}

void
oom_select_and_kill(zonelist *, u32 gfp_mask, unsigned order, const void *, bool force)
{
	unsigned long freed = 0;
	(void)blocking_notifier_call_chain(&oom_notify_list, 0, &freed);
	if (freed)
		return;
	task_struct *cur = get_current();
	if (cur && (fatal_signal_pending(cur) || (cur->task_flags & TF_EXITING))) {
		mark_victim(cur);
		return;
	}
	if (sysctl_panic_on_oom) {
		oom_report_header(gfp_mask, order);
		panic("Out of memory: %s panic_on_oom is enabled\n",
		      sysctl_panic_on_oom == 2 ? "compulsory" : "system-wide");
	}
	const unsigned long total = oom_total_pages();
	// Killing the allocator too while the victim it sacrificed is still exiting would take
	// two tasks for one shortage: that kill waits, as a scan would, and the victim gets a
	// jiffy to go.
	if (sysctl_oom_kill_allocating_task && current_may_be_killed_first(cur)) {
		if (victim_dying(force))
			return;
		get_task_struct(cur);
		oom_kill_process(cur, gfp_mask, order, 0, total,
				 "Out of memory (oom_kill_allocating_task)");
		schedule_timeout_killable(1);
		return;
	}
	unsigned long points;
	bool abort = false;
	task_struct *chosen = victim_select(total, force, &points, &abort);
	if (abort)
		return;
	if (!chosen) {
		oom_report_header(gfp_mask, order);
		panic("Out of memory and no killable processes...\n");
	}
	oom_kill_process(chosen, gfp_mask, order, oom_points_scaled(points, total), total,
			 "Out of memory");
	schedule_timeout_killable(1);
}

void
oom_handle_fault_failure()
{
	zonelist *zl = node_zonelist();
	if (!oom_zones_lock_try(zl, GFP_KERNEL))
		return;
	oom_select_and_kill(nullptr, 0, 0, nullptr, false);
	oom_zones_unlock(zl, GFP_KERNEL);
}

} // namespace kernel
