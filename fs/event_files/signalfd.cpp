// signalfd: the reading task's own pending signals, from a chosen set, read as 128-byte
// records instead of being delivered to handlers. The descriptor keeps only the set (as the
// signals it may not take); the signals, their queues and the wait queue belong to the task
// that reads. Every look at the pending sets runs with interrupts off: the signal lock.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/file/signalfd.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>
#include <uapi/signal.h>
#include <uapi/fs/signalfd.h>

#include "../proc/pid/task_status.h"

namespace kernel {

namespace {

struct signalfd_state {
	sigset_t excluded;	// the complement of the user's set
};

constexpr size_t RECORD = sizeof(signalfd_siginfo);

u64
sign_extended(u32 value)
{
	return u64(s64(s32(value)));
}

// The record of one signal: only the fields its class fills, the rest zero.
void
record_fill(signalfd_siginfo *out, const siginfo *info)
{
	memset(out, 0, sizeof *out);
	out->ssi_signo = u32(info->signo);
	out->ssi_errno = info->error;
	out->ssi_code = siginfo_user_code(info->code);
	switch (info->code >> 16) {
	case SIGINFO_CLASS_KILL:
		out->ssi_pid = u32(info->kill.pid);
		out->ssi_uid = info->kill.uid;
		break;
	case SIGINFO_CLASS_TIMER:
		out->ssi_tid = u32(info->timer.tid);
		out->ssi_overrun = u32(info->timer.overrun);
		out->ssi_ptr = sign_extended(info->timer.value);
		out->ssi_int = s32(info->timer.value);
		break;
	case SIGINFO_CLASS_POLL:
		out->ssi_band = u32(info->poll.band);
		out->ssi_fd = info->poll.fd;
		break;
	case SIGINFO_CLASS_FAULT:
		out->ssi_addr = sign_extended(info->fault.addr);
		if (info->signo == SIGBUS &&
		    ((info->code & 0xffff) == 4 || (info->code & 0xffff) == 5))
			out->ssi_addr_lsb = u16(info->fault.addr_lsb);
		break;
	case SIGINFO_CLASS_CHILD:
		out->ssi_pid = u32(info->child.pid);
		out->ssi_uid = info->child.uid;
		out->ssi_status = info->child.status;
		out->ssi_utime = sign_extended(u32(info->child.utime));
		out->ssi_stime = sign_extended(u32(info->child.stime));
		break;
	default:
		// Queued real-time and message-queue signals, and codes sent from user space.
		out->ssi_pid = u32(info->rt.pid);
		out->ssi_uid = info->rt.uid;
		out->ssi_ptr = sign_extended(info->rt.value);
		out->ssi_int = s32(info->rt.value);
		break;
	}
}

// Whether the current task has a signal pending that the set lets through; signal lock held.
bool
takeable_pending_locked(const signalfd_state *state)
{
	task_struct *self = get_current();
	return first_pending_signal(&self->pending, &state->excluded) ||
	       first_pending_signal(&self->signal->shared_pending, &state->excluded);
}

// The next signal for the set into *info: its number, -EAGAIN without one when nowait, or
// -ERESTARTSYS when another signal ends the wait.
int
signalfd_dequeue(signalfd_state *state, siginfo *info, bool nowait)
{
	task_struct *self = get_current();
	for (;;) {
		{
			irq_guard irqs;
			if (const int sig = dequeue_signal(self, &state->excluded, info))
				return sig;
		}
		if (nowait)
			return -EAGAIN;
		const int err = wait_event_interruptible(&self->sighand->signalfd_wait, [&] {
			irq_guard irqs;
			return takeable_pending_locked(state);
		});
		if (err)
			return err;
	}
}

ssize_t
signalfd_read(file *f, user_ptr<char> buf, size_t count, s64 *)
{
	auto *state = static_cast<signalfd_state *>(f->private_data);
	size_t records = count / RECORD;
	if (!records)
		return -EINVAL;
	const bool nonblock = f->flags & O_NONBLOCK;
	ssize_t total = 0;
	int err = 0;
	for (; records; records--) {
		siginfo info;
		const int sig = signalfd_dequeue(state, &info, nonblock || total > 0);
		if (sig <= 0) {
			err = sig;
			break;
		}
		signalfd_siginfo record;
		record_fill(&record, &info);
		if (copy_to_user(user_ptr<void>(buf.unsafe_address() + size_t(total)), &record,
				 RECORD)) {
			err = -EFAULT;
			break;
		}
		total += ssize_t(RECORD);
	}
	return total ? total : err;
}

unsigned
signalfd_poll(file *f, poll_registration *reg)
{
	auto *state = static_cast<signalfd_state *>(f->private_data);
	poll_register_wait(f, &get_current()->sighand->signalfd_wait, reg);
	irq_guard irqs;
	return takeable_pending_locked(state) ? POLLIN : 0;
}

int
signalfd_release(inode *, file *f)
{
	kfree(f->private_data);
	return 0;
}

void
signalfd_show_fdinfo(seq_file *m, file *f)
{
	auto *state = static_cast<signalfd_state *>(f->private_data);
	sigset_t wanted;
	{
		irq_guard irqs;
		wanted = state->excluded;
	}
	for (u32 &word : wanted.sig)
		word = ~word;
	proc_seq_put_sigset(m, "sigmask:\t", &wanted);
}

const file_operations signalfd_fops = {
	.llseek = noop_llseek,
	.read = signalfd_read,
	.poll = signalfd_poll,
	.release = signalfd_release,
	.show_fdinfo = signalfd_show_fdinfo,
};

} // namespace

void
signalfd_waiters_detach(sighand_table *table)
{
	if (waitqueue_active(&table->signalfd_wait))
		__wake_up(&table->signalfd_wait, TASK_NORMAL, 0,
			  reinterpret_cast<void *>(uintptr_t(POLLHUP | POLLFREE)));
}

long
sys_signalfd4(int fd, user_ptr<const user_sigset> mask, u32 size, u32 flags)
{
	if (flags & ~(SFD_NONBLOCK | SFD_CLOEXEC))
		return -EINVAL;
	user_sigset user;
	if (size != SIGSET_BYTES || copy_from_user(&user, mask, sizeof user))
		return -EINVAL;
	sigset_t excluded;
	memcpy(excluded.sig, user.sig, sizeof excluded.sig);
	// SIGKILL and SIGSTOP are never read, whatever the set says.
	sigset_del(&excluded, SIGKILL);
	sigset_del(&excluded, SIGSTOP);
	for (u32 &word : excluded.sig)
		word = ~word;

	if (fd == -1) {
		auto *state = static_cast<signalfd_state *>(kmalloc(sizeof(signalfd_state),
								      GFP_KERNEL));
		if (!state)
			return -ENOMEM;
		state->excluded = excluded;
		const int made = anon_inode_getfd("[signalfd]", &signalfd_fops, state,
						  O_RDWR | (flags & (O_CLOEXEC | O_NONBLOCK)));
		if (made < 0)
			kfree(state);
		return made;
	}
	file *f = fget(unsigned(fd));
	if (!f)
		return -EBADF;
	if (f->ops != &signalfd_fops) {
		fput(f);
		return -EINVAL;
	}
	auto *state = static_cast<signalfd_state *>(f->private_data);
	{
		irq_guard irqs;
		state->excluded = excluded;
	}
	wake_up(&get_current()->sighand->signalfd_wait);
	fput(f);
	return fd;
}

long
sys_signalfd(int fd, user_ptr<const user_sigset> mask, u32 size)
{
	return sys_signalfd4(fd, mask, size, 0);
}

} // namespace kernel
