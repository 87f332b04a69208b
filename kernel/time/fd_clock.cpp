// Clock ids made from file descriptors ((~fd << 3) | 3) name a dynamic POSIX clock: the
// descriptor must be open on a clock device. Each call holds the file and the clock's read
// lock for its length and fails with -ENODEV once the driver unregistered the clock;
// setting and adjusting need a descriptor open for writing. There is no sleep on these
// clocks.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/time/posix_clock.h>

#include "posix_timers/posix_clock_table.h"

namespace kernel {

namespace {

// The clock behind the id's descriptor, with the file and the read lock held for the scope.
class fd_clock_ref {
public:
	explicit fd_clock_ref(s32 id) : file_(fget(unsigned(~(id >> 3))))
	{
		if (!file_ || file_->ops != &posix_clock_file_ops || !file_->private_data) {
			err_ = -EINVAL;
			return;
		}
		clk_ = static_cast<posix_clock_device *>(file_->private_data);
		down_read(&clk_->rwsem);
		if (clk_->zombie)
			err_ = -ENODEV;
	}
	~fd_clock_ref()
	{
		if (clk_)
			up_read(&clk_->rwsem);
		if (file_)
			fput(file_);
	}
	fd_clock_ref(const fd_clock_ref &) = delete;
	fd_clock_ref &operator=(const fd_clock_ref &) = delete;

	// 0, or why the id names no usable clock.
	[[nodiscard]] int error() const { return err_; }
	[[nodiscard]] posix_clock_device *clock() const { return clk_; }
	[[nodiscard]] bool writable() const { return file_->mode & mode_write; }

private:
	file *file_;
	posix_clock_device *clk_ = nullptr;
	int err_ = 0;
};

int
fd_clock_getres(s32 id, timespec *ts)
{
	fd_clock_ref ref(id);
	if (ref.error())
		return ref.error();
	posix_clock_device *clk = ref.clock();
	return clk->ops.clock_getres ? clk->ops.clock_getres(clk, ts) : -EOPNOTSUPP;
}

int
fd_clock_set(s32 id, const timespec *ts)
{
	fd_clock_ref ref(id);
	if (ref.error())
		return ref.error();
	if (!ref.writable())
		return -EACCES;
	posix_clock_device *clk = ref.clock();
	return clk->ops.clock_settime ? clk->ops.clock_settime(clk, ts) : -EOPNOTSUPP;
}

int
fd_clock_get(s32 id, timespec *ts)
{
	fd_clock_ref ref(id);
	if (ref.error())
		return ref.error();
	posix_clock_device *clk = ref.clock();
	return clk->ops.clock_gettime ? clk->ops.clock_gettime(clk, ts) : -EOPNOTSUPP;
}

int
fd_clock_adjust(s32 id, timex *tx)
{
	fd_clock_ref ref(id);
	if (ref.error())
		return ref.error();
	if (!ref.writable())
		return -EACCES;
	posix_clock_device *clk = ref.clock();
	return clk->ops.clock_adjtime ? clk->ops.clock_adjtime(clk, tx) : -EOPNOTSUPP;
}

int
fd_clock_timer_create(posix_timer *timer)
{
	fd_clock_ref ref(timer->it_clock);
	if (ref.error())
		return ref.error();
	posix_clock_device *clk = ref.clock();
	return clk->ops.timer_create ? clk->ops.timer_create(clk, timer) : -EOPNOTSUPP;
}

int
fd_clock_timer_set(posix_timer *timer, int flags, const itimerspec *new_setting,
		   itimerspec *old_setting)
{
	fd_clock_ref ref(timer->it_clock);
	if (ref.error())
		return ref.error();
	posix_clock_device *clk = ref.clock();
	return clk->ops.timer_settime
		       ? clk->ops.timer_settime(clk, timer, flags, new_setting, old_setting)
		       : -EOPNOTSUPP;
}

int
fd_clock_timer_delete(posix_timer *timer)
{
	fd_clock_ref ref(timer->it_clock);
	if (ref.error())
		return ref.error();
	posix_clock_device *clk = ref.clock();
	return clk->ops.timer_delete ? clk->ops.timer_delete(clk, timer) : -EOPNOTSUPP;
}

void
fd_clock_timer_get(posix_timer *timer, itimerspec *out)
{
	fd_clock_ref ref(timer->it_clock);
	posix_clock_device *clk = ref.clock();
	if (!ref.error() && clk->ops.timer_gettime)
		clk->ops.timer_gettime(clk, timer, out);
}

} // namespace

const posix_clock_entry fd_clock_entry = {
	.getres = fd_clock_getres,
	.set = fd_clock_set,
	.get = fd_clock_get,
	.adjust = fd_clock_adjust,
	.timer_create = fd_clock_timer_create,
	.nanosleep = nullptr,
	.nanosleep_restart = nullptr,
	.timer_set = fd_clock_timer_set,
	.timer_delete = fd_clock_timer_delete,
	.timer_get = fd_clock_timer_get,
};

} // namespace kernel
