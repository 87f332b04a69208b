// The life of a dynamic POSIX clock from a driver's side: its file operations reach the
// driver while it is registered, fail on a file still open once it is unregistered (no new
// open either), and the driver's release runs only at that file's close.
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <kernel/time/posix_clock.h>
#include <uapi/fs/poll.h>

namespace kernel {

namespace {

int released;

ssize_t
seven_read(posix_clock_device *, u32, user_ptr<char>, size_t)
{
	return 7;
}

void
count_release(posix_clock_device *)
{
	released++;
}

posix_clock_device clock_under_test;
inode clock_node;

} // namespace

KTEST(posix_clock, an_unregistered_clock_fails_on_open_files_and_is_released_at_the_close)
{
	u32 devt;
	KTEST_EXPECT_EQ(alloc_chrdev_region(&devt, 0, 1, "ktest-clock-life"), 0);
	released = 0;
	clock_under_test = {};
	clock_under_test.ops.read = seven_read;
	clock_under_test.release = count_release;
	KTEST_EXPECT_EQ(posix_clock_register(&clock_under_test, devt), 0);
	clock_node.pipe_or_device = &clock_under_test.cdev;

	file f;
	f.mode = mode_read;
	s64 pos = 0;
	const file_operations &ops = posix_clock_file_ops;
	KTEST_EXPECT_EQ(ops.open(&clock_node, &f), 0);
	KTEST_EXPECT_EQ(ops.read(&f, user_ptr<char>(), 4, &pos), 7);
	KTEST_EXPECT_EQ(ops.unlocked_ioctl(&f, 1, 0), -ENOTTY);
	KTEST_EXPECT_EQ(ops.poll(&f, nullptr), 0u);
	KTEST_EXPECT_EQ(ops.llseek(&f, 0, 0), -ESPIPE);

	posix_clock_unregister(&clock_under_test);
	KTEST_EXPECT_EQ(released, 0);
	KTEST_EXPECT_EQ(ops.read(&f, user_ptr<char>(), 4, &pos), -ENODEV);
	KTEST_EXPECT_EQ(ops.unlocked_ioctl(&f, 1, 0), -ENODEV);
	KTEST_EXPECT_EQ(ops.poll(&f, nullptr), POLLERR);
	KTEST_EXPECT_EQ(ops.fasync(3, &f, 1), -ENODEV);
	KTEST_EXPECT_EQ(ops.mmap(&f, nullptr), -ENODEV);
	file late;
	late.mode = mode_read;
	KTEST_EXPECT_EQ(ops.open(&clock_node, &late), -ENODEV);

	KTEST_EXPECT_EQ(ops.release(&clock_node, &f), 0);
	KTEST_EXPECT_EQ(released, 1);
	unregister_chrdev_region(devt, 1);
}

} // namespace kernel
