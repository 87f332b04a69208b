// The report printed before every kill (and before the panic that replaces it): who asked,
// the stack, the memory state, and a table of every task the killer could take.
#include <kernel/cred/cred.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>
#include <lib/list.h>

#include "oom_internal.h"

namespace kernel {

// Prints the kill report from the general to the particular: the requesting task's line, its
// stack, the memory summary, then one row per eligible task unless this switch is zero. The header
// function drives it all and changes no task; the rows come from a walk of the circular list that
// starts at init_task.
int sysctl_oom_dump_tasks = 1;

namespace {

void
task_line(task_struct *p)
{
	// Every column is read from the thread returned here, not from p; with none found, the task
	// gets no row.
	task_struct *t = oom_thread_with_mm(p);
	if (!t)
		return;
	mm_struct *mm = t->mm;
	const cred *c = t->objective_cred;
	// Sizes are in pages: rss adds file and anonymous pages, while swap entries have their own
	// column.
	printk(KERN_INFO "[%5d] %5d %5d %8lu %8lu %7ld %8lu         %5hd %s\n", int(t->pid_nr),
	       int(c ? c->uid : 0), int(t->tgid_nr), (unsigned long)mm->total_pages,
	       (unsigned long)(atomic_read(&mm->resident[MM_FILE_PAGES]) +
			       atomic_read(&mm->resident[MM_ANON_PAGES])),
	       long(atomic_read(&mm->page_table_pages)),
	       (unsigned long)atomic_read(&mm->resident[MM_SWAP_ENTRIES]), t->oom_score_adj,
	       task_comm(t));
}

void
task_table_print()
{
	printk(KERN_INFO "[ pid ]   uid  tgid total_vm      rss nr_ptes swapents oom_score_adj "
			 "name\n");
	// Interrupts stay off until the walk ends.
	irq_guard tasklist;
	list_link *head = &init_task.all_tasks_link;
	for (list_link *pos = head->next; pos != head; pos = pos->next) {
		task_struct *p = container_of(pos, task_struct, all_tasks_link);
		if (!oom_unkillable(p))
			task_line(p);
	}
}

} // namespace

void
oom_report_header(u32 gfp_mask, unsigned order)
{
	task_struct *cur = get_current();
	printk(KERN_WARNING "%s invoked oom-killer: gfp_mask=0x%x, order=%d, oom_score_adj=%hd\n",
	       task_comm(cur), gfp_mask, int(order), cur ? cur->oom_score_adj : s16(0));
	dump_stack();
	mem_info_show(1);
	if (sysctl_oom_dump_tasks)
		task_table_print();
}

} // namespace kernel
