// Opening a FIFO: the inode gets a pipe while anyone has it open, and a reader or writer
// waits for the other side unless it opened non-blocking (a writer without readers then
// fails with -ENXIO) or opened both ends. The open counters let a waiter see that a partner
// came even when it has already gone again.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/fs/super.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/magic.h>

#include "pipe_internal.h"

namespace kernel {

namespace {

void
partner_wake(pipe *p)
{
	wake_up_interruptible(&p->wait);
}

// Sleeps until *counter moves: 0, or -ERESTARTSYS when a signal came first.
int
pipe_partner_wait(pipe *p, const unsigned *counter)
{
	const unsigned seen = *counter;
	while (seen == *counter) {
		pipe_buffers_wait(p);
		if (signal_pending(get_current()))
			break;
	}
	return seen == *counter ? -ERESTARTSYS : 0;
}

// The inode's pipe with this open counted in its holders, or null without memory.
pipe *
fifo_pipe_hold(inode *node)
{
	auto *p = static_cast<pipe *>(node->pipe_or_device);
	if (p) {
		p->holders++;
		return p;
	}
	p = pipe_info_alloc();
	if (!p)
		return nullptr;
	// The allocation may have slept while another opener attached a pipe.
	if (auto *theirs = static_cast<pipe *>(node->pipe_or_device)) {
		pipe_free(p);
		theirs->holders++;
		return theirs;
	}
	p->holders = 1;
	node->pipe_or_device = p;
	return p;
}

// Drops a failed open's hold; called locked, returns unlocked.
void
fifo_pipe_drop_locked(inode *node, pipe *p) RELEASE(p->lock)
{
	lock_assert_held(&p->lock);
	const bool last = --p->holders == 0;
	if (last)
		node->pipe_or_device = nullptr;
	mutex_unlock(&p->lock);
	if (last)
		pipe_free(p);
}

int
fifo_open_reader(pipe *p, file *f, bool anonymous)
{
	p->read_opens++;
	if (p->readers++ == 0)
		partner_wake(p);
	if (anonymous || p->writers)
		return 0;
	if (f->flags & O_NONBLOCK) {
		// No hang-up until a writer has come and gone.
		f->version = p->write_opens;
		return 0;
	}
	if (pipe_partner_wait(p, &p->write_opens) == 0)
		return 0;
	if (--p->readers == 0)
		partner_wake(p);
	return -ERESTARTSYS;
}

int
fifo_open_writer(pipe *p, file *f, bool anonymous)
{
	if (!anonymous && (f->flags & O_NONBLOCK) && !p->readers)
		return -ENXIO;
	p->write_opens++;
	if (p->writers++ == 0)
		partner_wake(p);
	if (anonymous || p->readers)
		return 0;
	if (pipe_partner_wait(p, &p->read_opens) == 0)
		return 0;
	if (--p->writers == 0)
		partner_wake(p);
	return -ERESTARTSYS;
}

} // namespace

int
fifo_file_open(inode *node, file *f)
{
	f->version = 0;
	pipe *p = fifo_pipe_hold(node);
	if (!p)
		return -ENOMEM;
	f->private_data = p;
	const bool anonymous = node->sb && node->sb->magic == PIPEFS_MAGIC;
	mutex_lock(&p->lock);
	f->mode &= mode_read | mode_write;
	int err = 0;
	switch (f->mode) {
	case mode_read:
		err = fifo_open_reader(p, f, anonymous);
		break;
	case mode_write:
		err = fifo_open_writer(p, f, anonymous);
		break;
	case mode_read | mode_write:
		// Both ends at once: never waits.
		p->readers++;
		p->writers++;
		p->read_opens++;
		p->write_opens++;
		if (p->readers == 1 || p->writers == 1)
			partner_wake(p);
		break;
	default:
		err = -EINVAL;
		break;
	}
	if (err) {
		fifo_pipe_drop_locked(node, p);
		return err;
	}
	mutex_unlock(&p->lock);
	return 0;
}

} // namespace kernel
