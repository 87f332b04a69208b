// eventfd: a 64-bit counter on the shared anonymous inode. Writers add to it, readers take
// the whole count (or 1 in semaphore mode), and the count never reaches the all-ones value,
// which poll reports as an overflow. The queue's lock is interrupt masking: kernel users may
// signal from interrupt handlers.
#include <kernel/errno.h>
#include <kernel/file/eventfd.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <uapi/fs/eventfd.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>

namespace kernel {

namespace {

constexpr u64 count_max = ~u64(0);
constexpr u32 creation_flags = EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC;
static_assert(creation_flags == 0x80081);

void *
wake_key(u32 events)
{
	return reinterpret_cast<void *>(uintptr_t(events));
}

void
ctx_free(eventfd_ctx *ctx)
{
	kfree(ctx);
}

// What a read takes now; the caller holds the queue lock and has seen a count above 0.
u64
take_locked(eventfd_ctx *ctx)
{
	const u64 taken = (ctx->flags & EFD_SEMAPHORE) ? 1 : ctx->count;
	ctx->count -= taken;
	return taken;
}

int
eventfd_release(inode *, file *f)
{
	auto *ctx = static_cast<eventfd_ctx *>(f->private_data);
	__wake_up(&ctx->wqh, TASK_NORMAL, 0, wake_key(POLLHUP));
	eventfd_ctx_put(ctx);
	return 0;
}

unsigned
eventfd_poll(file *f, poll_registration *reg)
{
	auto *ctx = static_cast<eventfd_ctx *>(f->private_data);
	poll_register_wait(f, &ctx->wqh, reg);
	irq_guard irqs;
	const u64 count = ctx->count;
	if (count == 0)
		return POLLOUT;
	if (count == count_max)
		return POLLIN | POLLERR;
	if (count == count_max - 1)
		return POLLIN;
	return POLLIN | POLLOUT;
}

ssize_t
eventfd_read(file *f, user_ptr<char> buf, size_t size, s64 *)
{
	if (size < sizeof(u64))
		return -EINVAL;
	u64 value;
	const int err = eventfd_ctx_read(static_cast<eventfd_ctx *>(f->private_data),
					 (f->flags & O_NONBLOCK) != 0, &value);
	if (err)
		return err;
	return put_user(value, user_ptr_cast<u64>(buf)) ? -EFAULT : ssize_t(sizeof(u64));
}

// Whether value can be added without bringing the count to the all-ones value.
bool
fits(const eventfd_ctx *ctx, u64 value)
{
	return count_max - ctx->count > value;
}

ssize_t
eventfd_write(file *f, user_ptr<const char> buf, size_t size, s64 *)
{
	if (size < sizeof(u64))
		return -EINVAL;
	u64 value;
	if (get_user(value, user_ptr_cast<const u64>(buf)))
		return -EFAULT;
	if (value == count_max)
		return -EINVAL;
	auto *ctx = static_cast<eventfd_ctx *>(f->private_data);
	for (;;) {
		{
			irq_guard irqs;
			if (fits(ctx, value)) {
				ctx->count += value;
				if (waitqueue_active(&ctx->wqh))
					__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, wake_key(POLLIN));
				return sizeof(u64);
			}
		}
		if (f->flags & O_NONBLOCK)
			return -EAGAIN;
		const int err = wait_event_interruptible(&ctx->wqh, [&] { return fits(ctx, value); });
		if (err)
			return err;
	}
}

void
eventfd_show_fdinfo(seq_file *m, file *f)
{
	auto *ctx = static_cast<eventfd_ctx *>(f->private_data);
	u64 count;
	{
		irq_guard irqs;
		count = ctx->count;
	}
	seq_printf(m, "eventfd-count: %16llx\n", static_cast<unsigned long long>(count));
}

const file_operations eventfd_fops = {
	.llseek = noop_llseek,
	.read = eventfd_read,
	.write = eventfd_write,
	.poll = eventfd_poll,
	.release = eventfd_release,
	.show_fdinfo = eventfd_show_fdinfo,
};

} // namespace

u64
eventfd_signal(eventfd_ctx *ctx, u64 n)
{
	irq_guard irqs;
	if (count_max - ctx->count < n)
		n = count_max - ctx->count;
	ctx->count += n;
	if (waitqueue_active(&ctx->wqh))
		__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, wake_key(POLLIN));
	return n;
}

eventfd_ctx *
eventfd_ctx_get(eventfd_ctx *ctx)
{
	irq_guard irqs;
	if (ctx->refs < 1)
		warn_slowpath_null("include/vemlo/kref", 47);
	ctx->refs++;
	return ctx;
}

void
eventfd_ctx_put(eventfd_ctx *ctx)
{
	bool last;
	{
		irq_guard irqs;
		if (ctx->refs == 0) {
			warn_slowpath_null("include/vemlo/kref", 71);
			return;
		}
		last = --ctx->refs == 0;
	}
	if (last)
		ctx_free(ctx);
}

int
eventfd_ctx_read(eventfd_ctx *ctx, bool no_wait, u64 *count)
{
	for (;;) {
		{
			irq_guard irqs;
			if (ctx->count > 0) {
				*count = take_locked(ctx);
				if (waitqueue_active(&ctx->wqh))
					__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, wake_key(POLLOUT));
				return 0;
			}
		}
		if (no_wait)
			return -EAGAIN;
		const int err = wait_event_interruptible(&ctx->wqh, [&] { return ctx->count > 0; });
		if (err)
			return err;
	}
}

int
eventfd_ctx_remove_wait_queue(eventfd_ctx *ctx, wait_queue_entry *entry, u64 *count)
{
	irq_guard irqs;
	*count = 0;
	const bool readable = ctx->count > 0;
	if (readable)
		*count = take_locked(ctx);
	remove_wait_queue(&ctx->wqh, entry);
	if (readable && waitqueue_active(&ctx->wqh))
		__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, wake_key(POLLOUT));
	return readable ? 0 : -EAGAIN;
}

file *
eventfd_fget(int fd)
{
	file *f = fget(unsigned(fd));
	if (!f)
		return ERR_PTR<file>(-EBADF);
	if (f->ops != &eventfd_fops) {
		fput(f);
		return ERR_PTR<file>(-EINVAL);
	}
	return f;
}

eventfd_ctx *
eventfd_ctx_fileget(file *f)
{
	if (f->ops != &eventfd_fops)
		return ERR_PTR<eventfd_ctx>(-EINVAL);
	return eventfd_ctx_get(static_cast<eventfd_ctx *>(f->private_data));
}

eventfd_ctx *
eventfd_ctx_fdget(int fd)
{
	file *f = fget(unsigned(fd));
	if (!f)
		return ERR_PTR<eventfd_ctx>(-EBADF);
	eventfd_ctx *ctx = eventfd_ctx_fileget(f);
	fput(f);
	return ctx;
}

long
sys_eventfd2(u32 count, u32 flags)
{
	// The descriptor is reserved first, so even refused flags use up a number.
	const int fd = get_unused_fd_flags(flags & O_CLOEXEC);
	if (fd < 0)
		return fd;
	if (flags & ~creation_flags) {
		put_unused_fd(unsigned(fd));
		return -EINVAL;
	}
	auto *ctx = static_cast<eventfd_ctx *>(kzalloc(sizeof(eventfd_ctx), GFP_KERNEL));
	if (!ctx) {
		put_unused_fd(unsigned(fd));
		return -ENOMEM;
	}
	ctx->refs = 1;
	init_waitqueue_head(&ctx->wqh);
	ctx->count = count;
	ctx->flags = flags;
	file *f = anon_inode_getfile("[eventfd]", &eventfd_fops, ctx,
				     O_RDWR | (flags & (O_NONBLOCK | O_CLOEXEC)));
	if (IS_ERR(f)) {
		put_unused_fd(unsigned(fd));
		ctx_free(ctx);
		return PTR_ERR(f);
	}
	fd_install(unsigned(fd), f);
	return fd;
}

long
sys_eventfd(u32 count)
{
	return sys_eventfd2(count, 0);
}

} // namespace kernel
