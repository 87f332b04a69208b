// Pages spliced into a pipe by their producer (socket buffers): each becomes one ring
// buffer with the producer's operations, without copying. The writer side of the ring
// rules apply: no readers is EPIPE with SIGPIPE, a full ring waits unless told not to.
#include <kernel/errno.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/poll.h>
#include <uapi/signal.h>
#include <uapi/fs/splice.h>

namespace kernel {

namespace {

constexpr int sigio_input = 0x20001;	// the SIGIO code of "input available"

} // namespace

ssize_t
splice_pages_into_pipe(pipe *p, splice_pipe_desc *spd)
{
	ssize_t done = 0;
	int err = 0;
	unsigned i = 0;

	pipe_lock(p);
	while (i < spd->nr_pages) {
		if (!p->readers) {
			(void)send_sig(SIGPIPE, get_current(), 0);
			err = -EPIPE;
			break;
		}
		if (p->occupied < p->ring_size) {
			pipe_buf *buf = &p->ring[(p->first + p->occupied) & (p->ring_size - 1)];
			buf->pg = spd->pages[i];
			buf->offset = spd->partial[i].offset;
			buf->len = spd->partial[i].len;
			buf->private_ = spd->partial[i].private_;
			buf->flags = (spd->flags & SPLICE_F_GIFT) ? PIPE_BUF_FLAG_GIFT : 0;
			buf->ops = spd->ops;
			p->occupied++;
			done += spd->partial[i].len;
			i++;
			continue;
		}
		if (spd->flags & SPLICE_F_NONBLOCK) {
			err = -EAGAIN;
			break;
		}
		if (signal_pending(get_current())) {
			err = -ERESTARTSYS;
			break;
		}
		if (done)
			__wake_up_sync_key(&p->wait, TASK_INTERRUPTIBLE, 1,
					   reinterpret_cast<void *>(uintptr_t(POLLIN | POLLRDNORM)));
		p->writers_waiting++;
		pipe_buffers_wait(p);
		p->writers_waiting--;
	}
	pipe_unlock(p);
	if (done) {
		__wake_up_sync_key(&p->wait, TASK_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>(uintptr_t(POLLIN | POLLRDNORM)));
		kill_fasync(&p->async_readers, SIGIO, sigio_input);
	}
	for (; i < spd->nr_pages; i++)
		spd->release(spd, i);
	return done ? done : err;
}

} // namespace kernel
