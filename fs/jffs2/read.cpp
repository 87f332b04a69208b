// Reading file data: one node through its decompressor, or a byte range of a file through
// its fragment tree, with zeros for holes and for the space after the last fragment.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

#include "compr/compr.h"
#include "debug.h"
#include "jffs2_internal.h"
#include "nodelist/readinode.h"

namespace kernel {

namespace {

// Fills ri with the node's fixed record and checks it before jffs2_dnode_read uses its sizes or
// compression type. The CRC covers only the fields in front of data_crc; the data has its own
// check in dnode_data_read.
int
dnode_record_read(jffs2_mount_state *c, jffs2_full_dnode *fd, jffs2_raw_inode *ri)
{
	u32 ofs = ref_offset(fd->raw);
	size_t readlen = 0;
	int err = jffs2_flash_read(c, ofs, sizeof *ri, &readlen, (u8 *)ri);
	if (err) {
		JFFS2_WARNING("Error reading node from 0x%08x: %d\n", ofs, err);
		return err;
	}
	if (readlen != sizeof *ri) {
		JFFS2_WARNING("Short read from 0x%08x: wanted 0x%zx bytes, got 0x%zx\n", ofs,
			      sizeof *ri, readlen);
		return -EIO;
	}
	u32 crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	if (crc != ri->node_crc) {
		JFFS2_WARNING("Node CRC %08x != calculated CRC %08x for node at %08x\n",
			      ri->node_crc, crc, ofs);
		return -EIO;
	}
	return 0;
}

// Reads the stored bytes and checks them against the node's data CRC.
int
dnode_data_read(jffs2_mount_state *c, jffs2_full_dnode *fd, const jffs2_raw_inode *ri, u8 *buf)
{
	u32 ofs = ref_offset(fd->raw);
	size_t readlen = 0;
	int err = jffs2_flash_read(c, ofs + sizeof *ri, ri->csize, &readlen, buf);
	if (!err && readlen != ri->csize)
		err = -EIO;
	if (err)
		return err;
	u32 crc = crc32_le(0, buf, ri->csize);
	if (crc != ri->data_crc) {
		JFFS2_WARNING("Data CRC %08x != calculated CRC %08x for node at %08x\n",
			      ri->data_crc, crc, ofs);
		return -EIO;
	}
	return 0;
}

// Writes the node's dsize decoded bytes to out, which must have room for all of them.
int
dnode_decode(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_full_dnode *fd,
	     const jffs2_raw_inode *ri, u8 *out)
{
	bool stored_raw = ri->compr == JFFS2_COMPR_NONE;
	// A raw node whose two sizes disagree is damaged; it must not steer the copy.
	if (stored_raw && ri->csize != ri->dsize)
		return -EIO;
	// Raw data is read straight into out; only compressed data needs a second buffer, which is why
	// the kfree below is conditional.
	u8 *readbuf = stored_raw ? out : static_cast<u8 *>(kmalloc(ri->csize, GFP_KERNEL));
	if (!readbuf)
		return -ENOMEM;
	int err = dnode_data_read(c, fd, ri, readbuf);
	if (!err && !stored_raw) {
		err = jffs2_decompress(c, f, u16(ri->usercompr << 8 | ri->compr), readbuf, out,
				       ri->csize, ri->dsize);
		if (err)
			JFFS2_WARNING("Error: jffs2_decompress returned %d\n", err);
		// Data that does not decode is damaged data; lzma's bare -1 would reach the
		// reader as EPERM.
		if (err && err != -ENOMEM)
			err = -EIO;
	}
	if (readbuf != out)
		kfree(readbuf);
	return err;
}

} // namespace

// Copies len bytes, starting ofs bytes into the node's decoded data, to buf.
int
jffs2_dnode_read(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_full_dnode *fd, u8 *buf,
		 u32 ofs, u32 len)
{
	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	int err = dnode_record_read(c, fd, ri);
	if (err)
		goto out;
	if (ri->compr == JFFS2_COMPR_ZERO && !ri->dsize && ri->csize) {
		ri->dsize = ri->csize;
		ri->csize = 0;
	}
	// A zero node is answered without reading its data or checking the range against dsize.
	if (ri->compr == JFFS2_COMPR_ZERO) {
		memset(buf, 0, len);
		goto out;
	}
	// The sum is taken in 64 bits: ofs 0xfffff000 plus len 0x2000 would wrap to 0x1000 in 32 bits
	// and could pass.
	if (u64(ofs) + len > ri->dsize) {
		err = -EIO;
		goto out;
	}
	if (ofs == 0 && len == ri->dsize) {
		err = dnode_decode(c, f, fd, ri, buf);
	} else {
		// A node is decoded only as a whole, so a partial read goes through a temporary buffer:
		// ofs 1024 and len 512 of a 4096-byte node decode all 4096 bytes and copy 1024 to 1535.
		u8 *whole = static_cast<u8 *>(kmalloc(ri->dsize, GFP_KERNEL));
		err = whole ? dnode_decode(c, f, fd, ri, whole) : -ENOMEM;
		if (!err)
			memcpy(buf, whole + ofs, len);
		kfree(whole);
	}
out:
	jffs2_free_raw_inode(ri);
	return err;
}

int
jffs2_inode_range_read(jffs2_mount_state *c, jffs2_inode_state *f, u8 *buf, u32 offset,
		       u32 len)
{
	u32 end = offset + len;
	jffs2_node_frag *frag = jffs2_fragtree_lookup(&f->fragtree, offset);
	while (offset < end) {
		if (frag && frag->ofs + frag->size <= offset) {
			frag = frag_next(frag);
			continue;
		}
		// Nothing covers offset. With offset 4096, end 12288 and the next fragment at 8192, 4096
		// zeros are written and the next turn reads that same fragment.
		if (!frag || frag->ofs > offset) {
			u32 upto = frag && frag->ofs < end ? frag->ofs : end;
			memset(buf, 0, upto - offset);
			buf += upto - offset;
			offset = upto;
			continue;
		}
		u32 fragend = frag->ofs + frag->size;
		u32 piece = (fragend < end ? fragend : end) - offset;
		// A fragment without a node is a hole held in the tree itself.
		if (!frag->node) {
			memset(buf, 0, piece);
		} else {
			// Measured from the node's start, since a fragment may show only a later part of its
			// node: offset 5120 in a node at 4096 gives 1024.
			u32 in_node = offset - frag->node->ofs;
			int err = jffs2_dnode_read(c, f, frag->node, buf, in_node, piece);
			if (err) {
				// The failed piece is zeroed, earlier pieces stay filled, and the rest of buf is
				// left untouched.
				memset(buf, 0, piece);
				return err;
			}
		}
		buf += piece;
		offset += piece;
		frag = frag_next(frag);
	}
	return 0;
}

} // namespace kernel
