// The pinned internal mount (one mount for every pin, gone with the last), attributes that
// count the cached pages, and an fsync that leaves the inode's metadata clean.
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <ktest/namei_test_fixture.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

KTEST(libfs_generic, pins_share_one_internal_mount)
{
	fs_type *type = get_fs_type("ramfs");
	if (!type)
		return;
	vfsmount *m = nullptr;
	int count = 0;
	KTEST_EXPECT_EQ(simple_pin_fs(type, &m, &count), 0);
	vfsmount *first = m;
	KTEST_EXPECT_EQ(simple_pin_fs(type, &m, &count), 0);
	KTEST_EXPECT(m && m == first && count == 2);
	if (m)
		KTEST_EXPECT_EQ(real_mount(m)->count, 2);
	simple_release_fs(&m, &count);
	KTEST_EXPECT(m == first && count == 1);
	simple_release_fs(&m, &count);
	KTEST_EXPECT(!m && count == 0);
	put_filesystem(type);
}

KTEST(libfs_generic, attributes_count_pages_and_fsync_writes_the_metadata)
{
	namei_fixture f;
	if (!f.ready())
		return;
	file *out = filp_open("/data", O_WRONLY | O_CREAT, 0644);
	if (IS_ERR(out))
		return;
	static const char bytes[5000] = {1};
	s64 pos = 0;
	KTEST_EXPECT_EQ(__kernel_write(out, bytes, sizeof bytes, &pos), long(sizeof bytes));
	file_attrs attrs = {};
	KTEST_EXPECT_EQ(simple_getattr(out->f_path.mnt, out->f_path.dentry, &attrs), 0);
	KTEST_EXPECT_EQ(attrs.blocks, u64(16));	// two pages of eight 512-byte blocks
	KTEST_EXPECT_EQ(attrs.size, s64(sizeof bytes));
	mark_inode_dirty(out->inode);
	KTEST_EXPECT_EQ(generic_file_fsync(out, 0, ~0ull >> 1, 0), 0);
	KTEST_EXPECT_EQ(out->inode->state & (inode_state::dirty_sync | inode_state::dirty_datasync), 0u);
	(void)filp_close(out, nullptr);
}

} // namespace kernel
