// The inode cache on a private superblock whose inodes stay cached when unused (no
// drop_inode): the iget/iput life cycle with the hash, the LRU and its shrinker pass,
// eviction of unlinked inodes, unique numbers, link counts, special inodes and the bad
// inode.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <lib/err.h>

namespace kernel {

namespace {

const simple_file_entry no_files[] = {{"", nullptr, 0}};

int
cached_fill(superblock *sb, void *, int)
{
	return simple_fill_super(sb, 0x1c4c4e, no_files);
}

dentry *
cached_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags, data, cached_fill);
}

fs_type icache_test_type = {
	.name = "icache_test",
	.fs_flags = 0,
	.mount = cached_mount,
	.kill_sb = kill_anon_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

struct cached_sb_fixture {
	dentry *root = fs_type_mount_root(&icache_test_type, 0, "icache_test", nullptr);
	superblock *sb = IS_ERR(root) ? nullptr : root->sb;

	~cached_sb_fixture()
	{
		if (!sb)
			return;
		dput(root);
		deactivate_super(sb);
	}
};

} // namespace

KTEST(icache, iget_locked_finds_one_hashed_inode_and_iput_caches_it)
{
	cached_sb_fixture f;
	KTEST_ASSERT(f.sb);
	long existing = inodes_existing();
	long unused = inodes_unused();

	inode *fresh = iget_locked(f.sb, 100);
	KTEST_EXPECT(fresh && (fresh->state & inode_state::new_));
	KTEST_EXPECT_EQ(fresh->ino, 100u);
	unlock_new_inode(fresh);
	KTEST_EXPECT_EQ(fresh->state, 0u);

	inode *again = iget_locked(f.sb, 100);
	KTEST_EXPECT_EQ(again, fresh);
	KTEST_EXPECT_EQ(atomic_read(&fresh->count), 2);
	iput(again);
	KTEST_EXPECT_EQ(ilookup(f.sb, 100), fresh);
	KTEST_EXPECT(!ilookup(f.sb, 101));
	KTEST_EXPECT_EQ(insert_inode_locked(fresh), -EBUSY);	// a live inode has the number

	// Linked and hashed: the last reference keeps it cached, referenced, on the LRU.
	iput(fresh);
	iput(fresh);
	KTEST_EXPECT_EQ(inodes_existing(), existing + 1);
	KTEST_EXPECT_EQ(inodes_unused(), unused + 1);
	KTEST_EXPECT(fresh->state & inode_state::referenced);
	KTEST_EXPECT_EQ(ilookup(f.sb, 100), fresh);	// found again: back to live
	iput(fresh);

	// The shrinker gives a referenced inode one more pass, then evicts it.
	KTEST_EXPECT_EQ(icache_sb_prune(f.sb, 1, 0), 0);
	KTEST_EXPECT(!(fresh->state & inode_state::referenced));
	KTEST_EXPECT_EQ(icache_sb_prune(f.sb, 1, 0), 1);
	KTEST_EXPECT_EQ(inodes_existing(), existing);
	KTEST_EXPECT_EQ(inodes_unused(), unused);
	KTEST_EXPECT(!ilookup(f.sb, 100));

	// Unlinked: evicted at the last reference even though hashed.
	inode *doomed = iget_locked(f.sb, 200);
	unlock_new_inode(doomed);
	clear_nlink(doomed);
	KTEST_EXPECT_EQ(atomic_read(&f.sb->remove_count), 1);
	iput(doomed);
	KTEST_EXPECT_EQ(inodes_existing(), existing);
	KTEST_EXPECT_EQ(atomic_read(&f.sb->remove_count), 0);

	// A failed set-up leaves a bad, unhashed inode that goes at its last reference.
	inode *failed = iget_locked(f.sb, 300);
	iget_failed(failed);
	KTEST_EXPECT(!ilookup(f.sb, 300));
	KTEST_EXPECT_EQ(inodes_existing(), existing);
}

KTEST(icache, unmount_evicts_every_unused_inode)
{
	long existing = inodes_existing();
	{
		cached_sb_fixture f;
		if (!f.sb)
			return;
		for (u32 ino = 10; ino < 13; ino++) {
			inode *node = iget_locked(f.sb, ino);
			unlock_new_inode(node);
			iput(node);
		}
		KTEST_EXPECT_EQ(inodes_existing(), existing + 4);	// with the root
	}
	KTEST_EXPECT_EQ(inodes_existing(), existing);
}

KTEST(icache, iunique_skips_numbers_hashed_on_the_superblock)
{
	cached_sb_fixture f;
	if (!f.sb)
		return;
	u32 first = iunique(f.sb, 1000);
	KTEST_EXPECT_EQ(first, 1001u);
	inode *taken = iget_locked(f.sb, first + 1);
	unlock_new_inode(taken);
	KTEST_EXPECT_EQ(iunique(f.sb, 1000), first + 2);
	iput(taken);
	u32 next = get_next_ino();
	KTEST_EXPECT_EQ(get_next_ino(), next + 1);
}

KTEST(icache, link_counts_track_inodes_pending_removal)
{
	cached_sb_fixture f;
	if (!f.sb)
		return;
	inode *node = new_inode(f.sb);
	KTEST_EXPECT_EQ(node->nlink, 1u);
	drop_nlink(node);
	KTEST_EXPECT_EQ(atomic_read(&f.sb->remove_count), 1);
	set_nlink(node, 3);
	KTEST_EXPECT_EQ(atomic_read(&f.sb->remove_count), 0);
	inc_nlink(node);
	KTEST_EXPECT_EQ(node->nlink, 4u);
	clear_nlink(node);
	clear_nlink(node);
	KTEST_EXPECT_EQ(atomic_read(&f.sb->remove_count), 1);
	node->state |= inode_state::linkable;
	inc_nlink(node);
	KTEST_EXPECT_EQ(atomic_read(&f.sb->remove_count), 0);
	iput(node);
}

KTEST(icache, special_inodes_keep_their_device_and_bad_modes_are_reported)
{
	cached_sb_fixture f;
	if (!f.sb)
		return;
	inode *node = new_inode(f.sb);
	init_special_inode(node, S_IFCHR | 0600, (4u << 20) | 64);
	KTEST_EXPECT_EQ(node->i_mode, S_IFCHR | 0600);
	KTEST_EXPECT_EQ(node->rdev, (4u << 20) | 64);
	u32 mark = ktest_log_mark();
	init_special_inode(node, S_IFREG | 0644, 0);
	KTEST_EXPECT(ktest_logged_since(mark, "init_special_inode: bogus i_mode (100644) for inode icache_test:"));
	iput(node);
}

KTEST(icache, every_operation_of_a_bad_inode_fails_with_eio)
{
	cached_sb_fixture f;
	if (!f.sb)
		return;
	inode *node = iget_locked(f.sb, 77);
	make_bad_inode(node);
	KTEST_EXPECT(is_bad_inode(node));
	KTEST_EXPECT(hlist_unhashed(&node->hash_link));
	KTEST_EXPECT_EQ(node->i_mode, S_IFREG);
	const inode_operations *iops = node->iops;
	KTEST_EXPECT_EQ(iops->lookup(node, nullptr, 0), ERR_PTR<dentry>(-EIO));
	KTEST_EXPECT_EQ(iops->create(node, nullptr, 0, false), -EIO);
	KTEST_EXPECT_EQ(iops->getxattr(nullptr, "a", nullptr, 0), long(-EIO));
	KTEST_EXPECT(!iops->rename && !iops->follow_link && !iops->update_time);
	file f_bad;
	KTEST_EXPECT_EQ(node->fops->read(&f_bad, user_ptr<char>(), 1, nullptr), ssize_t(-EIO));
	KTEST_EXPECT_EQ(node->fops->llseek(&f_bad, 0, 0), s64(-EIO));
	KTEST_EXPECT_EQ(node->fops->poll(&f_bad, nullptr), 0x8u);
	KTEST_EXPECT(!node->fops->setlease && !node->fops->read_iter);
	unlock_new_inode(node);
	iput(node);
}

namespace {

int
key_matches(inode *node, void *data)
{
	return node->generation == *static_cast<u32 *>(data);
}

int
key_set(inode *node, void *data)
{
	u32 key = *static_cast<u32 *>(data);
	if (key == 0)
		return -EINVAL;	// a key the file system refuses
	node->generation = key;
	return 0;
}

} // namespace

KTEST(icache, iget5_finds_by_the_file_systems_own_key)
{
	cached_sb_fixture f;
	if (!f.sb)
		return;
	long existing = inodes_existing();
	u32 key = 0x51;
	inode *node = iget5_locked(f.sb, 9, key_matches, key_set, &key);
	KTEST_EXPECT(node && (node->state & inode_state::new_));
	unlock_new_inode(node);
	KTEST_EXPECT_EQ(iget5_locked(f.sb, 9, key_matches, key_set, &key), node);
	KTEST_EXPECT_EQ(ilookup5(f.sb, 9, key_matches, &key), node);
	u32 other = 0x52;
	KTEST_EXPECT(!ilookup5(f.sb, 9, key_matches, &other));	// same bucket, other key

	// A second inode with the same key cannot be hashed while the first lives.
	inode *twin = new_inode(f.sb);
	twin->generation = key;
	KTEST_EXPECT_EQ(insert_inode_locked4(twin, 9, key_matches, &key), -EBUSY);
	twin->generation = other;
	KTEST_EXPECT_EQ(insert_inode_locked4(twin, 9, key_matches, &other), 0);
	unlock_new_inode(twin);
	clear_nlink(twin);
	iput(twin);

	u32 refused = 0;
	KTEST_EXPECT(!iget5_locked(f.sb, 9, key_matches, key_set, &refused));
	clear_nlink(node);
	iput(node);
	iput(node);
	iput(node);
	KTEST_EXPECT_EQ(inodes_existing(), existing);
}

} // namespace kernel
