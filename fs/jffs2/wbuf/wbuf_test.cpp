// The write buffer on a RAM NAND: the set-up by device type, cleanmarkers out of band and
// bad blocks, nodes held in the page until it is full or padded, whole pages of long nodes
// written directly, reads that see buffered bytes, flushing for one inode and by the
// delayed work, and the recovery that moves buffered nodes off a page that failed.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/mount.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/timer.h>
#include <ktest/namei_test_fixture.h>
#include <lib/digest/crc32.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

#include "../mount_test_fixture.h"
#include "../scan/summary.h"
#include "../super.h"
#include "wbuf_test_fixture.h"

namespace kernel {

namespace {

constexpr u8 OOB_MARKER[8] = {0x85, 0x19, 0x03, 0x20, 0x08, 0x00, 0x00, 0x00};

// A valid node of exactly totlen bytes (a multiple of 4): an inode node with data, or a
// directory entry when shorter than an inode record. Too big for a kernel stack: the
// tests keep theirs static.
struct test_node {
	u8 bytes[1200];
	u32 len;
	u32 ofs;
	jffs2_node_ref *ref;
};

void
node_build(test_node *n, u32 totlen, u32 ino, u32 version)
{
	memset(n->bytes, 0, sizeof n->bytes);
	n->len = totlen;
	if (totlen < sizeof(jffs2_raw_inode)) {
		jffs2_raw_dirent rd = {};
		rd.nsize = u8(totlen - sizeof rd);
		jffs2_header_fill(&rd.header, JFFS2_NODETYPE_DIRENT, totlen);
		rd.pino = JFFS2_ROOT_INO;
		rd.version = version;
		rd.ino = ino;
		rd.type = JFFS2_DT_REG;
		u8 *name = n->bytes + sizeof rd;
		for (u32 i = 0; i < rd.nsize; i++)
			name[i] = u8('a' + (version + i) % 26);
		rd.node_crc = jffs2_node_crc(&rd, offsetof(jffs2_raw_dirent, node_crc));
		rd.name_crc = crc32_le(0, name, rd.nsize);
		memcpy(n->bytes, &rd, sizeof rd);
		return;
	}
	jffs2_raw_inode ri = {};
	u32 dsize = totlen - sizeof ri;
	jffs2_header_fill(&ri.header, JFFS2_NODETYPE_INODE, totlen);
	ri.ino = ino;
	ri.version = version;
	ri.mode = 0100644;
	ri.isize = ri.csize = ri.dsize = dsize;
	ri.compr = JFFS2_COMPR_NONE;
	u8 *data = n->bytes + sizeof ri;
	for (u32 i = 0; i < dsize; i++)
		data[i] = u8(i * 13 + version);
	ri.data_crc = crc32_le(0, data, dsize);
	ri.node_crc = jffs2_node_crc(&ri, offsetof(jffs2_raw_inode, data_crc));
	memcpy(n->bytes, &ri, sizeof ri);
}

// Reserves, writes the node as one vector for ino's pending list and records it.
int
node_write(jffs2_mount_state *c, test_node *n, u32 ino, u32 state = REF_NORMAL,
	   jffs2_inode_cache *owner = nullptr)
{
	u32 len = 0;
	int ret = jffs2_reserve_space(c, n->len, &len, ALLOC_NORMAL, JFFS2_SUMMARY_DISABLED);
	if (ret)
		return ret;
	n->ofs = jffs2_block_write_offset(c, c->nextblock);
	mtd_vec vec = {n->bytes, n->len};
	size_t retlen = 0;
	ret = jffs2_flash_writev(c, &vec, 1, n->ofs, &retlen, ino);
	n->ref = nullptr;
	if (!ret)
		n->ref = jffs2_node_ref_add_written(c, n->ofs | state, jffs2_pad(n->len), owner);
	jffs2_reservation_complete(c);
	return ret;
}

int
pad_flush(jffs2_mount_state *c)
{
	mutex_lock(&c->alloc_sem);
	int ret = jffs2_wbuf_pad_flush(c);
	mutex_unlock(&c->alloc_sem);
	return ret;
}

// An erased NAND mounted with one unchecked node buffered, written by the collector
// (inode 0): the check still to come keeps the collector out, so flushes pad.
int
mount_with_unchecked_node(jffs2_nand_mount *m, test_node *n)
{
	if (!m->nand.init("ktest-jffs2-nand"))
		return -ENOMEM;
	int ret = m->mount_and_erase();
	if (ret)
		return ret;
	node_build(n, 48, 0, 1);
	return node_write(&m->c, n, 0, REF_UNCHECKED);
}

bool
block_sums_hold(const jffs2_mount_state *c, const jffs2_block *jeb)
{
	return jeb->free_size + jeb->dirty_size + jeb->used_size + jeb->wasted_size +
		       jeb->unchecked_size ==
	       c->sector_size;
}

bool
all_ones(const u8 *p, u32 len)
{
	for (u32 i = 0; i < len; i++)
		if (p[i] != 0xff)
			return false;
	return true;
}

bool
all_zero(const u8 *p, u32 len)
{
	for (u32 i = 0; i < len; i++)
		if (p[i])
			return false;
	return true;
}

bool
on_list(const jffs2_block *jeb, const list_link *head)
{
	for (const list_link *pos = head->next; pos != head; pos = pos->next)
		if (pos == &jeb->list)
			return true;
	return false;
}

} // namespace

KTEST(jffs2_wbuf, the_set_up_follows_the_device_type)
{
	static const struct {
		const char *what;
		u8 type;
		u32 flags, writesize, erasesize, oobsize;
		bool layout;
		int result;
		u32 pagesize, cleanmarker, sector;
		const char *message;
	} cases[] = {
		{"NAND", MTD_NANDFLASH, 0, 2048, 0x20000, 64, true, 0, 2048, 0, 0x20000, nullptr},
		{"NAND without ECC layout", MTD_NANDFLASH, 0, 2048, 0x20000, 64, false, -EINVAL, 0, 0,
		 0x20000, "jffs2: inconsistent device description"},
		{"NAND without OOB", MTD_NANDFLASH, 0, 2048, 0x20000, 0, true, 0, 0, 12, 0x20000,
		 nullptr},
		{"bit-writeable NOR", MTD_NORFLASH, MTD_BIT_WRITEABLE, 1, 0x10000, 0, false, 0, 0, 12,
		 0x10000, nullptr},
		{"NOR writing 32 bytes", MTD_NORFLASH, 0, 32, 0x10000, 0, false, 0, 32, 32, 0x10000,
		 nullptr},
		{"NOR writing 8 bytes", MTD_NORFLASH, 0, 8, 0x10000, 0, false, 0, 8, 16, 0x10000,
		 nullptr},
		{"DataFlash", 6, 0, 528, 528, 0, false, 0, 528, 0, 8448,
		 "jffs2: flash size adjusted to 8448KiB"},
		{"UBI byte writes", 7, 0, 1, 0x1f000, 0, false, 0, 0, 0, 0x1f000, nullptr},
		{"UBI page writes", 7, 0, 2048, 0x1f000, 0, false, 0, 2048, 0, 0x1f000,
		 "jffs2: write-buffering enabled buffer (2048) erasesize (126976)"},
	};
	for (const auto &t : cases) {
		mtd_device mtd = {};
		int layout = 0;
		mtd.type = t.type;
		mtd.flags = MTD_WRITEABLE | t.flags;
		mtd.writesize = t.writesize;
		mtd.erasesize = t.erasesize;
		// Not whole DataFlash sectors of 8448 bytes.
		mtd.size = 1024 * 8448 + 528;
		mtd.oobsize = t.oobsize;
		mtd.oob_usable = t.oobsize ? 16 : 0;
		mtd.ecc_layout = t.layout ? &layout : nullptr;
		jffs2_mount_state c = {};
		c.mtd = &mtd;
		c.sector_size = t.erasesize;
		u32 mark = ktest_log_mark();
		int ret = jffs2_flash_setup(&c);
		if (ret != t.result || c.wbuf_pagesize != t.pagesize ||
		    c.cleanmarker_size != t.cleanmarker || c.sector_size != t.sector ||
		    jffs2_is_writebuffered(&c) != (t.pagesize != 0) ||
		    (t.message && !ktest_logged_since(mark, t.message)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, page %u, cleanmarker %u",
				   t.what, ret, c.wbuf_pagesize, c.cleanmarker_size);
		jffs2_flash_cleanup(&c);
		KTEST_EXPECT(!c.wbuf && !c.oobbuf);
	}
}

// The mount reaches the set-up: a NAND mounts with its buffer, and a NAND the driver
// described inconsistently is refused.
KTEST(jffs2_wbuf, mount_sets_the_nand_up_or_refuses_it)
{
	for (int layout = 1; layout >= 0; layout--) {
		ram_nand nand;
		KTEST_EXPECT(nand.init("ktest-jffs2-nand"));
		if (!layout)
			nand.mtd.ecc_layout = nullptr;
		KTEST_EXPECT_EQ(mtd_device_add(&nand.mtd), 0);
		fs_type *type = get_fs_type("jffs2");
		KTEST_ASSERT(type);
		char opts[1] = {};
		u32 mark = ktest_log_mark();
		vfsmount *m = vfs_kern_mount(type, int(SB_KERNMOUNT | SB_RDONLY),
					     "mtd:ktest-jffs2-nand", opts);
		put_filesystem(type);
		if (layout) {
			KTEST_EXPECT(!IS_ERR(m));
			if (!IS_ERR(m)) {
				jffs2_mount_state *c = jffs2_mount_of(m->sb);
				KTEST_EXPECT_EQ(c->wbuf_pagesize, NAND_TEST_PAGE);
				KTEST_EXPECT_EQ(c->cleanmarker_size, 0u);
				KTEST_EXPECT_EQ(c->oobavail, NAND_TEST_OOB_FREE);
				kern_unmount(m);
			}
		} else {
			KTEST_EXPECT_EQ(PTR_ERR(m), long(-EINVAL));
			KTEST_EXPECT(ktest_logged_since(mark, "jffs2: inconsistent device description"));
		}
		KTEST_EXPECT_EQ(mtd_device_remove(&nand.mtd), 0);
	}
}

// Erased blocks get their cleanmarker out of band and are free at the next mount; a block
// marked bad is left alone; an erase failure is retried once, the second marks it bad.
KTEST(jffs2_wbuf, erased_nand_gets_oob_cleanmarkers_and_bad_blocks_stay_out)
{
	for (int failures = 0; failures <= 2; failures++) {
		jffs2_nand_mount t;
		KTEST_EXPECT(t.nand.init("ktest-jffs2-nand"));
		t.nand.bad[3] = true;
		t.nand.fail_erase_block = 5;
		t.nand.fail_erases = failures;
		u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(t.mount_and_erase(), 0);
		bool five_bad = failures == 2;
		KTEST_EXPECT_EQ(t.nand.bad[5], five_bad);
		KTEST_EXPECT_EQ(ktest_logged_since(mark, "jffs2: marking eraseblock at 00014000 as bad"),
				five_bad);
		for (u32 b = 0; b < NAND_TEST_BLOCKS; b++) {
			bool good = b != 3 && !(b == 5 && five_bad);
			if (good)
				KTEST_EXPECT(!memcmp(t.nand.oob_free(b), OOB_MARKER, sizeof OOB_MARKER));
			else
				KTEST_EXPECT(on_list(&t.c.blocks[b], &t.c.bad_list));
		}
		KTEST_EXPECT(all_ones(t.nand.oob_free(3), NAND_TEST_OOB_FREE));
		u32 good_blocks = five_bad ? NAND_TEST_BLOCKS - 2 : NAND_TEST_BLOCKS - 1;
		KTEST_EXPECT_EQ(t.c.nr_free_blocks, good_blocks);
		KTEST_EXPECT_EQ(t.mount(), 0);
		KTEST_EXPECT_EQ(t.c.nr_free_blocks, good_blocks);
		KTEST_EXPECT_EQ(t.c.nr_erasing_blocks, 0u);
		KTEST_EXPECT(on_list(&t.c.blocks[3], &t.c.bad_list));
	}
}

// Nodes shorter than a page wait in the buffer, where reads find them; the padded flush
// writes one page: zero bytes, and a padding node where 12 bytes or more remain.
KTEST(jffs2_wbuf, small_nodes_wait_in_the_buffer_until_a_padded_flush)
{
	static const struct {
		u32 lens[2];
		bool padding_node;
	} cases[] = {
		{{296, 204}, false},
		{{296, 104}, true},
		{{48, 0}, true},
	};
	for (const auto &t : cases) {
		jffs2_nand_mount m;
		KTEST_EXPECT(m.nand.init("ktest-jffs2-nand"));
		KTEST_EXPECT_EQ(m.mount_and_erase(), 0);
		static test_node nodes[2];
		u32 total = 0;
		for (int i = 0; i < 2 && t.lens[i]; i++) {
			node_build(&nodes[i], t.lens[i], 5, u32(i + 1));
			KTEST_EXPECT_EQ(node_write(&m.c, &nodes[i], 5), 0);
			total += t.lens[i];
		}
		u32 page = nodes[0].ofs;
		KTEST_EXPECT_EQ(m.nand.page_writes, 0);
		KTEST_EXPECT_EQ(m.c.wbuf_len, total);
		KTEST_EXPECT(all_ones(m.nand.data + page, NAND_TEST_PAGE));
		// A read from inside the buffered bytes to beyond them.
		u8 back[40];
		size_t retlen = 0;
		u32 from = nodes[0].len - 8;
		KTEST_EXPECT_EQ(jffs2_flash_read(&m.c, page + from, 40, &retlen, back), 0);
		KTEST_EXPECT(!memcmp(back, nodes[0].bytes + from, 8));
		KTEST_EXPECT(total > from + 40 || all_ones(back + (total - from), from + 40 - total));
		KTEST_EXPECT_EQ(pad_flush(&m.c), 0);
		KTEST_EXPECT_EQ(m.nand.page_writes, 1);
		KTEST_EXPECT_EQ(m.c.wbuf_len, 0u);
		KTEST_EXPECT_EQ(m.c.wbuf_ofs, page + NAND_TEST_PAGE);
		KTEST_EXPECT(!memcmp(m.nand.data + page, nodes[0].bytes, nodes[0].len));
		const u8 *rest = m.nand.data + page + total;
		u32 rest_len = NAND_TEST_PAGE - total;
		if (t.padding_node) {
			jffs2_node_header pad;
			memcpy(&pad, rest, sizeof pad);
			KTEST_EXPECT_EQ(pad.nodetype, JFFS2_NODETYPE_PADDING);
			KTEST_EXPECT_EQ(pad.totlen, rest_len);
			KTEST_EXPECT_EQ(pad.hdr_crc, jffs2_header_crc(&pad));
			KTEST_EXPECT(all_zero(rest + sizeof pad, rest_len - sizeof pad));
		} else {
			KTEST_EXPECT(all_zero(rest, rest_len));
		}
		jffs2_block *jeb = jffs2_block_of(&m.c, page);
		KTEST_EXPECT_EQ(jeb->wasted_size, rest_len);
		KTEST_EXPECT_EQ(jeb->free_size, m.c.sector_size - NAND_TEST_PAGE);
		KTEST_EXPECT(block_sums_hold(&m.c, jeb));
		KTEST_EXPECT_EQ(m.nand.rewritten_pages + m.nand.misaligned_writes, 0);
	}
}

// A node of a page or more: what completes the buffered page, then its whole pages
// straight to the device, its tail into the buffer; the flash then holds it exactly.
KTEST(jffs2_wbuf, long_nodes_write_whole_pages_directly)
{
	static const struct {
		u32 before, len;
		int pages;
		u32 buffered;
	} cases[] = {
		{0, 700, 1, 188},
		{48, 1092, 2, 116},
		{0, 1092, 2, 68},
	};
	for (const auto &t : cases) {
		jffs2_nand_mount m;
		KTEST_EXPECT(m.nand.init("ktest-jffs2-nand"));
		KTEST_EXPECT_EQ(m.mount_and_erase(), 0);
		static test_node first, big;
		if (t.before) {
			node_build(&first, t.before, 6, 1);
			KTEST_EXPECT_EQ(node_write(&m.c, &first, 6), 0);
		}
		node_build(&big, t.len, 6, 2);
		KTEST_EXPECT_EQ(node_write(&m.c, &big, 6), 0);
		KTEST_EXPECT_EQ(m.nand.page_writes, t.pages);
		KTEST_EXPECT_EQ(m.c.wbuf_len, t.buffered);
		// Read across the written pages into the buffered tail.
		static u8 back[sizeof big.bytes];
		size_t retlen = 0;
		KTEST_EXPECT_EQ(jffs2_flash_read(&m.c, big.ofs, big.len, &retlen, back), 0);
		KTEST_EXPECT(!memcmp(back, big.bytes, big.len));
		KTEST_EXPECT(all_ones(m.nand.data + big.ofs + big.len - t.buffered, t.buffered));
		KTEST_EXPECT_EQ(pad_flush(&m.c), 0);
		KTEST_EXPECT(!memcmp(m.nand.data + big.ofs, big.bytes, big.len));
		KTEST_EXPECT_EQ(m.nand.rewritten_pages + m.nand.misaligned_writes, 0);
	}
}

// Summaries on page-programmed flash are found by reading each block's last page whole, and
// completed by reading the bytes in front of it; only blocks without one are scanned from
// their start, and what the summaries describe leaves the same free space.
KTEST(jffs2_wbuf, summaries_are_read_in_whole_pages)
{
	for (int entries = 0; entries < 2; entries++) {
		jffs2_nand_mount m;
		KTEST_EXPECT(m.nand.init("ktest-jffs2-nand"));
		KTEST_EXPECT_EQ(m.mount_and_erase(), 0);
		// Summaries of data nodes and of directory entries, of two pages and of twelve.
		for (u32 n = 0; n < (entries ? 300u : 40u); n++)
			KTEST_EXPECT_EQ(entries ? jffs2_test_write_dirent(&m.c, 2 + n, true)
						: jffs2_test_write_data(&m.c, n, true),
					0);
		KTEST_EXPECT_EQ(pad_flush(&m.c), 0);
		u32 free = m.c.free_size;
		int summarised = 0;
		u32 longest = 0;
		for (u32 b = 0; b < NAND_TEST_BLOCKS; b++) {
			jffs2_sum_marker marker;
			memcpy(&marker, m.nand.data + (b + 1) * NAND_TEST_BLOCK - sizeof marker,
			       sizeof marker);
			if (marker.magic != JFFS2_SUM_MAGIC)
				continue;
			summarised++;
			if (NAND_TEST_BLOCK - marker.offset > longest)
				longest = NAND_TEST_BLOCK - marker.offset;
		}
		KTEST_EXPECT(summarised >= 1);
		KTEST_EXPECT(longest > NAND_TEST_PAGE);
		m.unmount();
		m.nand.tail_part_reads = m.nand.block_start_reads = 0;
		KTEST_EXPECT_EQ(m.mount(), 0);
		KTEST_EXPECT_EQ(m.nand.tail_part_reads, 0);
		KTEST_EXPECT_EQ(m.nand.block_start_reads, int(NAND_TEST_BLOCKS) - summarised);
		KTEST_EXPECT_EQ(m.c.free_size, free);
	}
}

// Flushing for an inode writes the page only when that inode (or, for 0, any inode) has
// bytes in it; the collector's own writes (inode 0) leave nothing pending.
KTEST(jffs2_wbuf, flush_for_an_inode_needs_its_bytes_in_the_buffer)
{
	jffs2_nand_mount m;
	static test_node n[4];
	KTEST_EXPECT_EQ(mount_with_unchecked_node(&m, &n[0]), 0);
	KTEST_EXPECT(m.c.unchecked_size != 0);
	KTEST_EXPECT_EQ(jffs2_wbuf_flush_ino(&m.c, 0), 0);
	KTEST_EXPECT_EQ(m.nand.page_writes, 0);
	node_build(&n[1], 48, 7, 2);
	KTEST_EXPECT_EQ(node_write(&m.c, &n[1], 7), 0);
	KTEST_EXPECT_EQ(jffs2_wbuf_flush_ino(&m.c, 9), 0);
	KTEST_EXPECT_EQ(m.nand.page_writes, 0);
	KTEST_EXPECT_EQ(jffs2_wbuf_flush_ino(&m.c, 7), 0);
	KTEST_EXPECT_EQ(m.nand.page_writes, 1);
	KTEST_EXPECT_EQ(m.c.wbuf_len, 0u);
	KTEST_EXPECT(!memcmp(m.nand.data + n[1].ofs, n[1].bytes, 48));
	// Flushed: 7 is no longer pending.
	node_build(&n[2], 48, 0, 3);
	KTEST_EXPECT_EQ(node_write(&m.c, &n[2], 0), 0);
	KTEST_EXPECT_EQ(jffs2_wbuf_flush_ino(&m.c, 7), 0);
	KTEST_EXPECT_EQ(m.nand.page_writes, 1);
	node_build(&n[3], 48, 8, 4);
	KTEST_EXPECT_EQ(node_write(&m.c, &n[3], 8), 0);
	KTEST_EXPECT_EQ(jffs2_wbuf_flush_ino(&m.c, 0), 0);
	KTEST_EXPECT_EQ(m.nand.page_writes, 2);
}

// Bytes of an inode left in the buffer schedule the delayed flush, which writes them.
KTEST(jffs2_wbuf, delayed_flush_writes_pending_bytes_out)
{
	jffs2_nand_mount m;
	static test_node n[2];
	KTEST_EXPECT_EQ(mount_with_unchecked_node(&m, &n[0]), 0);
	KTEST_EXPECT(!work_pending(&m.c.wbuf_dwork.work));
	node_build(&n[1], 96, 11, 2);
	KTEST_EXPECT_EQ(node_write(&m.c, &n[1], 11), 0);
	KTEST_EXPECT(work_pending(&m.c.wbuf_dwork.work));
	KTEST_EXPECT_EQ(m.nand.page_writes, 0);
	(void)flush_delayed_work(&m.c.wbuf_dwork);
	KTEST_EXPECT(!work_pending(&m.c.wbuf_dwork.work));
	KTEST_EXPECT_EQ(m.nand.page_writes, 1);
	KTEST_EXPECT_EQ(m.c.wbuf_len, 0u);
	KTEST_EXPECT(!memcmp(m.nand.data + n[1].ofs, n[1].bytes, 96));
}

// A page that fails to write: its block is taken out of use and the live nodes of the
// page (and one begun on an earlier, written page, read back) land intact in a fresh
// block, their refs and the owner's chain moved along. A failed direct page write refiles
// its block and reports the error.
KTEST(jffs2_wbuf, failed_page_write_moves_the_buffered_nodes)
{
	static const struct {
		const char *what;
		u32 lens[2];
		u32 fail_page;	// of the first node's block
		bool owned;
		int write_result;
		const char *message;
	} cases[] = {
		{"two small nodes", {48, 96}, 0, true, 0, nullptr},
		{"a node begun on a written page", {1092, 0}, 2, false, 0,
		 "jffs2: Recovery of wbuf succeeded to "},
		{"a direct page write", {48, 1092}, 1, false, -EIO, nullptr},
	};
	for (const auto &t : cases) {
		jffs2_nand_mount m;
		KTEST_EXPECT(m.nand.init("ktest-jffs2-nand"));
		KTEST_EXPECT_EQ(m.mount_and_erase(), 0);
		jffs2_inode_cache *ic = nullptr;
		if (t.owned) {
			ic = jffs2_scan_make_ino_cache(&m.c, 12);
			KTEST_ASSERT(ic);
			ic->state = INO_STATE_CHECKEDABSENT;
			ic->pino_nlink = 1;
		}
		jffs2_block *old = m.c.nextblock;
		u32 block = m.c.nextblock ? m.c.nextblock->offset : 0;
		if (!old) {
			// The first reservation picks the block; it is the first free one.
			block = list_first_entry(&m.c.free_list, jffs2_block, list)->offset;
			old = jffs2_block_of(&m.c, block);
		}
		m.nand.fail_write_at = block + t.fail_page * NAND_TEST_PAGE;
		static test_node nodes[2];
		int result = 0;
		u32 mark = ktest_log_mark();
		for (int i = 0; i < 2 && t.lens[i]; i++) {
			node_build(&nodes[i], t.lens[i], 12, u32(i + 1));
			int ret = node_write(&m.c, &nodes[i], 12, REF_NORMAL, ic);
			if (ret)
				result = ret;
		}
		int flushed = pad_flush(&m.c);
		if (result != t.write_result || flushed ||
		    (t.message && !ktest_logged_since(mark, t.message)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: write %d, flush %d", t.what,
				   result, flushed);
		KTEST_EXPECT(m.c.nextblock != old);
		KTEST_EXPECT(block_sums_hold(&m.c, old));
		if (t.write_result) {
			KTEST_EXPECT(on_list(old, &m.c.bad_used_list));
			continue;
		}
		// Every node left the failed block, which now waits for its erase.
		KTEST_EXPECT(on_list(old, &m.c.erase_pending_list));
		u32 moved = 0;
		for (int i = 0; i < 2 && t.lens[i]; i++) {
			jffs2_node_ref *ref = nullptr;
			jffs2_block *fresh = m.c.nextblock;
			for (jffs2_node_ref *r = fresh ? fresh->first_node : nullptr; r; r = ref_next(r))
				if (!ref_obsolete(r) && ref_offset(r) == fresh->offset + moved)
					ref = r;
			KTEST_EXPECT(ref);
			if (!ref)
				break;
			KTEST_EXPECT(!memcmp(m.nand.data + ref_offset(ref), nodes[i].bytes,
					     nodes[i].len));
			moved += jffs2_pad(nodes[i].len);
			KTEST_EXPECT(block_sums_hold(&m.c, fresh));
		}
		if (ic) {
			u32 chained = 0;
			for (jffs2_node_ref *r = ic->nodes; r != reinterpret_cast<jffs2_node_ref *>(ic);
			     r = r->next_in_ino, chained++)
				KTEST_EXPECT(jffs2_block_of(&m.c, ref_offset(r)) == m.c.nextblock);
			KTEST_EXPECT_EQ(chained, 2u);
		}
		KTEST_EXPECT_EQ(m.nand.rewritten_pages + m.nand.misaligned_writes, 0);
	}
}

namespace {

template <typename T>
user_ptr<T>
uptr(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

long
file_rw(const char *name, char *buf, u32 len, bool write)
{
	long fd = sys_open(uname(name), write ? O_WRONLY | O_CREAT : O_RDONLY, 0644);
	if (fd < 0)
		return fd;
	long n = write ? sys_pwrite64(unsigned(fd), uptr(static_cast<const char *>(buf)), len, 0,
				      0, 0)
		       : sys_pread64(unsigned(fd), uptr(buf), len, 0, 0, 0);
	(void)sys_close(unsigned(fd));
	return n;
}

bool
umount_released(const char *dir, const mtd_device *mtd)
{
	return !jffs2_test_umount(dir, mtd) && !mtd->use_count;
}

} // namespace

// A file written through the VFS, its nodes still in the buffer when the page fails: the
// recovery repoints the in-core file and directory at the moved nodes, and the file reads
// back after a new mount.
KTEST(jffs2_wbuf, a_file_survives_a_failed_page_write)
{
	ram_nand nand;
	KTEST_EXPECT(nand.init("ktest-jffs2-wnand"));
	KTEST_EXPECT_EQ(mtd_device_add(&nand.mtd), 0);
	KTEST_EXPECT_EQ(sys_mkdir(uname("/w"), 0755), 0);
	const char *dev = "mtd:ktest-jffs2-wnand";
	int err = mount_request(dev, uname("/w"), "jffs2", 0, nullptr);
	KTEST_EXPECT_EQ(err, 0);
	if (err) {
		(void)sys_rmdir(uname("/w"));
		(void)mtd_device_remove(&nand.mtd);
		return;
	}
	static char text[100], back[100];
	for (u32 i = 0; i < sizeof text; i++)
		text[i] = char('A' + i % 26);
	KTEST_EXPECT_EQ(file_rw("/w/f", text, sizeof text, true), long(sizeof text));
	inode *node = namei_fixture::node_of("/w/f");
	inode *dir = namei_fixture::node_of("/w");
	KTEST_EXPECT(node && dir);
	if (!node || !dir) {
		(void)umount_released("/w", &nand.mtd);
		return;
	}
	jffs2_mount_state *c = jffs2_mount_of(node->sb);
	KTEST_EXPECT(c->wbuf_len > 0);
	jffs2_block *old = jffs2_block_of(c, c->wbuf_ofs);
	nand.fail_write_at = c->wbuf_ofs;
	KTEST_EXPECT_EQ(pad_flush(c), 0);
	KTEST_EXPECT(nand.fail_write_at == ~0u && c->nextblock != old);
	jffs2_inode_state *f = jffs2_state_of(node);
	jffs2_node_frag *frag = frag_first(&f->fragtree);
	KTEST_EXPECT(frag && frag->node);
	if (frag && frag->node)
		KTEST_EXPECT(jffs2_block_of(c, ref_offset(frag->node->raw)) != old);
	bool entry_seen = false;
	for (jffs2_dirent_entry *fd = jffs2_state_of(dir)->dents; fd; fd = fd->next) {
		if (strcmp(fd->name, "f"))
			continue;
		entry_seen = true;
		KTEST_EXPECT(jffs2_block_of(c, ref_offset(fd->raw)) != old);
	}
	KTEST_EXPECT(entry_seen);
	KTEST_EXPECT(umount_released("/w", &nand.mtd));
	KTEST_EXPECT_EQ(mount_request(dev, uname("/w"), "jffs2", 0, nullptr), 0);
	KTEST_EXPECT_EQ(file_rw("/w/f", back, sizeof back, false), long(sizeof back));
	KTEST_EXPECT(!memcmp(back, text, sizeof text));
	KTEST_EXPECT(umount_released("/w", &nand.mtd));
	KTEST_EXPECT_EQ(nand.rewritten_pages + nand.misaligned_writes, 0);
	(void)sys_rmdir(uname("/w"));
	KTEST_EXPECT_EQ(mtd_device_remove(&nand.mtd), 0);
}

} // namespace kernel

namespace kernel {

// A block emptied while the buffer held nodes waits for the buffer to reach the flash; a
// recovery that rewrote whole pages can leave the buffer empty with the block still waiting.
// The collector's flush must let it go rather than find it waiting for ever.
KTEST(jffs2_wbuf, blocks_waiting_for_an_empty_buffer_are_let_go)
{
	jffs2_nand_mount m;
	KTEST_EXPECT(m.nand.init("ktest-jffs2-nand"));
	KTEST_EXPECT_EQ(m.mount_and_erase(), 0);
	KTEST_ASSERT(!list_empty(&m.c.free_list));
	jffs2_block *jeb = list_first_entry(&m.c.free_list, jffs2_block, list);
	list_move_tail(&jeb->list, &m.c.erasable_pending_wbuf_list);
	m.c.nr_free_blocks--;
	KTEST_EXPECT_EQ(m.c.wbuf_len, 0u);
	int ret = jffs2_garbage_collect_pass(&m.c);
	KTEST_EXPECT(ret == 0 || ret == -EAGAIN);
	KTEST_EXPECT(list_empty(&m.c.erasable_pending_wbuf_list));
	KTEST_EXPECT(on_list(jeb, &m.c.erase_pending_list) || on_list(jeb, &m.c.erasable_list));
}

} // namespace kernel
