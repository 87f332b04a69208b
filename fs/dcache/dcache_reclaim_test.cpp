// Dentry reclaim and tree walks on a private ramfs instance: the walk's order and answers,
// its fresh start after a rename, the pruning of the ancestors a killed entry leaves
// unused, the rule for what may become a mount point, and the report of an entry still in
// use at unmount.
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <ktest/fs_test_fixture.h>
#include <lib/string.h>

#include "dcache_internal.h"

namespace kernel {

namespace {

// The names a walk visited, in order, "+" for its finish step; and what to answer where.
struct walk_record {
	char seen[64];
	const char *answer_at;
	dentry_walk_answer answer;
	const char *rename_at;	// a rename happens while this entry is visited
	bool renamed;
};

dentry_walk_answer
record_step(void *data, dentry *d)
{
	auto *r = static_cast<walk_record *>(data);
	strlcat(r->seen, d->d_name.name, sizeof(r->seen));
	strlcat(r->seen, " ", sizeof(r->seen));
	if (r->rename_at && !r->renamed && !strcmp(d->d_name.name, r->rename_at)) {
		r->renamed = true;
		rename_seq += 2;
	}
	if (r->answer_at && !strcmp(d->d_name.name, r->answer_at))
		return r->answer;
	return dentry_walk_answer::go_on;
}

void
record_finish(void *data)
{
	strlcat(static_cast<walk_record *>(data)->seen, "+", sizeof(walk_record::seen));
}

// root/{b, a/{a2, a1}} in child-list order (the newest name first).
struct small_tree {
	ramfs_mount_fixture m;
	dentry *a = nullptr, *a1 = nullptr, *a2 = nullptr, *b = nullptr;

	small_tree()
	{
		if (!m.sb)
			return;
		a = ramfs_mount_fixture::create(m.root, "a", S_IFDIR | 0755);
		a1 = a ? ramfs_mount_fixture::create(a, "a1") : nullptr;
		a2 = a ? ramfs_mount_fixture::create(a, "a2") : nullptr;
		b = ramfs_mount_fixture::create(m.root, "b");
	}
	~small_tree()
	{
		dput(a1);
		dput(a2);
		dput(b);
		dput(a);
	}
	bool ready() const { return a && a1 && a2 && b; }
};

} // namespace

KTEST(dcache_reclaim, a_walk_visits_depth_first_and_follows_the_answers)
{
	small_tree t;
	KTEST_ASSERT(t.ready());
	const struct {
		const char *answer_at;
		dentry_walk_answer answer;
		const char *rename_at;
		const char *seen;
	} cases[] = {
		{nullptr, dentry_walk_answer::go_on, nullptr, "/ b a a2 a1 +"},
		{"a", dentry_walk_answer::skip, nullptr, "/ b a +"},
		{"a", dentry_walk_answer::quit, nullptr, "/ b a "},
		{"/", dentry_walk_answer::skip, nullptr, "/ "},
		// A rename seen on the way back up starts the walk over, once and to its end;
		// an answer that forbade it ends the walk without its finish step.
		{nullptr, dentry_walk_answer::go_on, "b", "/ b a a2 a1 / b a a2 a1 +"},
		{"b", dentry_walk_answer::no_retry, "b", "/ b a a2 a1 "},
	};
	for (const auto &c : cases) {
		walk_record r = {{}, c.answer_at, c.answer, c.rename_at, false};
		dentry_tree_walk(t.m.root, &r, record_step, record_finish);
		KTEST_EXPECT_STREQ(r.seen, c.seen);
	}
}

// A directory whose only user is its last unused child dies with it, where it would
// otherwise stay cached for its name.
KTEST(dcache_reclaim, the_last_child_killed_takes_its_unused_parent_along)
{
	ramfs_mount_fixture m;
	KTEST_ASSERT(m.sb);
	dentry *dir = ramfs_mount_fixture::create(m.root, "dir", S_IFDIR | 0755);
	dentry *file = dir ? ramfs_mount_fixture::create(dir, "file") : nullptr;
	KTEST_ASSERT(file);
	// ramfs names die with their last user; this one stays cached as on a disk.
	dir->flags &= ~dentry_flag::op_delete;
	dput(file);
	dput(dir);
	d_genocide(m.root);	// as at unmount: the pins go
	KTEST_EXPECT_EQ(dir->count.count, 1);
	KTEST_EXPECT_EQ(file->count.count, 0);
	shrink_dcache_parent(dir);
	const hashed_name name = {full_name_hash("dir", 3), 3, "dir"};
	dentry *found = d_lookup(m.root, &name);
	KTEST_EXPECT(!found);
	dput(found);
}

KTEST(dcache_reclaim, only_a_place_with_all_ancestors_hashed_becomes_a_mount_point)
{
	small_tree t;
	KTEST_ASSERT(t.ready());
	struct step {
		dentry *drop;		// unhashed for the attempt, then hashed again
		dentry *place;
		int result;
	};
	const step steps[] = {
		{nullptr, t.a1, 0},
		{t.a, t.a1, -ENOENT},	// its directory is on its way out
		{t.a1, t.a1, -ENOENT},	// and so is the place itself
		{nullptr, t.m.root, 0},	// a root is never hashed
	};
	for (const step &s : steps) {
		if (s.drop)
			d_drop(s.drop);
		KTEST_EXPECT_EQ(dentry_mark_mounted(s.place), s.result);
		KTEST_EXPECT_EQ(bool(s.place->flags & dentry_flag::mounted), s.result == 0);
		s.place->flags &= ~dentry_flag::mounted;
		if (s.drop)
			d_rehash(s.drop);
	}
}

// An entry still held when its superblock's trees are torn down is reported and left, and
// the teardown goes on; so does one that finds the superblock's s_umount not held. Both are
// warnings, which "ktest=all" counts as failures: this case runs only when named alone.
KTEST(dcache_misuse, unmount_reports_an_entry_still_in_use_and_goes_on)
{
	if (!ktest_named_alone("dcache_misuse"))
		return;
	ramfs_mount_fixture m;
	KTEST_ASSERT(m.sb);
	dentry *held = ramfs_mount_fixture::create(m.root, "held");
	KTEST_ASSERT(held);
	dentry *root = m.sb->root;
	const u32 mark = ktest_log_mark();
	dcache_unmount_shrink(m.sb);
	KTEST_EXPECT(ktest_logged_since(mark, "s_umount should've been locked"));
	KTEST_EXPECT(ktest_logged_since(mark, ",n=held}  still in use (2) [unmount of ramfs "));
	KTEST_EXPECT(!m.sb->root && d_unhashed(root));
	// What a correct unmount would have found: the name gone, the root as the superblock
	// holds it, so that the fixture's own unmount ends the instance.
	d_drop(held);
	dput(held);
	dput(held);
	m.sb->root = dget(root);
}

} // namespace kernel
