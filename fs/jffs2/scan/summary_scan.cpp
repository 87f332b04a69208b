// The mount scan's reading of a summary node: a closed block's refs are rebuilt from its
// records without reading the nodes. The records are checked in full before anything is
// built from them, so a summary that passes its CRCs but lies (records out of order,
// overlapping, or reaching into the summary) only costs a full scan of the block.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/digest/crc32.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../debug.h"
#include "../xattr/xattr.h"
#include "summary.h"

namespace kernel {

// Returned by the record walk when the block must be scanned node by node.
constexpr int SUMMARY_FULL_SCAN = -ENOTRECOVERABLE;

static bool
summary_node_valid(const u8 *summary, u32 len)
{
	// The node must start on a word: its ref keeps state in the offset's low bits.
	if (len < JFFS2_SUMMARY_FRAME_SIZE || len % 4)
		return false;
	jffs2_summary_node sn;
	memcpy(&sn, summary, sizeof sn);
	// The type is not taken from the flash: only a summary node's header CRC will match.
	jffs2_node_header expected = {JFFS2_MAGIC_BITMASK, JFFS2_NODETYPE_SUMMARY, sn.header.totlen, 0};
	return jffs2_header_crc(&expected) == sn.header.hdr_crc && sn.header.totlen == len &&
	       jffs2_node_crc(&sn, offsetof(jffs2_summary_node, sum_crc)) == sn.node_crc &&
	       crc32_le(0, summary + sizeof sn, len - sizeof sn) == sn.sum_crc;
}

// The walk over the packed records, bounded by the summary's record area.
struct record_cursor {
	const u8 *at;
	const u8 *end;
};

static bool
cursor_take(record_cursor *cur, void *out, u32 size)
{
	if (u32(cur->end - cur->at) < size)
		return false;
	memcpy(out, cur->at, size);
	cur->at += size;
	return true;
}

// A record's node must start on a word at or after the previous one's end and end before
// the summary node.
static bool
node_in_place(u32 offset, u32 totlen, u32 *pos, u32 limit)
{
	if (offset % 4 || offset < *pos || totlen < sizeof(jffs2_node_header) || totlen > limit ||
	    offset > limit - jffs2_pad(totlen))
		return false;
	*pos = offset + jffs2_pad(totlen);
	return true;
}

static int
unsupported_record(u16 nodetype)
{
	JFFS2_WARNING("Unsupported node type %x found in summary! Exiting...\n", nodetype);
	return (nodetype & JFFS2_COMPAT_MASK) == JFFS2_FEATURE_INCOMPAT ? -EIO : SUMMARY_FULL_SCAN;
}

static u32
name_length(const char *name, u32 nsize)
{
	u32 len = 0;
	while (len < nsize && name[len])
		len++;
	return len;
}

// Checks every record without building anything.
static int
check_records(jffs2_block *jeb, record_cursor cur, u32 count, u32 pos, u32 limit)
{
	for (u32 i = 0; i < count; i++) {
		u16 nodetype;
		if (!cursor_take(&cur, &nodetype, sizeof nodetype))
			return SUMMARY_FULL_SCAN;
		cur.at -= sizeof nodetype;
		switch (nodetype) {
		case JFFS2_NODETYPE_INODE: {
			jffs2_sum_inode rec;
			if (!cursor_take(&cur, &rec, sizeof rec) ||
			    !node_in_place(rec.offset, rec.totlen, &pos, limit))
				return SUMMARY_FULL_SCAN;
			break;
		}
		case JFFS2_NODETYPE_DIRENT: {
			jffs2_sum_dirent rec;
			char name[256];
			if (!cursor_take(&cur, &rec, sizeof rec) || !rec.nsize ||
			    !cursor_take(&cur, name, rec.nsize) ||
			    !node_in_place(rec.offset, rec.totlen, &pos, limit))
				return SUMMARY_FULL_SCAN;
			if (!name[0]) {
				JFFS2_ERROR("Dirent at %08x has zero at start of name. Aborting mount.\n",
					    jeb->offset + rec.offset);
				return -EIO;
			}
			break;
		}
		case JFFS2_NODETYPE_XATTR: {
			jffs2_sum_xattr rec;
			if (!cursor_take(&cur, &rec, sizeof rec) ||
			    !node_in_place(rec.offset, rec.totlen, &pos, limit))
				return SUMMARY_FULL_SCAN;
			break;
		}
		case JFFS2_NODETYPE_XREF: {
			jffs2_sum_xref rec;
			if (!cursor_take(&cur, &rec, sizeof rec) ||
			    !node_in_place(rec.offset, sizeof(jffs2_xref_node), &pos, limit))
				return SUMMARY_FULL_SCAN;
			break;
		}
		default:
			return unsupported_record(nodetype);
		}
	}
	return 0;
}

// Links a ref at a record's offset, counting the gap before it as dirty space.
static jffs2_node_ref *
sum_link_node_ref(jffs2_mount_state *c, jffs2_block *jeb, u32 offset_state, u32 len,
		  void *owner)
{
	u32 gap = (offset_state & ~REF_STATE_MASK) - jffs2_block_write_offset(c, jeb);
	jffs2_dirty_space_add(c, jeb, gap);
	return jffs2_link_node_ref(c, jeb, offset_state, len, owner);
}

static int
build_inode(jffs2_mount_state *c, jffs2_block *jeb, const jffs2_sum_inode &rec)
{
	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(c, rec.inode);
	if (!ic) {
		JFFS2_NOTICE("scan_make_ino_cache failed\n");
		return -ENOMEM;
	}
	sum_link_node_ref(c, jeb, (jeb->offset + rec.offset) | REF_UNCHECKED,
			  jffs2_pad(rec.totlen), ic);
	jffs2_pseudo_random += rec.version;
	return 0;
}

static int
build_dirent(jffs2_mount_state *c, jffs2_block *jeb, const jffs2_sum_dirent &rec,
	     const char *name)
{
	u32 len = name_length(name, rec.nsize);
	if (len < rec.nsize)
		JFFS2_ERROR("Dirent at %08x has zeroes in name. Truncating to %d chars\n",
			    jeb->offset + rec.offset, int(len));
	jffs2_dirent_entry *fd = jffs2_alloc_dirent_entry(len + 1);
	if (!fd)
		return -ENOMEM;
	memcpy(fd->name, name, len);
	fd->name[len] = 0;
	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(c, rec.pino);
	if (!ic) {
		jffs2_free_dirent_entry(fd);
		return -ENOMEM;
	}
	// Unchecked, not pristine: the node's own CRCs have not been read.
	fd->raw = sum_link_node_ref(c, jeb, (jeb->offset + rec.offset) | REF_UNCHECKED,
				    jffs2_pad(rec.totlen), ic);
	fd->next = nullptr;
	fd->version = rec.version;
	fd->ino = rec.ino;
	fd->nhash = full_name_hash(fd->name, len);
	fd->type = rec.type;
	jffs2_dirent_list_add(c, fd, &ic->scan_dents);
	jffs2_pseudo_random += rec.version;
	return 0;
}

static int
build_xattr(jffs2_mount_state *c, jffs2_block *jeb, const jffs2_sum_xattr &rec)
{
	jffs2_xattr_datum *xd = jffs2_setup_xattr_datum(c, rec.xid, rec.version);
	if (IS_ERR(xd))
		return int(PTR_ERR(xd));
	u32 offset_state = (jeb->offset + rec.offset) | REF_UNCHECKED;
	if (xd->version > rec.version) {
		// An older copy: it follows the newest node in the datum's chain.
		jffs2_node_ref *raw =
			sum_link_node_ref(c, jeb, offset_state, jffs2_pad(rec.totlen), nullptr);
		raw->next_in_ino = xd->node->next_in_ino;
		xd->node->next_in_ino = raw;
	} else {
		xd->version = rec.version;
		sum_link_node_ref(c, jeb, offset_state, jffs2_pad(rec.totlen), xd);
	}
	jffs2_pseudo_random += rec.xid;
	return 0;
}

// The reference's inode and datum are read from its node by the xattr build.
static int
build_xref(jffs2_mount_state *c, jffs2_block *jeb, const jffs2_sum_xref &rec)
{
	jffs2_xattr_ref *ref = jffs2_alloc_xattr_ref();
	if (!ref) {
		JFFS2_NOTICE("allocation of xattr_datum failed\n");
		return -ENOMEM;
	}
	ref->next = c->xref_temp;
	c->xref_temp = ref;
	jffs2_node_ref *raw = sum_link_node_ref(c, jeb, (jeb->offset + rec.offset) | REF_UNCHECKED,
						jffs2_pad(sizeof(jffs2_xref_node)), ref);
	jffs2_pseudo_random += raw->flash_offset;
	return 0;
}

static int
build_record(jffs2_mount_state *c, jffs2_block *jeb, record_cursor *cur)
{
	u16 nodetype;
	memcpy(&nodetype, cur->at, sizeof nodetype);
	switch (nodetype) {
	case JFFS2_NODETYPE_INODE: {
		jffs2_sum_inode rec;
		cursor_take(cur, &rec, sizeof rec);
		return build_inode(c, jeb, rec);
	}
	case JFFS2_NODETYPE_XATTR: {
		jffs2_sum_xattr rec;
		cursor_take(cur, &rec, sizeof rec);
		return build_xattr(c, jeb, rec);
	}
	case JFFS2_NODETYPE_XREF: {
		jffs2_sum_xref rec;
		cursor_take(cur, &rec, sizeof rec);
		return build_xref(c, jeb, rec);
	}
	default: {
		jffs2_sum_dirent rec;
		char name[256];
		cursor_take(cur, &rec, sizeof rec);
		cursor_take(cur, name, rec.nsize);
		return build_dirent(c, jeb, rec, name);
	}
	}
}

static int
jffs2_sum_process_sum_data(jffs2_mount_state *c, jffs2_block *jeb, record_cursor cur,
			   u32 count)
{
	for (u32 i = 0; i < count; i++) {
		_cond_resched();
		if (jffs2_node_refs_reserve(c, jeb, 2))
			return -ENOMEM;
		int err = build_record(c, jeb, &cur);
		if (err)
			return err;
	}
	return 0;
}

static int
account_cleanmarker(jffs2_mount_state *c, jffs2_block *jeb, u32 cln_mkr)
{
	if (jffs2_node_refs_reserve(c, jeb, 1))
		return -ENOMEM;
	if (cln_mkr != c->cleanmarker_size || jeb->first_node)
		jffs2_dirty_space_add(c, jeb, jffs2_pad(cln_mkr));
	else
		jffs2_link_node_ref(c, jeb, jeb->offset | REF_NORMAL, cln_mkr, nullptr);
	return 0;
}

int
jffs2_sum_scan_sumnode(jffs2_mount_state *c, jffs2_block *jeb, const u8 *summary, u32 len)
{
	if (!summary_node_valid(summary, len) || len > jeb->free_size) {
		JFFS2_WARNING("Summary node crc error, skipping summary information.\n");
		return 0;
	}
	jffs2_summary_node sn;
	memcpy(&sn, summary, sizeof sn);
	u32 limit = c->sector_size - len;
	u32 start = jffs2_block_write_offset(c, jeb) - jeb->offset;
	if (sn.cln_mkr > limit - start)
		return 0;
	if (sn.cln_mkr)
		start += jffs2_pad(sn.cln_mkr);
	record_cursor records = {summary + sizeof sn, summary + len - sizeof(jffs2_sum_marker)};
	int err = start > limit ? SUMMARY_FULL_SCAN : check_records(jeb, records, sn.sum_num, start, limit);
	if (err)
		return err == SUMMARY_FULL_SCAN ? 0 : err;

	if (sn.cln_mkr && (err = account_cleanmarker(c, jeb, sn.cln_mkr)))
		return err;
	err = jffs2_sum_process_sum_data(c, jeb, records, sn.sum_num);
	if (err)
		return err;

	if (jffs2_node_refs_reserve(c, jeb, 2))
		return -ENOMEM;
	sum_link_node_ref(c, jeb, (jeb->offset + limit) | REF_NORMAL, len, nullptr);
	if (jeb->free_size) {
		JFFS2_WARNING("Free size 0x%x bytes in eraseblock @0x%08x with summary?\n",
			      jeb->free_size, jeb->offset);
		jeb->wasted_size += jeb->free_size;
		c->wasted_size += jeb->free_size;
		c->free_size -= jeb->free_size;
		jeb->free_size = 0;
	}
	return jffs2_block_classify(c, jeb);
}

} // namespace kernel
