// File-to-file splice (sendfile, copy-up): the input is read into a private pipe, which an
// actor then drains into the output. The private pipe lives on the caller's stack for the
// one call: nobody else can see it, so it has no holders and is never locked or woken, and
// it is always left empty.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/splice.h>
#include <kernel/sched/wait.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/splice.h>
#include <uapi/fs/stat.h>

namespace kernel {

namespace {

struct private_pipe {
	pipe p = {};
	pipe_buf ring[PIPE_DEF_BUFFERS] = {};

	private_pipe()
	{
		init_waitqueue_head(&p.wait);
		p.ring = ring;
		p.ring_size = PIPE_DEF_BUFFERS;
		p.readers = 1;
	}
	~private_pipe()
	{
		for (pipe_buf &buf : ring) {
			if (buf.ops)
				pipe_buf_release(&p, &buf);
		}
	}
	private_pipe(const private_pipe &) = delete;
	private_pipe &operator=(const private_pipe &) = delete;
};

ssize_t
splice_direct_write_actor(pipe *p, splice_cursor *c)
{
	return splice_pipe_to_file(p, c->target.f, c->out_pos, c->current_len, c->flags);
}

} // namespace

ssize_t
splice_direct_to_actor(file *in, splice_cursor *c, splice_direct_actor actor)
{
	const u32 type = in->inode->i_mode;
	if (!S_ISREG(type) && !S_ISBLK(type))
		return -EINVAL;
	private_pipe pp;
	const unsigned read_flags = c->flags;
	// Non-blocking applies to the input only; the private pipe never waits.
	c->flags &= ~SPLICE_F_NONBLOCK;
	size_t left = c->remaining;
	ssize_t done = 0;
	ssize_t ret = 0;
	while (left) {
		s64 pos = c->pos;
		ret = splice_file_to_pipe(in, &pos, &pp.p, left, read_flags);
		if (ret <= 0)
			break;
		const size_t read = size_t(ret);
		c->current_len = unsigned(read);
		ret = actor(&pp.p, c);
		if (ret <= 0)
			break;
		done += ret;
		left -= size_t(ret);
		c->pos += ret;
		if (size_t(ret) < read)
			break;
	}
	if (!(in->flags & O_NOATIME))
		touch_atime(&in->f_path);
	return done ? done : ret;
}

ssize_t
do_splice_direct(file *in, s64 *in_pos, file *out, s64 *out_pos, size_t len, unsigned flags)
{
	if (!(out->mode & mode_write))
		return -EBADF;
	if (out->flags & O_APPEND)
		return -EINVAL;
	const ssize_t checked = rw_check_area(RW_WRITE, out, out_pos, len);
	if (checked < 0)
		return checked;
	splice_cursor c = {};
	c.remaining = size_t(checked);
	c.flags = flags;
	c.target.f = out;
	c.pos = *in_pos;
	c.out_pos = out_pos;
	const ssize_t ret = splice_direct_to_actor(in, &c, splice_direct_write_actor);
	if (ret > 0)
		*in_pos = c.pos;
	return ret;
}

} // namespace kernel
