// Summary collection and writing: each node written into nextblock leaves a short record;
// when the block is closed the records are written as one summary node that fills the rest
// of the block and ends with the marker in its last 8 bytes.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

#include "../debug.h"
#include "summary.h"

namespace kernel {

// Keeps a linked list of records for the block being filled and turns it into one summary node
// when that block is closed. c->summary holds the mount's collection; the medium scan fills one of
// its own and hands it over when a block becomes nextblock. Node writes arrive as vectors, become
// records in the list and are later copied flat into sum_buf and written to flash. sum_size serves
// both as running byte count and, with the value JFFS2_SUMMARY_DISABLED, as the mark that the
// block gets no summary. jffs2_sum_init must succeed before nodes are added or moved into
// c->summary, since those paths use it without a null check.
int
jffs2_sum_init(jffs2_mount_state *c)
{
	auto s = static_cast<jffs2_summary *>(kzalloc(sizeof(jffs2_summary), GFP_KERNEL));
	if (!s) {
		JFFS2_WARNING("Can't allocate memory for summary information!\n");
		return -ENOMEM;
	}
	// The data part is at most the rest of one block, and jffs2_sum_write_data refuses anything
	// above JFFS2_SUMMARY_MAX_DATA, so the smaller of the two limits is enough.
	u32 size = c->sector_size < JFFS2_SUMMARY_MAX_DATA ? c->sector_size : JFFS2_SUMMARY_MAX_DATA;
	s->sum_buf = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
	if (!s->sum_buf) {
		JFFS2_WARNING("Can't allocate buffer for writing out summary information!\n");
		kfree(s);
		return -ENOMEM;
	}
	c->summary = s;
	return 0;
}

// Leaves sum_size alone: each caller decides whether the emptied collection starts again at 0, is
// disabled or takes over another's size.
static void
free_collected(jffs2_summary *s)
{
	jffs2_sum_record *rec = s->sum_list_head;
	while (rec) {
		jffs2_sum_record *next = rec->next;
		kfree(rec);
		rec = next;
	}
	s->sum_list_head = s->sum_list_tail = nullptr;
	s->sum_num = 0;
	s->sum_padded = 0;
}

void
jffs2_sum_exit(jffs2_mount_state *c)
{
	jffs2_summary *s = c->summary;
	if (!s)
		return;
	free_collected(s);
	s->sum_size = JFFS2_SUMMARY_DISABLED;
	kfree(s->sum_buf);
	kfree(s);
	c->summary = nullptr;
}

// Setting the size to 0 also enables a disabled collection again, so this belongs at the start of
// a new block.
void
jffs2_sum_reset_collected(jffs2_summary *s)
{
	free_collected(s);
	s->sum_size = 0;
}

void
jffs2_sum_disable_collecting(jffs2_summary *s)
{
	free_collected(s);
	s->sum_size = JFFS2_SUMMARY_DISABLED;
}

bool
jffs2_sum_is_disabled(const jffs2_summary *s)
{
	return s->sum_size == JFFS2_SUMMARY_DISABLED;
}

// Ownership of the records passes to c->summary without copying, and a disabled state travels
// along in sum_size. The target keeps its own sum_buf.
void
jffs2_sum_move_collected(jffs2_mount_state *c, jffs2_summary *s)
{
	jffs2_summary *to = c->summary;
	free_collected(to);
	to->sum_size = s->sum_size;
	to->sum_num = s->sum_num;
	to->sum_padded = s->sum_padded;
	to->sum_list_head = s->sum_list_head;
	to->sum_list_tail = s->sum_list_tail;
	// Without this the next reset of the source would free records that c->summary now owns.
	s->sum_list_head = s->sum_list_tail = nullptr;
	s->sum_num = 0;
	s->sum_padded = 0;
	s->sum_size = 0;
}

// Gives the packed size of a record, or 0 for a type that has no record. A dirent with a 5-byte
// name takes sizeof(jffs2_sum_dirent) + 5 bytes, with no padding.
u32
jffs2_sum_record_size(const void *record)
{
	u16 nodetype;
	memcpy(&nodetype, record, sizeof nodetype);
	switch (nodetype) {
	case JFFS2_NODETYPE_INODE:
		return sizeof(jffs2_sum_inode);
	case JFFS2_NODETYPE_DIRENT:
		return sizeof(jffs2_sum_dirent) + static_cast<const jffs2_sum_dirent *>(record)->nsize;
	case JFFS2_NODETYPE_XATTR:
		return sizeof(jffs2_sum_xattr);
	case JFFS2_NODETYPE_XREF:
		return sizeof(jffs2_sum_xref);
	default:
		return 0;
	}
}

static jffs2_sum_record *
new_record(u32 size)
{
	return static_cast<jffs2_sum_record *>(kmalloc(sizeof(jffs2_sum_record) + size, GFP_KERNEL));
}

static int
jffs2_sum_add_mem(jffs2_summary *s, jffs2_sum_record *rec)
{
	rec->next = nullptr;
	if (s->sum_list_tail)
		s->sum_list_tail->next = rec;
	else
		s->sum_list_head = rec;
	s->sum_list_tail = rec;
	u32 size = jffs2_sum_record_size(rec->data);
	if (!size) {
		u16 nodetype;
		memcpy(&nodetype, rec->data, sizeof nodetype);
		JFFS2_WARNING("UNKNOWN node type %u\n", nodetype);
		return 1;
	}
	// sum_size stays the exact number of bytes that fill_summary_buffer copies, which the space
	// calculation in jffs2_sum_write_sumnode relies on.
	s->sum_size += size;
	s->sum_num++;
	return 0;
}

template <typename Record>
static int
add_record(jffs2_summary *s, const Record &record, const void *name = nullptr, u32 nsize = 0)
{
	jffs2_sum_record *rec = new_record(sizeof record + nsize);
	if (!rec)
		return -ENOMEM;
	memcpy(rec->data, &record, sizeof record);
	if (nsize)
		memcpy(rec->data + sizeof record, name, nsize);
	return jffs2_sum_add_mem(s, rec);
}

static jffs2_sum_inode
inode_record(const jffs2_raw_inode *ri, u32 offset)
{
	return {ri->header.nodetype, ri->ino, ri->version, offset, ri->header.totlen};
}

static jffs2_sum_dirent
dirent_record(const jffs2_raw_dirent *rd, u32 offset)
{
	return {rd->header.nodetype, rd->header.totlen, offset, rd->pino, rd->version,
		rd->ino, rd->nsize, rd->type};
}

static jffs2_sum_xattr
xattr_record(const jffs2_xattr_node *rx, u32 offset)
{
	return {rx->header.nodetype, rx->xid, rx->version, offset, rx->header.totlen};
}

static jffs2_sum_xref
xref_record(const jffs2_xref_node *rr, u32 offset)
{
	return {rr->header.nodetype, offset};
}

// A disabled collection stays disabled: adding to its size would wrap it to enabled.

int
jffs2_sum_add_inode_mem(jffs2_summary *s, const jffs2_raw_inode *ri, u32 offset)
{
	return jffs2_sum_is_disabled(s) ? 0 : add_record(s, inode_record(ri, offset));
}

int
jffs2_sum_add_dirent_mem(jffs2_summary *s, const jffs2_raw_dirent *rd, u32 offset)
{
	if (jffs2_sum_is_disabled(s))
		return 0;
	// The name is read from directly behind the fixed part, so the caller's buffer must hold nsize
	// more bytes there.
	return add_record(s, dirent_record(rd, offset), rd + 1, rd->nsize);
}

int
jffs2_sum_add_xattr_mem(jffs2_summary *s, const jffs2_xattr_node *rx, u32 offset)
{
	return jffs2_sum_is_disabled(s) ? 0 : add_record(s, xattr_record(rx, offset));
}

int
jffs2_sum_add_xref_mem(jffs2_summary *s, const jffs2_xref_node *rr, u32 offset)
{
	return jffs2_sum_is_disabled(s) ? 0 : add_record(s, xref_record(rr, offset));
}

// Needs no check for a disabled collection because sum_size is not touched.
void
jffs2_sum_add_padding_mem(jffs2_summary *s, u32 size)
{
	s->sum_padded += size;
}

static int
add_written(jffs2_summary *s, const mtd_vec *vecs, unsigned long count, u32 offset)
{
	auto header = static_cast<const jffs2_node_header *>(vecs[0].base);
	switch (header->nodetype) {
	case JFFS2_NODETYPE_INODE:
		return add_record(s, inode_record(static_cast<const jffs2_raw_inode *>(vecs[0].base),
						  offset));
	case JFFS2_NODETYPE_DIRENT: {
		auto rd = static_cast<const jffs2_raw_dirent *>(vecs[0].base);
		// A dirent comes either as one vector with the name behind the fixed part, or as two with
		// the name in the second.
		if (count != 1 && count != 2)
			jffs2_bug();
		const void *name = count == 1 ? static_cast<const void *>(rd + 1) : vecs[1].base;
		return add_record(s, dirent_record(rd, offset), name, rd->nsize);
	}
	case JFFS2_NODETYPE_XATTR:
		return add_record(s, xattr_record(static_cast<const jffs2_xattr_node *>(vecs[0].base),
						  offset));
	case JFFS2_NODETYPE_XREF:
		return add_record(s, xref_record(static_cast<const jffs2_xref_node *>(vecs[0].base),
						 offset));
	case JFFS2_NODETYPE_PADDING:
		s->sum_padded += header->totlen;
		return 0;
	case JFFS2_NODETYPE_CLEANMARKER:
	case JFFS2_NODETYPE_SUMMARY:
		return 0;
	}
	// Only the collector writes nodes of other types: copies of unknown copy-class nodes,
	// which no record can describe.
	if ((header->nodetype & JFFS2_COMPAT_MASK) != JFFS2_FEATURE_RWCOMPAT_COPY)
		jffs2_bug();
	// One node without a record would leave the summary incomplete, so the whole block goes
	// without; the write itself still succeeds.
	jffs2_sum_disable_collecting(s);
	return 0;
}

int
jffs2_sum_add_kvec(jffs2_mount_state *c, const mtd_vec *vecs, unsigned long count, u32 to)
{
	jffs2_summary *s = c->summary;
	if (jffs2_sum_is_disabled(s))
		return 0;
	// Records hold offsets within the block: with 64 KiB blocks, a node written at 0x2a010 is
	// recorded as 0xa010.
	int err = add_written(s, vecs, count, to - jffs2_block_of(c, to)->offset);
	if (err == -ENOMEM)
		JFFS2_WARNING("MEMORY ALLOCATION ERROR!\n");
	return err < 0 ? err : 0;
}

// Lays the collected records, the fill and the marker out in the write buffer.
static void
fill_summary_buffer(jffs2_mount_state *c, jffs2_block *jeb, u32 datasize)
{
	jffs2_summary *s = c->summary;
	u8 *at = s->sum_buf;
	// Whatever the records and the marker do not cover keeps this fill.
	memset(at, 0xff, datasize);
	for (jffs2_sum_record *rec = s->sum_list_head; rec; rec = rec->next) {
		u32 size = jffs2_sum_record_size(rec->data);
		memcpy(at, rec->data, size);
		at += size;
	}
	// This also zeroes sum_num and sum_padded, so the node header must have taken them before this
	// function is called.
	jffs2_sum_reset_collected(s);
	// The marker tells where in the block the summary node starts: a 65536-byte sector with 4096
	// bytes free gives 61440.
	jffs2_sum_marker marker = {c->sector_size - jeb->free_size, JFFS2_SUM_MAGIC};
	memcpy(s->sum_buf + datasize - sizeof marker, &marker, sizeof marker);
}

static int
jffs2_sum_write_data(jffs2_mount_state *c, jffs2_block *jeb, u32 infosize, u32 datasize,
		     int padsize)
{
	jffs2_summary *s = c->summary;
	if (u32(padsize) + datasize > JFFS2_SUMMARY_MAX_DATA) {
		JFFS2_WARNING("Summary too big (%d data, %d pad) in eraseblock at %08x\n", datasize,
			      padsize, jeb->offset);
		// Not an error for the caller: the result is 0 and the disabled state alone tells that no
		// summary was written.
		jffs2_sum_disable_collecting(s);
		return 0;
	}
	if (padsize < 0) {
		JFFS2_WARNING("Not enough space for summary, padsize = %d\n", padsize);
		jffs2_sum_disable_collecting(s);
		return 0;
	}
	jffs2_summary_node isum = {};
	jffs2_header_fill(&isum.header, JFFS2_NODETYPE_SUMMARY, infosize);
	isum.padded = s->sum_padded;
	isum.cln_mkr = c->cleanmarker_size;
	isum.sum_num = s->sum_num;
	fill_summary_buffer(c, jeb, datasize);
	// The checksum covers the records, the fill and the marker, so it has to follow the filling of
	// the buffer.
	isum.sum_crc = crc32_le(0, s->sum_buf, datasize);
	isum.node_crc = jffs2_node_crc(&isum, offsetof(jffs2_summary_node, sum_crc));

	mtd_vec vecs[2] = {{&isum, sizeof isum}, {s->sum_buf, datasize}};
	u32 sum_ofs = jffs2_block_write_offset(c, jeb);
	size_t retlen = 0;
	int err = jffs2_flash_writev(c, vecs, 2, sum_ofs, &retlen, 0);
	if (err || retlen != infosize) {
		JFFS2_WARNING("Write of %u bytes at 0x%08x failed. returned %d, retlen %zd\n",
			      infosize, sum_ofs, err, ssize_t(retlen));
		// Once any byte has reached the flash, the whole range is accounted as an obsolete node;
		// after a write of nothing the space is left as it was.
		if (retlen)
			jffs2_link_node_ref(c, jeb, sum_ofs | REF_OBSOLETE, infosize, nullptr);
		// The records were already freed when the buffer was filled, so setting the mark is
		// enough.
		s->sum_size = JFFS2_SUMMARY_DISABLED;
		return 0;
	}
	jffs2_link_node_ref(c, jeb, sum_ofs | REF_NORMAL, infosize, nullptr);
	return 0;
}

// Called with erase_completion_lock held and returns with it held on both the success and the
// error path; it is dropped in between for the reservation and the flash write.
int
jffs2_sum_write_sumnode(jffs2_mount_state *c)
{
	jffs2_block *jeb = c->nextblock;
	jffs2_summary *s = c->summary;
	spin_unlock(&c->erase_completion_lock);
	int err = jffs2_node_refs_reserve(c, jeb, 1);
	if (!err) {
		// Disabling empties the list, so a disabled collection ends here too: callers have to rule
		// it out first.
		if (!s->sum_num || !s->sum_list_head) {
			JFFS2_WARNING("Empty summary info!!!\n");
			jffs2_bug();
		}
		u32 datasize = s->sum_size + sizeof(jffs2_sum_marker);
		u32 infosize = sizeof(jffs2_summary_node) + datasize;
		// The unsigned difference may wrap, and the cast makes it negative: 100 bytes free for 120
		// needed gives -20. With 4096 free and 600 needed the pad is 3496, which stretches the
		// node to exactly 4096 bytes and puts the marker at the block's end.
		int padsize = int(jeb->free_size - infosize);
		infosize += padsize;
		datasize += padsize;
		err = jffs2_sum_write_data(c, jeb, infosize, datasize, padsize);
	}
	spin_lock(&c->erase_completion_lock);
	return err;
}

} // namespace kernel
