// The pipe ring: a power-of-two array of page buffers, read from `first` and written after
// the last occupied one. Small writes append to the last buffer when it allows merging, so
// byte-by-byte writers do not use a page per byte; a write of at most a page never shares
// its bytes with another writer's. One spare page is kept so that a reader freeing a page and
// a writer needing one do not go through the page allocator.
//
// Locks: pipe::lock covers everything in the record; sleepers drop it (pipe_buffers_wait).
// Wake-ups of the other side go out after the lock is dropped where possible, with the event
// mask as key so that pollers of the wrong direction stay asleep.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/fs/super.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>
#include <uapi/signal.h>

#include "pipe_internal.h"

namespace kernel {

unsigned int pipe_max_size = 1048576;
unsigned long pipe_user_pages_hard;
unsigned long pipe_user_pages_soft = 16384;

namespace {

constexpr unsigned page_bytes = 4096;
// SIGIO codes of asynchronous notices: input available, output possible.
constexpr int sigio_input = 0x20001;
constexpr int sigio_output = 0x20002;

void
pipe_anon_buf_release(pipe *p, pipe_buf *buf)
{
	// A page nobody else holds becomes the spare, unless there is one already.
	if (page_count_raw(buf->pg) == 1 && !p->spare_page)
		p->spare_page = buf->pg;
	else
		put_page(buf->pg);
}

const pipe_buf_operations anon_pipe_buf_ops = {
	.can_merge = 1,
	.confirm = generic_pipe_buf_confirm,
	.release = pipe_anon_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

const pipe_buf_operations packet_pipe_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = pipe_anon_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

pipe_buf *
ring_slot(pipe *p, unsigned index)
{
	return &p->ring[index & (p->ring_size - 1)];
}

void
async_notice(fasync_entry **list, int band)
{
	if (*list)
		kill_fasync(list, SIGIO, band);
}

// Every sleeper queues itself under the pipe lock before it drops it, and the state it
// waits for was changed under the same lock, so a queue seen empty after the barrier has
// nobody to wake.
void
side_wake(pipe *p, unsigned events)
{
	__sync_synchronize();
	if (waitqueue_active(&p->wait))
		__wake_up_sync_key(&p->wait, TASK_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>(uintptr_t(events)));
}

void
readers_wake(pipe *p)
{
	side_wake(p, POLLIN | POLLRDNORM);
	async_notice(&p->async_readers, sigio_input);
}

void
writers_wake(pipe *p)
{
	side_wake(p, POLLOUT | POLLWRNORM);
	async_notice(&p->async_writers, sigio_output);
}

void
buf_release(pipe *p, pipe_buf *buf)
{
	const pipe_buf_operations *ops = buf->ops;
	buf->ops = nullptr;
	ops->release(p, buf);
}

uid_account *
current_account()
{
	return current_cred()->account;
}

bool
user_over_limit(unsigned long limit, const uid_account *user)
{
	return limit && static_cast<unsigned long>(atomic_read(&user->pipe_bufs)) >= limit;
}

// Appends the tail of a write that does not fill whole pages to the last buffer when it
// fits there: bytes taken (0 when it does not fit) or a negative error.
ssize_t
write_merge(pipe *p, iov_iter *from)
{
	const size_t chars = iov_iter_count(from) & (page_bytes - 1);
	if (!p->occupied || !chars)
		return 0;
	pipe_buf *last = ring_slot(p, p->first + p->occupied - 1);
	if (!last->ops->can_merge || last->offset + last->len + chars > page_bytes)
		return 0;
	if (const int err = last->ops->confirm(p, last))
		return err;
	if (copy_page_from_iter(last->pg, last->offset + last->len, chars, from) != chars)
		return -EFAULT;
	last->len += unsigned(chars);
	return ssize_t(chars);
}

// Fills the next free slot with up to a page of the write: bytes or a negative error.
ssize_t
write_slot_fill(pipe *p, file *f, iov_iter *from)
{
	page *pg = p->spare_page;
	if (!pg) {
		pg = kernel_pages_alloc(GFP_USER, 0);
		if (!pg)
			return -ENOMEM;
		p->spare_page = pg;
	}
	const size_t left = iov_iter_count(from);
	const size_t n = left < page_bytes ? left : page_bytes;
	if (copy_page_from_iter(pg, 0, n, from) != n)
		return -EFAULT;
	const bool packet = f->flags & O_DIRECT;
	*ring_slot(p, p->first + p->occupied) = {
		pg, 0, unsigned(n), packet ? &packet_pipe_buf_ops : &anon_pipe_buf_ops,
		packet ? PIPE_BUF_FLAG_PACKET : 0, 0};
	p->occupied++;
	p->spare_page = nullptr;
	return ssize_t(n);
}

void
write_time_update(file *f)
{
	(void)file_update_time_unless_frozen(f);
}

} // namespace

void
pipe_readers_wake(pipe *p)
{
	readers_wake(p);
}

void
pipe_writers_wake(pipe *p)
{
	writers_wake(p);
}

void
pipe_buf_release(pipe *p, pipe_buf *buf)
{
	buf_release(p, buf);
}

// ---- Buffer operations ----

int
generic_pipe_buf_confirm(pipe *, pipe_buf *)
{
	return 0;
}

void
generic_pipe_buf_get(pipe *, pipe_buf *buf)
{
	get_page(buf->pg);
}

void
generic_pipe_buf_release(pipe *, pipe_buf *buf)
{
	put_page(buf->pg);
}

int
generic_pipe_buf_steal(pipe *, pipe_buf *buf)
{
	if (page_count_raw(buf->pg) != 1)
		return 1;
	// Nobody else holds the page, so nobody else can hold its lock either.
	(void)trylock_page(buf->pg);
	return 0;
}

// ---- Locking and waiting ----

// Unchecked, as is pipe_unlock: a pipe without holders is not locked at all.
void
pipe_lock(pipe *p) NO_THREAD_SAFETY_ANALYSIS
{
	if (p->holders)
		mutex_lock(&p->lock);
}

void
pipe_unlock(pipe *p) NO_THREAD_SAFETY_ANALYSIS
{
	if (p->holders)
		mutex_unlock(&p->lock);
}

void
pipe_pair_lock(pipe *a, pipe *b)
{
	if (a == b)
		__builtin_trap();
	if (a < b) {
		pipe_lock(a);
		pipe_lock(b);
	} else {
		pipe_lock(b);
		pipe_lock(a);
	}
}

void
pipe_buffers_wait(pipe *p)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, get_current());
	prepare_to_wait(&p->wait, &wait, TASK_INTERRUPTIBLE);
	pipe_unlock(p);
	schedule();
	finish_wait(&p->wait, &wait);
	pipe_lock(p);
}

// ---- The record ----

pipe *
pipe_info_alloc()
{
	uid_account *user = get_uid_account(current_account());
	auto *p = static_cast<pipe *>(kzalloc(sizeof(pipe), GFP_KERNEL));
	if (!p || user_over_limit(pipe_user_pages_hard, user)) {
		kfree(p);
		put_uid_account(user);
		return nullptr;
	}
	const unsigned size = user_over_limit(pipe_user_pages_soft, user) ? 1 : PIPE_DEF_BUFFERS;
	p->ring = static_cast<pipe_buf *>(kzalloc(size * sizeof(pipe_buf), GFP_KERNEL));
	if (!p->ring) {
		kfree(p);
		put_uid_account(user);
		return nullptr;
	}
	init_waitqueue_head(&p->wait);
	p->read_opens = p->write_opens = 1;
	p->ring_size = size;
	p->owner = user;
	(void)atomic_add_return(int(size), &user->pipe_bufs);
	mutex_init(&p->lock);
	return p;
}

void
pipe_free(pipe *p)
{
	(void)atomic_sub_return(int(p->ring_size), &p->owner->pipe_bufs);
	put_uid_account(p->owner);
	for (unsigned i = 0; i < p->ring_size; i++) {
		if (p->ring[i].ops)
			buf_release(p, &p->ring[i]);
	}
	if (p->spare_page)
		__free_page(p->spare_page);
	kfree(p->ring);
	kfree(p);
}

pipe *
pipe_of_file(const file *f)
{
	return f->ops == &pipe_file_operations ? static_cast<pipe *>(f->private_data) : nullptr;
}

// ---- File operations ----

ssize_t
pipe_file_write(kiocb *iocb, iov_iter *from)
{
	if (iov_iter_count(from) == 0)
		return 0;
	file *f = iocb->filp;
	pipe *p = static_cast<pipe *>(f->private_data);
	ssize_t done = 0;
	int err = 0;
	bool wake = false;

	pipe_lock(p);
	if (!p->readers) {
		(void)send_sig(SIGPIPE, get_current(), 0);
		err = -EPIPE;
		goto out;
	}
	{
		const ssize_t merged = write_merge(p, from);
		if (merged < 0) {
			err = int(merged);
			goto out;
		}
		if (merged) {
			wake = true;
			done = merged;
		}
	}
	while (iov_iter_count(from)) {
		if (!p->readers) {
			(void)send_sig(SIGPIPE, get_current(), 0);
			err = -EPIPE;
			break;
		}
		if (p->occupied < p->ring_size) {
			wake = true;
			const ssize_t n = write_slot_fill(p, f, from);
			if (n < 0) {
				err = int(n);
				break;
			}
			done += n;
			continue;
		}
		// The ring is full.
		if (f->flags & O_NONBLOCK) {
			err = -EAGAIN;
			break;
		}
		if (signal_pending(get_current())) {
			err = -ERESTARTSYS;
			break;
		}
		if (wake) {
			readers_wake(p);
			wake = false;
		}
		p->writers_waiting++;
		pipe_buffers_wait(p);
		p->writers_waiting--;
	}
out:
	pipe_unlock(p);
	if (wake)
		readers_wake(p);
	if (done > 0)
		write_time_update(f);
	return done ? done : err;
}

ssize_t
pipe_file_read(kiocb *iocb, iov_iter *to)
{
	if (iov_iter_count(to) == 0)
		return 0;
	file *f = iocb->filp;
	pipe *p = static_cast<pipe *>(f->private_data);
	ssize_t done = 0;
	int err = 0;
	bool wake = false;

	pipe_lock(p);
	for (;;) {
		while (p->occupied && iov_iter_count(to)) {
			pipe_buf *b = ring_slot(p, p->first);
			const size_t left = iov_iter_count(to);
			const size_t n = b->len < left ? b->len : left;
			err = b->ops->confirm(p, b);
			if (err)
				goto out;
			if (copy_page_to_iter(b->pg, b->offset, n, to) != n) {
				err = -EFAULT;
				goto out;
			}
			done += ssize_t(n);
			b->offset += unsigned(n);
			b->len -= unsigned(n);
			if (b->flags & PIPE_BUF_FLAG_PACKET) {
				// A message is consumed whole, whatever the reader asked for.
				b->len = 0;
				iov_iter_truncate(to, 0);
			}
			if (!b->len) {
				buf_release(p, b);
				p->first = (p->first + 1) & (p->ring_size - 1);
				p->occupied--;
				wake = true;
			}
		}
		if (!iov_iter_count(to) || !p->writers)
			break;
		if (!p->writers_waiting) {
			if (done)
				break;
			if (f->flags & O_NONBLOCK) {
				err = -EAGAIN;
				break;
			}
		}
		if (signal_pending(get_current())) {
			err = -ERESTARTSYS;
			break;
		}
		if (wake) {
			writers_wake(p);
			wake = false;
		}
		pipe_buffers_wait(p);
	}
out:
	pipe_unlock(p);
	if (wake)
		writers_wake(p);
	if (done > 0 && !(f->flags & O_NOATIME))
		touch_atime(&f->f_path);
	return done ? done : err;
}

unsigned
pipe_file_poll(file *f, poll_registration *reg)
{
	pipe *p = static_cast<pipe *>(f->private_data);
	poll_register_wait(f, &p->wait, reg);
	const unsigned occupied = p->occupied;
	unsigned mask = 0;
	if (f->mode & mode_read) {
		if (occupied)
			mask |= POLLIN | POLLRDNORM;
		// A FIFO reader that came before any writer sees no hang-up until one has come.
		if (!p->writers && f->version != p->write_opens)
			mask |= POLLHUP;
	}
	if (f->mode & mode_write) {
		if (occupied < p->ring_size)
			mask |= POLLOUT | POLLWRNORM;
		if (!p->readers)
			mask |= POLLERR;
	}
	return mask;
}

long
pipe_file_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	if (cmd != FIONREAD)
		return -EIOCTL_UNKNOWN;
	pipe *p = static_cast<pipe *>(f->private_data);
	pipe_lock(p);
	int count = 0;
	for (unsigned i = 0; i < p->occupied; i++)
		count += int(ring_slot(p, p->first + i)->len);
	pipe_unlock(p);
	return put_user(count, user_ptr<int>(arg));
}

int
pipe_file_release(inode *node, file *f)
{
	pipe *p = static_cast<pipe *>(f->private_data);
	mutex_lock(&p->lock);
	if (f->mode & mode_read)
		p->readers--;
	if (f->mode & mode_write)
		p->writers--;
	if (p->readers || p->writers) {
		__wake_up_sync_key(&p->wait, TASK_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>(
					   uintptr_t(POLLIN | POLLOUT | POLLRDNORM | POLLERR |
						     POLLHUP)));
		async_notice(&p->async_readers, sigio_input);
		async_notice(&p->async_writers, sigio_output);
	}
	const bool last = --p->holders == 0;
	if (last && node->pipe_or_device == p)
		node->pipe_or_device = nullptr;
	mutex_unlock(&p->lock);
	if (last)
		pipe_free(p);
	return 0;
}

int
pipe_file_fasync(int fd, file *f, int on)
{
	pipe *p = static_cast<pipe *>(f->private_data);
	int ret = 0;
	mutex_lock(&p->lock);
	if (f->mode & mode_read)
		ret = fasync_helper(fd, f, on, &p->async_readers);
	if (ret >= 0 && (f->mode & mode_write)) {
		ret = fasync_helper(fd, f, on, &p->async_writers);
		if (ret < 0 && (f->mode & mode_read))
			(void)fasync_helper(-1, f, 0, &p->async_readers);
	}
	mutex_unlock(&p->lock);
	return ret < 0 ? ret : 0;
}

const file_operations pipe_file_operations = {
	.llseek = no_llseek,
	.read_iter = pipe_file_read,
	.write_iter = pipe_file_write,
	.poll = pipe_file_poll,
	.unlocked_ioctl = pipe_file_ioctl,
	.open = fifo_file_open,
	.release = pipe_file_release,
	.fasync = pipe_file_fasync,
};

// ---- Resizing ----

namespace {

// Bytes rounded up to a power-of-two number of pages (0 counts as one); 0 when too large.
unsigned long
pipe_size_round_pages(unsigned long bytes)
{
	const u64 pages = (u64(bytes) + page_bytes - 1) / page_bytes;
	u64 pow = 1;
	while (pow < pages)
		pow <<= 1;
	return pow * page_bytes > 0xffffffffull ? 0 : static_cast<unsigned long>(pow);
}

long
pipe_ring_resize_locked(pipe *p, unsigned long pages)
{
	if (pages < p->occupied)
		return -EBUSY;
	auto *ring = static_cast<pipe_buf *>(kzalloc(pages * sizeof(pipe_buf), GFP_KERNEL));
	if (!ring)
		return -ENOMEM;
	for (unsigned i = 0; i < p->occupied; i++)
		ring[i] = *ring_slot(p, p->first + i);
	(void)atomic_add_return(int(pages) - int(p->ring_size), &p->owner->pipe_bufs);
	kfree(p->ring);
	p->ring = ring;
	p->first = 0;
	p->ring_size = unsigned(pages);
	return long(pages * page_bytes);
}

} // namespace

unsigned long
pipe_size_round(unsigned long bytes)
{
	return pipe_size_round_pages(bytes) * page_bytes;
}

long
pipe_size_fcntl(file *f, unsigned cmd, unsigned long arg)
{
	pipe *p = pipe_of_file(f);
	if (!p)
		return -EBADF;
	long ret;
	pipe_lock(p);
	if (cmd == F_GETPIPE_SZ) {
		ret = long(p->ring_size * page_bytes);
	} else if (cmd != F_SETPIPE_SZ) {
		ret = -EINVAL;
	} else {
		const unsigned long pages = pipe_size_round_pages(arg);
		// Only growing needs the privilege: shrinking lowers what the owner uses.
		const bool limited = pages > p->ring_size &&
				     (user_over_limit(pipe_user_pages_hard, p->owner) ||
				      user_over_limit(pipe_user_pages_soft, p->owner));
		if (!pages)
			ret = -EINVAL;
		else if (pages * page_bytes > pipe_max_size && !capable(CAP_SYS_RESOURCE))
			ret = -EPERM;
		else if (limited && !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN))
			ret = -EPERM;
		else
			ret = pipe_ring_resize_locked(p, pages);
	}
	pipe_unlock(p);
	return ret;
}

} // namespace kernel
