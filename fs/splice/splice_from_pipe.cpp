// Draining a pipe into a file: the wait for data, the buffer-at-a-time loop that hands each
// buffer to an actor, and the splice_write operations built on it (kernel writes, sendpage)
// plus the iterator write that gives a file system many buffers in one call.
//
// Locks: the caller of __splice_from_pipe holds the pipe lock; the waits drop it.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/splice.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <uapi/fs/splice.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// 1 once a buffer is present, 0 when no more will come (or, after progress, none is
// about to), -EAGAIN or -ERESTARTSYS.
int
splice_pipe_wait_data(pipe *p, splice_cursor *c)
{
	while (!p->occupied) {
		if (!p->writers)
			return 0;
		if (!p->writers_waiting && c->done)
			return 0;
		if (c->flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(get_current()))
			return -ERESTARTSYS;
		if (c->wake_writers) {
			pipe_writers_wake(p);
			c->wake_writers = false;
		}
		pipe_buffers_wait(p);
	}
	return 1;
}

// A buffer fully consumed leaves the ring.
void
splice_buf_consumed(pipe *p, pipe_buf *buf, splice_cursor *c)
{
	pipe_buf_release(p, buf);
	p->first = (p->first + 1) & (p->ring_size - 1);
	p->occupied--;
	if (p->holders)
		c->wake_writers = true;
}

// Offers the present buffers to the actor: 1 to wait for more, 0 when done, or an error.
ssize_t
splice_pipe_buffers_feed(pipe *p, splice_cursor *c, splice_actor actor)
{
	while (p->occupied) {
		pipe_buf *buf = pipe_slot(p, p->first);
		c->current_len = buf->len < c->remaining ? buf->len : unsigned(c->remaining);
		if (const int err = buf->ops->confirm(p, buf))
			return err == -ENODATA ? 0 : err;
		const int n = actor(p, buf, c);
		if (n <= 0)
			return n;
		buf->offset += unsigned(n);
		buf->len -= unsigned(n);
		c->done += size_t(n);
		c->pos += n;
		c->remaining -= size_t(n);
		if (!buf->len)
			splice_buf_consumed(p, buf, c);
		if (!c->remaining)
			return 0;
	}
	return 1;
}

int
splice_write_actor(pipe *, pipe_buf *buf, splice_cursor *c)
{
	s64 pos = c->pos;
	const char *data = static_cast<const char *>(page_address(buf->pg)) + buf->offset;
	return int(__kernel_write(c->target.f, data, c->current_len, &pos));
}

int
splice_sendpage_actor(pipe *p, pipe_buf *buf, splice_cursor *c)
{
	file *f = c->target.f;
	if (!f->ops->sendpage)
		return -EINVAL;
	int more = (c->flags & SPLICE_F_MORE) ? MSG_MORE : 0;
	if (c->current_len < c->remaining && p->occupied > 1)
		more |= MSG_SENDPAGE_NOTLAST;
	s64 pos = c->pos;
	return int(f->ops->sendpage(f, buf->pg, int(buf->offset), c->current_len, &pos, more));
}

// Collects up to want bytes of the ring into vec (one entry per buffer): the bytes, or an
// error from a buffer that cannot be confirmed (-ENODATA reads as the end: 0).
ssize_t
splice_ring_collect(pipe *p, bio_vec *vec, unsigned *count, size_t want)
{
	size_t got = 0;
	unsigned n = 0;
	for (unsigned i = 0; i < p->occupied && got < want; i++) {
		pipe_buf *buf = pipe_slot(p, p->first + i);
		if (const int err = buf->ops->confirm(p, buf))
			return err == -ENODATA ? 0 : err;
		const size_t take = buf->len < want - got ? buf->len : want - got;
		vec[n++] = {buf->pg, unsigned(take), buf->offset};
		got += take;
	}
	*count = n;
	return ssize_t(got);
}

// Frees the buffers the write took whole and shortens the one it took in part.
void
splice_ring_advance(pipe *p, size_t written, splice_cursor *c)
{
	while (written) {
		pipe_buf *buf = pipe_slot(p, p->first);
		if (buf->len > written) {
			buf->offset += unsigned(written);
			buf->len -= unsigned(written);
			return;
		}
		written -= buf->len;
		splice_buf_consumed(p, buf, c);
	}
}

ssize_t
splice_iter_write_once(pipe *p, file *f, splice_cursor *c, bio_vec *vec)
{
	unsigned count;
	const ssize_t total = splice_ring_collect(p, vec, &count, c->remaining);
	if (total <= 0)
		return total;
	iov_iter from;
	iov_iter_bvec(&from, ITER_WRITE, vec, count, size_t(total));
	kiocb cb = {};
	cb.filp = f;
	cb.waiter = get_current();
	cb.pos = c->pos;
	cb.nbytes = u32(total);
	ssize_t ret = f->ops->write_iter(&cb, &from);
	if (ret == -EIOCBQUEUED)
		ret = 0;
	if (ret <= 0)
		return ret;
	c->done += size_t(ret);
	c->remaining -= size_t(ret);
	c->pos = cb.pos;
	splice_ring_advance(p, size_t(ret), c);
	return ret;
}

} // namespace

ssize_t
__splice_from_pipe(pipe *p, splice_cursor *c, splice_actor actor)
{
	c->done = 0;
	c->wake_writers = false;
	ssize_t ret;
	do {
		ret = splice_pipe_wait_data(p, c);
		if (ret > 0)
			ret = splice_pipe_buffers_feed(p, c, actor);
	} while (ret > 0);
	if (c->wake_writers)
		pipe_writers_wake(p);
	return c->done ? ssize_t(c->done) : ret;
}

ssize_t
splice_pipe_feed(pipe *p, file *f, s64 *pos, size_t len, unsigned flags, splice_actor actor)
{
	splice_cursor c = {};
	c.remaining = len;
	c.flags = flags;
	c.target.f = f;
	c.pos = *pos;
	pipe_lock(p);
	const ssize_t ret = __splice_from_pipe(p, &c, actor);
	pipe_unlock(p);
	if (ret > 0)
		*pos = c.pos;
	return ret;
}

ssize_t
splice_default_write(pipe *p, file *f, s64 *pos, size_t len, unsigned flags)
{
	return splice_pipe_feed(p, f, pos, len, flags, splice_write_actor);
}

ssize_t
generic_splice_sendpage(pipe *p, file *f, s64 *pos, size_t len, unsigned flags)
{
	return splice_pipe_feed(p, f, pos, len, flags, splice_sendpage_actor);
}

ssize_t
iter_file_splice_write(pipe *p, file *f, s64 *pos, size_t len, unsigned flags)
{
	splice_cursor c = {};
	c.remaining = len;
	c.flags = flags;
	c.target.f = f;
	c.pos = *pos;
	pipe_lock(p);
	unsigned slots = p->ring_size;
	auto *vec = static_cast<bio_vec *>(kmalloc(slots * sizeof(bio_vec), GFP_KERNEL));
	ssize_t ret = vec ? 0 : -ENOMEM;
	while (vec && c.remaining) {
		ret = splice_pipe_wait_data(p, &c);
		if (ret <= 0)
			break;
		// The ring may have grown while the lock was dropped.
		if (p->ring_size > slots) {
			kfree(vec);
			slots = p->ring_size;
			vec = static_cast<bio_vec *>(kmalloc(slots * sizeof(bio_vec), GFP_KERNEL));
			if (!vec) {
				ret = -ENOMEM;
				break;
			}
		}
		ret = splice_iter_write_once(p, f, &c, vec);
		if (ret <= 0)
			break;
		*pos = c.pos;
	}
	kfree(vec);
	if (c.wake_writers)
		pipe_writers_wake(p);
	pipe_unlock(p);
	return c.done ? ssize_t(c.done) : ret;
}

ssize_t
splice_pipe_to_file(pipe *p, file *f, s64 *pos, size_t len, unsigned flags)
{
	if (f->ops->splice_write)
		return f->ops->splice_write(p, f, pos, len, flags);
	return splice_default_write(p, f, pos, len, flags);
}

} // namespace kernel
