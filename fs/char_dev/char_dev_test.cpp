// The character-device registry: number ranges with their overlap rules and the
// /proc/devices listing, and the open of a device node through the number map (binding the
// inode, switching to the driver's operations, the reference dropped at close, -ENXIO for an
// unserved number).
#include <kernel/device/cdev.h>
#include <kernel/fs/seq_file.h>
#include <kernel/ktest.h>
#include <kernel/module/kmod.h>
#include <ktest/file_test_fixture.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// The /proc/devices text of one bucket.
void
bucket_text(unsigned index, char *out, size_t size)
{
	seq_file m = {};
	m.buf = out;
	m.size = size;
	chrdev_list_show(&m, index);
	out[m.count < size ? m.count : size - 1] = 0;
}

} // namespace

KTEST(char_dev, ranges_refuse_overlaps_and_list_each_piece)
{
	u32 first = 0, second = 0;
	KTEST_EXPECT_EQ(alloc_chrdev_region(&first, 0, 4, "dyn-a"), 0);
	KTEST_EXPECT_EQ(alloc_chrdev_region(&second, 2, 1, "dyn-b"), 0);
	// Dynamic majors count down from 254; drivers of the image may hold the top ones.
	KTEST_EXPECT(MAJOR(first) <= 254 && MAJOR(first) > 200);
	KTEST_EXPECT_EQ(MINOR(first), 0u);
	KTEST_EXPECT_EQ(second, MKDEV(MAJOR(first) - 1, 2));

	struct range_case {
		u32 major, first_minor, count;
		int result;
	} const cases[] = {
		{240, 0, 64, 0},
		{240, 64, 64, 0},	// touches the first range
		{240, 60, 10, -EBUSY},	// ends inside the first
		{240, 120, 16, -EBUSY},	// starts inside the second
		{240, 0, 1, -EBUSY},
		{240, 128, 1, 0},
		{240, 200, 8, 0},
		{240, 196, 16, -EBUSY},	// covers the last one whole
	};
	for (const range_case &c : cases) {
		const int r = register_chrdev_region(MKDEV(c.major, c.first_minor), c.count, "t");
		if (r != c.result)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%u:%u+%u gave %d", c.major,
				   c.first_minor, c.count, r);
	}

	// Crossing from major 241 into 242: two regions, one line each.
	KTEST_EXPECT_EQ(register_chrdev_region(MKDEV(241, 0xffffe), 4, "crossing"), 0);
	char text[128];
	bucket_text(241, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "241 crossing\n");
	bucket_text(242, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "242 crossing\n");
	bucket_text(240, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "240 t\n240 t\n240 t\n240 t\n");
	// Major 5 holds the terminal layer's fixed nodes, one region each.
	bucket_text(5, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "  5 /dev/tty\n  5 /dev/console\n  5 /dev/ptmx\n");

	unregister_chrdev_region(MKDEV(241, 0xffffe), 4);
	unregister_chrdev_region(MKDEV(240, 0), 64);
	unregister_chrdev_region(MKDEV(240, 64), 64);
	unregister_chrdev_region(MKDEV(240, 128), 1);
	unregister_chrdev_region(MKDEV(240, 200), 8);
	unregister_chrdev_region(first, 4);
	unregister_chrdev_region(second, 1);
	bucket_text(240, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "");
	bucket_text(242, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "");
}

KTEST(char_dev, a_node_opens_its_driver_until_the_cdev_goes)
{
	ramfs_mount_fixture fs;
	if (fs.error)
		return;
	test_dev = {};
	constexpr u32 number = MKDEV(230, 7);
	dentry *d = ramfs_mount_fixture::lookup(fs.root, "node");
	KTEST_ASSERT(d != nullptr);
	KTEST_EXPECT_EQ(fs.root->inode->iops->mknod(fs.root->inode, d, S_IFCHR | 0600, number), 0);
	inode *node = d->inode;
	const path p = {nullptr, d};

	cdev *c = cdev_alloc();
	KTEST_EXPECT(c != nullptr);
	c->ops = &device_fops;
	KTEST_EXPECT_EQ(cdev_add(c, MKDEV(230, 4), 8), 0);

	file *f = dentry_open(&p, O_RDWR, nullptr);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		KTEST_EXPECT(f->ops == &device_fops);
		KTEST_EXPECT(node->pipe_or_device == c);
		KTEST_EXPECT_EQ(atomic_read(&c->ref.refcount), 2);
		fput(f);
		fput_deferred_flush();
		KTEST_EXPECT_EQ(test_dev.releases, 1);
		KTEST_EXPECT_EQ(atomic_read(&c->ref.refcount), 1);
	}
	// The driver's own open failing gives the reference back.
	test_dev.open_result = -EIO;
	KTEST_EXPECT_EQ(PTR_ERR(dentry_open(&p, O_RDONLY, nullptr)), long(-EIO));
	KTEST_EXPECT_EQ(atomic_read(&c->ref.refcount), 1);
	test_dev.open_result = 0;

	// Once the cdev is gone the inode is unbound and the number has no driver.
	char saved_loader[MODULE_LOADER_PATH_LEN];
	strlcpy(saved_loader, module_loader_path, sizeof saved_loader);
	module_loader_path[0] = 0;
	cdev_del(c);
	KTEST_EXPECT(node->pipe_or_device == nullptr);
	KTEST_EXPECT_EQ(PTR_ERR(dentry_open(&p, O_RDONLY, nullptr)), long(-ENXIO));
	strlcpy(module_loader_path, saved_loader, sizeof module_loader_path);
	dput(d);
}

} // namespace kernel
