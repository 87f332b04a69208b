// The extent map through ioctl: a file system reporting three extents, asked to count them
// only, to fill an array too small for all, and with a request flag it does not support;
// and a driver's unknown-command answer turned into -ENOTTY.
#include <asm/thread_info.h>
#include <kernel/ioctl.h>
#include <kernel/ktest.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>

namespace kernel {

namespace {

int
three_extents_fiemap(inode *, void *info, u64, u64)
{
	auto *req = static_cast<fiemap_request *>(info);
	if (const int err = fiemap_check_flags(req, FIEMAP_FLAG_SYNC))
		return err;
	const u32 flags[3] = {0, FIEMAP_EXTENT_DELALLOC, FIEMAP_EXTENT_DATA_INLINE |
							       FIEMAP_EXTENT_LAST};
	for (u32 i = 0; i < 3; i++) {
		const int r = fiemap_fill_next_extent(req, i * 8192, 0x100000 + i * 4096, 4096,
						      flags[i]);
		if (r)
			return r < 0 ? r : 0;
	}
	return 0;
}

const inode_operations three_extents_ops = {
	.fiemap = three_extents_fiemap,
};

long
unknown_ioctl(file *, unsigned, unsigned long)
{
	return -EIOCTL_UNKNOWN;
}

const file_operations unknown_ioctl_fops = {
	.unlocked_ioctl = unknown_ioctl,
};

struct fiemap_buffer {
	fiemap header;
	fiemap_extent extents[3];
};

struct kernel_limit {
	u32 saved = current_thread_info()->addr_limit;
	kernel_limit() { current_thread_info()->addr_limit = 0; }
	~kernel_limit() { current_thread_info()->addr_limit = saved; }
};

} // namespace

KTEST(ioctl, fiemap_counts_fills_and_refuses_unknown_flags)
{
	device_fixture dev;
	if (!dev.d)
		return;
	inode *node = dev.d->inode;
	const inode_operations *saved_ops = node->iops;
	node->iops = &three_extents_ops;
	file *f = dev.open(O_RDONLY);
	KTEST_EXPECT(!IS_ERR(f));
	if (IS_ERR(f)) {
		node->iops = saved_ops;
		return;
	}
	kernel_limit limit;
	fiemap_buffer buf = {};
	const auto arg = reinterpret_cast<unsigned long>(&buf);
	struct fiemap_case {
		u32 flags, count;
		long result;
		u32 flags_back, mapped;
	} const cases[] = {
		{0, 0, 0, 0, 3},			// count only
		{0, 2, 0, 0, 2},			// the array is full after two
		{0, 3, 0, 0, 3},
		{0x4, 3, -EBADR, 0x4, 0},		// not a known request flag
		{FIEMAP_FLAG_XATTR, 3, -EBADR, FIEMAP_FLAG_XATTR, 0},	// known, unsupported
	};
	for (const fiemap_case &c : cases) {
		buf = {};
		buf.header = {0, 1u << 20, c.flags, 0, c.count, 0};
		const long r = ioctl_dispatch(f, 0, FS_IOC_FIEMAP, arg);
		if (r != c.result || buf.header.fm_flags != c.flags_back ||
		    buf.header.fm_mapped_extents != c.mapped)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "flags %#x count %u: %ld, flags %#x, mapped %u", c.flags, c.count, r,
				   buf.header.fm_flags, buf.header.fm_mapped_extents);
	}
	// The last fill: each extent's flags with the implied ones added.
	KTEST_EXPECT_EQ(buf.extents[0].fe_flags, 0u);
	buf = {};
	buf.header = {0, 1u << 20, 0, 0, 3, 0};
	KTEST_EXPECT_EQ(ioctl_dispatch(f, 0, FS_IOC_FIEMAP, arg), 0l);
	KTEST_EXPECT_EQ(buf.extents[1].fe_flags, FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN);
	KTEST_EXPECT_EQ(buf.extents[2].fe_flags, FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_LAST |
							 FIEMAP_EXTENT_NOT_ALIGNED);
	KTEST_EXPECT_EQ(buf.extents[2].fe_physical, u64(0x100000 + 2 * 4096));
	buf.header.fm_length = 0;
	KTEST_EXPECT_EQ(ioctl_dispatch(f, 0, FS_IOC_FIEMAP, arg), long(-EINVAL));
	buf.header = {0, 1, 0, 0, FIEMAP_MAX_EXTENTS + 1, 0};
	KTEST_EXPECT_EQ(ioctl_dispatch(f, 0, FS_IOC_FIEMAP, arg), long(-EINVAL));
	node->iops = saved_ops;
	fput(f);
}

KTEST(ioctl, a_driver_that_does_not_know_the_command_gives_enotty)
{
	device_fixture dev(&unknown_ioctl_fops);
	if (!dev.d)
		return;
	file *f = dev.open(O_RDONLY);
	KTEST_ASSERT(!IS_ERR(f));
	KTEST_EXPECT_EQ(vfs_file_ioctl(f, 0x1234, 0), long(-ENOTTY));
	fput(f);
}

} // namespace kernel
