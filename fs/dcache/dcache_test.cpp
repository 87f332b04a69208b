// The dentry cache on a private ramfs instance: name storage, hashed lookup with and without
// references, negative entries, the last-reference decision between the LRU and killing,
// d_delete, aliases of file handles, alias pruning and the dentry-state counters.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/fs/vfs_sysctl.h>
#include <kernel/ktest.h>
#include <ktest/fs_test_fixture.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

hashed_name
name_of(const char *text)
{
	hashed_name q = {0, u32(strlen(text)), text};
	q.hash = full_name_hash(text, q.len);
	return q;
}

int delete_answer;

int
delete_as_told(const dentry *)
{
	return delete_answer;
}

const dentry_operations told_to_delete_ops = {.delete_ = delete_as_told};

} // namespace

KTEST(dcache, names_below_40_bytes_are_inline_longer_ones_external)
{
	ramfs_mount_fixture m;
	KTEST_ASSERT(m.sb);
	const struct {
		u32 len;
		bool inline_storage;
	} cases[] = {{1, true}, {39, true}, {40, false}, {200, false}};
	for (const auto &c : cases) {
		char text[201];
		memset(text, 'n', c.len);
		text[c.len] = 0;
		dentry *d = d_alloc_name(m.root, text);
		KTEST_EXPECT(d);
		if (!d)
			continue;
		KTEST_EXPECT_EQ(d->d_name.name == d->inline_name, c.inline_storage);
		KTEST_EXPECT_EQ(d->d_name.len, c.len);
		KTEST_EXPECT_STREQ(d->d_name.name, text);
		KTEST_EXPECT_EQ(d->d_name.hash, full_name_hash(text, c.len));
		KTEST_EXPECT_EQ(d->inline_name[DNAME_INLINE_LEN - 1], 0);
		dput(d);
	}
}

KTEST(dcache, lookup_matches_parent_and_name_of_hashed_entries_only)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	dentry *dir = ramfs_mount_fixture::create(m.root, "dir", S_IFDIR | 0755);
	dentry *neg = ramfs_mount_fixture::lookup(m.root, "absent");
	KTEST_ASSERT(dir && neg);
	KTEST_EXPECT(!neg->inode);
	KTEST_EXPECT(!d_unhashed(neg));

	hashed_name absent = name_of("absent");
	dentry *found = d_lookup(m.root, &absent);
	KTEST_EXPECT_EQ(found, neg);	// a negative entry caches the failed lookup
	KTEST_EXPECT_EQ(neg->count.count, 2);
	dput(found);

	KTEST_EXPECT(!d_lookup(dir, &absent));	// same name, other parent
	hashed_name other = name_of("absenT");
	KTEST_EXPECT(!d_lookup(m.root, &other));

	unsigned seq = 1;
	KTEST_EXPECT_EQ(dentry_lookup_nocount(m.root, &absent, &seq), neg);
	KTEST_EXPECT_EQ(seq, neg->seq & ~1u);
	KTEST_EXPECT_EQ(neg->count.count, 1);

	hashed_name unhashed_probe = {0, 6, "absent"};
	u32 seq_before = neg->seq;
	d_drop(neg);
	KTEST_EXPECT_EQ(neg->seq, seq_before + 2);
	KTEST_EXPECT(IS_ERR_OR_NULL(d_hash_and_lookup(m.root, &unhashed_probe)));
	KTEST_EXPECT_EQ(unhashed_probe.hash, absent.hash);
	dput(neg);
	dput(dir);
}

KTEST(dcache, last_dput_caches_hashed_entries_and_kills_the_rest)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	long existing = dentries_existing();
	long unused = dentries_unused();
	int root_count = m.root->count.count;

	// A hashed negative entry stays cached: referenced, on the LRU, count 0.
	dentry *kept = d_alloc_name(m.root, "kept");
	d_rehash(kept);
	dput(kept);
	KTEST_EXPECT_EQ(kept->count.count, 0);
	KTEST_EXPECT(kept->flags & dentry_flag::on_lru);
	KTEST_EXPECT(kept->flags & dentry_flag::referenced);
	KTEST_EXPECT_EQ(dentries_unused(), unused + 1);
	KTEST_EXPECT_EQ(list_lru_count(&m.sb->dentry_lru), 1);

	// An unhashed entry dies at once and gives back its parent's reference; its unhashed
	// parent dies with it.
	dentry *parent = d_alloc_name(m.root, "p");
	dentry *child = d_alloc_name(parent, "c");
	KTEST_EXPECT_EQ(parent->count.count, 2);
	dput(parent);
	dput(child);
	KTEST_EXPECT_EQ(dentries_existing(), existing + 1);
	KTEST_EXPECT_EQ(m.root->count.count, root_count + 1);	// "kept" holds the other

	// The file system's delete operation decides for hashed entries.
	for (int answer = 0; answer <= 1; answer++) {
		delete_answer = answer;
		dentry *d = d_alloc_name(m.root, answer ? "told1" : "told0");
		d_set_d_op(d, &told_to_delete_ops);
		d_rehash(d);
		long before = dentries_existing();
		dput(d);
		KTEST_EXPECT_EQ(dentries_existing(), before - answer);
	}
	KTEST_EXPECT_EQ(dentries_unused(), unused + 2);
}

KTEST(dcache, d_delete_negates_a_sole_user_and_unhashes_a_shared_entry)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	long inodes = inodes_existing();
	for (int shared = 0; shared <= 1; shared++) {
		dentry *d = ramfs_mount_fixture::create(m.root, shared ? "shared" : "sole");
		inode *node = d->inode;
		KTEST_EXPECT_EQ(d->flags & dentry_flag::type_mask, dentry_flag::type_file);
		// Unlink drops the pin; the lookup's reference is what is left.
		(void)m.root->inode->iops->unlink(m.root->inode, d);
		KTEST_EXPECT_EQ(d->count.count, 1);
		dentry *extra = shared ? dget(d) : nullptr;
		d_delete(d);
		if (shared) {
			KTEST_EXPECT(d_unhashed(d));
			KTEST_EXPECT_EQ(d->inode, node);
		} else {
			KTEST_EXPECT(!d_unhashed(d));
			KTEST_EXPECT(!d->inode);
			KTEST_EXPECT_EQ(d->flags & dentry_flag::type_mask, 0u);
			KTEST_EXPECT_EQ(inodes_existing(), inodes);	// unlinked: evicted at once
		}
		dput(extra);
		dput(d);
	}
	KTEST_EXPECT_EQ(inodes_existing(), inodes);
}

KTEST(dcache, obtained_alias_is_one_disconnected_root_and_connected_aliases_win)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	inode *node = ramfs_inode_create_for_test(m.sb);
	ihold(node);
	dentry *anon = d_obtain_alias(node);
	KTEST_EXPECT(!IS_ERR(anon));
	KTEST_EXPECT_STREQ(anon->d_name.name, "/");
	KTEST_EXPECT(IS_ROOT(anon));
	KTEST_EXPECT(anon->flags & dentry_flag::disconnected);
	KTEST_EXPECT_EQ(m.sb->anon_dentries.first, &anon->hash_link);
	hashed_name slash = {0, 1, "/"};
	KTEST_EXPECT(!d_lookup(anon, &slash));

	ihold(node);
	dentry *again = d_obtain_alias(node);
	KTEST_EXPECT_EQ(again, anon);
	dput(again);
	KTEST_EXPECT_EQ(d_find_alias(node), anon);
	dput(anon);

	// A connected, hashed alias is preferred to the disconnected one.
	dentry *named = ramfs_mount_fixture::lookup(m.root, "named");
	d_drop(named);
	d_instantiate(named, node);
	d_rehash(named);
	dentry *best = d_find_alias(node);
	KTEST_EXPECT_EQ(best, named);
	dput(best);

	KTEST_EXPECT_EQ(d_obtain_alias(nullptr), ERR_PTR<dentry>(-ESTALE));
	dput(named);
	dput(anon);	// disconnected: killed at the last reference
	KTEST_EXPECT(hlist_empty(&m.sb->anon_dentries));
}

KTEST(dcache, prune_aliases_kills_only_unused_aliases)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	inode *node = ramfs_inode_create_for_test(m.sb);
	dentry *a = d_alloc_name(m.root, "a");
	dentry *b = d_alloc_name(m.root, "b");
	ihold(node);
	d_add(a, node);
	d_add(b, node);
	dput(a);	// unused, cached
	long existing = dentries_existing();
	d_prune_aliases(node);
	KTEST_EXPECT_EQ(dentries_existing(), existing - 1);
	KTEST_EXPECT_EQ(d_find_any_alias(node), b);
	dput(b);	// b's first reference stays: the pin that unmount drops
}

KTEST(dcache, dentry_state_shows_the_counters_then_45_and_zeros)
{
	const sysctl_table entry = {"dentry-state", nullptr, 6 * sizeof(int), 0444, nullptr,
				    proc_nr_dentry, nullptr, nullptr, nullptr};
	char text[96] = {};
	size_t len = sizeof(text) - 1;
	s64 pos = 0;
	KTEST_EXPECT_EQ(entry.handler(&entry, 0, user_ptr<void>(reinterpret_cast<uintptr_t>(text)),
				      &len, &pos),
			0);
	char expected[96];
	snprintf(expected, sizeof(expected), "%ld\t%ld\t45\t0\t0\t0\n", dentries_existing(),
		 dentries_unused());
	KTEST_EXPECT_STREQ(text, expected);
}

} // namespace kernel
