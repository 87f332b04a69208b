// ramfs from the outside: mount options and the root they make, names created, linked and
// removed through the directory's inode operations, and nothing left after unmount.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs_stats.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/ramfs.h>
#include <kernel/ktest.h>
#include <ktest/fs_test_fixture.h>
#include <lib/string.h>

namespace kernel {

KTEST(ramfs, mount_options_set_the_root_mode_and_are_kept_as_given)
{
	const struct {
		const char *options;
		long error;
		u16 root_mode;
	} cases[] = {
		{nullptr, 0, S_IFDIR | 0755},
		{"mode=1777", 0, S_IFDIR | 01777},
		{"size=1m,,mode=700", 0, S_IFDIR | 0700},	// unknown and empty options are skipped
		{"mode=17777", 0, S_IFDIR | 07777},		// only the low 12 bits
		{"mode=9", -EINVAL, 0},
		{"mode=", -EINVAL, 0},
	};
	long dentries = dentries_existing();
	long inodes = inodes_existing();
	for (const auto &c : cases) {
		ramfs_mount_fixture m(c.options);
		KTEST_EXPECT_EQ(m.error, c.error);
		if (!m.sb)
			continue;
		KTEST_EXPECT_EQ(m.root->inode->i_mode, c.root_mode);
		KTEST_EXPECT_EQ(m.root->inode->nlink, 2u);
		KTEST_EXPECT_EQ(m.sb->magic, RAMFS_MAGIC);
		KTEST_EXPECT_EQ(m.sb->s_maxbytes, 0x7ffffffffffll);
		KTEST_EXPECT_EQ(m.sb->blocksize, 4096u);
		KTEST_EXPECT_STREQ(m.sb->options, c.options);
		fs_stats stats = {};
		KTEST_EXPECT_EQ(m.sb->sops->statfs(m.root, &stats), 0);
		KTEST_EXPECT_EQ(stats.type, RAMFS_MAGIC);
		KTEST_EXPECT_EQ(stats.namelen, 255u);
	}
	KTEST_EXPECT_EQ(dentries_existing(), dentries);
	KTEST_EXPECT_EQ(inodes_existing(), inodes);
}

KTEST(ramfs, names_live_from_creation_to_unlink_and_unmount_drops_the_rest)
{
	long dentries = dentries_existing();
	long inodes = inodes_existing();
	{
		ramfs_mount_fixture m;
		if (!m.sb)
			return;
		inode *root = m.root->inode;
		timespec before = root->mtime;
		dentry *dir = ramfs_mount_fixture::create(m.root, "etc", S_IFDIR | 0755);
		KTEST_EXPECT(dir && S_ISDIR(dir->inode->i_mode));
		KTEST_EXPECT_EQ(dir->inode->iops, root->iops);
		KTEST_EXPECT(root->mtime.tv_sec > before.tv_sec ||
			     root->mtime.tv_nsec >= before.tv_nsec);
		dentry *file = ramfs_mount_fixture::create(dir, "hosts");
		KTEST_EXPECT(file && S_ISREG(file->inode->i_mode));
		KTEST_EXPECT(file->inode->ino != dir->inode->ino);

		// Dropping the lookup's reference leaves the name cached with no other index.
		dput(file);
		KTEST_EXPECT_EQ(file->count.count, 1);
		dentry *again = ramfs_mount_fixture::lookup(dir, "hosts");
		KTEST_EXPECT_EQ(again, file);
		dput(again);

		// Device nodes keep their number; unknown lookups give negative entries.
		dentry *node = ramfs_mount_fixture::lookup(dir, "null");
		KTEST_EXPECT_EQ(dir->inode->iops->mknod(dir->inode, node, S_IFCHR | 0666,
							(1u << 20) | 3),
				0);
		KTEST_EXPECT_EQ(node->inode->rdev, (1u << 20) | 3);
		dput(node);
		dentry *missing = ramfs_mount_fixture::lookup(dir, "missing");
		KTEST_EXPECT(!missing->inode);
		dput(missing);

		// A symlink is one more inode, its target kept in its page cache.
		dentry *link = ramfs_mount_fixture::lookup(dir, "link");
		long before_link = inodes_existing();
		KTEST_EXPECT_EQ(dir->inode->iops->symlink(dir->inode, link, "hosts"), 0);
		KTEST_EXPECT_EQ(inodes_existing(), before_link + 1);
		dput(link);

		KTEST_EXPECT_EQ(inodes_existing(), inodes + 5);
		dentry *gone = ramfs_mount_fixture::lookup(dir, "hosts");
		KTEST_EXPECT_EQ(dir->inode->iops->unlink(dir->inode, gone), 0);
		dput(gone);
		KTEST_EXPECT_EQ(inodes_existing(), inodes + 4);
		dput(dir);
	}
	KTEST_EXPECT_EQ(dentries_existing(), dentries);
	KTEST_EXPECT_EQ(inodes_existing(), inodes);
}

} // namespace kernel
