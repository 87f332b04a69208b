#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <ktest/mtd_ram_fixture.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

#include "../host_image_fixture.h"
#include "../nodelist/nodelist_test_fixture.h"
#include "summary.h"

namespace kernel {
namespace {

struct host_summary_node {
	u32 offset;	// of the summary node in block 0
	u32 len;
};

host_summary_node
find_summary(const host_image &image)
{
	jffs2_sum_marker marker;
	memcpy(&marker, image.start + HOST_IMAGE_BLOCK - sizeof marker, sizeof marker);
	if (marker.magic != JFFS2_SUM_MAGIC)
		return {0, 0};
	return {marker.offset, HOST_IMAGE_BLOCK - marker.offset};
}

// Block 0 of an image as the scan would read it, for damaging.
alignas(8) u8 block_copy[HOST_IMAGE_BLOCK];

void
reseal(host_summary_node s)
{
	jffs2_summary_node sn;
	memcpy(&sn, block_copy + s.offset, sizeof sn);
	sn.sum_crc = crc32_le(0, block_copy + s.offset + sizeof sn, s.len - sizeof sn);
	sn.node_crc = jffs2_node_crc(&sn, offsetof(jffs2_summary_node, sum_crc));
	memcpy(block_copy + s.offset, &sn, sizeof sn);
}

} // namespace

// A summary sumtool wrote rebuilds block 0 without reading a node: one unchecked ref per
// inode and directory-entry node at the node's own offset and padded length, the
// cleanmarker when the image has them, the summary node itself, and inode caches and scan
// entries for what the records name.
KTEST(jffs2_summary, host_summary_rebuilds_the_block)
{
	const host_image *images[] = {&host_summary, &host_summary_nocm};
	for (const host_image *image : images) {
		model_fixture m;
		host_summary_node s = find_summary(*image);
		KTEST_EXPECT(s.len);
		if (!s.len)
			continue;
		int state = jffs2_sum_scan_sumnode(&m.c, &m.blocks[0], image->start + s.offset, s.len);
		KTEST_EXPECT_EQ(state, BLK_STATE_CLEAN);
		KTEST_EXPECT(m.block_balanced(0) && m.mount_balanced());
		KTEST_EXPECT_EQ(m.blocks[0].free_size, 0u);

		jffs2_node_ref *ref = m.blocks[0].first_node;
		bool refs_match = true;
		u32 dirents = 0;
		host_image_walk(*image, [&](u32 offset, const jffs2_node_header &header) {
			if (offset >= s.offset)
				return;
			while (ref && ref_obsolete(ref))
				ref = ref_next(ref);
			if (!ref || ref_offset(ref) != offset ||
			    jffs2_node_ref_length(&m.c, &m.blocks[0], ref) != jffs2_pad(header.totlen) ||
			    ref_state(ref) != (header.nodetype == JFFS2_NODETYPE_CLEANMARKER
						       ? REF_NORMAL : REF_UNCHECKED))
				refs_match = false;
			if (header.nodetype == JFFS2_NODETYPE_DIRENT) {
				auto rd = reinterpret_cast<const jffs2_raw_dirent *>(image->start + offset);
				jffs2_inode_cache *parent = jffs2_inode_cache_find(&m.c, rd->pino);
				bool listed = false;
				for (jffs2_dirent_entry *fd = parent ? parent->scan_dents : nullptr; fd;
				     fd = fd->next)
					listed |= fd->ino == rd->ino && fd->raw == ref &&
						  !memcmp(fd->name, rd + 1, rd->nsize);
				KTEST_EXPECT(listed);
				dirents++;
			}
			if (ref)
				ref = ref_next(ref);
		});
		KTEST_EXPECT(refs_match);
		KTEST_EXPECT(dirents > 0);
		KTEST_EXPECT(m.blocks[0].last_node && ref_offset(m.blocks[0].last_node) == s.offset);
		KTEST_EXPECT_EQ(ref_state(m.blocks[0].last_node), REF_NORMAL);

		for (u32 i = 0; i < m.c.inocache_hashsize; i++)
			for (jffs2_inode_cache *ic = m.buckets[i]; ic; ic = ic->next) {
				while (ic->scan_dents) {
					jffs2_dirent_entry *next = ic->scan_dents->next;
					jffs2_free_dirent_entry(ic->scan_dents);
					ic->scan_dents = next;
				}
			}
	}
}

// The records collected from block 0's nodes encode byte for byte as sumtool wrote them.
KTEST(jffs2_summary, collected_records_encode_as_written)
{
	host_summary_node s = find_summary(host_summary);
	jffs2_summary collected = {};
	host_image_walk(host_summary, [&](u32 offset, const jffs2_node_header &header) {
		if (offset >= s.offset)
			return;
		const u8 *node = host_summary.start + offset;
		if (header.nodetype == JFFS2_NODETYPE_INODE)
			(void)jffs2_sum_add_inode_mem(
				&collected, reinterpret_cast<const jffs2_raw_inode *>(node), offset);
		else if (header.nodetype == JFFS2_NODETYPE_DIRENT)
			(void)jffs2_sum_add_dirent_mem(
				&collected, reinterpret_cast<const jffs2_raw_dirent *>(node), offset);
	});
	jffs2_summary_node sn;
	memcpy(&sn, host_summary.start + s.offset, sizeof sn);
	KTEST_EXPECT_EQ(collected.sum_num, sn.sum_num);
	const u8 *written = host_summary.start + s.offset + sizeof sn;
	bool same = true;
	u32 at = 0;
	for (jffs2_sum_record *rec = collected.sum_list_head; rec; rec = rec->next) {
		u32 size = jffs2_sum_record_size(rec->data);
		same &= !memcmp(rec->data, written + at, size);
		at += size;
	}
	KTEST_EXPECT(same);
	KTEST_EXPECT_EQ(collected.sum_size, at);
	// The rest up to the marker is fill.
	for (u32 i = at; i < s.len - sizeof sn - sizeof(jffs2_sum_marker); i++)
		same &= written[i] == 0xff;
	KTEST_EXPECT(same);

	// Disabled, the collection stays so whatever is added.
	jffs2_sum_disable_collecting(&collected);
	const jffs2_raw_dirent *rd = host_image_dirent(host_summary, "text");
	KTEST_EXPECT_EQ(jffs2_sum_add_dirent_mem(&collected, rd, 0), 0);
	KTEST_EXPECT(jffs2_sum_is_disabled(&collected) && !collected.sum_list_head);
}

namespace {

// Offset inside the summary of its second record.
u32
second_record(host_summary_node s)
{
	const u8 *rec = block_copy + s.offset + sizeof(jffs2_summary_node);
	return u32(sizeof(jffs2_summary_node) + jffs2_sum_record_size(rec));
}

// The first record's node offset and totlen fields.
u8 *
first_record_field(host_summary_node s, bool totlen)
{
	u8 *rec = block_copy + s.offset + sizeof(jffs2_summary_node);
	u16 type;
	memcpy(&type, rec, 2);
	if (type == JFFS2_NODETYPE_DIRENT)
		return rec + (totlen ? offsetof(jffs2_sum_dirent, totlen) : offsetof(jffs2_sum_dirent, offset));
	return rec + (totlen ? offsetof(jffs2_sum_inode, totlen) : offsetof(jffs2_sum_inode, offset));
}

void
add_to_field(u8 *field, u32 value)
{
	u32 v;
	memcpy(&v, field, 4);
	v += value;
	memcpy(field, &v, 4);
}

} // namespace

// A damaged or lying summary costs a full scan of the block (0, nothing built) and never
// the kernel; only the record forms that fail the mount do so.
KTEST(jffs2_summary, damaged_summaries_fall_back_or_fail)
{
	host_summary_node s = find_summary(host_summary);
	struct {
		const char *what;
		void (*damage)(host_summary_node s);
		int shift;	// of the summary's start as handed to the scan
		int result;
	} cases[] = {
		{"record byte", [](host_summary_node s) { block_copy[s.offset + 40] ^= 1; }, 0, 0},
		{"fixed part", [](host_summary_node s) { block_copy[s.offset + 16] ^= 1; }, 0, 0},
		{"length", [](host_summary_node) {}, 4, 0},
		{"records out of order",
		 [](host_summary_node s) {
			 // The first record's node moved past the second's.
			 add_to_field(first_record_field(s, false), 0x8000);
			 reseal(s);
		 },
		 0, 0},
		{"record reaches the summary",
		 [](host_summary_node s) {
			 add_to_field(first_record_field(s, true), 0x7fff0000);
			 reseal(s);
		 },
		 0, 0},
		{"unknown delete-class record",
		 [](host_summary_node s) {
			 u16 type = 0x2099;
			 memcpy(block_copy + s.offset + second_record(s), &type, 2);
			 reseal(s);
		 },
		 0, 0},
		{"unknown incompatible record",
		 [](host_summary_node s) {
			 u16 type = 0xe099;
			 memcpy(block_copy + s.offset + second_record(s), &type, 2);
			 reseal(s);
		 },
		 0, -EIO},
	};
	for (auto &c : cases) {
		model_fixture m;
		memcpy(block_copy, host_summary.start, HOST_IMAGE_BLOCK);
		c.damage(s);
		int result = jffs2_sum_scan_sumnode(&m.c, &m.blocks[0], block_copy + s.offset + c.shift,
						    s.len - c.shift);
		if (result != c.result)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d", c.what, result);
		if (!m.blocks[0].first_node && m.blocks[0].free_size == HOST_IMAGE_BLOCK)
			continue;
		ktest_fail(ktest_self, __FILE__, __LINE__, "%s: block changed", c.what);
	}
}

// Nodes written into nextblock leave records; closing the block writes them as a summary
// node that fills the block and ends with the marker, and the summary scan reads back one
// ref per written node at its offset and length, then the summary itself.
KTEST(jffs2_summary, written_summary_scans_back)
{
	// One erase block of flash, in the memory the damage cases used.
	ram_flash flash;
	flash.init("jffs2-sum", block_copy, sizeof block_copy, model_fixture::SECTOR);
	model_fixture m;
	m.c.mtd = &flash.mtd;
	KTEST_EXPECT_EQ(jffs2_sum_init(&m.c), 0);
	jffs2_block *jeb = &m.blocks[0];
	m.c.nextblock = jeb;
	memset(block_copy, 0xff, sizeof block_copy);

	// Blocks are written after their cleanmarker, which the summary then accounts.
	jffs2_node_header cleanmarker;
	jffs2_header_fill(&cleanmarker, JFFS2_NODETYPE_CLEANMARKER, JFFS2_NOR_CLEANMARKER_SIZE);
	mtd_vec cm_vec = {&cleanmarker, sizeof cleanmarker};
	size_t cm_len = 0;
	KTEST_EXPECT_EQ(jffs2_flash_writev(&m.c, &cm_vec, 1, jeb->offset, &cm_len, 0), 0);
	m.link(0, JFFS2_NOR_CLEANMARKER_SIZE, REF_NORMAL);

	u32 written[12];
	u32 lengths[12];
	u32 n = 0;
	host_image_walk(host_plain, [&](u32 offset, const jffs2_node_header &header) {
		if (n == 12 || (header.nodetype != JFFS2_NODETYPE_INODE &&
				header.nodetype != JFFS2_NODETYPE_DIRENT))
			return;
		mtd_vec vec = {host_plain.start + offset, header.totlen};
		u32 to = jffs2_block_write_offset(&m.c, jeb);
		size_t retlen = 0;
		if (jffs2_flash_writev(&m.c, &vec, 1, to, &retlen, 0) || retlen != header.totlen ||
		    jffs2_node_refs_reserve(&m.c, jeb, 1))
			return;
		jffs2_link_node_ref(&m.c, jeb, to | REF_PRISTINE, jffs2_pad(header.totlen), nullptr);
		written[n] = to;
		lengths[n++] = jffs2_pad(header.totlen);
	});
	KTEST_EXPECT_EQ(n, 12u);
	KTEST_EXPECT_EQ(m.c.summary->sum_num, 12u);
	// A padding node fills the block up to the summary's room, as a closing writer's would.
	jffs2_node_header pad;
	u32 pad_at = jffs2_block_write_offset(&m.c, jeb);
	jffs2_header_fill(&pad, JFFS2_NODETYPE_PADDING, jeb->free_size - 512);
	mtd_vec pad_vec = {&pad, sizeof pad};
	size_t pad_len = 0;
	KTEST_EXPECT_EQ(jffs2_flash_writev(&m.c, &pad_vec, 1, pad_at, &pad_len, 0), 0);
	KTEST_EXPECT_EQ(jffs2_node_refs_reserve(&m.c, jeb, 1), 0);
	jffs2_link_node_ref(&m.c, jeb, pad_at | REF_OBSOLETE, pad.totlen, nullptr);
	KTEST_EXPECT_EQ(m.c.summary->sum_padded, pad.totlen);
	u32 summary_at = jffs2_block_write_offset(&m.c, jeb);
	spin_lock(&m.c.erase_completion_lock);
	KTEST_EXPECT_EQ(jffs2_sum_write_sumnode(&m.c), 0);
	spin_unlock(&m.c.erase_completion_lock);
	KTEST_EXPECT_EQ(jeb->free_size, 0u);
	KTEST_EXPECT_EQ(m.c.summary->sum_num, 0u);

	jffs2_sum_marker marker;
	memcpy(&marker, block_copy + model_fixture::SECTOR - sizeof marker, sizeof marker);
	KTEST_EXPECT_EQ(marker.magic, JFFS2_SUM_MAGIC);
	KTEST_EXPECT_EQ(marker.offset, summary_at - jeb->offset);
	jffs2_sum_exit(&m.c);

	model_fixture back;
	u32 len = model_fixture::SECTOR - marker.offset;
	int state = jffs2_sum_scan_sumnode(&back.c, &back.blocks[0], block_copy + marker.offset,
					   len);
	KTEST_EXPECT_EQ(state, BLK_STATE_PARTDIRTY);
	KTEST_EXPECT(back.block_balanced(0) && back.mount_balanced());
	jffs2_node_ref *ref = back.blocks[0].first_node;
	KTEST_EXPECT(ref && ref_offset(ref) == jeb->offset && ref_state(ref) == REF_NORMAL);
	ref = ref ? ref_next(ref) : nullptr;
	bool match = true;
	for (u32 i = 0; i < n; i++, ref = ref ? ref_next(ref) : nullptr)
		match &= ref && ref_offset(ref) == written[i] &&
			 jffs2_node_ref_length(&back.c, nullptr, ref) == lengths[i];
	KTEST_EXPECT(match);
	// The padding between is dirty space.
	while (ref && ref_obsolete(ref))
		ref = ref_next(ref);
	KTEST_EXPECT(ref && ref == back.blocks[0].last_node && ref_offset(ref) == summary_at);
	KTEST_EXPECT_EQ(back.blocks[0].dirty_size, pad.totlen);
	for (u32 i = 0; i < back.c.inocache_hashsize; i++)
		for (jffs2_inode_cache *ic = back.buckets[i]; ic; ic = ic->next)
			while (ic->scan_dents) {
				jffs2_dirent_entry *next = ic->scan_dents->next;
				jffs2_free_dirent_entry(ic->scan_dents);
				ic->scan_dents = next;
			}
}

} // namespace kernel
