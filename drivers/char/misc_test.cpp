// Misc registration as drivers and /proc/misc see it: dynamic minors count down from 63 and
// run out after 64, a fixed minor cannot be taken twice, and /proc/misc lists the newest
// registration first with the minor right-aligned in three columns.
#include <kernel/device/cdev.h>
#include <kernel/device/miscdevice.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <kernel/sched/pid.h>
#include <ktest/proc_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

const file_operations fixture_fops = {};

file *opened_file;
int
fixture_open(inode *, file *f)
{
	opened_file = f;
	return 0;
}
const file_operations fixture_open_fops = {.open = fixture_open};

// Opens a major-10 node of minor as the VFS does: through the character-device open, which
// finds the misc major and hands over to the registry. The node's binding is undone after.
int
misc_node_open(int minor, file *f)
{
	static inode node;
	node.i_mode = S_IFCHR | 0666;
	node.rdev = MKDEV(MISC_MAJOR, u32(minor));
	list_init(&node.devices);
	node.pipe_or_device = nullptr;
	f->ops = &char_device_fops;
	const int err = char_device_open(&node, f);
	if (!err)
		cdev_put(static_cast<cdev *>(node.pipe_or_device));
	if (node.pipe_or_device)
		cdev_forget_inode(&node);
	return err;
}

void
proc_misc_read(char *out, size_t size)
{
	proc_file_read("misc", out, size);
}

} // namespace

KTEST(misc, dynamic_minors_count_down_and_proc_misc_shows_the_newest_first)
{
	misc_entry a = {.minor = MISC_DYNAMIC_MINOR, .name = "ktest-misc-a", .fops = &fixture_fops};
	misc_entry b = {.minor = MISC_DYNAMIC_MINOR, .name = "ktest-misc-b", .fops = &fixture_fops};
	KTEST_EXPECT_EQ(misc_register(&a), 0);
	KTEST_EXPECT_EQ(misc_register(&b), 0);
	// Devices registered at start-up may hold the top of the range already.
	KTEST_EXPECT(a.minor <= 63 && a.minor > 0);
	KTEST_EXPECT_EQ(b.minor, a.minor - 1);
	KTEST_EXPECT(a.this_device && !IS_ERR(a.this_device));
	static char text[2048];
	proc_misc_read(text, sizeof text);
	char newest[48];
	const int len = snprintf(newest, sizeof newest, "%3d ktest-misc-b\n%3d ktest-misc-a\n",
				 b.minor, a.minor);
	KTEST_EXPECT(!strncmp(text, newest, size_t(len)));
	KTEST_EXPECT_EQ(misc_deregister(&b), 0);
	KTEST_EXPECT_EQ(misc_deregister(&a), 0);
	proc_misc_read(text, sizeof text);
	KTEST_EXPECT(!strstr(text, "ktest-misc"));
}

KTEST(misc, a_fixed_minor_is_taken_once_and_dynamic_minors_run_out_after_64)
{
	misc_entry fixed = {.minor = 200, .name = "ktest-misc-fixed", .fops = &fixture_fops};
	misc_entry again = {.minor = 200, .name = "ktest-misc-again", .fops = &fixture_fops};
	KTEST_EXPECT_EQ(misc_register(&fixed), 0);
	KTEST_EXPECT_EQ(misc_register(&again), -EBUSY);
	KTEST_EXPECT_EQ(misc_deregister(&fixed), 0);

	// Register until the 64 dynamic minors (some held since start-up) run out.
	static misc_entry many[65];
	static char names[65][16];
	int registered = 0, error = 0;
	while (registered < 65) {
		(void)snprintf(names[registered], sizeof names[registered], "ktest-dyn%d", registered);
		many[registered] = {.minor = MISC_DYNAMIC_MINOR, .name = names[registered],
				    .fops = &fixture_fops};
		if ((error = misc_register(&many[registered])) != 0)
			break;
		registered++;
	}
	KTEST_EXPECT(registered > 0 && registered <= 64);
	KTEST_EXPECT_EQ(error, -EBUSY);
	KTEST_EXPECT_EQ(many[registered > 0 ? registered - 1 : 0].minor, 0);
	for (int i = 0; i < registered; i++)
		(void)misc_deregister(&many[i]);
	misc_entry after = {.minor = MISC_DYNAMIC_MINOR, .name = "ktest-misc-after", .fops = &fixture_fops};
	KTEST_EXPECT_EQ(misc_register(&after), 0);
	KTEST_EXPECT_EQ(after.minor, many[0].minor);
	KTEST_EXPECT_EQ(misc_deregister(&after), 0);
}

KTEST(misc, opening_a_node_hands_the_file_to_the_entry)
{
	misc_entry entry = {.minor = MISC_DYNAMIC_MINOR, .name = "ktest-misc-open",
			    .fops = &fixture_open_fops};
	KTEST_EXPECT_EQ(misc_register(&entry), 0);
	static file f;
	opened_file = nullptr;
	KTEST_EXPECT_EQ(misc_node_open(entry.minor, &f), 0);
	KTEST_EXPECT(f.ops == &fixture_open_fops);
	KTEST_EXPECT(opened_file == &f);
	KTEST_EXPECT(f.private_data == &entry);
	KTEST_EXPECT_EQ(misc_deregister(&entry), 0);
	static file after;
	KTEST_EXPECT_EQ(misc_node_open(entry.minor, &after), -ENODEV);
}

} // namespace kernel
