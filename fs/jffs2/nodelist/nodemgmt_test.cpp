// Space reservation and node accounting on an erased 16-block flash (1 MiB): where writers
// must stop, the reserved pool, and how obsoleting nodes moves blocks between the lists.
#include <kernel/cred/cred_syscalls.h>
#include <kernel/ktest.h>
#include <ktest/cred_scope_test.h>
#include <lib/err.h>

#include "../jffs2_test_fixture.h"

namespace kernel {

namespace {

constexpr u32 BLOCKS = 16;

// A mounted, fully erased and cleanmarked flash; false when it could not be made.
bool
erased_mount(jffs2_test_mount &m)
{
	if (!m.init(BLOCKS) || m.mount())
		return false;
	return jffs2_erase_pending_run(&m.c, 0) == int(BLOCKS);
}

// Reserves and records one node of len bytes without a summary record; the error of the
// reservation, or 0.
int
write_node(jffs2_mount_state *c, u32 len, int prio = ALLOC_NORMAL,
	   jffs2_node_ref **ref = nullptr)
{
	u32 avail = 0;
	int ret = jffs2_reserve_space(c, len, &avail, prio, JFFS2_SUMMARY_DISABLED);
	if (ret)
		return ret;
	u32 ofs = jffs2_block_write_offset(c, c->nextblock);
	jffs2_node_ref *r = jffs2_node_ref_add_written(c, ofs | REF_NORMAL, jffs2_pad(len),
						       nullptr);
	jffs2_reservation_complete(c);
	if (IS_ERR(r))
		return int(PTR_ERR(r));
	if (ref)
		*ref = r;
	return 0;
}

void
become_unprivileged()
{
	(void)sys_setresgid(1000, 1000, 1000);
	(void)sys_setresuid(1000, 1000, 1000);
}

} // namespace

KTEST(jffs2_space, writers_stop_at_the_write_reserve_and_deletions_go_on)
{
	jffs2_test_mount m;
	if (!erased_mount(m))
		return;
	jffs2_mount_state *c = &m.c;
	// 2 blocks plus (1 MiB / 50 + 16 * 100) rounded up to whole blocks.
	KTEST_EXPECT_EQ(c->resv_blocks_write, 3);
	KTEST_EXPECT_EQ(write_node(c, 4096), 0);
	jffs2_block *first = c->nextblock;
	// The first node makes the block's cleanmarker obsolete.
	KTEST_EXPECT_EQ(first->used_size, 4096u);
	KTEST_EXPECT_EQ(first->wasted_size, JFFS2_NOR_CLEANMARKER_SIZE);
	int written = 1, ret;
	while ((ret = write_node(c, 4096)) == 0)
		written++;
	KTEST_EXPECT_EQ(ret, -ENOSPC);
	KTEST_EXPECT(!mutex_is_locked(&c->alloc_sem));
	// 15 nodes fit a block; writing stops once taking a block left 2 free.
	KTEST_EXPECT_EQ(written, int(BLOCKS - 3) * 15 + 1);
	KTEST_EXPECT_EQ(c->nr_free_blocks, 2u);
	// The rest of a block no node fits into is dirt to collect.
	KTEST_EXPECT(jffs2_test_on_list(first, &c->dirty_list));
	KTEST_EXPECT_EQ(first->dirty_size, JFFS2_TEST_SECTOR - 15 * 4096);
	// Deleting must stay possible on a full medium.
	KTEST_EXPECT_EQ(write_node(c, 100, ALLOC_DELETION), 0);
	KTEST_EXPECT_EQ(write_node(c, 100), -ENOSPC);
}

KTEST(jffs2_space, the_reserved_pool_is_kept_from_ordinary_writers)
{
	jffs2_test_mount m;
	if (!erased_mount(m))
		return;
	jffs2_mount_state *c = &m.c;
	s64 avail = jffs2_reserve_pool_avail(c);
	KTEST_EXPECT(avail > 0);
	struct {
		u32 rp_size;
		bool as_user;
		int want;
	} cases[] = {
		{u32(avail - 1), true, 0},
		{u32(avail), true, -ENOSPC},
		{u32(avail), false, 0},
	};
	for (const auto &t : cases) {
		cred_scope scope;
		c->rp_size = t.rp_size;
		if (t.as_user)
			become_unprivileged();
		KTEST_EXPECT_EQ(write_node(c, 100), t.want);
	}
	// Fill up to the write reserve: the reserves then exceed what is left, and the pool
	// figure must not wrap around to a huge one.
	c->rp_size = 0;
	while (c->nr_free_blocks > 3 || (c->nextblock && c->nextblock->free_size > 8192))
		if (write_node(c, 4096))
			break;
	KTEST_EXPECT(jffs2_reserve_pool_avail(c) < 0);
	c->rp_size = 1;
	{
		cred_scope scope;
		become_unprivileged();
		KTEST_EXPECT_EQ(write_node(c, 100), -ENOSPC);
	}
	KTEST_EXPECT_EQ(write_node(c, 100), 0);
}

KTEST(jffs2_space, obsoleting_nodes_refiles_their_block_by_its_dirt)
{
	jffs2_test_mount m;
	if (!erased_mount(m))
		return;
	jffs2_mount_state *c = &m.c;
	// Four nodes fill a block but for 4 bytes; the fifth closes it as clean.
	jffs2_node_ref *refs[4];
	for (auto &ref : refs)
		KTEST_EXPECT_EQ(write_node(c, 16380, ALLOC_NORMAL, &ref), 0);
	jffs2_block *jeb = jffs2_block_of(c, ref_offset(refs[0]));
	KTEST_EXPECT_EQ(write_node(c, 16380), 0);
	KTEST_EXPECT(jffs2_test_on_list(jeb, &c->clean_list));
	u32 erasing = c->nr_erasing_blocks;
	list_link *after[] = {&c->dirty_list, &c->very_dirty_list, &c->very_dirty_list, nullptr};
	for (int i = 0; i < 4; i++) {
		jffs2_mark_node_obsolete(c, refs[i]);
		KTEST_EXPECT(ref_obsolete(refs[i]));
		if (after[i]) {
			KTEST_EXPECT(jffs2_test_on_list(jeb, after[i]));
			continue;
		}
		// Without live nodes it goes to be erased, now or (1 in 128) later.
		bool pending = jffs2_test_on_list(jeb, &c->erase_pending_list);
		KTEST_EXPECT(pending || jffs2_test_on_list(jeb, &c->erasable_list));
		KTEST_EXPECT_EQ(c->nr_erasing_blocks, erasing + pending);
	}
	KTEST_EXPECT_EQ(jeb->used_size, 0u);
	KTEST_EXPECT_EQ(jeb->dirty_size + jeb->wasted_size, JFFS2_TEST_SECTOR);
	// A node recorded anywhere but at the write position is refused.
	u32 avail = 0;
	if (jffs2_reserve_space(c, 64, &avail, ALLOC_NORMAL, JFFS2_SUMMARY_DISABLED) == 0) {
		u32 ofs = jffs2_block_write_offset(c, c->nextblock) + 4;
		jffs2_node_ref *ref = jffs2_node_ref_add_written(c, ofs | REF_NORMAL, 64, nullptr);
		KTEST_EXPECT_EQ(PTR_ERR(ref), long(-EINVAL));
		jffs2_reservation_complete(c);
	} else {
		KTEST_EXPECT(!"64 bytes could be reserved");
	}
}

} // namespace kernel

namespace kernel {

KTEST(jffs2_space, a_node_too_big_for_the_summary_room_closes_the_block_with_its_summary)
{
	jffs2_test_mount m;
	if (!erased_mount(m))
		return;
	jffs2_mount_state *c = &m.c;
	for (u32 ino = 2; ino < 2 + JFFS2_TEST_FILES; ino++)
		KTEST_EXPECT_EQ(jffs2_test_write_dirent(c, ino, true), 0);
	KTEST_EXPECT_EQ(jffs2_test_write_data(c, 0, true), 0);
	jffs2_block *first = c->nextblock;
	u32 n = 1;
	while (c->nextblock == first && !jffs2_test_write_data(c, n, true))
		n++;
	// The node that did not fit went to the start of the next block, after its cleanmarker.
	KTEST_EXPECT(c->nextblock && c->nextblock != first);
	if (c->nextblock)
		KTEST_EXPECT_EQ(c->nextblock->free_size,
				JFFS2_TEST_SECTOR - 12 - jffs2_pad(68 + JFFS2_TEST_DATA));
	KTEST_EXPECT(!first->free_size);
	jffs2_sum_marker marker;
	memcpy(&marker, m.flash.data + first->offset + JFFS2_TEST_SECTOR - sizeof marker,
	       sizeof marker);
	KTEST_EXPECT_EQ(marker.magic, JFFS2_SUM_MAGIC);
	// What was written scans back: every entry and data node on its owner's chain.
	KTEST_EXPECT_EQ(m.mount(), 0);
	if (!m.mounted)
		return;
	jffs2_inode_cache *root = jffs2_inode_cache_find(&m.c, JFFS2_ROOT_INO);
	KTEST_EXPECT(root && jffs2_test_chain_length(root) == JFFS2_TEST_FILES);
	u32 nodes = 0;
	for (u32 ino = 2; ino < 2 + JFFS2_TEST_FILES; ino++)
		if (jffs2_inode_cache *ic = jffs2_inode_cache_find(&m.c, ino))
			nodes += jffs2_test_chain_length(ic);
	KTEST_EXPECT_EQ(nodes, n);
}

} // namespace kernel
