// The process status files "stat", "status" and "statm": one record each, printed from the
// task, its thread group's signal state, its credentials and its address space. Process
// viewers parse these texts by position, so every field is printed even when its value
// cannot be had: the default stands in (0, or -1 for the group and terminal numbers).
//
// Locks: the signal-state values are read under the task's signal lock (interrupts off on
// this one processor); the address space is held by a user reference while it is read; the
// name is copied under the task lock. Everything else is read without a lock.
#include <asm/exception_frame.h>
#include <kernel/fs/binfmts.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/device/cdev.h>
#include <kernel/file/fdtable.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/irq/irqflags.h>
#include <kernel/tty/tty.h>
#include <kernel/mm/page.h>
#include <kernel/signal/signal.h>
#include <lib/div64.h>
#include <lib/string.h>

#include "task_status.h"

namespace kernel {

namespace {

constexpr u32 NS_PER_TICK = 10'000'000;	// clock ticks of 100 per second
constexpr u32 SIG_IGN_HANDLER = 1;
constexpr u32 SIG_DFL_HANDLER = 0;
constexpr u32 WCHAN_HIDDEN = 0xffffffff;

u64
ns_to_ticks(u64 ns)
{
	return div_u64(ns, NS_PER_TICK);
}

// The state texts by the highest set bit of (state | exit state) & 0x3f.
const char *const task_state_texts[] = {
	"R (running)",	  "S (sleeping)", "D (disk sleep)", "T (stopped)",
	"t (tracing stop)", "X (dead)",	  "Z (zombie)",
};

const char *
task_state_text(const task_struct *task)
{
	const u32 state = (u32(task->run_state) | task->exit_state) & 0x3f;
	return task_state_texts[state ? 32 - __builtin_clz(state) : 0];
}

bool
may_inspect(task_struct *task)
{
	return ptrace_access_allowed(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS |
						   PTRACE_MODE_NOAUDIT);
}

// The ignored and caught sets from the task's action table.
void
collect_sigign_sigcatch(const task_struct *task, sigset_t *ignored, sigset_t *caught)
{
	sigset_clear(ignored);
	sigset_clear(caught);
	for (unsigned i = 0; i < NSIG; i++) {
		const u32 handler = task->sighand->action[i].handler;
		if (handler == SIG_IGN_HANDLER)
			sigset_add(ignored, int(i + 1));
		else if (handler != SIG_DFL_HANDLER)
			sigset_add(caught, int(i + 1));
	}
}

// Values of "stat" that come from under the signal lock, with their defaults.
struct stat_group_values {
	int ppid = 0;
	int pgid = -1;
	int sid = -1;
	// The controlling terminal's number and its foreground group.
	u32 tty_nr = 0;
	int tty_pgrp = -1;
	u64 cmin_flt = 0, cmaj_flt = 0;
	s64 cutime = 0, cstime = 0, cgtime = 0;
	u32 num_threads = 0;
	u64 rsslim = 0;
	sigset_t ignored = {}, caught = {};
	// Process form: the group sums.
	u64 min_flt = 0, maj_flt = 0, gtime = 0;
	u64 utime = 0, stime = 0;
};

void
stat_group_values_read(task_struct *task, pid_namespace *ns, bool whole, stat_group_values *v)
{
	unsigned long flags;
	if (!task_sighand_lock(task, &flags))
		return;
	signal_state *sig = task->signal;
	v->ppid = task->birth_parent ? task_tgid_nr_ns(task->birth_parent, ns) : 0;
	v->pgid = __task_pid_nr_ns(task, PIDTYPE_PGID, ns);
	v->sid = __task_pid_nr_ns(task, PIDTYPE_SID, ns);
	v->cmin_flt = sig->child_min_flt;
	v->cmaj_flt = sig->child_maj_flt;
	v->cutime = s64(ns_to_ticks(sig->child_utime));
	v->cstime = s64(ns_to_ticks(sig->child_stime));
	v->cgtime = s64(ns_to_ticks(sig->child_gtime));
	if (sig->tty) {
		v->tty_nr = new_encode_dev(tty_devnum(sig->tty));
		v->tty_pgrp = sig->tty->pgrp ? pid_nr_ns(sig->tty->pgrp, ns) : -1;
	}
	v->num_threads = sig->nr_threads;
	v->rsslim = task->rlim[RLIMIT_RSS].cur;
	collect_sigign_sigcatch(task, &v->ignored, &v->caught);
	if (whole) {
		v->min_flt = sig->dead_min_flt;
		v->maj_flt = sig->dead_maj_flt;
		v->gtime = sig->dead_gtime;
		task_struct *t;
		list_for_each_entry(t, &sig->thread_head, group_thread_link) {
			v->min_flt += t->min_flt;
			v->maj_flt += t->maj_flt;
			v->gtime += t->gtime;
		}
		group_cputime_scaled(task, &v->utime, &v->stime);
	}
	task_sighand_unlock(task, &flags);
}

template <size_t N>
void
put_numbers(seq_file *m, const u64 (&values)[N])
{
	for (u64 v : values)
		seq_put_decimal_ull(m, ' ', v);
}

int
do_task_stat(seq_file *m, pid_namespace *ns, pid *p, task_struct *task, bool whole)
{
	const bool permitted = may_inspect(task);
	mm_struct *mm = get_task_mm(task);

	stat_group_values g;
	stat_group_values_read(task, ns, whole, &g);
	u64 min_flt = task->min_flt, maj_flt = task->maj_flt, gtime = task->gtime;
	u64 utime, stime;
	if (whole) {
		min_flt = g.min_flt;
		maj_flt = g.maj_flt;
		gtime = g.gtime;
		utime = g.utime;
		stime = g.stime;
	} else {
		task_cputime_scaled(task, &utime, &stime);
	}

	// A group of several threads has no single wait channel.
	u32 wchan = WCHAN_HIDDEN;
	if (permitted && (!whole || g.num_threads < 2))
		wchan = task_wchan_get(task);

	u64 vsize = 0, rss = 0, start_code = 0, end_code = 0, start_stack = 0, esp = 0, eip = 0;
	if (mm) {
		vsize = u64(mm->total_pages) * PAGE_SIZE;
		rss = u64(atomic_read(&mm->resident[MM_FILE_PAGES])) +
		      u64(atomic_read(&mm->resident[MM_ANON_PAGES]));
		start_code = permitted ? mm->code_start : 1;
		end_code = permitted ? mm->code_end : 1;
		if (permitted) {
			start_stack = mm->stack_start;
			const exception_frame *frame = task_user_frame(task);
			esp = frame->regs[29];
			eip = frame->epc;
		}
	}

	char comm[16];
	get_task_comm(comm, task);
	seq_printf(m, "%d (%s) %c", pid_nr_ns(p, ns), comm, task_state_text(task)[0]);
	seq_put_decimal_ll(m, ' ', g.ppid);
	seq_put_decimal_ll(m, ' ', g.pgid);
	seq_put_decimal_ll(m, ' ', g.sid);
	seq_put_decimal_ll(m, ' ', g.tty_nr);
	seq_put_decimal_ll(m, ' ', g.tty_pgrp);
	put_numbers(m, {task->task_flags, min_flt, g.cmin_flt, maj_flt, g.cmaj_flt,
			ns_to_ticks(utime), ns_to_ticks(stime)});
	seq_put_decimal_ll(m, ' ', g.cutime);
	seq_put_decimal_ll(m, ' ', g.cstime);
	seq_put_decimal_ll(m, ' ', task_user_prio(task));
	seq_put_decimal_ll(m, ' ', task_nice(task));
	seq_put_decimal_ll(m, ' ', g.num_threads);
	put_numbers(m, {0, ns_to_ticks(task->boot_start_time_ns), vsize, rss, g.rsslim,
			start_code, end_code, start_stack, esp, eip,
			task->pending.signal.sig[0] & 0x7fffffff, task->blocked.sig[0] & 0x7fffffff,
			g.ignored.sig[0] & 0x7fffffff, g.caught.sig[0] & 0x7fffffff, wchan, 0, 0});
	seq_put_decimal_ll(m, ' ', task->exit_notify_signal);
	seq_put_decimal_ll(m, ' ', 0);
	put_numbers(m, {task->rt_priority, task->policy, 0, ns_to_ticks(gtime)});
	seq_put_decimal_ll(m, ' ', g.cgtime);
	if (mm && permitted) {
		put_numbers(m, {mm->data_start, mm->data_end, mm->brk_start, mm->arg_start,
				mm->arg_end, mm->env_start, mm->env_end});
	} else {
		seq_puts(m, " 0 0 0 0 0 0 0");
	}
	seq_put_decimal_ll(m, ' ', permitted ? task->exit_code : 0);
	seq_putc(m, '\n');
	if (mm)
		mmput(mm);
	return 0;
}

// "Name:" with backslashes doubled and newlines as "\n", so one name is one line.
void
task_name_print(seq_file *m, task_struct *task)
{
	char comm[16];
	get_task_comm(comm, task);
	seq_puts(m, "Name:\t");
	for (const char *c = comm; *c; c++) {
		if (*c == '\\')
			seq_puts(m, "\\\\");
		else if (*c == '\n')
			seq_puts(m, "\\n");
		else
			seq_putc(m, *c);
	}
	seq_putc(m, '\n');
}

bool
pid_alive(const task_struct *task)
{
	return task->pid_links[PIDTYPE_PID].id != nullptr;
}

u32
munged_uid(u32 id)
{
	return id == 0xffffffff ? OVERFLOW_UID : id;
}

u32
munged_gid(u32 id)
{
	return id == 0xffffffff ? OVERFLOW_GID : id;
}

void
task_state_print(seq_file *m, pid_namespace *ns, pid *p, task_struct *task)
{
	const cred *c = task->objective_cred;
	int ppid = 0, tracer = 0;
	{
		irq_guard off;
		if (pid_alive(task) && task->birth_parent)
			ppid = task_tgid_nr_ns(task->birth_parent, ns);
		if ((task->trace_flags & PT_PTRACED) && task->signal_parent)
			tracer = __task_pid_nr_ns(task->signal_parent, PIDTYPE_PID, ns);
	}
	seq_printf(m,
		   "State:\t%s\nTgid:\t%d\nNgid:\t%d\nPid:\t%d\nPPid:\t%d\nTracerPid:\t%d\n"
		   "Uid:\t%d\t%d\t%d\t%d\nGid:\t%d\t%d\t%d\t%d\n",
		   task_state_text(task), task_tgid_nr_ns(task, ns), 0, pid_nr_ns(p, ns), ppid,
		   tracer, munged_uid(c->real_uid), munged_uid(c->eff_uid),
		   munged_uid(c->saved_uid), munged_uid(c->fs_uid), munged_gid(c->real_gid),
		   munged_gid(c->eff_gid), munged_gid(c->saved_gid), munged_gid(c->fs_gid));

	u32 fd_slots = 0;
	if (fd_table *files = fd_table_get(task)) {
		fd_slots = files->current->max_fds;
		fd_table_put(files);
	}
	seq_printf(m, "FDSize:\t%d\nGroups:\t", fd_slots);
	if (const group_list *groups = c->groups) {
		for (int i = 0; i < groups->ngroups; i++)
			seq_printf(m, "%d ", munged_gid(group_at(groups, unsigned(i))));
	}
	seq_putc(m, '\n');
}

void
task_mem_print(seq_file *m, mm_struct *mm)
{
	const u32 rss = u32(atomic_read(&mm->resident[MM_FILE_PAGES])) +
			u32(atomic_read(&mm->resident[MM_ANON_PAGES]));
	const u32 hiwater_vm = mm->total_pages > mm->peak_total ? mm->total_pages : mm->peak_total;
	const u32 hiwater_rss = rss > mm->peak_resident ? rss : mm->peak_resident;
	const u32 text_kb = (page_align_up(mm->code_end) - (mm->code_start & ~0xfffu)) >> 10;
	const u32 lib_kb = mm->exec_pages * 4 - text_kb;
	seq_printf(m,
		   "VmPeak:\t%8lu kB\nVmSize:\t%8lu kB\nVmLck:\t%8lu kB\nVmPin:\t%8lu kB\n"
		   "VmHWM:\t%8lu kB\nVmRSS:\t%8lu kB\nVmData:\t%8lu kB\nVmStk:\t%8lu kB\n"
		   "VmExe:\t%8lu kB\nVmLib:\t%8lu kB\nVmPTE:\t%8lu kB\nVmSwap:\t%8lu kB\n",
		   (unsigned long)hiwater_vm * 4, (unsigned long)mm->total_pages * 4,
		   (unsigned long)mm->locked_pages * 4, (unsigned long)mm->pinned_pages * 4,
		   (unsigned long)hiwater_rss * 4, (unsigned long)rss * 4,
		   (unsigned long)(mm->total_pages - mm->shared_pages - mm->stack_pages) * 4,
		   (unsigned long)mm->stack_pages * 4, (unsigned long)text_kb,
		   (unsigned long)lib_kb,
		   (unsigned long)u32(atomic_read(&mm->page_table_pages)) * 4,
		   (unsigned long)u32(atomic_read(&mm->resident[MM_SWAP_ENTRIES])) * 4);
}

void
task_sig_print(seq_file *m, task_struct *task)
{
	u32 num_threads = 0;
	unsigned long queued = 0, queue_limit = 0;
	sigset_t pending = {}, shpending = {}, blocked = {}, ignored = {}, caught = {};
	unsigned long flags;
	if (task_sighand_lock(task, &flags)) {
		pending = task->pending.signal;
		shpending = task->signal->shared_pending.signal;
		blocked = task->blocked;
		collect_sigign_sigcatch(task, &ignored, &caught);
		num_threads = task->signal->nr_threads;
		if (const uid_account *user = task->objective_cred->account)
			queued = unsigned(atomic_read(&user->sigpending));
		queue_limit = task->rlim[RLIMIT_SIGPENDING].cur;
		task_sighand_unlock(task, &flags);
	}
	seq_printf(m, "Threads:\t%d\n", num_threads);
	seq_printf(m, "SigQ:\t%lu/%lu\n", queued, queue_limit);
	proc_seq_put_sigset(m, "SigPnd:\t", &pending);
	proc_seq_put_sigset(m, "ShdPnd:\t", &shpending);
	proc_seq_put_sigset(m, "SigBlk:\t", &blocked);
	proc_seq_put_sigset(m, "SigIgn:\t", &ignored);
	proc_seq_put_sigset(m, "SigCgt:\t", &caught);
}

void
cap_set_print(seq_file *m, const char *header, const kernel_cap_t *set)
{
	seq_printf(m, "%s%08x%08x\n", header, set->cap[1], set->cap[0]);
}

void
task_cap_print(seq_file *m, task_struct *task)
{
	const cred *c = task->objective_cred;
	cap_set_print(m, "CapInh:\t", &c->caps_inheritable);
	cap_set_print(m, "CapPrm:\t", &c->caps_permitted);
	cap_set_print(m, "CapEff:\t", &c->caps_effective);
	cap_set_print(m, "CapBnd:\t", &c->caps_bounding);
}

void
task_cpus_allowed_print(seq_file *m, task_struct *task)
{
	// One processor: the mask has a single bit.
	const u32 mask = task->cpus_allowed & 1;
	seq_puts(m, "Cpus_allowed:\t");
	seq_bitmap(m, &mask, 1);
	seq_puts(m, "\nCpus_allowed_list:\t");
	seq_bitmap_list(m, &mask, 1);
	seq_putc(m, '\n');
}

} // namespace

void
proc_seq_put_sigset(seq_file *m, const char *header, const sigset_t *set)
{
	char digits[NSIG / 4 + 2];
	unsigned n = 0;
	// Signal 128 is bit 127; four signals per digit from the top.
	for (int first = int(NSIG) - 4; first >= 0; first -= 4) {
		const u32 word = set->sig[first / 32];
		const u32 nibble = (word >> (first % 32)) & 0xf;
		digits[n++] = "0123456789abcdef"[nibble];
	}
	digits[n++] = '\n';
	digits[n] = '\0';
	seq_puts(m, header);
	seq_puts(m, digits);
}

int
proc_pid_stat(seq_file *m, pid_namespace *ns, pid *p, task_struct *task)
{
	return do_task_stat(m, ns, p, task, true);
}

int
proc_tid_stat(seq_file *m, pid_namespace *ns, pid *p, task_struct *task)
{
	return do_task_stat(m, ns, p, task, false);
}

int
proc_pid_status(seq_file *m, pid_namespace *ns, pid *p, task_struct *task)
{
	task_name_print(m, task);
	task_state_print(m, ns, p, task);
	if (mm_struct *mm = get_task_mm(task)) {
		task_mem_print(m, mm);
		mmput(mm);
	}
	task_sig_print(m, task);
	task_cap_print(m, task);
	task_cpus_allowed_print(m, task);
	seq_printf(m, "voluntary_ctxt_switches:\t%lu\nnonvoluntary_ctxt_switches:\t%lu\n",
		   (unsigned long)task->nvcsw, (unsigned long)task->nivcsw);
	return 0;
}

int
proc_pid_statm(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	u32 total = 0, resident = 0, file = 0, text = 0, data = 0;
	if (mm_struct *mm = get_task_mm(task)) {
		total = mm->total_pages;
		file = u32(atomic_read(&mm->resident[MM_FILE_PAGES]));
		resident = file + u32(atomic_read(&mm->resident[MM_ANON_PAGES]));
		text = (page_align_up(mm->code_end) - (mm->code_start & ~0xfffu)) >> PAGE_SHIFT;
		data = mm->total_pages - mm->shared_pages;
		mmput(mm);
	}
	seq_printf(m, "%u %u %u %u 0 %u 0\n", total, resident, file, text, data);
	return 0;
}

} // namespace kernel
