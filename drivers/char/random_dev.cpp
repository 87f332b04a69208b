// The outside of the entropy pools: the files /dev/random and /dev/urandom with their
// ioctls, getrandom(2), the kernel's own interfaces (get_random_bytes, get_random_int,
// generate_random_uuid) and the special handlers of /proc/sys/kernel/random.
//
// /dev/random reads the blocking pool and sleeps on the readers' queue until the input
// pool holds the read threshold; /dev/urandom and getrandom without GRND_RANDOM read the
// non-blocking pool and never block once it is initialized.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/jiffies.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/digest/cryptohash.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>
#include <uapi/dev/random.h>

#include "random_pool.h"

namespace kernel {

// The proc handlers the base sysctl tree names for "entropy_avail" and for "boot_id" and
// "uuid".
int proc_do_entropy(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		    s64 *ppos);
int proc_do_uuid(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		 s64 *ppos);

namespace {

constexpr size_t RANDOM_READ_LIMIT = 512;
constexpr size_t URANDOM_READ_LIMIT = 0x1ffffff;	// keeps the bit count of a debit in an int
constexpr int ADMIN_CREDIT_LIMIT = 0x0fffffff;

u32 random_int_hash[MD5_DIGEST_WORDS];
u32 random_int_key[MD5_MESSAGE_WORDS];

u8 boot_id[16];
mutex boot_id_lock = MUTEX_INITIALIZER(boot_id_lock);

ssize_t
random_blocking_read(bool nonblocking, user_ptr<char> buf, size_t count)
{
	if (count > RANDOM_READ_LIMIT)
		count = RANDOM_READ_LIMIT;
	for (;;) {
		const ssize_t n = pool_extract_user(&blocking_pool, buf, count);
		if (n != 0)
			return n;
		if (nonblocking)
			return -EAGAIN;
		(void)wait_event_interruptible(&random_read_wait, [] {
			return input_pool_bits() >= random_read_wakeup_bits;
		});
		if (signal_pending(get_current()))
			return -ERESTARTSYS;
	}
}

ssize_t
random_dev_read(file *f, user_ptr<char> buf, size_t count, s64 *)
{
	if (!count)
		return 0;
	return random_blocking_read(f->flags & O_NONBLOCK, buf, count);
}

ssize_t
urandom_dev_read(file *, user_ptr<char> buf, size_t count, s64 *)
{
	static bool warned;
	if (!pool_initialized(&nonblocking_pool) && !warned) {
		warned = true;
		task_struct *task = get_current();
		printk(KERN_NOTICE "random: %s urandom read with %d bits of entropy available\n",
		       task ? task->comm : "", nonblocking_pool.entropy_total);
	}
	if (count > URANDOM_READ_LIMIT)
		count = URANDOM_READ_LIMIT;
	return pool_extract_user(&nonblocking_pool, buf, count);
}

ssize_t
random_dev_write(file *, user_ptr<const char> buf, size_t count, s64 *)
{
	int err = pool_write_user(&blocking_pool, buf, count);
	if (err)
		return err;
	err = pool_write_user(&nonblocking_pool, buf, count);
	return err ? err : ssize_t(count);
}

unsigned
random_poll_cb(file *f, poll_registration *reg)
{
	poll_register_wait(f, &random_read_wait, reg);
	poll_register_wait(f, &random_write_wait, reg);
	unsigned mask = 0;
	if (input_pool_bits() >= random_read_wakeup_bits)
		mask |= POLLIN | POLLRDNORM;
	if (input_pool_bits() < random_write_wakeup_bits)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

int
clamp_credit(int bits)
{
	if (bits > ADMIN_CREDIT_LIMIT)
		return ADMIN_CREDIT_LIMIT;
	return bits < -ADMIN_CREDIT_LIMIT ? -ADMIN_CREDIT_LIMIT : bits;
}

long
random_add_entropy_ioctl(unsigned long arg)
{
	rand_pool_info info;
	if (copy_from_user(&info, user_ptr<const void>(arg), sizeof(info)))
		return -EFAULT;
	// The size comes from the caller: a negative one would turn into a huge length.
	if (info.entropy_count < 0 || info.buf_size < 0)
		return -EINVAL;
	const int err = pool_write_user(&input_pool, user_ptr<const char>(arg + sizeof(info)),
					size_t(info.buf_size));
	if (err)
		return err;
	pool_credit_bits(&input_pool, clamp_credit(info.entropy_count));
	return 0;
}

long
random_dev_ioctl(file *, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case RNDGETENTCNT: {
		const int bits = input_pool_bits();
		return put_user(bits, user_ptr<int>(arg)) ? -EFAULT : 0;
	}
	case RNDADDTOENTCNT: {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		int bits;
		if (get_user(bits, user_ptr<const int>(arg)))
			return -EFAULT;
		pool_credit_bits(&input_pool, clamp_credit(bits));
		return 0;
	}
	case RNDADDENTROPY:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		return random_add_entropy_ioctl(arg);
	case RNDZAPENTCNT:
	case RNDCLEARPOOL:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		input_pool.entropy_count = 0;
		blocking_pool.entropy_count = 0;
		nonblocking_pool.entropy_count = 0;
		return 0;
	default:
		return -EINVAL;
	}
}

int
random_fasync_cb(int fd, file *f, int on)
{
	return fasync_helper(fd, f, on, &random_fasync);
}

} // namespace

const file_operations random_fops = {
	.llseek = noop_llseek,
	.read = random_dev_read,
	.write = random_dev_write,
	.poll = random_poll_cb,
	.unlocked_ioctl = random_dev_ioctl,
	.fasync = random_fasync_cb,
};

const file_operations urandom_fops = {
	.llseek = noop_llseek,
	.read = urandom_dev_read,
	.write = random_dev_write,
	.unlocked_ioctl = random_dev_ioctl,
	.fasync = random_fasync_cb,
};

long
sys_getrandom(user_ptr<char> buf, size_t count, u32 flags)
{
	if (flags & ~(GRND_NONBLOCK | GRND_RANDOM))
		return -EINVAL;
	if (count > 0x7fffffff)
		count = 0x7fffffff;
	if (flags & GRND_RANDOM) {
		if (!count)
			return 0;
		return random_blocking_read(flags & GRND_NONBLOCK, buf, count);
	}
	if (!pool_initialized(&nonblocking_pool)) {
		if (flags & GRND_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(&urandom_init_wait,
					     [] { return pool_initialized(&nonblocking_pool); }))
			return -ERESTARTSYS;
	}
	return urandom_dev_read(nullptr, buf, count, nullptr);
}

void
get_random_bytes(void *buf, size_t count)
{
	pool_extract(&nonblocking_pool, buf, count, 0, 0);
}

void
get_random_bytes_arch(void *buf, size_t count)
{
	if (count)
		get_random_bytes(buf, count);
}

void
generate_random_uuid(u8 uuid[16])
{
	get_random_bytes(uuid, 16);
	uuid[6] = u8((uuid[6] & 0x0f) | 0x40);
	uuid[8] = u8((uuid[8] & 0x3f) | 0x80);
}

// Cheap values for address-space layout and the like: one MD5 block over a running state
// keyed with the secret. Not for keys.
u32
get_random_int()
{
	task_struct *task = get_current();
	random_int_hash[0] += (task ? task->pid_nr : 0) + u32(jiffies) + random_cycle_count();
	md5_transform(random_int_hash, random_int_key);
	return random_int_hash[0];
}

int
random_int_secret_setup()
{
	get_random_bytes(random_int_key, sizeof(random_int_key));
	return 0;
}

int
proc_do_entropy(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		s64 *ppos)
{
	int bits = input_pool_bits();
	sysctl_table copy = *table;
	copy.data = &bits;
	copy.maxlen = sizeof(bits);
	return proc_dointvec(&copy, write, buffer, lenp, ppos);
}

// "uuid" is new on every read; "boot_id" is made on its first read and kept (a version-4
// UUID never has byte 8 zero, so zero means not made yet).
int
proc_do_uuid(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	     s64 *ppos)
{
	u8 fresh[16];
	const u8 *uuid = fresh;
	if (table->procname && !strcmp(table->procname, "boot_id")) {
		mutex_lock(&boot_id_lock);
		if (!boot_id[8])
			generate_random_uuid(boot_id);
		mutex_unlock(&boot_id_lock);
		uuid = boot_id;
	} else {
		generate_random_uuid(fresh);
	}
	char text[64];
	snprintf(text, sizeof(text), "%pU", uuid);
	sysctl_table copy = *table;
	copy.data = text;
	copy.maxlen = sizeof(text);
	return proc_dostring(&copy, write, buffer, lenp, ppos);
}

} // namespace kernel
