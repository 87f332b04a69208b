// Pipe to pipe: splice moves buffers from one ring to the other (a whole buffer by its
// descriptor alone, a part by sharing the page), tee links the input's buffers into the
// output without consuming them.
//
// Locks: the waits for data and room run with neither pipe locked; the moves hold both,
// taken in address order.
#include <kernel/errno.h>
#include <kernel/fs/splice.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <uapi/signal.h>
#include <uapi/fs/splice.h>

namespace kernel {

namespace {

// A buffer whose page another pipe also shows: writes must not be merged into it, or one
// pipe's appended bytes would land in the other's data.
const pipe_buf_operations splice_shared_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = generic_pipe_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

// Links ibuf's page into obuf with a reference of its own.
void
splice_buffer_share(pipe *in, pipe_buf *ibuf, pipe_buf *obuf)
{
	ibuf->ops->get(in, ibuf);
	*obuf = *ibuf;
	obuf->flags &= ~PIPE_BUF_FLAG_GIFT;
	if (obuf->ops->can_merge)
		obuf->ops = &splice_shared_buf_ops;
}

// 1 once the input has a buffer, 0 when no writer is left, or an error.
int
splice_input_pipe_wait(pipe *p, unsigned flags)
{
	if (p->occupied)
		return 1;
	int ret = 1;
	pipe_lock(p);
	while (!p->occupied) {
		if (signal_pending(get_current())) {
			ret = -ERESTARTSYS;
			break;
		}
		if (!p->writers) {
			ret = 0;
			break;
		}
		if (!p->writers_waiting && (flags & SPLICE_F_NONBLOCK)) {
			ret = -EAGAIN;
			break;
		}
		pipe_buffers_wait(p);
	}
	pipe_unlock(p);
	return ret;
}

// 0 once the output has room, or an error (-EPIPE with SIGPIPE when nobody reads).
int
splice_output_pipe_wait(pipe *p, unsigned flags)
{
	if (p->occupied < p->ring_size)
		return 0;
	int ret = 0;
	pipe_lock(p);
	while (p->occupied >= p->ring_size) {
		if (!p->readers) {
			(void)send_sig(SIGPIPE, get_current(), 0);
			ret = -EPIPE;
			break;
		}
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(get_current())) {
			ret = -ERESTARTSYS;
			break;
		}
		p->writers_waiting++;
		pipe_buffers_wait(p);
		p->writers_waiting--;
	}
	pipe_unlock(p);
	return ret;
}

void
pipe_pair_unlock(pipe *a, pipe *b)
{
	pipe_unlock(a);
	pipe_unlock(b);
}

int
splice_both_wait(pipe *in, pipe *out, unsigned flags)
{
	const int ret = splice_input_pipe_wait(in, flags);
	if (ret <= 0)
		return ret;
	const int err = splice_output_pipe_wait(out, flags);
	return err ? err : 1;
}

// Moves (or, for a part, shares) the first input buffer into the next output slot.
size_t
splice_buffer_move(pipe *in, pipe *out, size_t want)
{
	pipe_buf *ibuf = pipe_slot(in, in->first);
	pipe_buf *obuf = pipe_slot(out, out->first + out->occupied);
	size_t n;
	if (want >= ibuf->len) {
		n = ibuf->len;
		*obuf = *ibuf;
		ibuf->ops = nullptr;
		in->first = (in->first + 1) & (in->ring_size - 1);
		in->occupied--;
	} else {
		n = want;
		splice_buffer_share(in, ibuf, obuf);
		obuf->len = unsigned(n);
		ibuf->offset += unsigned(n);
		ibuf->len -= unsigned(n);
	}
	out->occupied++;
	return n;
}

} // namespace

ssize_t
splice_pipe_to_pipe(pipe *in, pipe *out, size_t len, unsigned flags)
{
	ssize_t done = 0;
	ssize_t ret = 0;
	bool input_freed = false;
	for (;;) {
		ret = splice_both_wait(in, out, flags);
		if (ret <= 0)
			break;
		pipe_pair_lock(in, out);
		bool again = false;
		while (len) {
			if (!out->readers) {
				(void)send_sig(SIGPIPE, get_current(), 0);
				ret = -EPIPE;
				break;
			}
			if (!in->occupied && !in->writers) {
				ret = 0;
				break;
			}
			if (!in->occupied || out->occupied >= out->ring_size) {
				if (done)
					break;
				if (flags & SPLICE_F_NONBLOCK) {
					ret = -EAGAIN;
					break;
				}
				again = true;
				break;
			}
			const bool whole = len >= pipe_slot(in, in->first)->len;
			const size_t n = splice_buffer_move(in, out, len);
			input_freed |= whole;
			done += ssize_t(n);
			len -= n;
		}
		pipe_pair_unlock(in, out);
		if (!again)
			break;
	}
	if (done)
		pipe_readers_wake(out);
	if (input_freed)
		pipe_writers_wake(in);
	return done ? done : ret;
}

ssize_t
splice_tee(pipe *in, pipe *out, size_t len, unsigned flags)
{
	int ret = splice_both_wait(in, out, flags);
	if (ret <= 0)
		return ret;
	pipe_pair_lock(in, out);
	ssize_t done = 0;
	ret = 0;
	for (unsigned i = 0; len && i < in->occupied; i++) {
		if (!out->readers) {
			(void)send_sig(SIGPIPE, get_current(), 0);
			ret = -EPIPE;
			break;
		}
		if (out->occupied >= out->ring_size)
			break;
		pipe_buf *ibuf = pipe_slot(in, in->first + i);
		pipe_buf *obuf = pipe_slot(out, out->first + out->occupied);
		splice_buffer_share(in, ibuf, obuf);
		if (obuf->len > len)
			obuf->len = unsigned(len);
		out->occupied++;
		done += obuf->len;
		len -= obuf->len;
	}
	if (!done && !ret && in->writers_waiting && (flags & SPLICE_F_NONBLOCK))
		ret = -EAGAIN;
	pipe_pair_unlock(in, out);
	if (done)
		pipe_readers_wake(out);
	return done ? done : ret;
}

} // namespace kernel
