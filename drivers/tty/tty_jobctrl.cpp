// Job control on terminals: the controlling terminal of a session and its foreground
// group, the check that stops background processes changing their terminal, the requests
// that acquire, drop and query it, the window-size signal, hang-up and SAK.
//
// Locks: a terminal's session and pgrp and a process's controlling terminal (signal->tty,
// signal->tty_old_pgrp) change with interrupts disabled, which on this processor also keeps
// the task and pid lists still. Acquiring a terminal holds tty_mutex too; the hang-up holds
// tty_lock throughout, except inside the discipline reset.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/fdtable.h>
#include <kernel/fs/fs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>
#include <kernel/signal/signal.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_jobctrl.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/dev/ioctls.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

// Group and session links are read from the thread-group leader; a null leader field means the
// task stands for itself.
task_struct *
leader_of(task_struct *task)
{
	return task->leader ? task->leader : task;
}

// The pid comes back without a reference of its own. Code that stores it must take one with
// get_pid, as tty_set_task_ctty does.
pid *
task_pgrp(task_struct *task)
{
	return leader_of(task)->pid_links[PIDTYPE_PGID].id;
}

pid *
task_session(task_struct *task)
{
	return leader_of(task)->pid_links[PIDTYPE_SID].id;
}

signal_state *
current_signal()
{
	return get_current()->signal;
}

// Every process of the session (its leaders carry the session link).
template <typename F>
void
for_each_session_task(pid *session, F fn)
{
	if (!session)
		return;
	for (hlist_node *n = session->tasks[PIDTYPE_SID].first; n;) {
		// Read before fn runs, so fn may unlink the task it is given without breaking the walk.
		hlist_node *next = n->next;
		fn(container_of(n, task_struct, pid_links[PIDTYPE_SID].node));
		n = next;
	}
}

bool
signal_ignored_or_blocked(task_struct *task, int sig)
{
	// Signals count from 1 but the action table from 0, so SIGHUP (1) is found at action[0].
	return sigset_has(&task->blocked, sig) ||
	       task->sighand->action[sig - 1].handler == SIG_IGN;
}

void
mark_signal_pending()
{
	current_thread_info()->flags |= thread_flag::sigpending;
}

// The foreground group gets the hang-up pair.
void
signal_hangup(pid *pgrp, bool priv, bool cont)
{
	(void)kill_pgrp(pgrp, SIGHUP, priv);
	// SIGCONT follows SIGHUP so that stopped members wake up and can act on the hang-up.
	if (cont)
		(void)kill_pgrp(pgrp, SIGCONT, priv);
}

int
tiocnotty(tty_struct *tty)
{
	if (current_signal()->tty != tty)
		return -ENOTTY;
	tty_detach_current();
	return 0;
}

int
tiocsctty(tty_struct *tty, unsigned long arg)
{
	task_struct *self = get_current();
	signal_state *sig = self->signal;
	// Asking again for a terminal the session already owns succeeds and changes nothing.
	if (sig->session_leader && task_session(self) == tty->session)
		return 0;
	int ret = 0;
	// Held from the ownership test to the assignment, so two session leaders cannot both find the
	// terminal free and take it.
	mutex_lock(&tty_mutex);
	if (!sig->session_leader || sig->tty) {
		ret = -EPERM;
	} else if (tty->session) {
		// Taking a terminal from another session needs the administrator.
		if (arg == 1 && capable(CAP_SYS_ADMIN))
			session_forget_tty(tty->session);
		else
			ret = -EPERM;
	}
	if (!ret) {
		irq_guard guard;
		tty_set_task_ctty(self, tty);
	}
	mutex_unlock(&tty_mutex);
	return ret;
}

int
tiocgpgrp(tty_struct *tty, tty_struct *real, unsigned long arg)
{
	// The ownership test applies only when the file's own terminal is the one queried. When tty
	// and real differ, the caller may ask about real without being controlled by it.
	if (tty == real && current_signal()->tty != real)
		return -ENOTTY;
	pid *pgrp = tty_get_pgrp(real);
	int nr = pgrp ? pid_vnr(pgrp) : 0;
	put_pid(pgrp);
	return put_user(nr, user_ptr<int>(arg));
}

int
tiocspgrp(tty_struct *real, unsigned long arg)
{
	// A background caller is stopped here by SIGTTOU like any other that changes the terminal,
	// unless it ignores or blocks the signal.
	int ret = tty_check_change(real);
	if (ret == -EIO)
		return -ENOTTY;
	if (ret)
		return ret;
	// tty_check_change also returns 0 for a terminal that does not control the caller, so
	// ownership has to be tested separately.
	task_struct *self = get_current();
	if (self->signal->tty != real || real->session != task_session(self))
		return -ENOTTY;
	int nr;
	if (get_user(nr, user_ptr<const int>(arg)))
		return -EFAULT;
	if (nr < 0)
		return -EINVAL;
	// The user copy is finished by now. With interrupts off, the pid found below cannot go away
	// before get_pid takes its reference.
	irq_guard guard;
	pid *pgrp = find_vpid(nr);
	// A number can exist as a pid without naming a process group, so the group must have at least
	// one member.
	if (!pgrp || !pid_task(pgrp, PIDTYPE_PGID))
		return -ESRCH;
	if (pgrp_session(pgrp) != task_session(self))
		return -EPERM;
	// The new reference is taken before the old one is dropped. If both are the same group, the
	// reverse order could free it in between.
	pid *old = real->pgrp;
	real->pgrp = get_pid(pgrp);
	put_pid(old);
	return 0;
}

int
tiocgsid(tty_struct *tty, tty_struct *real, unsigned long arg)
{
	if (tty == real && current_signal()->tty != real)
		return -ENOTTY;
	if (!real->session)
		return -ENOTTY;
	return put_user(pid_vnr(real->session), user_ptr<int>(arg));
}

// Hang-up step 5: the terminal's files are cut off; /dev/console files are left alone and
// make the driver's close stand in for its hangup.
int
hangup_files(tty_struct *tty, bool *console_seen)
{
	int closecount = 0;
	list_link *pos;
	for (pos = tty->tty_files.next; pos != &tty->tty_files; pos = pos->next) {
		file *f = container_of(pos, tty_file_link, list)->f;
		if (!f || !f->ops)
			continue;
		// Files are told apart by their write operation. A console file keeps its operations and
		// is not counted in closecount.
		if (f->ops->write == console_file_ops.write) {
			*console_seen = true;
			continue;
		}
		if (f->ops->write != tty_file_ops.write)
			continue;
		// Swapping the operation table sends later calls on the open descriptor to the hung-up
		// operations. The file leaves the async-notification list first, while it still counts as
		// a terminal file.
		closecount++;
		(void)fasync_helper(-1, f, 0, &tty->fasync);
		f->ops = &tty_hung_up_file_ops;
	}
	return closecount;
}

// Hang-up step 6: the session loses the terminal, its leader is told; returns how many
// controlling-terminal references were cleared and notes the foreground group in *noted.
int
hangup_session(tty_struct *tty, pid **noted)
{
	int refs = 0;
	irq_guard guard;
	for_each_session_task(tty->session, [&](task_struct *p) {
		signal_state *sig = p->signal;
		if (!sig)
			return;
		// Each cleared pointer owned a terminal reference. They are only counted here, and
		// tty_hangup_now drops them once the walk is over and interrupts are back on.
		if (sig->tty == tty) {
			sig->tty = nullptr;
			refs++;
		}
		if (!sig->session_leader)
			return;
		(void)group_send_signal_locked(SIGHUP, SEND_SIG_PRIV, p);
		(void)group_send_signal_locked(SIGCONT, SEND_SIG_PRIV, p);
		// The foreground group is remembered for the leader, which no longer has a terminal: when
		// it exits, tty_drop_ctty signals this group instead.
		put_pid(sig->tty_old_pgrp);
		sig->tty_old_pgrp = nullptr;
		if (tty->pgrp) {
			if (!*noted)
				*noted = get_pid(tty->pgrp);
			sig->tty_old_pgrp = get_pid(tty->pgrp);
		}
	});
	return refs;
}

int
sak_file_is_tty(const void *arg, file *f, unsigned fd)
{
	const tty_struct *tty = static_cast<const tty_struct *>(arg);
	// The result is the descriptor plus one, because zero means "keep looking": descriptor 0 is
	// reported as 1, and tty_sak_kill subtracts the one again.
	if (f->ops && f->ops->read == tty_file_ops.read && file_tty(f) == tty)
		return int(fd) + 1;
	return 0;
}

} // namespace

// The reference is taken with interrupts off, so the terminal cannot be released between reading
// the pointer and counting it. The caller must tty_kref_put the result, which is null when the
// process has no terminal.
tty_struct *
get_current_tty()
{
	irq_guard guard;
	return tty_kref_get(current_signal()->tty);
}

pid *
tty_get_pgrp(tty_struct *tty)
{
	irq_guard guard;
	return get_pid(tty->pgrp);
}

// Returns 0 when the caller may go ahead: the terminal does not control it, it is in the
// foreground group, or it ignores or blocks SIGTTOU. Otherwise its whole group is signalled and
// the call is set to restart.
int
tty_check_change(tty_struct *tty)
{
	task_struct *self = get_current();
	if (self->signal->tty != tty)
		return 0;
	pid *pgrp = task_pgrp(self);
	{
		irq_guard guard;
		if (!tty->pgrp) {
			printk(KERN_WARNING "tty_check_change: tty->pgrp == NULL!\n");
			return 0;
		}
		if (tty->pgrp == pgrp)
			return 0;
	}
	if (signal_ignored_or_blocked(self, SIGTTOU))
		return 0;
	// No parent in the session is left to continue a stopped orphaned group, so it gets an error
	// instead of a stop it might never leave.
	if (current_pgrp_orphaned())
		return -EIO;
	(void)kill_pgrp(pgrp, SIGTTOU, 1);
	// -ERESTARTSYS relies on signal handling on the way back to user space, so the pending flag
	// must be set for it to run.
	mark_signal_pending();
	return -ERESTARTSYS;
}

void
tty_set_task_ctty(task_struct *task, tty_struct *tty)
{
	signal_state *sig = task->signal;
	if (tty) {
		{
			irq_guard guard;
			put_pid(tty->session);
			put_pid(tty->pgrp);
			tty->pgrp = get_pid(task_pgrp(task));
		}
		tty->session = get_pid(task_session(task));
		// The pointer is overwritten below, so the reference it holds has to be dropped here or it
		// would leak.
		if (sig->tty) {
			printk(KERN_DEBUG "tty not NULL!!\n");
			tty_kref_put(sig->tty);
		}
	}
	put_pid(sig->tty_old_pgrp);
	sig->tty_old_pgrp = nullptr;
	sig->tty = tty_kref_get(tty);
}

void
tty_clear_task_ctty(task_struct *task)
{
	tty_struct *tty;
	{
		// The pointer is detached with interrupts off, but the reference is dropped afterwards,
		// since the last drop may release the terminal.
		irq_guard guard;
		tty = task->signal->tty;
		task->signal->tty = nullptr;
	}
	tty_kref_put(tty);
}

// Clears only the processes' pointers. The terminal's own session and pgrp stay as they are, and
// callers replace or clear them.
void
session_forget_tty(pid *session)
{
	for_each_session_task(session, [](task_struct *p) {
		if (p->signal)
			tty_clear_task_ctty(p);
	});
}

// With on_exit set, a terminal that is not a pty is hung up completely. Otherwise only the
// foreground group is signalled: a pty's group gets SIGHUP alone at exit, while a voluntary detach
// sends SIGHUP and SIGCONT.
void
tty_drop_ctty(int on_exit)
{
	signal_state *sig = current_signal();
	tty_struct *tty = get_current_tty();
	if (tty) {
		if (on_exit && tty->driver && tty->driver->type != TTY_DRIVER_TYPE_PTY) {
			tty_hangup_now(tty, 1);
		} else {
			pid *pgrp = tty_get_pgrp(tty);
			if (pgrp)
				signal_hangup(pgrp, on_exit, !on_exit);
			put_pid(pgrp);
		}
		tty_kref_put(tty);
	} else if (on_exit) {
		// The terminal is already gone, usually through a hang-up, so the group that
		// hangup_session saved is signalled now.
		pid *old;
		{
			irq_guard guard;
			old = sig->tty_old_pgrp;
			sig->tty_old_pgrp = nullptr;
		}
		if (old) {
			signal_hangup(old, true, true);
			put_pid(old);
		}
		return;
	}
	{
		irq_guard guard;
		put_pid(sig->tty_old_pgrp);
		sig->tty_old_pgrp = nullptr;
		// Read again because tty_hangup_now may have cleared sig->tty; in that case cur is null
		// and the terminal's fields were already reset.
		tty_struct *cur = tty_kref_get(sig->tty);
		if (cur) {
			put_pid(cur->session);
			put_pid(cur->pgrp);
			cur->session = nullptr;
			cur->pgrp = nullptr;
		}
		tty_kref_put(cur);
	}
	session_forget_tty(task_session(get_current()));
}

void
tty_release_session_ctty()
{
	if (current_signal()->session_leader)
		tty_drop_ctty(1);
}

void
tty_detach_current()
{
	if (current_signal()->session_leader)
		tty_drop_ctty(0);
	// For a leader the session walk in tty_drop_ctty has normally cleared this pointer already;
	// for any other process this is the only step, and the rest of the session keeps the terminal.
	tty_clear_task_ctty(get_current());
}

int
tty_jobctrl_ioctl(tty_struct *tty, tty_struct *real, file *, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCNOTTY:
		return tiocnotty(tty);
	case TIOCSCTTY:
		return tiocsctty(tty, arg);
	case TIOCGPGRP:
		return tiocgpgrp(tty, real, arg);
	case TIOCSPGRP:
		return tiocspgrp(real, arg);
	case TIOCGSID:
		return tiocgsid(tty, real, arg);
	default:
		return -EIOCTL_UNKNOWN;
	}
}

int
tty_do_resize(tty_struct *tty, winsize *ws)
{
	mutex_lock(&tty->winsize_mutex);
	// An unchanged size sends no signal. When it does change, SIGWINCH goes out before the new
	// size is stored, but a handler asking for the size waits on winsize_mutex and so reads the
	// new one.
	if (memcmp(ws, &tty->winsize, sizeof(*ws)) != 0) {
		pid *pgrp = tty_get_pgrp(tty);
		if (pgrp)
			(void)kill_pgrp(pgrp, SIGWINCH, 1);
		put_pid(pgrp);
		tty->winsize = *ws;
	}
	mutex_unlock(&tty->winsize_mutex);
	return 0;
}

void
tty_hangup_now(tty_struct *tty, int exit_session)
{
	if (!tty)
		return;
	tty_console_redirect_drop(tty);
	tty_lock(tty);
	// A second hang-up stops here, so the driver's hangup runs once and no reference is dropped
	// twice.
	if (tty_flag_test(tty, TTYF_HUNG_UP)) {
		tty_unlock(tty);
		return;
	}
	tty_flag_set(tty, TTYF_HANGUP_RUNNING);
	(void)tty_count_check(tty, "tty_hangup");

	bool console_seen = false;
	int closecount = hangup_files(tty, &console_seen);

	pid *noted = nullptr;
	int refs = hangup_session(tty, &noted);
	// Session leaders were already signalled in hangup_session. The foreground group gets its
	// SIGHUP only when the session is exiting.
	if (noted) {
		if (exit_session)
			(void)kill_pgrp(noted, SIGHUP, 1);
		put_pid(noted);
	}
	while (refs-- > 0)
		tty_kref_put(tty);

	ldisc_hangup(tty);

	{
		irq_guard guard;
		tty_flag_clear(tty, TTYF_INPUT_THROTTLED);
		tty_flag_clear(tty, TTYF_WAKEUP_ON_ROOM);
		put_pid(tty->session);
		put_pid(tty->pgrp);
		tty->session = nullptr;
		tty->pgrp = nullptr;
		tty->ctrl &= ~0xfful;
	}
	// With /dev/console still open the line stays up: close the hung-up files instead.
	if (console_seen) {
		// One driver close for each file cut off: three open files, one of them a console file,
		// give two closes and no hangup call.
		if (tty->ops->close)
			for (int i = 0; i < closecount; i++)
				tty->ops->close(tty, nullptr);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}
	// Set at the end and still under tty_lock, so whoever gets the lock next finds the hang-up
	// complete.
	tty_flag_set(tty, TTYF_HUNG_UP);
	tty_flag_clear(tty, TTYF_HANGUP_RUNNING);
	tty_unlock(tty);
}

// Only queues the work and returns, so the terminal may still be up afterwards. tty_vhangup does
// the hang-up before returning.
void
tty_hangup(tty_struct *tty)
{
	(void)schedule_work(&tty->hangup_work);
}

void
tty_vhangup(tty_struct *tty)
{
	tty_hangup_now(tty, 0);
}

void
tty_hangup_current()
{
	tty_struct *tty = get_current_tty();
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

long
sys_vhangup()
{
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	// A caller without a controlling terminal still gets 0.
	tty_hangup_current();
	return 0;
}

// The child shares the terminal through a reference of its own, which tty_signal_state_release
// drops. The remembered foreground group is not inherited, and a null parent gives a child with no
// terminal.
void
tty_signal_state_copy(signal_state *child, const signal_state *parent)
{
	irq_guard guard;
	child->tty = parent ? tty_kref_get(parent->tty) : nullptr;
	child->tty_old_pgrp = nullptr;
}

void
tty_signal_state_release(signal_state *sig)
{
	tty_kref_put(sig->tty);
	sig->tty = nullptr;
	put_pid(sig->tty_old_pgrp);
	sig->tty_old_pgrp = nullptr;
}

void
do_SAK(tty_struct *tty)
{
	if (tty)
		(void)schedule_work(&tty->SAK_work);
}

void
tty_sak_kill(tty_struct *tty)
{
	pid *session = tty->session;
	// Pending input and output are thrown away before the killing starts.
	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);
	irq_guard guard;
	for_each_session_task(session, [](task_struct *p) {
		printk(KERN_NOTICE "SAK: killed process %d (%s): task_session(p)==tty->session\n",
		       task_pid_vnr(p), p->comm);
		(void)group_send_signal_locked(SIGKILL, SEND_SIG_PRIV, p);
	});
	// Every other thread that is controlled by the terminal or holds a file of it.
	list_link *head = &init_task.all_tasks_link;
	// init_task serves only as the list head, so the walk never visits it.
	for (list_link *lp = head->next; lp != head; lp = lp->next) {
		task_struct *leader = container_of(lp, task_struct, all_tasks_link);
		signal_state *sig = leader->signal;
		if (!sig)
			continue;
		list_link *th = &sig->thread_head;
		for (list_link *tp = th->next; tp != th; tp = tp->next) {
			task_struct *t = container_of(tp, task_struct, group_thread_link);
			// Being controlled by the terminal is enough to be killed; the scan of open files is
			// needed only for threads that are not.
			if (sig->tty == tty) {
				printk(KERN_NOTICE "SAK: killed process %d (%s): "
				       "task_session(p)==tty->session\n", task_pid_vnr(t), t->comm);
				(void)group_send_signal_locked(SIGKILL, SEND_SIG_PRIV, t);
				continue;
			}
			int fd1 = iterate_fd(t->files, 0, sak_file_is_tty, tty);
			if (fd1) {
				printk(KERN_NOTICE "SAK: killed process %d (%s): fd#%d opened to "
				       "the tty\n", task_pid_vnr(t), t->comm, fd1 - 1);
				force_sig(SIGKILL, t);
			}
		}
	}
}

} // namespace kernel
