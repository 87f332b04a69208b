// devpts from the pseudo-terminal driver's side: indexes are the lowest free ones and stop
// at kernel.pty.max; slave nodes carry the index, the device, the owner and the mode of the
// options in force when they were made, and vanish on removal; every mount reaches the one
// instance and resets the options before applying its own.
#include <kernel/cred/cred.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <kernel/tty/devpts.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// A user-space style mount of devpts with the given options (copied: parsing cuts them).
vfsmount *
mount_devpts(const char *options)
{
	fs_type *type = get_fs_type("devpts");
	if (!type)
		return ERR_PTR<vfsmount>(-ENODEV);
	char text[64] = {};
	if (options)
		strncpy(text, options, sizeof text - 1);
	vfsmount *m = vfs_kern_mount(type, 0, "devpts", options ? text : nullptr);
	put_filesystem(type);
	return m;
}

bool
shows_options(vfsmount *m, const char *expected)
{
	char buf[64] = {};
	seq_file s = {};
	s.buf = buf;
	s.size = sizeof buf;
	if (m->sb->sops->show_options(&s, m->root))
		return false;
	buf[s.count] = '\0';
	return !strcmp(buf, expected);
}

// The slave node named by index in the instance's root, or null; referenced.
dentry *
find_node(vfsmount *m, int idx)
{
	char name[12];
	snprintf(name, sizeof name, "%d", idx);
	inode *dir = m->root->inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = lookup_one_len(name, int(strlen(name)), m->root);
	mutex_unlock(&dir->i_mutex);
	if (IS_ERR(d))
		return nullptr;
	if (!d->inode) {
		dput(d);
		return nullptr;
	}
	return d;
}

} // namespace

KTEST(devpts, indexes_are_lowest_free_and_stop_at_the_pty_limit)
{
	const int saved_limit = pty_limit;
	const int base = pty_count;
	pty_limit = base + 2;
	const int a = devpts_index_alloc(nullptr);
	const int b = devpts_index_alloc(nullptr);
	KTEST_EXPECT(a >= 0 && b > a);
	KTEST_EXPECT_EQ(pty_count, base + 2);
	KTEST_EXPECT_EQ(devpts_index_alloc(nullptr), -ENOSPC);
	devpts_index_free(nullptr, a);
	KTEST_EXPECT_EQ(pty_count, base + 1);
	KTEST_EXPECT_EQ(devpts_index_alloc(nullptr), a);
	pty_limit = 0;
	KTEST_EXPECT_EQ(devpts_index_alloc(nullptr), -ENOSPC);
	pty_limit = saved_limit;
	devpts_index_free(nullptr, a);
	devpts_index_free(nullptr, b);
	KTEST_EXPECT_EQ(pty_count, base);
}

KTEST(devpts, slave_nodes_follow_the_options_in_force_and_vanish_on_removal)
{
	vfsmount *m = mount_devpts(nullptr);
	KTEST_ASSERT(!IS_ERR(m));
	KTEST_EXPECT_EQ(m->sb->magic, DEVPTS_SUPER_MAGIC);
	KTEST_EXPECT_EQ(m->root->inode->ino, 1u);
	KTEST_EXPECT_EQ(m->root->inode->i_mode, u16(S_IFDIR | 0755));
	KTEST_EXPECT(shows_options(m, ",mode=600"));

	int marker = 0;
	const int idx = devpts_index_alloc(nullptr);
	KTEST_EXPECT(idx >= 0);
	inode *node = devpts_pty_inode_create(nullptr, MKDEV(136, u32(idx)), idx, &marker);
	KTEST_EXPECT(!IS_ERR(node));
	if (!IS_ERR(node)) {
		KTEST_EXPECT_EQ(node->ino, u32(idx) + 3);
		KTEST_EXPECT_EQ(node->i_mode, u16(S_IFCHR | 0600));
		KTEST_EXPECT_EQ(node->rdev, MKDEV(136, u32(idx)));
		KTEST_EXPECT_EQ(node->uid, current_cred()->fs_uid);
		KTEST_EXPECT(devpts_pty_priv(node) == &marker);
		dentry *d = find_node(m, idx);
		KTEST_EXPECT(d && d->inode == node);
		if (d)
			dput(d);
		devpts_pty_inode_remove(node);
		KTEST_EXPECT(!find_node(m, idx));
	}

	// A mount's options reach the one instance and apply to nodes made afterwards.
	vfsmount *again = mount_devpts("mode=620,gid=5");
	KTEST_EXPECT(!IS_ERR(again) && again->sb == m->sb);
	if (!IS_ERR(again)) {
		KTEST_EXPECT(shows_options(again, ",gid=5,mode=620"));
		node = devpts_pty_inode_create(nullptr, MKDEV(136, u32(idx)), idx, &marker);
		KTEST_EXPECT(!IS_ERR(node));
		if (!IS_ERR(node)) {
			KTEST_EXPECT_EQ(node->i_mode, u16(S_IFCHR | 0620));
			KTEST_EXPECT_EQ(node->gid, 5u);
			devpts_pty_inode_remove(node);
		}
		mntput(again);
	}
	// Bad options are refused, the bogus ones with a message.
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(PTR_ERR(mount_devpts("uid=4294967295")), long(-EINVAL));
	KTEST_EXPECT(!ktest_logged_since(mark, "devpts: called with bogus options"));
	KTEST_EXPECT_EQ(PTR_ERR(mount_devpts("mode=620,size=1")), long(-EINVAL));
	KTEST_EXPECT(ktest_logged_since(mark, "devpts: called with bogus options"));
	// A mount without options brings every default back.
	again = mount_devpts("uid=7,gid=5,mode=640");
	if (!IS_ERR(again))
		mntput(again);
	again = mount_devpts("");
	KTEST_EXPECT(!IS_ERR(again));
	if (!IS_ERR(again)) {
		KTEST_EXPECT(shows_options(again, ",mode=600"));
		mntput(again);
	}
	devpts_index_free(nullptr, idx);
	mntput(m);
}

} // namespace kernel
