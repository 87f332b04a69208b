// The helpers of the jffs2 mount fixture.
#include <lib/digest/crc32.h>

#include "jffs2_test_fixture.h"

namespace kernel {

namespace {

// Finds ino's slot by a linear search of the first inodes entries and adds one node to it; ino[i]
// and nodes[i] belong together.
void
count_node(jffs2_image_census *census, u32 ino)
{
	u32 i = 0;
	while (i < census->inodes && census->ino[i] != ino)
		i++;
	if (i == census->inodes) {
		// The table holds 32 distinct numbers; a further one is dropped before it can raise
		// highest_ino.
		if (i == 32)
			return;
		census->ino[census->inodes++] = ino;
		census->nodes[i] = 0;
	}
	census->nodes[i]++;
	if (ino > census->highest_ino)
		census->highest_ino = ino;
}

// Shared by every data write, which refills it with the same pattern first.
u8 test_payload[JFFS2_TEST_DATA];

// Writes one node of record and tail; the reservation's error or the write's.
int
write_node(jffs2_mount_state *c, const void *record, u32 record_len, const void *tail,
	   u32 tail_len, u32 sumsize, u32 ino)
{
	u32 len = 0;
	int ret = jffs2_reserve_space(c, record_len + tail_len, &len, ALLOC_NORMAL, sumsize);
	if (ret)
		return ret;
	u32 ofs = jffs2_block_write_offset(c, c->nextblock);
	mtd_vec vecs[2] = {{record, record_len}, {tail, tail_len}};
	size_t retlen = 0;
	ret = jffs2_flash_writev(c, vecs, 2, ofs, &retlen, ino);
	// The ref covers the padded length, so a 45-byte dirent (40 + 5) accounts for 48 bytes and the
	// next node starts aligned.
	if (!ret)
		(void)jffs2_node_ref_add_written(c, ofs | REF_NORMAL,
						 jffs2_pad(record_len + tail_len), nullptr);
	jffs2_reservation_complete(c);
	return ret;
}

} // namespace

int
jffs2_test_write_dirent(jffs2_mount_state *c, u32 ino, bool summary)
{
	// Inode 2 gives "filec", and so does 28: numbers 26 apart share a name.
	char name[8] = {'f', 'i', 'l', 'e', char('a' + ino % 26), 0};
	jffs2_raw_dirent rd = {};
	rd.nsize = 5;
	jffs2_header_fill(&rd.header, JFFS2_NODETYPE_DIRENT, sizeof rd + rd.nsize);
	rd.pino = JFFS2_ROOT_INO;
	rd.version = ino;
	rd.ino = ino;
	rd.type = JFFS2_DT_REG;
	// Covers the header and the fields above, so it comes after all of them are set.
	rd.node_crc = jffs2_node_crc(&rd, offsetof(jffs2_raw_dirent, node_crc));
	rd.name_crc = crc32_le(0, name, rd.nsize);
	return write_node(c, &rd, sizeof rd, name, rd.nsize,
			  summary ? jffs2_summary_dirent_size(rd.nsize) : JFFS2_SUMMARY_DISABLED,
			  JFFS2_ROOT_INO);
}

// Successive n go round the files, each full round appending one chunk: n = 0 writes version 1 of
// inode 2 at offset 0, n = JFFS2_TEST_FILES its version 2 at offset JFFS2_TEST_DATA.
int
jffs2_test_write_data(jffs2_mount_state *c, u32 n, bool summary)
{
	for (u32 i = 0; i < JFFS2_TEST_DATA; i++)
		test_payload[i] = u8(i * 7);
	jffs2_raw_inode ri = {};
	jffs2_header_fill(&ri.header, JFFS2_NODETYPE_INODE, sizeof ri + JFFS2_TEST_DATA);
	ri.ino = 2 + n % JFFS2_TEST_FILES;
	ri.version = 1 + n / JFFS2_TEST_FILES;
	ri.mode = 0100644;
	ri.offset = (n / JFFS2_TEST_FILES) * JFFS2_TEST_DATA;
	ri.isize = ri.offset + JFFS2_TEST_DATA;
	ri.csize = ri.dsize = JFFS2_TEST_DATA;
	ri.compr = JFFS2_COMPR_NONE;
	ri.data_crc = crc32_le(0, test_payload, JFFS2_TEST_DATA);
	// Stops before data_crc, so it covers bytes 0-59 only.
	ri.node_crc = jffs2_node_crc(&ri, offsetof(jffs2_raw_inode, data_crc));
	return write_node(c, &ri, sizeof ri, test_payload, JFFS2_TEST_DATA,
			  summary ? JFFS2_SUMMARY_INODE_SIZE : JFFS2_SUMMARY_DISABLED, ri.ino);
}

void
jffs2_image_census_take(const host_image &image, jffs2_image_census *census)
{
	*census = {};
	census->blocks = (image.size() + JFFS2_TEST_SECTOR - 1) / JFFS2_TEST_SECTOR;
	host_image_walk(image, [&](u32 offset, const jffs2_node_header &header) {
		const u8 *node = image.start + offset;
		u32 len = jffs2_pad(header.totlen);
		if (header.nodetype == JFFS2_NODETYPE_INODE) {
			census->unchecked += len;
			count_node(census, reinterpret_cast<const jffs2_raw_inode *>(node)->ino);
		} else if (header.nodetype == JFFS2_NODETYPE_DIRENT) {
			census->used += len;
			// A dirent counts for the directory that holds it, not for the inode it names.
			count_node(census, reinterpret_cast<const jffs2_raw_dirent *>(node)->pino);
		} else if (header.nodetype == JFFS2_NODETYPE_CLEANMARKER) {
			census->used += len;
		}
	});
}

// The chain ends by pointing back at the inode cache itself, not at null, so an empty chain gives
// 0.
u32
jffs2_test_chain_length(jffs2_inode_cache *ic)
{
	u32 n = 0;
	for (jffs2_node_ref *ref = ic->nodes; ref != reinterpret_cast<jffs2_node_ref *>(ic);
	     ref = ref->next_in_ino)
		n++;
	return n;
}

// Compares link addresses round the circular list; an empty list, whose head points to itself,
// gives false.
bool
jffs2_test_on_list(jffs2_block *jeb, list_link *head)
{
	for (list_link *pos = head->next; pos != head; pos = pos->next)
		if (pos == &jeb->list)
			return true;
	return false;
}

u32
jffs2_node_writer::place(u32 len)
{
	// A node that would cross the sector end moves to the next sector: with 40 bytes left, 45 skip
	// those 40, while 40 still fit.
	if (ofs % JFFS2_TEST_SECTOR + len > JFFS2_TEST_SECTOR)
		ofs += JFFS2_TEST_SECTOR - ofs % JFFS2_TEST_SECTOR;
	u32 at = ofs;
	ofs += jffs2_pad(len);
	return at;
}

// Builds the node in memory and copies it to the returned offset in flash, bypassing the mount's
// reservation and accounting.
u32
jffs2_node_writer::inode_node(u32 ino, u32 version, u32 mode, u32 isize, u32 offset,
			      const u8 *data, u32 len)
{
	jffs2_raw_inode ri = {};
	jffs2_header_fill(&ri.header, JFFS2_NODETYPE_INODE, sizeof ri + len);
	ri.ino = ino;
	ri.version = version;
	ri.mode = mode;
	ri.isize = isize;
	ri.offset = offset;
	ri.csize = ri.dsize = len;
	ri.compr = JFFS2_COMPR_NONE;
	ri.data_crc = crc32_le(0, data, len);
	ri.node_crc = jffs2_node_crc(&ri, offsetof(jffs2_raw_inode, data_crc));
	u32 at = place(sizeof ri + len);
	memcpy(flash + at, &ri, sizeof ri);
	memcpy(flash + at + sizeof ri, data, len);
	return at;
}

// The parent is always the root directory; ino 0 writes a deletion of name. The length must fit
// nsize's one byte.
u32
jffs2_node_writer::dirent_node(u32 ino, u32 version, u8 type, const char *name)
{
	jffs2_raw_dirent rd = {};
	u32 n = u32(strlen(name));
	jffs2_header_fill(&rd.header, JFFS2_NODETYPE_DIRENT, sizeof rd + n);
	rd.pino = JFFS2_ROOT_INO;
	rd.version = version;
	rd.ino = ino;
	rd.nsize = u8(n);
	rd.type = type;
	rd.node_crc = jffs2_node_crc(&rd, offsetof(jffs2_raw_dirent, node_crc));
	rd.name_crc = crc32_le(0, name, n);
	u32 at = place(sizeof rd + n);
	memcpy(flash + at, &rd, sizeof rd);
	memcpy(flash + at + sizeof rd, name, n);
	return at;
}

} // namespace kernel
