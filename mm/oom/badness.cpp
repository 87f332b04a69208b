// The badness score: how many pages a task's death would give back, shifted by its
// "oom_score_adj", and the scan's verdict on each thread.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/cred/capability.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>
#include <kernel/signal/signal_types.h>
#include <lib/div64.h>
#include <lib/list.h>
#include <uapi/capability.h>

#include "oom_internal.h"

namespace kernel {

namespace {

// Rates threads for the walks in oom_kill.cpp. A scan verdict comes first and may pass a thread
// over, end the walk or pick the thread outright; victim_select computes a badness for the score
// verdict alone. Badness is in pages, measured against RAM plus swap, and 0 means not a victim.
// For the kill report it is rescaled to 0 to 1000.
constexpr int OOM_SCORE_ADJ_MIN = -1000;
constexpr u32 SIGNAL_OOM_ORIGIN = 0x1;	// signal_state::oom_flags
constexpr u32 PT_TRACE_EXIT = 1u << (PT_OPT_FLAG_SHIFT + PTRACE_EVENT_EXIT);

task_struct *
next_thread(task_struct *t)
{
	return list_entry(t->thread_link.next, task_struct, thread_link);
}

unsigned long
mm_pages(mm_struct *mm)
{
	return unsigned(atomic_read(&mm->resident[MM_FILE_PAGES])) +
	       unsigned(atomic_read(&mm->resident[MM_ANON_PAGES])) +
	       unsigned(atomic_read(&mm->resident[MM_SWAP_ENTRIES])) +
	       unsigned(atomic_read(&mm->page_table_pages));
}

} // namespace

bool
oom_unkillable(const task_struct *task)
{
	return task->tgid_nr == 1 || (task->task_flags & TF_KTHREAD);
}

task_struct *
oom_thread_with_mm(task_struct *task)
{
	// The ring has no separate head, so the walk starts at task itself and ends on returning to
	// it.
	task_struct *t = task;
	do {
		if (t->mm)
			return t;
		t = next_thread(t);
	} while (t != task);
	return nullptr;
}

unsigned long
oom_total_pages()
{
	return totalram_pages + static_cast<unsigned long>(total_swap_pages);
}

unsigned long
oom_task_badness(task_struct *task, unsigned long total)
{
	irq_guard tasklist;
	if (oom_unkillable(task))
		return 0;
	task_struct *t = oom_thread_with_mm(task);
	if (!t)
		return 0;
	const int adj = t->oom_score_adj;
	if (adj == OOM_SCORE_ADJ_MIN)
		return 0;
	long points = long(mm_pages(t->mm));
	// Administrators' tasks tend to matter more: they lose 3%.
	if (task_has_capability_noaudit(t, CAP_SYS_ADMIN))
		points -= points * 3 / 100;
	// Each adj point is worth a thousandth of total: with 262144 pages, adj 500 adds 500 * 262 =
	// 131000. Dividing first keeps the product from overflowing.
	points += long(adj) * long(total / 1000);
	// A negative sum must not wrap to a huge score, nor become 0, which would exempt the task.
	return points > 0 ? static_cast<unsigned long>(points) : 1;
}

unsigned
oom_points_scaled(unsigned long points, unsigned long total)
{
	if (!total)
		return 0;
	// 65536 of 262144 pages gives 250. The ~0ul points of a select verdict end at the 1000 cap.
	const u64 scaled = div_u64(u64(points) * 1000, u32(total));
	return scaled > 1000 ? 1000 : unsigned(scaled);
}

oom_scan
oom_scan_task(task_struct *task, bool force)
{
	if (oom_unkillable(task))
		return oom_scan::skip;
	// Tested before mm, so a victim that has already dropped its memory still holds off another
	// kill.
	if ((task_thread_info(task)->flags & thread_flag::memory_victim) && !force)
		return oom_scan::abort;
	if (!task->mm)
		return oom_scan::skip;
	if (task->signal && (task->signal->oom_flags & SIGNAL_OOM_ORIGIN))
		return oom_scan::select;
	// An exiting task frees its memory soon, unless a tracer holds it at its exit.
	if ((task->task_flags & TF_EXITING) && !force &&
	    !(task->leader && (task->leader->trace_flags & PT_TRACE_EXIT)))
		return oom_scan::abort;
	return oom_scan::score;
}

} // namespace kernel
