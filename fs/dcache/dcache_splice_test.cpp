// Lookup results entering the tree (d_splice_alias, d_add_ci) and the subtree questions of
// invalidation: a disconnected directory moves into the looked-up place, a directory with a
// place already is refused, a cased name is found or made; a mount below an entry counts as
// a submount, and invalidating the entry detaches it first.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/ktest.h>
#include <ktest/namei_test_fixture.h>
#include <lib/string.h>

namespace kernel {

namespace {

using nf = namei_fixture;

hashed_name
name_of(const char *text)
{
	hashed_name q = {0, u32(strlen(text)), text};
	q.hash = full_name_hash(text, q.len);
	return q;
}

// A directory inode of the fixture's superblock that no entry names yet.
inode *
unnamed_directory(superblock *sb)
{
	inode *node = new_inode(sb);
	if (!node)
		return nullptr;
	node->i_mode = S_IFDIR | 0755;
	node->iops = &simple_dir_inode_operations;
	node->fops = &simple_dir_operations;
	set_nlink(node, 2);
	return node;
}

} // namespace

KTEST(dcache_splice, lookup_results_take_their_place_in_the_tree)
{
	namei_fixture f;
	if (!f.ready())
		return;
	dentry *root = f.fs.root;
	// A negative result is hashed as it is; an error passes through.
	dentry *missing = d_alloc_name(root, "missing");
	KTEST_EXPECT(d_splice_alias(nullptr, missing) == nullptr);
	hashed_name q = name_of("missing");
	dentry *found = d_lookup(root, &q);
	KTEST_EXPECT(found == missing && !found->inode);
	dput(found);
	KTEST_EXPECT_EQ(PTR_ERR(d_splice_alias(ERR_PTR<inode>(-ENOMEM), missing)), long(-ENOMEM));
	d_drop(missing);
	dput(missing);

	// A directory first met by handle (a disconnected root) moves into the lookup's place.
	inode *dir = unnamed_directory(f.fs.sb);
	if (!dir)
		return;
	dentry *loose = d_obtain_alias(igrab(dir));
	KTEST_EXPECT(!IS_ERR(loose) && IS_ROOT(loose));
	dentry *place = d_alloc_name(root, "found");
	dentry *alias = d_splice_alias(igrab(dir), place);
	KTEST_EXPECT(alias == loose);
	if (alias == loose) {
		KTEST_EXPECT(loose->d_parent == root && !IS_ROOT(loose));
		KTEST_EXPECT_STREQ(loose->d_name.name, "found");
		KTEST_EXPECT(!(loose->flags & dentry_flag::disconnected));
		q = name_of("found");
		found = d_lookup(root, &q);
		KTEST_EXPECT(found == loose);
		dput(found);
		dput(alias);
	} else if (!IS_ERR_OR_NULL(alias)) {
		dput(alias);
	}
	// Now it has a place: a second name for it is refused.
	dentry *second = d_alloc_name(root, "second");
	KTEST_EXPECT_EQ(PTR_ERR(d_splice_alias(igrab(dir), second)), long(-EIO));
	KTEST_EXPECT(d_unhashed(second) && !second->inode);
	dput(second);
	dput(place);
	// The entry is nobody's pin: it goes with its last reference.
	d_drop(loose);
	dput(loose);
	iput(dir);
}

KTEST(dcache_splice, a_cased_name_is_found_or_made)
{
	namei_fixture f;
	if (!f.ready())
		return;
	KTEST_EXPECT_EQ(sys_mknod(uname("/Name"), S_IFREG | 0644, 0), 0l);
	inode *file_inode = nf::node_of("/Name");
	dentry *asked = d_alloc_name(f.fs.root, "name");
	hashed_name stored = name_of("Name");
	dentry *got = d_add_ci(asked, igrab(file_inode), &stored);
	KTEST_EXPECT(got == nf::at("/Name"));
	if (!IS_ERR(got))
		dput(got);

	inode *fresh = new_inode(f.fs.sb);
	if (!fresh) {
		dput(asked);
		return;
	}
	fresh->i_mode = S_IFREG | 0600;
	hashed_name other = name_of("Fresh");
	got = d_add_ci(asked, fresh, &other);
	KTEST_EXPECT(!IS_ERR(got) && got->inode == fresh && !d_unhashed(got));
	if (!IS_ERR(got)) {
		KTEST_EXPECT_STREQ(got->d_name.name, "Fresh");
		d_drop(got);
		dput(got);
	}
	dput(asked);
}

KTEST(dcache_splice, invalidation_detaches_the_mounts_below_first)
{
	namei_fixture f;
	ramfs_mount_fixture other;
	if (!f.ready() || !other.root)
		return;
	KTEST_EXPECT_EQ(sys_mkdir(uname("/gone"), 0755), 0l);
	KTEST_EXPECT_EQ(sys_mkdir(uname("/gone/point"), 0755), 0l);
	dentry *gone = nf::at("/gone"), *point = nf::at("/gone/point");
	KTEST_EXPECT_EQ(have_submounts(gone), 0);
	vfsmount *m = mount_create_root(other.root, "other");
	if (!m)
		return;
	mount_attach(real_mount(m), real_mount(f.mnt), point);
	KTEST_EXPECT_EQ(have_submounts(gone), 1);
	KTEST_EXPECT_EQ(have_submounts(point), 1);
	KTEST_EXPECT_EQ(have_submounts(f.fs.root), 1);

	dget(gone);
	d_invalidate(gone);
	KTEST_EXPECT(!(point->flags & dentry_flag::mounted));
	KTEST_EXPECT(d_unhashed(gone));
	KTEST_EXPECT_EQ(have_submounts(f.fs.root), 0);
	KTEST_EXPECT_EQ(nf::walk_error("/gone/point"), long(-ENOENT));
	// Back in the tree, so that the directories can go and unmount finds nothing pinned.
	d_rehash(gone);
	dput(gone);
	mntput(m);
	KTEST_EXPECT_EQ(sys_rmdir(uname("/gone/point")), 0l);
	KTEST_EXPECT_EQ(sys_rmdir(uname("/gone")), 0l);
	// A negative entry is only unhashed.
	dentry *negative = d_alloc_name(f.fs.root, "nothing");
	d_add(negative, nullptr);
	d_invalidate(negative);
	KTEST_EXPECT(d_unhashed(negative));
	dput(negative);
}

} // namespace kernel
