// The console 5:1 through a device node, the whole road of a character: a write goes
// through N_TTY's output processing into ttyS0's transmit ring and out of the UART by its
// transmit interrupt (the boot test looks for the line); a non-blocking read without a typed
// line gives -EAGAIN; and, in a suite of its own that acts only when it alone is named on the
// boot arguments ("ktest=serial_console_line", for the boot test that types a line on the
// UART), a typed line with a DEL erasing a character comes back edited, CR turned into LF.
#include <kernel/device/cdev.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/init/init.h>
#include <kernel/ktest.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <asm/thread_info.h>
#include <ktest/fs_test_fixture.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// A ramfs node 5:1 opened with flags, or an error pointer.
struct console_node {
	ramfs_mount_fixture fs;
	dentry *d = nullptr;

	console_node()
	{
		if (fs.error)
			return;
		d = ramfs_mount_fixture::lookup(fs.root, "console");
		if (d && fs.root->inode->iops->mknod(fs.root->inode, d, S_IFCHR | 0600, MKDEV(5, 1))) {
			dput(d);
			d = nullptr;
		}
	}
	~console_node() { dput(d); }

	file *
	open(u32 flags)
	{
		if (!d)
			return ERR_PTR<file>(-ENOENT);
		const path p = {nullptr, d};
		return dentry_open(&p, flags, nullptr);
	}
};

// Kernel buffers go to the user-pointer paths with the kernel's address limit.
struct kernel_limit {
	u32 saved = current_thread_info()->addr_limit;
	kernel_limit() { current_thread_info()->addr_limit = 0; }
	~kernel_limit() { current_thread_info()->addr_limit = saved; }
};

} // namespace

KTEST(serial_console, writes_leave_through_the_uart_and_reads_wait_for_a_line)
{
	console_node node;
	file *f = node.open(O_RDWR | O_NONBLOCK);
	KTEST_ASSERT(!IS_ERR(f));
	static const char line[] = "serial console: written through the terminal\n";
	char got[8];
	{
		kernel_limit limit;
		s64 pos = 0;
		KTEST_EXPECT_EQ(vfs_write(f, user_ptr<const char>(uintptr_t(line)),
					  sizeof line - 1, &pos),
				ssize_t(sizeof line - 1));
		KTEST_EXPECT_EQ(vfs_read(f, user_ptr<char>(uintptr_t(got)), sizeof got, &pos),
				ssize_t(-EAGAIN));
	}
	// The last close waits until the ring has drained.
	fput(f);
	fput_deferred_flush();
}

KTEST(serial_console_line, a_typed_line_is_read_back_edited)
{
	if (!ktest_named_alone("serial_console_line"))
		return;
	console_node node;
	file *f = node.open(O_RDONLY);
	KTEST_ASSERT(!IS_ERR(f));
	char got[64] = {};
	ssize_t n;
	{
		kernel_limit limit;
		s64 pos = 0;
		n = vfs_read(f, user_ptr<char>(uintptr_t(got)), sizeof got - 1, &pos);
	}
	KTEST_EXPECT_EQ(n, ssize_t(11));
	KTEST_EXPECT_STREQ(got, "typed line\n");
	fput(f);
	fput_deferred_flush();
}

} // namespace kernel
