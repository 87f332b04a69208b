// The CRC and validity rules every jffs2 node is checked against.
#include <stddef.h>

#include <lib/digest/crc32.h>

#include "jffs2_fs.h"

namespace kernel {

// Works on a copy so the caller's header stays untouched. The CRC starts from seed 0 without a
// final inversion and covers the 8 bytes before hdr_crc: magic, nodetype and totlen.
u32
jffs2_header_crc(const jffs2_node_header *header)
{
	// A node whose accurate bit was cleared on flash must still pass its header check.
	jffs2_node_header copy = *header;
	copy.nodetype |= JFFS2_NODE_ACCURATE;
	return crc32_le(0, &copy, offsetof(jffs2_node_header, hdr_crc));
}

void
jffs2_header_fill(jffs2_node_header *header, u16 nodetype, u32 totlen)
{
	header->magic = JFFS2_MAGIC_BITMASK;
	header->nodetype = nodetype;
	header->totlen = totlen;
	// Must come last, since the CRC covers the three fields set above.
	header->hdr_crc = jffs2_header_crc(header);
}

u32
jffs2_node_crc(const void *record, size_t crc_offset)
{
	return crc32_le(0, record, crc_offset);
}

// The caller must have a whole header readable at this address, because room is compared only at
// the end. totlen is judged after the CRC that covers it, so a corrupted length shows up as
// bad_header_crc.
jffs2_node_fault
jffs2_check_header(const jffs2_node_header *header, u32 room)
{
	if (header->magic != JFFS2_MAGIC_BITMASK)
		return jffs2_node_fault::bad_magic;
	if (jffs2_header_crc(header) != header->hdr_crc)
		return jffs2_node_fault::bad_header_crc;
	if (header->totlen < sizeof(jffs2_node_header) || header->totlen > room)
		return jffs2_node_fault::bad_length;
	return jffs2_node_fault::ok;
}

static bool
compression_known(u8 compr)
{
	return compr == JFFS2_COMPR_NONE || compr == JFFS2_COMPR_ZERO ||
	       compr == JFFS2_COMPR_RTIME || compr == JFFS2_COMPR_LZMA;
}

static jffs2_node_fault
check_inode(const jffs2_raw_inode *ri)
{
	// The first test keeps the unsigned subtraction from wrapping. Once both hold, csize lies
	// within totlen, which bounds the data CRC below.
	if (ri->header.totlen < sizeof *ri || ri->header.totlen - sizeof *ri != ri->csize)
		return jffs2_node_fault::bad_length;
	if (jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc)) != ri->node_crc)
		return jffs2_node_fault::bad_node_crc;
	// Covers the data as stored, still compressed. With csize 0 the CRC is its seed, so data_crc
	// must be 0.
	if (crc32_le(0, ri + 1, ri->csize) != ri->data_crc)
		return jffs2_node_fault::bad_data_crc;
	// compr is under node_crc, so an unknown value here was written that way rather than damaged
	// later.
	if (!compression_known(ri->compr))
		return jffs2_node_fault::bad_compression;
	return jffs2_node_fault::ok;
}

static jffs2_node_fault
check_dirent(const jffs2_raw_dirent *rd)
{
	// An empty name is refused too.
	if (rd->header.totlen < sizeof *rd || rd->header.totlen - sizeof *rd != rd->nsize ||
	    !rd->nsize)
		return jffs2_node_fault::bad_length;
	if (jffs2_node_crc(rd, offsetof(jffs2_raw_dirent, node_crc)) != rd->node_crc)
		return jffs2_node_fault::bad_node_crc;
	if (crc32_le(0, rd + 1, rd->nsize) != rd->name_crc)
		return jffs2_node_fault::bad_data_crc;
	return jffs2_node_fault::ok;
}

static jffs2_node_fault
check_xattr(const jffs2_xattr_node *rx)
{
	// The 1 counts the zero between name and value: lengths 4 and 10 give 15 bytes. Here totlen
	// includes the padding, unlike in inode and directory entry nodes, while data_crc covers just
	// the 15.
	u32 data = rx->name_len + 1 + rx->value_len;
	if (rx->header.totlen != jffs2_pad(sizeof *rx + data))
		return jffs2_node_fault::bad_length;
	if (jffs2_node_crc(rx, offsetof(jffs2_xattr_node, node_crc)) != rx->node_crc)
		return jffs2_node_fault::bad_node_crc;
	if (crc32_le(0, rx + 1, data) != rx->data_crc)
		return jffs2_node_fault::bad_data_crc;
	return jffs2_node_fault::ok;
}

static jffs2_node_fault
check_xref(const jffs2_xref_node *rr)
{
	// A reference has no payload, so its size is fixed and no data CRC follows.
	if (rr->header.totlen != sizeof *rr)
		return jffs2_node_fault::bad_length;
	if (jffs2_node_crc(rr, offsetof(jffs2_xref_node, node_crc)) != rr->node_crc)
		return jffs2_node_fault::bad_node_crc;
	return jffs2_node_fault::ok;
}

jffs2_node_fault
jffs2_check_node(const void *node, u32 room)
{
	auto header = static_cast<const jffs2_node_header *>(node);
	jffs2_node_fault fault = jffs2_check_header(header, room);
	if (fault != jffs2_node_fault::ok)
		return fault;
	// Setting the bit sends an obsolete node to the same check as a live one.
	switch (header->nodetype | JFFS2_NODE_ACCURATE) {
	case JFFS2_NODETYPE_INODE:
		return check_inode(static_cast<const jffs2_raw_inode *>(node));
	case JFFS2_NODETYPE_DIRENT:
		return check_dirent(static_cast<const jffs2_raw_dirent *>(node));
	case JFFS2_NODETYPE_XATTR:
		return check_xattr(static_cast<const jffs2_xattr_node *>(node));
	case JFFS2_NODETYPE_XREF:
		return check_xref(static_cast<const jffs2_xref_node *>(node));
	default:
		// Cleanmarkers, padding and summaries carry no record CRC of their own here.
		return jffs2_node_fault::ok;
	}
}

} // namespace kernel
