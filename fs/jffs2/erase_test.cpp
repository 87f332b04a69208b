// Erasing: failed erases and bad read-backs put blocks on the bad list, a good erase ends
// with a cleanmarked block on free_list, and erasing a block drops the refs its owners had
// in it.
#include <kernel/ktest.h>

#include "jffs2_test_fixture.h"

namespace kernel {

namespace {

// Erases like the RAM flash, but leaves one word programmed in block 0.
int
erase_leaving_a_word(mtd_device *mtd, erase_info *instr)
{
	ram_flash *f = ram_flash::of(mtd);
	f->erases++;
	memset(f->data + instr->addr, 0xff, size_t(instr->len));
	if (!instr->addr) {
		u32 word = 0x7fffffff;
		memcpy(f->data + 100, &word, 4);
	}
	instr->state = MTD_ERASE_DONE;
	mtd_erase_callback(instr);
	return 0;
}

// Busy at each block's first erase, then erases like the RAM flash.
int
erase_busy_once(mtd_device *mtd, erase_info *instr)
{
	ram_flash *f = ram_flash::of(mtd);
	if (++f->erases <= 4)
		return -EAGAIN;
	memset(f->data + instr->addr, 0xff, size_t(instr->len));
	instr->state = MTD_ERASE_DONE;
	mtd_erase_callback(instr);
	return 0;
}

} // namespace

KTEST(jffs2_erase, failed_erases_and_bad_read_backs_make_blocks_bad)
{
	enum class how { refused, reported_failed, word_left, locked, busy };
	struct {
		how fault;
		u32 bad;
		const char *message;
	} cases[] = {
		{how::refused, 4, "jffs2: Erase at 0x00000000 failed immediately: errno -5"},
		{how::reported_failed, 4, "finished, but state != MTD_ERASE_DONE. State is 0x10"},
		{how::word_left, 1,
		 "jffs2: Newly-erased block contained word 0x7fffffff at offset 0x00000064"},
		{how::locked, 4, "failed immediately: -EROFS. Is the sector locked?"},
		// A busy device only delays the erase.
		{how::busy, 0, nullptr},
	};
	for (const auto &t : cases) {
		jffs2_test_mount m;
		if (!m.init(4))
			return;
		KTEST_EXPECT_EQ(m.mount(), 0);
		if (t.fault == how::refused)
			m.flash.fault = ram_flash_fault::erase_refused;
		else if (t.fault == how::reported_failed)
			m.flash.fault = ram_flash_fault::erase_reported_failed;
		else if (t.fault == how::word_left)
			m.flash.mtd.ops.erase = erase_leaving_a_word;
		else if (t.fault == how::busy)
			m.flash.mtd.ops.erase = erase_busy_once;
		else
			m.flash.mtd.flags &= ~MTD_WRITEABLE;
		u32 mark = ktest_log_mark();
		jffs2_erase_pending_run(&m.c, 0);
		KTEST_EXPECT(!t.message || ktest_logged_since(mark, t.message));
		KTEST_EXPECT_EQ(m.c.bad_size, t.bad * JFFS2_TEST_SECTOR);
		KTEST_EXPECT_EQ(m.c.nr_free_blocks, 4 - t.bad);
		KTEST_EXPECT_EQ(m.c.nr_erasing_blocks, 0u);
		KTEST_EXPECT_EQ(m.c.erasing_size, 0u);
		KTEST_EXPECT(jffs2_test_on_list(m.block(0), t.bad ? &m.c.bad_list : &m.c.free_list));
		KTEST_EXPECT_EQ(m.c.dirty_size, 0u);
		KTEST_EXPECT(list_empty(&m.c.erasing_list) && list_empty(&m.c.erase_checking_list));
	}
}

KTEST(jffs2_erase, erasing_a_block_drops_its_refs_from_their_owners)
{
	jffs2_test_mount m;
	if (!m.init(8))
		return;
	m.load(host_plain);
	KTEST_EXPECT_EQ(m.mount(), 0);
	if (!m.mounted)
		return;
	jffs2_mount_state *c = &m.c;
	jffs2_block *jeb = m.block(0);
	// An inode whose nodes all lie in block 0, taken as unlinked: its cache goes with them.
	u32 gone = 0;
	for (u32 i = 0; i < c->inocache_hashsize && !gone; i++) {
		for (jffs2_inode_cache *ic = c->inocache_list[i]; ic && !gone; ic = ic->next) {
			bool all_in_0 = ic->ino != 1 && ic->nodes != reinterpret_cast<jffs2_node_ref *>(ic);
			for (jffs2_node_ref *r = ic->nodes; r != reinterpret_cast<jffs2_node_ref *>(ic);
			     r = r->next_in_ino)
				all_in_0 &= ref_offset(r) < JFFS2_TEST_SECTOR;
			if (all_in_0) {
				gone = ic->ino;
				ic->pino_nlink = 0;
			}
		}
	}
	KTEST_EXPECT(gone);
	for (jffs2_node_ref *r = jeb->first_node; r; r = ref_next(r))
		jffs2_mark_node_obsolete(c, r);
	KTEST_EXPECT(jffs2_test_on_list(jeb, &c->erase_pending_list) ||
		     jffs2_test_on_list(jeb, &c->erasable_list));
	if (jffs2_test_on_list(jeb, &c->erasable_list)) {
		list_move_tail(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
	}
	jffs2_erase_pending_run(c, 0);
	KTEST_EXPECT(jffs2_test_on_list(jeb, &c->free_list));
	KTEST_EXPECT_EQ(jeb->used_size, JFFS2_NOR_CLEANMARKER_SIZE);
	KTEST_EXPECT_EQ(jeb->free_size, JFFS2_TEST_SECTOR - JFFS2_NOR_CLEANMARKER_SIZE);
	KTEST_EXPECT(!jffs2_inode_cache_find(c, gone));
	for (u32 i = 0; i < c->inocache_hashsize; i++)
		for (jffs2_inode_cache *ic = c->inocache_list[i]; ic; ic = ic->next)
			for (jffs2_node_ref *r = ic->nodes;
			     r != reinterpret_cast<jffs2_node_ref *>(ic); r = r->next_in_ino)
				KTEST_EXPECT(ref_offset(r) >= JFFS2_TEST_SECTOR);
}

} // namespace kernel
