// /proc/kmsg: one reader (as a rule the system log daemon) consumes the kernel log through
// the syslog actions, which hold the read position and the wait queue. Only the open is
// permission-checked: the file's mode lets root read it, but reading also needs the syslog
// capability, which is checked once when the file is opened.
#include <kernel/errno.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/syslog.h>
#include <lib/compiler.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

int
kmsg_open(inode *, file *)
{
	return syslog_do_action(SYSLOG_ACTION_OPEN, user_ptr<char>(), 0, SYSLOG_FROM_PROC);
}

int
kmsg_release(inode *, file *)
{
	(void)syslog_do_action(SYSLOG_ACTION_CLOSE, user_ptr<char>(), 0, SYSLOG_FROM_PROC);
	return 0;
}

ssize_t
kmsg_read(file *f, user_ptr<char> buf, size_t count, s64 *)
{
	if ((f->flags & O_NONBLOCK) &&
	    !syslog_do_action(SYSLOG_ACTION_SIZE_UNREAD, user_ptr<char>(), 0, SYSLOG_FROM_PROC))
		return -EAGAIN;
	const int len = count > 0x7fffffff ? 0x7fffffff : int(count);
	return syslog_do_action(SYSLOG_ACTION_READ, buf, len, SYSLOG_FROM_PROC);
}

unsigned
kmsg_poll(file *f, poll_registration *reg)
{
	poll_register_wait(f, &log_wait, reg);
	if (syslog_do_action(SYSLOG_ACTION_SIZE_UNREAD, user_ptr<char>(), 0, SYSLOG_FROM_PROC))
		return POLLIN | POLLRDNORM;
	return 0;
}

const file_operations proc_kmsg_operations = {
	.llseek = generic_file_llseek,
	.read = kmsg_read,
	.poll = kmsg_poll,
	.open = kmsg_open,
	.release = kmsg_release,
};

__init int
proc_kmsg_init()
{
	(void)proc_create("kmsg", 0400, nullptr, &proc_kmsg_operations);
	return 0;
}

} // namespace

fs_initcall(proc_kmsg_init);

} // namespace kernel
