#include <kernel/ktest.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

#include "jffs2_fs.h"
#include "host_image_fixture.h"

namespace kernel {
namespace {

struct node_counts {
	u32 dirents, inodes, cleanmarkers, summaries, other, faults;
};

node_counts
count_nodes(const host_image &image, u32 *garbage)
{
	node_counts counts = {};
	*garbage = host_image_walk(image, [&](u32 offset, const jffs2_node_header &header) {
		u32 room = HOST_IMAGE_BLOCK - offset % HOST_IMAGE_BLOCK;
		if (jffs2_check_node(image.start + offset, room) != jffs2_node_fault::ok)
			counts.faults++;
		switch (header.nodetype) {
		case JFFS2_NODETYPE_DIRENT: counts.dirents++; break;
		case JFFS2_NODETYPE_INODE: counts.inodes++; break;
		case JFFS2_NODETYPE_CLEANMARKER: counts.cleanmarkers++; break;
		case JFFS2_NODETYPE_SUMMARY: counts.summaries++; break;
		default: counts.other++; break;
		}
	});
	return counts;
}

} // namespace

// Every node the host tools wrote passes the header, record, data and name checks; nothing
// between them is neither a node nor erased.
KTEST(jffs2_node, host_images_pass_every_check)
{
	struct {
		const host_image *image;
		u32 cleanmarkers;
		u32 summaries;
	} cases[] = {
		{&host_plain, 2, 0},
		{&host_summary, 2, 1},
		{&host_summary_nocm, 0, 1},
	};
	for (auto &expect : cases) {
		u32 garbage;
		node_counts counts = count_nodes(*expect.image, &garbage);
		KTEST_EXPECT_EQ(garbage, 0u);
		KTEST_EXPECT_EQ(counts.faults, 0u);
		// link, random, sub, text, empty, fill; and one inode node per 4 KiB page or less.
		KTEST_EXPECT_EQ(counts.dirents, 6u);
		KTEST_EXPECT_EQ(counts.inodes, 1u + 2 + 1 + 3 + 1 + 20);
		KTEST_EXPECT_EQ(counts.cleanmarkers, expect.cleanmarkers);
		KTEST_EXPECT_EQ(counts.summaries, expect.summaries);
		KTEST_EXPECT_EQ(counts.other, 0u);
	}
}

// The header CRC covers the type as if the accurate bit were set, so clearing the bit on
// flash (an obsolete node) keeps the header valid; a CRC seeded and inverted the zlib way
// never matches.
KTEST(jffs2_node, header_crc_rules)
{
	const jffs2_raw_dirent *rd = host_image_dirent(host_plain, "text");
	KTEST_ASSERT(rd);
	jffs2_node_header header = rd->header;
	header.nodetype &= ~JFFS2_NODE_ACCURATE;
	KTEST_EXPECT(jffs2_check_header(&header, 0x1000) == jffs2_node_fault::ok);

	header = rd->header;
	header.hdr_crc = ~crc32_le(~0u, &header, 8);
	KTEST_EXPECT(jffs2_check_header(&header, 0x1000) == jffs2_node_fault::bad_header_crc);

	jffs2_node_header built;
	jffs2_header_fill(&built, rd->header.nodetype, rd->header.totlen);
	KTEST_EXPECT_EQ(built.hdr_crc, rd->header.hdr_crc);
}

namespace {

// The first data node of "text": rtime-compressed page 0.
const jffs2_raw_inode *
text_first_node()
{
	const jffs2_raw_dirent *rd = host_image_dirent(host_plain, "text");
	const jffs2_raw_inode *found = nullptr;
	host_image_walk(host_plain, [&](u32 offset, const jffs2_node_header &header) {
		auto ri = reinterpret_cast<const jffs2_raw_inode *>(host_plain.start + offset);
		if (header.nodetype == JFFS2_NODETYPE_INODE && rd && ri->ino == rd->ino &&
		    ri->offset == 0)
			found = ri;
	});
	return found;
}

void
refresh_node_crc(jffs2_raw_inode *ri)
{
	ri->node_crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
}

alignas(8) u8 damaged[4096 + sizeof(jffs2_raw_inode)];

} // namespace

KTEST(jffs2_node, damaged_nodes_are_refused)
{
	const jffs2_raw_inode *good = text_first_node();
	KTEST_ASSERT(good);
	KTEST_EXPECT_EQ(good->compr, JFFS2_COMPR_RTIME);
	u32 len = good->header.totlen;
	struct {
		const char *what;
		void (*damage)(jffs2_raw_inode *ri);
		u32 room;
		jffs2_node_fault fault;
	} cases[] = {
		{"intact", [](jffs2_raw_inode *) {}, 0x1000, jffs2_node_fault::ok},
		{"magic", [](jffs2_raw_inode *ri) { ri->header.magic = JFFS2_OLD_MAGIC_BITMASK; },
		 0x1000, jffs2_node_fault::bad_magic},
		{"backwards", [](jffs2_raw_inode *ri) { ri->header.magic = JFFS2_MAGIC_BACKWARDS; },
		 0x1000, jffs2_node_fault::bad_magic},
		{"header crc", [](jffs2_raw_inode *ri) { ri->header.hdr_crc ^= 1; }, 0x1000,
		 jffs2_node_fault::bad_header_crc},
		{"beyond block", [](jffs2_raw_inode *) {}, 0x100, jffs2_node_fault::bad_length},
		{"csize", [](jffs2_raw_inode *ri) { ri->csize += 4; refresh_node_crc(ri); }, 0x1000,
		 jffs2_node_fault::bad_length},
		{"node crc", [](jffs2_raw_inode *ri) { ri->mtime++; }, 0x1000,
		 jffs2_node_fault::bad_node_crc},
		{"data crc", [](jffs2_raw_inode *ri) { reinterpret_cast<u8 *>(ri + 1)[7] ^= 0x40; },
		 0x1000, jffs2_node_fault::bad_data_crc},
		{"compressor", [](jffs2_raw_inode *ri) { ri->compr = 0x33; refresh_node_crc(ri); },
		 0x1000, jffs2_node_fault::bad_compression},
	};
	for (auto &c : cases) {
		memcpy(damaged, good, len);
		auto ri = reinterpret_cast<jffs2_raw_inode *>(damaged);
		c.damage(ri);
		jffs2_node_fault fault = jffs2_check_node(damaged, c.room);
		if (fault != c.fault)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: fault %d, expected %d", c.what,
				   int(fault), int(c.fault));
	}

	// A directory entry whose name was changed keeps its record CRC but fails the name CRC.
	const jffs2_raw_dirent *rd = host_image_dirent(host_plain, "text");
	memcpy(damaged, rd, rd->header.totlen);
	damaged[sizeof(jffs2_raw_dirent)] = 'T';
	KTEST_EXPECT(jffs2_check_node(damaged, 0x1000) == jffs2_node_fault::bad_data_crc);
}

} // namespace kernel
