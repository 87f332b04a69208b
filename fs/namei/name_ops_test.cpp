// The name system calls on a ramfs mounted as "/": what each refuses and with which error,
// and what the tree looks like after the calls that succeed.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/printk.h>
#include <ktest/namei_test_fixture.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

using nf = namei_fixture;

enum class op { mkdir, mknod, rmdir, unlink, link, rename, renameat2, unlinkat };

struct name_case {
	op call;
	const char *a;
	const char *b;
	u32 arg;
	long error;
};

long
run(const name_case &c)
{
	switch (c.call) {
	case op::mkdir:
		return sys_mkdir(uname(c.a), 0755);
	case op::mknod:
		return sys_mknod(uname(c.a), c.arg, 0);
	case op::rmdir:
		return sys_rmdir(uname(c.a));
	case op::unlink:
		return sys_unlink(uname(c.a));
	case op::link:
		return sys_link(uname(c.a), uname(c.b));
	case op::rename:
		return sys_rename(uname(c.a), uname(c.b));
	case op::renameat2:
		return sys_renameat2(AT_FDCWD, uname(c.a), AT_FDCWD, uname(c.b), c.arg);
	case op::unlinkat:
		return sys_unlinkat(AT_FDCWD, uname(c.a), int(c.arg));
	}
	return -ENOSYS;
}

} // namespace

KTEST(name_ops, the_errno_table)
{
	namei_fixture f;
	if (!f.ready())
		return;
	// /d/sub/deep, /d/g, /e (empty), /full/x, /f (file) and its hard link /fl.
	static const name_case setup[] = {
		{op::mkdir, "/d", nullptr, 0, 0},      {op::mkdir, "/d/sub", nullptr, 0, 0},
		{op::mkdir, "/d/sub/deep", nullptr, 0, 0},
		{op::mknod, "/d/g", nullptr, S_IFREG | 0644, 0},
		{op::mkdir, "/e", nullptr, 0, 0},      {op::mkdir, "/full", nullptr, 0, 0},
		{op::mknod, "/full/x", nullptr, 0, 0}, {op::mknod, "/f", nullptr, S_IFREG | 0644, 0},
		{op::link, "/f", "/fl", 0, 0},
	};
	static const name_case cases[] = {
		{op::mkdir, "/d", nullptr, 0, -EEXIST},
		{op::mkdir, "/", nullptr, 0, -EEXIST},
		{op::mkdir, "/d/new/", nullptr, 0, 0},
		{op::mkdir, "/nowhere/new", nullptr, 0, -ENOENT},
		{op::mkdir, "/f/new", nullptr, 0, -ENOTDIR},
		{op::mknod, "/slash/", nullptr, S_IFREG | 0644, -ENOENT},
		{op::mknod, "/fifo", nullptr, S_IFIFO | 0644, 0},
		{op::mknod, "/dir", nullptr, S_IFDIR | 0755, -EPERM},
		{op::mknod, "/lnk", nullptr, S_IFLNK | 0777, -EINVAL},
		{op::rmdir, "/d", nullptr, 0, -ENOTEMPTY},
		{op::rmdir, "/d/.", nullptr, 0, -EINVAL},
		{op::rmdir, "/d/..", nullptr, 0, -ENOTEMPTY},
		{op::rmdir, "/", nullptr, 0, -EBUSY},
		{op::rmdir, "/f", nullptr, 0, -ENOTDIR},
		{op::rmdir, "/missing", nullptr, 0, -ENOENT},
		{op::unlink, "/d", nullptr, 0, -EISDIR},
		{op::unlink, "/d/.", nullptr, 0, -EISDIR},
		{op::unlink, "/f/", nullptr, 0, -ENOTDIR},
		{op::unlink, "/missing", nullptr, 0, -ENOENT},
		{op::unlinkat, "/f", nullptr, 0x100, -EINVAL},
		{op::unlinkat, "/f", nullptr, AT_REMOVEDIR, -ENOTDIR},
		{op::link, "/d", "/dl", 0, -EPERM},
		{op::link, "/f", "/d", 0, -EEXIST},
		{op::link, "/missing", "/m2", 0, -ENOENT},
		{op::rename, "/d", "/d/sub/x", 0, -EINVAL},
		{op::rename, "/d/sub/deep", "/d", 0, -ENOTEMPTY},
		{op::renameat2, "/d/sub/deep", "/d", RENAME_EXCHANGE, -EINVAL},
		{op::rename, "/e", "/full", 0, -ENOTEMPTY},
		{op::rename, "/e", "/f", 0, -ENOTDIR},
		{op::rename, "/f", "/e", 0, -EISDIR},
		{op::rename, "/f/", "/f2", 0, -ENOTDIR},
		{op::rename, "/missing", "/m2", 0, -ENOENT},
		{op::rename, "/d/.", "/x", 0, -EBUSY},
		{op::renameat2, "/f", "/d/g", RENAME_NOREPLACE, -EEXIST},
		{op::renameat2, "/f", "/d/g", RENAME_EXCHANGE | RENAME_NOREPLACE, -EINVAL},
		{op::renameat2, "/f", "/d/g", 8, -EINVAL},
		{op::renameat2, "/f", "/d/g", RENAME_EXCHANGE, -EINVAL},	// ramfs has no rename2
		{op::rename, "/f", "/fl", 0, 0},	// the same inode: nothing happens
	};
	int base = real_mount(f.mnt)->count;
	for (const auto &c : setup)
		KTEST_EXPECT_EQ(run(c), c.error);
	for (const auto &c : cases) {
		long got = run(c);
		KTEST_EXPECT_EQ(got, c.error);
		if (got != c.error)
			printk("name_ops: case %s %s -> %ld\n", c.a, c.b ? c.b : "", got);
	}
	KTEST_EXPECT(!IS_ERR(nf::at("/f")) && nf::at("/f")->inode == nf::at("/fl")->inode);
	KTEST_EXPECT_EQ(nf::node_of("/f")->nlink, 2u);
	KTEST_EXPECT(S_ISFIFO(nf::node_of("/fifo")->i_mode));
	KTEST_EXPECT(S_ISDIR(nf::node_of("/d/new")->i_mode));
	// Every refused call gave back its references and write access.
	KTEST_EXPECT_EQ(real_mount(f.mnt)->count, base);
	KTEST_EXPECT_EQ(real_mount(f.mnt)->writers, 0);
	KTEST_EXPECT(!mutex_is_locked(&f.fs.root->inode->i_mutex));
}

KTEST(name_ops, renames_move_names_and_keep_the_tree_consistent)
{
	namei_fixture f;
	if (!f.ready())
		return;
	KTEST_EXPECT_EQ(sys_mkdir(uname("/a"), 0755), 0l);
	KTEST_EXPECT_EQ(sys_mkdir(uname("/a/sub"), 0755), 0l);
	KTEST_EXPECT_EQ(sys_mknod(uname("/a/sub/file"), S_IFREG | 0644, 0), 0l);
	KTEST_EXPECT_EQ(sys_mkdir(uname("/b"), 0755), 0l);
	KTEST_EXPECT_EQ(sys_mknod(uname("/b/victim"), S_IFREG | 0644, 0), 0l);
	inode *a = nf::node_of("/a"), *b = nf::node_of("/b");
	inode *file = nf::node_of("/a/sub/file");
	u32 a_links = a->nlink, b_links = b->nlink;

	// A directory moves to another parent under a name long enough to live outside
	// the dentry: its children follow and ".." leads to the new parent.
	const char *long_target = "/b/a-directory-name-that-does-not-fit-inline";
	KTEST_EXPECT_EQ(sys_rename(uname("/a/sub"), uname(long_target)), 0l);
	KTEST_EXPECT_EQ(nf::walk_error("/a/sub"), long(-ENOENT));
	char through[96];
	snprintf(through, sizeof(through), "%s/file", long_target);
	KTEST_EXPECT(nf::node_of(through) == file);
	snprintf(through, sizeof(through), "%s/..", long_target);
	KTEST_EXPECT(nf::node_of(through) == b);
	KTEST_EXPECT_EQ(a->nlink, a_links - 1);
	KTEST_EXPECT_EQ(b->nlink, b_links + 1);
	dentry *moved = nf::at(long_target);
	KTEST_EXPECT_STREQ(moved->d_name.name, "a-directory-name-that-does-not-fit-inline");

	// A file replaces another: the victim's inode loses its last link.
	inode *victim = nf::node_of("/b/victim");
	ihold(victim);
	snprintf(through, sizeof(through), "%s/file", long_target);
	KTEST_EXPECT_EQ(sys_rename(uname(through), uname("/b/victim")), 0l);
	KTEST_EXPECT(nf::node_of("/b/victim") == file);
	KTEST_EXPECT_EQ(victim->nlink, 0u);
	iput(victim);
	KTEST_EXPECT_EQ(nf::walk_error(through), long(-ENOENT));

	// And back to a short name in the first directory.
	KTEST_EXPECT_EQ(sys_rename(uname(long_target), uname("/a/s")), 0l);
	KTEST_EXPECT_STREQ(nf::at("/a/s")->d_name.name, "s");
	KTEST_EXPECT_EQ(sys_rmdir(uname("/a/s")), 0l);
	KTEST_EXPECT_EQ(sys_unlink(uname("/b/victim")), 0l);
	KTEST_EXPECT_EQ(sys_rmdir(uname("/b")), 0l);
	KTEST_EXPECT_EQ(a->nlink, a_links - 1);
}

} // namespace kernel
