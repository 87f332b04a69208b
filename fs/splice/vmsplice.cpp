// vmsplice(2): user memory into a pipe by pinning its pages (the reader sees the caller's
// pages themselves; with SPLICE_F_GIFT it may also take them), or the pipe's bytes copied
// out into user memory.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/splice.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/iovec.h>
#include <uapi/fs/splice.h>

#include "splice_batch.h"

namespace kernel {

namespace {

// Serves both directions of vmsplice, chosen by which pipe end the descriptor is open for. The
// write end pins user pages vector by vector into a splice_batch and passes them on in one call,
// so the ring size bounds one call; the read end walks the pipe's buffers under its lock and
// copies them out through an iov_iter.
constexpr u32 page_bytes = 4096;

// The pages stay the caller's unless they were given.
int
splice_user_buf_steal(pipe *p, pipe_buf *buf)
{
	if (!(buf->flags & PIPE_BUF_FLAG_GIFT))
		return 1;
	// A user page may already be on an LRU list, which the taker has to know before placing it
	// anywhere.
	buf->flags |= PIPE_BUF_FLAG_LRU;
	return generic_pipe_buf_steal(p, buf);
}

void
splice_user_buf_release(pipe *, pipe_buf *buf)
{
	put_page(buf->pg);
	buf->flags &= ~PIPE_BUF_FLAG_LRU;
}

// Merging is off because an appended write would land in the caller's own memory.
const pipe_buf_operations splice_user_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = splice_user_buf_release,
	.steal = splice_user_buf_steal,
	.get = generic_pipe_buf_get,
};

// Pins the pages of one vector into the batch: the pages pinned (perhaps fewer than the
// vector spans), or an error.
long
vector_pages_pin(splice_batch *b, const user_iovec &v)
{
	// A vector at base 8092 with length 5000 has offset 3996 and spans (3996 + 5000 + 4095) / 4096
	// = 3 pages, with shares of 100, 4096 and 804 bytes.
	const u32 offset = v.base & (page_bytes - 1);
	unsigned long count = (offset + v.len + page_bytes - 1) / page_bytes;
	const unsigned room = b->maximum - b->spd.nr_pages;
	if (count > room)
		count = room;
	mm_struct *mm = get_current()->mm;
	// The address space must not change while its pages are looked up and pinned.
	down_read(&mm->mmap_sem);
	const long got = get_user_pages(get_current(), mm, v.base - offset, count, 0, 0,
					&b->spd.pages[b->spd.nr_pages], nullptr);
	up_read(&mm->mmap_sem);
	// Zero pinned pages become -EFAULT, so the caller sees either a positive count or an error.
	if (got <= 0)
		return got < 0 ? got : -EFAULT;
	u32 left = v.len;
	for (long i = 0; i < got; i++) {
		const u32 start = i ? 0 : offset;
		const u32 share = left < page_bytes - start ? left : page_bytes - start;
		b->spd.partial[b->spd.nr_pages++] = {start, share, 0};
		left -= share;
	}
	return got;
}

long
vmsplice_to_pipe(pipe *p, user_ptr<const user_iovec> uvec, u32 count, u32 flags)
{
	splice_batch b;
	if (const int err = splice_batch_grow(&b, p))
		return err;
	long err = 0;
	for (u32 i = 0; i < count && b.spd.nr_pages < b.maximum; i++) {
		user_iovec v;
		if (copy_from_user(&v, user_ptr<const void>(uvec.unsafe_address() + i * sizeof v),
				   sizeof v)) {
			err = -EFAULT;
			break;
		}
		// An empty vector ends the list rather than being skipped.
		if (!v.len)
			break;
		if (!access_ok(v.base, v.len)) {
			err = -EFAULT;
			break;
		}
		const unsigned long spans = ((v.base & (page_bytes - 1)) + v.len + page_bytes - 1) /
					    page_bytes;
		const long got = vector_pages_pin(&b, v);
		if (got < 0) {
			err = got;
			break;
		}
		// Going on after a partly pinned vector would leave a gap in the byte stream, so the batch
		// stops here.
		if (size_t(got) < spans)
			break;
	}
	long ret = err;
	// Pages pinned before an error still go into the pipe, and their result replaces the error.
	if (b.spd.nr_pages) {
		b.spd.flags = flags;
		b.spd.ops = &splice_user_buf_ops;
		b.spd.release = splice_batch_page_put;
		ret = splice_pages_into_pipe(p, &b.spd);
	}
	splice_batch_shrink(&b);
	return ret;
}

int
splice_user_copy_actor(pipe *, pipe_buf *buf, splice_cursor *c)
{
	const size_t n = copy_page_to_iter(buf->pg, buf->offset, c->current_len, c->target.iter);
	// A short copy means the user memory faulted, and counts as a failure even if some bytes
	// arrived.
	return n == c->current_len ? int(n) : -EFAULT;
}

long
vmsplice_to_user(pipe *p, user_ptr<const user_iovec> uvec, u32 count, u32 flags)
{
	user_iovec stack[UIO_FASTIOV];
	user_iovec *vec;
	long ret = copy_check_user_iovec(RW_READ, uvec, count, UIO_FASTIOV, stack, &vec);
	if (ret > 0) {
		iov_iter to;
		iov_iter_init(&to, 0, reinterpret_cast<const iovec *>(vec), count, size_t(ret));
		splice_cursor c = {};
		c.remaining = size_t(ret);
		c.flags = flags;
		c.target.iter = &to;
		pipe_lock(p);
		ret = __splice_from_pipe(p, &c, splice_user_copy_actor);
		pipe_unlock(p);
	}
	// Longer vectors were copied to the heap instead of the stack array.
	if (vec != stack)
		kfree(vec);
	return ret;
}

} // namespace

long
sys_vmsplice(int fd, user_ptr<const user_iovec> vec, u32 count, u32 flags)
{
	if (count > UIO_MAXIOV)
		return -EINVAL;
	// An empty request succeeds before the descriptor is looked at, so even a bad one gives 0.
	if (!count)
		return 0;
	fd_ref ref = __fdget(unsigned(fd));
	file *f = ref.get();
	if (!f)
		return -EBADF;
	pipe *p = pipe_of_file(f);
	long ret = -EBADF;
	// Write mode is tested first, so a descriptor open for both directions fills the pipe.
	if (p && (f->mode & mode_write))
		ret = vmsplice_to_pipe(p, vec, count, flags);
	else if (p && (f->mode & mode_read))
		ret = vmsplice_to_user(p, vec, count, flags);
	fd_ref_release(ref);
	return ret;
}

} // namespace kernel
