// /proc/<pid>/maps and /proc/<pid>/task/<tid>/maps: one line per mapped area of the task's
// address space, in address order.
//
// The areas may change between two reads, so the iterator resumes by address: the
// sequential file's version holds the start of the last area printed (0: resume by index,
// all ones: the end was reached). Each read holds the map semaphore for reading from start
// to stop, so the areas cannot change while one buffer is filled. The open file keeps a
// structure reference on the address space; each read takes a user reference, so reading
// the file of a process that has exited gives an empty file rather than a fault.
#include <asm/exception_frame.h>
#include <asm/vdso.h>
#include <kernel/fs/fs.h>
#include <kernel/cred/capability.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/sched/fork.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/pid.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/ptrace.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/sched.h>

#include "../internal.h"
#include "task_status.h"

namespace kernel {

namespace {

constexpr u64 MAPS_RESUME_END = ~u64(0);
constexpr size_t MAPS_NAME_COLUMN = 48;	// where names start: 25 + 6 per address byte - 1

struct maps_private {
	inode *node;
	task_struct *task;	// held from start to stop of one read
	mm_struct *mm;		// a structure reference from open to release, or null
	vm_area_struct *tail;	// an extra area after the last; this system has none
	bool thread_form;
};

// The address space of a memory-access file: the inspection check with read access under
// the file-system credentials; the caller gets a structure reference (null without one).
mm_struct *
maps_mm_open(inode *node)
{
	task_struct *task = get_proc_task(node);
	if (!task)
		return static_cast<mm_struct *>(ERR_PTR(-ESRCH));
	mm_struct *mm = task_mm_for_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS);
	put_task_struct(task);
	if (!IS_ERR_OR_NULL(mm)) {
		mmgrab(mm);
		mmput(mm);
	}
	return mm;
}

bool
mm_user_get_unless_exited(mm_struct *mm)
{
	int users = atomic_read(&mm->mm_users);
	while (users > 0) {
		if (__atomic_compare_exchange_n(&mm->mm_users.counter, &users, users + 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	}
	return false;
}

vm_area_struct *
maps_next_area(maps_private *priv, vm_area_struct *area)
{
	if (area == priv->tail)
		return nullptr;
	return area->next ? area->next : priv->tail;
}

// Unchecked, as is maps_start: the walk holds mmap_sem from a start that finds an area until
// it runs out of areas or stops on one, which the seq_file core decides at run time.
void
maps_read_end(maps_private *priv) NO_THREAD_SAFETY_ANALYSIS
{
	up_read(&priv->mm->mmap_sem);
	mmput(priv->mm);
}

void *
maps_start(seq_file *m, s64 *pos) NO_THREAD_SAFETY_ANALYSIS
{
	maps_private *priv = static_cast<maps_private *>(m->private_data);
	const u64 last_addr = m->version;
	if (last_addr == MAPS_RESUME_END)
		return nullptr;

	priv->task = get_proc_task(priv->node);
	if (!priv->task)
		return ERR_PTR(-ESRCH);
	mm_struct *mm = priv->mm;
	if (!mm || !mm_user_get_unless_exited(mm))
		return nullptr;
	down_read(&mm->mmap_sem);
	priv->tail = nullptr;

	if (last_addr) {
		vm_area_struct *area = find_vma(mm, u32(last_addr));
		if (area && (area = maps_next_area(priv, area)))
			return area;
	}

	m->version = 0;
	if (*pos < mm->area_count) {
		vm_area_struct *area = mm->area_list;
		for (s64 i = *pos; i > 0 && area; i--) {
			m->version = area->start;
			area = area->next;
		}
		if (area)
			return area;
	} else if (*pos == mm->area_count && priv->tail) {
		return priv->tail;
	}
	maps_read_end(priv);
	return nullptr;
}

void *
maps_next(seq_file *m, void *v, s64 *pos)
{
	maps_private *priv = static_cast<maps_private *>(m->private_data);
	(*pos)++;
	vm_area_struct *next = maps_next_area(priv, static_cast<vm_area_struct *>(v));
	if (!next)
		maps_read_end(priv);
	return next;
}

void
maps_stop(seq_file *m, void *v)
{
	maps_private *priv = static_cast<maps_private *>(m->private_data);
	if (!IS_ERR_OR_NULL(v))
		maps_read_end(priv);
	if (priv->task) {
		put_task_struct(priv->task);
		priv->task = nullptr;
	}
}

bool
frame_sp_in(task_struct *t, const vm_area_struct *area)
{
	const u32 sp = task_user_frame(t)->regs[29];
	return sp >= area->start && sp <= area->end;
}

// The number of a thread whose user stack pointer lies in the area (the task alone in the
// thread form), or 0.
int
stack_owner_tid(maps_private *priv, vm_area_struct *area, pid_namespace *ns)
{
	task_struct *task = priv->task;
	if (priv->thread_form || !task->signal)
		return frame_sp_in(task, area) ? __task_pid_nr_ns(task, PIDTYPE_PID, ns) : 0;
	irq_guard off;
	task_struct *t;
	list_for_each_entry(t, &task->signal->thread_head, group_thread_link) {
		if (frame_sp_in(t, area))
			return __task_pid_nr_ns(t, PIDTYPE_PID, ns);
	}
	return 0;
}

// The name column of an anonymous area; false when it has none.
bool
anon_area_name_print(seq_file *m, maps_private *priv, vm_area_struct *area)
{
	const char *name = area->vm_ops && area->vm_ops->name ? area->vm_ops->name(area) : nullptr;
	if (!name)
		name = vma_arch_name(area);
	mm_struct *mm = area->mm;
	if (!name && !mm)
		name = "[vdso]";
	if (!name && area->start <= mm->brk_end && area->end >= mm->brk_start)
		name = "[heap]";
	if (!name) {
		pid_namespace *ns = proc_sb_ns(priv->node->sb);
		const int tid = stack_owner_tid(priv, area, ns);
		if (!tid)
			return false;
		const bool main_stack = area->start <= mm->stack_start && area->end >= mm->stack_start;
		if (!priv->thread_form && !main_stack) {
			seq_pad(m, ' ');
			seq_printf(m, "[stack:%d]", tid);
			return true;
		}
		name = "[stack]";
	}
	seq_pad(m, ' ');
	seq_puts(m, name);
	return true;
}

void
area_line_print(seq_file *m, maps_private *priv, vm_area_struct *area)
{
	const u32 flags = area->vm_flags;
	file *f = area->vm_file;
	u32 dev = 0, ino = 0;
	u64 offset = 0;
	if (f) {
		const inode *node = f->inode;
		dev = node->sb->dev;
		ino = node->ino;
		offset = u64(area->page_offset) << 12;
	}
	// The guard page below a stack is not shown as part of it.
	u32 start = area->start;
	if ((flags & VMA_GROWSDOWN) &&
	    !(area->prev && (area->prev->vm_flags & VMA_GROWSDOWN) && area->prev->end == start))
		start += 4096;

	m->pad_until = m->count + MAPS_NAME_COLUMN;
	seq_printf(m, "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu ", (unsigned long)start,
		   (unsigned long)area->end, flags & VMA_READ ? 'r' : '-',
		   flags & VMA_WRITE ? 'w' : '-', flags & VMA_EXEC ? 'x' : '-',
		   flags & VMA_MAYSHARE ? 's' : 'p', (unsigned long long)offset, dev >> 20,
		   dev & 0xfffff, (unsigned long)ino);
	if (f) {
		seq_pad(m, ' ');
		seq_path(m, &f->f_path, "\n");
	} else {
		anon_area_name_print(m, priv, area);
	}
	seq_putc(m, '\n');
}

int
maps_show(seq_file *m, void *v)
{
	maps_private *priv = static_cast<maps_private *>(m->private_data);
	vm_area_struct *area = static_cast<vm_area_struct *>(v);
	area_line_print(m, priv, area);
	// Only a line that fitted moves the resume address; a cut one is printed again.
	if (!seq_has_overflowed(m))
		m->version = maps_next_area(priv, area) ? area->start : MAPS_RESUME_END;
	return 0;
}

const seq_operations maps_seq_operations = {
	.start = maps_start,
	.stop = maps_stop,
	.next = maps_next,
	.show = maps_show,
};

int
maps_open(inode *node, file *f, bool thread_form)
{
	void *area = __seq_open_private(f, &maps_seq_operations, sizeof(maps_private));
	if (!area)
		return -ENOMEM;
	maps_private *priv = static_cast<maps_private *>(area);
	priv->node = node;
	priv->thread_form = thread_form;
	priv->mm = maps_mm_open(node);
	if (IS_ERR(priv->mm)) {
		const int err = int(PTR_ERR(priv->mm));
		priv->mm = nullptr;
		seq_release_private(node, f);
		return err;
	}
	return 0;
}

int
pid_maps_open(inode *node, file *f)
{
	return maps_open(node, f, false);
}

int
tid_maps_open(inode *node, file *f)
{
	return maps_open(node, f, true);
}

int
maps_release(inode *node, file *f)
{
	seq_file *m = static_cast<seq_file *>(f->private_data);
	maps_private *priv = static_cast<maps_private *>(m->private_data);
	if (priv->mm)
		mmdrop(priv->mm);
	return seq_release_private(node, f);
}

} // namespace

const file_operations proc_pid_maps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pid_maps_open,
	.release = maps_release,
};

const file_operations proc_tid_maps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tid_maps_open,
	.release = maps_release,
};

} // namespace kernel
