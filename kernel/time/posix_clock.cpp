// Dynamic POSIX clocks: the character device of a driver's clock, whose file operations go
// to the driver under the clock's read lock, and its registration. The clock ids made from
// descriptors of these files are fd_clock.cpp's.
//
// Locks: every operation holds clk->rwsem for reading and gives up once the clock is a
// zombie; unregistration takes it for writing to set that flag.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/time/posix_clock.h>
#include <uapi/fs/poll.h>

namespace kernel {

namespace {

posix_clock_device *
clock_of(file *f)
{
	return static_cast<posix_clock_device *>(f->private_data);
}

void
clock_kref_release(kref *k)
{
	posix_clock_device *clk = container_of(k, posix_clock_device, kref);
	if (clk->release)
		clk->release(clk);
}

// The character device is done with (deleted, and its last open file gone): the inodes are
// unbound by its own release, then the registration's reference goes. This is the last
// touch of the record unless a file still holds the clock, which cannot be: a file holds
// the character device too.
void
clock_cdev_release(cdev *c)
{
	posix_clock_device *clk = container_of(c, posix_clock_device, cdev);
	clk->cdev_release(c);
	(void)kref_put(&clk->kref, clock_kref_release);
}

// A guard over the read lock that reports a zombie clock.
class clock_read_guard {
public:
	explicit clock_read_guard(posix_clock_device *clk) : clk_(clk) { down_read(&clk->rwsem); }
	~clock_read_guard() { up_read(&clk_->rwsem); }
	clock_read_guard(const clock_read_guard &) = delete;
	clock_read_guard &operator=(const clock_read_guard &) = delete;
	[[nodiscard]] bool gone() const { return clk_->zombie; }

private:
	posix_clock_device *clk_;
};

ssize_t
posix_clock_read(file *f, user_ptr<char> buf, size_t count, s64 *)
{
	posix_clock_device *clk = clock_of(f);
	clock_read_guard guard(clk);
	if (guard.gone())
		return -ENODEV;
	return clk->ops.read ? clk->ops.read(clk, f->flags, buf, count) : -EINVAL;
}

unsigned
posix_clock_poll(file *f, poll_registration *reg)
{
	posix_clock_device *clk = clock_of(f);
	clock_read_guard guard(clk);
	if (guard.gone())
		return POLLERR;
	return clk->ops.poll ? clk->ops.poll(clk, f, reg) : 0;
}

long
posix_clock_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	posix_clock_device *clk = clock_of(f);
	clock_read_guard guard(clk);
	if (guard.gone())
		return -ENODEV;
	return clk->ops.ioctl ? clk->ops.ioctl(clk, cmd, arg) : -ENOTTY;
}

int
posix_clock_mmap(file *f, vm_area_struct *vma)
{
	posix_clock_device *clk = clock_of(f);
	clock_read_guard guard(clk);
	if (guard.gone())
		return -ENODEV;
	return clk->ops.mmap ? clk->ops.mmap(clk, vma) : -ENODEV;
}

int
posix_clock_fasync(int fd, file *f, int on)
{
	posix_clock_device *clk = clock_of(f);
	clock_read_guard guard(clk);
	if (guard.gone())
		return -ENODEV;
	return clk->ops.fasync ? clk->ops.fasync(clk, fd, f, on) : 0;
}

int
posix_clock_open(inode *node, file *f)
{
	posix_clock_device *clk =
		container_of(static_cast<cdev *>(node->pipe_or_device), posix_clock_device, cdev);
	clock_read_guard guard(clk);
	if (guard.gone())
		return -ENODEV;
	if (clk->ops.open) {
		const int err = clk->ops.open(clk, f->mode);
		if (err)
			return err;
	}
	kref_get(&clk->kref);
	f->private_data = clk;
	return 0;
}

int
posix_clock_release(inode *, file *f)
{
	posix_clock_device *clk = clock_of(f);
	const int err = clk->ops.release ? clk->ops.release(clk) : 0;
	(void)kref_put(&clk->kref, clock_kref_release);
	f->private_data = nullptr;
	return err;
}

s64
posix_clock_llseek(file *, s64, int)
{
	return -ESPIPE;
}

} // namespace

const file_operations posix_clock_file_ops = {
	.owner = nullptr,
	.llseek = posix_clock_llseek,
	.read = posix_clock_read,
	.poll = posix_clock_poll,
	.unlocked_ioctl = posix_clock_ioctl,
	.mmap = posix_clock_mmap,
	.open = posix_clock_open,
	.release = posix_clock_release,
	.fasync = posix_clock_fasync,
};

int
posix_clock_register(posix_clock_device *clk, u32 devid)
{
	kref_init(&clk->kref);
	init_rwsem(&clk->rwsem);
	clk->zombie = false;
	cdev_init(&clk->cdev, &posix_clock_file_ops);
	clk->cdev.owner = clk->ops.owner;
	clk->cdev_release = clk->cdev.release;
	clk->cdev.release = clock_cdev_release;
	return cdev_add(&clk->cdev, devid, 1);
}

void
posix_clock_unregister(posix_clock_device *clk)
{
	down_write(&clk->rwsem);
	clk->zombie = true;
	up_write(&clk->rwsem);
	// May be the last touch: with no file open the release runs inside.
	cdev_del(&clk->cdev);
}

} // namespace kernel
