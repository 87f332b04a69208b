// The mount scan and build on images made by the host's mkfs.jffs2 (with and without
// erase-block summaries), on erased flash, on flash holding no file system and on damaged
// images.
#include <kernel/ktest.h>

#include "../jffs2_test_fixture.h"

namespace kernel {

namespace {

// Every block's sizes add up to the sector and the mount's to the flash; every block is on
// exactly one list or is nextblock.
void
expect_accounting_holds(ktest_result *ktest_self, jffs2_test_mount &m)
{
	jffs2_mount_state &c = m.c;
	list_link *lists[] = {&c.clean_list,	    &c.very_dirty_list,
			      &c.dirty_list,	    &c.erasable_list,
			      &c.erasable_pending_wbuf_list, &c.erasing_list,
			      &c.erase_checking_list, &c.erase_pending_list,
			      &c.erase_complete_list, &c.free_list,
			      &c.bad_list,	    &c.bad_used_list};
	for (u32 i = 0; i < c.nr_blocks; i++) {
		jffs2_block *jeb = m.block(i);
		KTEST_EXPECT_EQ(jeb->free_size + jeb->dirty_size + jeb->used_size +
					jeb->wasted_size + jeb->unchecked_size,
				c.sector_size);
		u32 homes = jeb == c.nextblock;
		for (list_link *head : lists)
			homes += jffs2_test_on_list(jeb, head);
		KTEST_EXPECT_EQ(homes, 1u);
	}
	KTEST_EXPECT_EQ(c.free_size + c.dirty_size + c.used_size + c.erasing_size + c.bad_size +
				c.wasted_size + c.unchecked_size,
			c.flash_size);
}

bool
is_cleanmarker(const u8 *p)
{
	auto *hdr = reinterpret_cast<const jffs2_node_header *>(p);
	return jffs2_check_header(hdr, JFFS2_TEST_SECTOR) == jffs2_node_fault::ok &&
	       hdr->nodetype == JFFS2_NODETYPE_CLEANMARKER &&
	       hdr->totlen == JFFS2_NOR_CLEANMARKER_SIZE;
}

// The addresses of the erases a mount asked for, in order.
u64 erase_order[8];
u32 erase_count;

int
recording_erase(mtd_device *mtd, erase_info *instr)
{
	if (erase_count < sizeof erase_order / sizeof erase_order[0])
		erase_order[erase_count] = instr->addr;
	erase_count++;
	return ram_flash::erase(mtd, instr);
}

} // namespace

KTEST(jffs2_scan, host_images_scan_to_every_node_with_exact_accounting)
{
	const host_image *images[] = {&host_plain, &host_summary};
	int reads[2] = {};
	for (int i = 0; i < 2; i++) {
		jffs2_image_census want;
		jffs2_image_census_take(*images[i], &want);
		jffs2_test_mount m;
		if (!m.init(8))
			return;
		m.load(*images[i]);
		KTEST_EXPECT_EQ(m.mount(), 0);
		if (!m.mounted)
			continue;
		reads[i] = m.flash.reads;
		for (u32 n = 0; n < want.inodes; n++) {
			jffs2_inode_cache *ic = jffs2_inode_cache_find(&m.c, want.ino[n]);
			KTEST_EXPECT(ic);
			if (ic)
				KTEST_EXPECT_EQ(jffs2_test_chain_length(ic), want.nodes[n]);
		}
		if (images[i] == &host_plain) {
			KTEST_EXPECT_EQ(m.c.unchecked_size, want.unchecked);
			KTEST_EXPECT_EQ(m.c.used_size, want.used);
		} else {
			// A summary vouches for its nodes without their records: the live
			// space is split differently, and the summary node is held too.
			KTEST_EXPECT(m.c.unchecked_size >= want.unchecked);
			KTEST_EXPECT(m.c.unchecked_size + m.c.used_size >= want.unchecked + want.used);
		}
		// The image's last block is written on; the blocks behind it are erased first.
		KTEST_EXPECT(m.c.nextblock == m.block(want.blocks - 1));
		KTEST_EXPECT_EQ(m.c.nr_erasing_blocks, 8 - want.blocks);
		KTEST_EXPECT_EQ(m.c.highest_ino, want.highest_ino);
		expect_accounting_holds(ktest_self, m);
	}
	// A summary lets a closed block be known from its last bytes.
	KTEST_EXPECT(reads[1] < reads[0]);
}

KTEST(jffs2_scan, erased_flash_is_cleanmarked_and_then_mounts_as_free)
{
	jffs2_test_mount m;
	if (!m.init(8))
		return;
	KTEST_EXPECT_EQ(m.mount(), 0);
	KTEST_EXPECT_EQ(m.c.nr_erasing_blocks, 8u);
	KTEST_EXPECT_EQ(jffs2_erase_pending_run(&m.c, 0), 8);
	KTEST_EXPECT_EQ(m.c.nr_erasing_blocks, 0u);
	KTEST_EXPECT_EQ(m.c.nr_free_blocks, 8u);
	for (u32 i = 0; i < 8; i++) {
		KTEST_EXPECT(is_cleanmarker(m.flash.data + i * JFFS2_TEST_SECTOR));
		KTEST_EXPECT_EQ(m.block(i)->used_size, JFFS2_NOR_CLEANMARKER_SIZE);
		KTEST_EXPECT_EQ(m.block(i)->free_size,
				JFFS2_TEST_SECTOR - JFFS2_NOR_CLEANMARKER_SIZE);
	}
	expect_accounting_holds(ktest_self, m);
	int erases = m.flash.erases;
	KTEST_EXPECT_EQ(m.mount(), 0);
	KTEST_EXPECT_EQ(m.c.nr_free_blocks, 8u);
	KTEST_EXPECT_EQ(m.c.nr_erasing_blocks, 0u);
	KTEST_EXPECT(!m.c.nextblock);
	KTEST_EXPECT_EQ(m.flash.erases, erases);
	expect_accounting_holds(ktest_self, m);
}

KTEST(jffs2_scan, flash_without_any_node_is_refused_and_left_alone)
{
	jffs2_test_mount m;
	if (!m.init(1))
		return;
	// Data of some other kind: every 512 bytes hold their own number.
	for (u32 i = 0; i < JFFS2_TEST_SECTOR; i++)
		m.flash.data[i] = u8(i / 512);
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(m.mount(), -EIO);
	KTEST_EXPECT(ktest_logged_since(
		mark, "Cowardly refusing to erase blocks on filesystem with no valid JFFS2 nodes"));
	KTEST_EXPECT_EQ(m.flash.erases, 0);
	KTEST_EXPECT_EQ(m.flash.writes, 0);
}

KTEST(jffs2_scan, damaged_nodes_and_a_partly_erased_block_become_dirty)
{
	jffs2_image_census want;
	jffs2_image_census_take(host_plain, &want);
	jffs2_test_mount m;
	if (!m.init(8))
		return;
	m.load(host_plain);
	// The first node after block 1's cleanmarker gets a wrong record CRC.
	u8 *node = m.flash.data + JFFS2_TEST_SECTOR + JFFS2_NOR_CLEANMARKER_SIZE;
	auto *ri = reinterpret_cast<jffs2_raw_inode *>(node);
	KTEST_EXPECT_EQ(ri->header.nodetype, JFFS2_NODETYPE_INODE);
	u32 damaged_ino = ri->ino, damaged_len = jffs2_pad(ri->header.totlen);
	ri->mode ^= 1;
	// A word written into the erased tail of the last image block.
	u32 stray = (want.blocks - 1) * JFFS2_TEST_SECTOR + 0xf000;
	memset(m.flash.data + stray, 0x5a, 4);
	// Blocks 4 and 5: erases cut short, the first 1024 and 128 bytes erased. A block
	// whose first 256 bytes are erased is taken as erased and not read further.
	u32 erased_start[] = {1024, 128};
	for (u32 n = 0; n < 2; n++) {
		u8 *cut = m.flash.data + (4 + n) * JFFS2_TEST_SECTOR;
		for (u32 i = erased_start[n]; i < JFFS2_TEST_SECTOR; i++)
			cut[i] = u8(i / 512);
	}
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(m.mount(), 0);
	if (!m.mounted)
		return;
	KTEST_EXPECT(ktest_logged_since(mark, "CRC failed on node at 0x0001000c"));
	KTEST_EXPECT(ktest_logged_since(mark, "Empty flash at "));
	for (u32 n = 0; n < want.inodes; n++) {
		jffs2_inode_cache *ic = jffs2_inode_cache_find(&m.c, want.ino[n]);
		KTEST_EXPECT(ic);
		if (ic)
			KTEST_EXPECT_EQ(jffs2_test_chain_length(ic),
					want.nodes[n] - (want.ino[n] == damaged_ino));
	}
	KTEST_EXPECT(m.block(1)->dirty_size + m.block(1)->wasted_size >= damaged_len);
	KTEST_EXPECT_EQ(m.c.unchecked_size, want.unchecked - damaged_len);
	for (u32 n = 0; n < 2; n++)
		KTEST_EXPECT(jffs2_test_on_list(m.block(4 + n), &m.c.erase_pending_list));
	KTEST_EXPECT_EQ(m.block(4)->free_size, JFFS2_TEST_SECTOR);
	KTEST_EXPECT_EQ(m.block(5)->dirty_size, JFFS2_TEST_SECTOR);
	expect_accounting_holds(ktest_self, m);
}

KTEST(jffs2_scan, an_end_marker_erases_every_block_from_it_on)
{
	jffs2_test_mount m;
	if (!m.init(6))
		return;
	m.load(host_plain);
	static constexpr u8 marker[] = {0xde, 0xad, 0xc0, 0xde};
	memcpy(m.flash.data + 3 * JFFS2_TEST_SECTOR, marker, sizeof marker);
	// What lies behind the marker is not read, however it looks.
	memset(m.flash.data + 4 * JFFS2_TEST_SECTOR, 0x5a, JFFS2_TEST_SECTOR);
	m.flash.mtd.ops.erase = recording_erase;
	erase_count = 0;
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(m.mount(), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "End of filesystem marker found at 0x30000"));
	// The marker's block goes last, after the empty block 2 in front of it too: until then
	// a mount cut short finds the marker and starts again.
	KTEST_EXPECT_EQ(erase_count, 4u);
	KTEST_EXPECT_EQ(erase_order[3], u64(3 * JFFS2_TEST_SECTOR));
	for (u32 i = 2; i < 6; i++) {
		KTEST_EXPECT(jffs2_test_on_list(m.block(i), &m.c.free_list));
		KTEST_EXPECT(is_cleanmarker(m.flash.data + i * JFFS2_TEST_SECTOR));
	}
	KTEST_EXPECT_EQ(m.flash.data[4 * JFFS2_TEST_SECTOR + 100], 0xff);
	KTEST_EXPECT_EQ(m.c.nr_erasing_blocks, 0u);
	expect_accounting_holds(ktest_self, m);
}

} // namespace kernel
