// The mount scan: every erase block is read (or rebuilt from its summary) and each node
// found becomes a ref in its block and on its owner's chain; damaged nodes and garbage
// become dirty space, and each block is filed on the list its contents call for.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/digest/crc32.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../debug.h"
#include "../jffs2_internal.h"
#include "../xattr/xattr.h"
#include "summary.h"

namespace kernel {

namespace {

constexpr u32 SCAN_MESSAGE_BUDGET = 10;

// Where the block's bytes are: a direct mapping of the whole block (size 0) or a buffer
// holding len bytes from flash offset ofs.
struct scan_window {
	u8 *buf;
	u32 size;
	u32 ofs;
	u32 len;
};

u32
empty_scan_size(const jffs2_mount_state *c)
{
	return c->sector_size < 256 ? c->sector_size : 256;
}

int
window_read(jffs2_mount_state *c, scan_window *w, u32 ofs, u32 len)
{
	size_t retlen = 0;
	int ret = jffs2_flash_read(c, ofs, len, &retlen, w->buf);
	if (ret)
		return ret;
	if (retlen < len)
		return -EIO;
	w->ofs = ofs;
	w->len = len;
	return 0;
}

// Makes len bytes at flash offset ofs (inside the block ending at end) available.
int
window_fill(jffs2_mount_state *c, scan_window *w, u32 ofs, u32 len, u32 end)
{
	if (!w->size || (ofs >= w->ofs && ofs + len <= w->ofs + w->len))
		return 0;
	u32 want = end - ofs < w->size ? end - ofs : w->size;
	if (want < len)
		return -EIO;
	return window_read(c, w, ofs, want);
}

u8 *
window_at(const scan_window *w, u32 ofs)
{
	return w->buf + (ofs - w->ofs);
}

u32
word_at(const scan_window *w, u32 ofs)
{
	u32 word;
	memcpy(&word, window_at(w, ofs), 4);
	return word;
}

// One block's scan.
struct block_scan {
	jffs2_mount_state *c;
	jffs2_block *jeb;
	jffs2_summary *s;
	scan_window w;
	u32 end;
	u32 budget;
};

void
budget_message_done(block_scan *b)
{
	if (b->budget && !--b->budget)
		printk(KERN_NOTICE "Further such events for this erase block will not be printed\n");
}

int
dirty(block_scan *b, u32 len)
{
	return jffs2_dirty_space_add(b->c, b->jeb, len);
}

bool
holds_only_cleanmarker(const block_scan *b)
{
	const jffs2_block *jeb = b->jeb;
	return b->w.ofs == jeb->offset && b->c->cleanmarker_size &&
	       jeb->used_size == jffs2_pad(b->c->cleanmarker_size) && !jeb->dirty_size &&
	       !ref_next(jeb->first_node);
}

// An empty run starting at *ofs. 1: the block holds nothing after its cleanmarker; 0: the
// run reaches the block end (*ofs = end) or ends at a written word (*ofs there).
int
scan_empty_run(block_scan *b, u32 *ofs)
{
	u32 start = *ofs;
	// Only the first bytes of a freshly cleanmarked block are looked at.
	u32 quick_end = b->w.ofs + (b->w.size ? (empty_scan_size(b->c) / 8 < b->w.len
							   ? empty_scan_size(b->c) / 8
							   : b->w.len)
					     : empty_scan_size(b->c) / 8);
	for (; *ofs < quick_end && *ofs < b->end; *ofs += 4)
		if (word_at(&b->w, *ofs) != JFFS2_EMPTY_WORD)
			goto written;
	if (holds_only_cleanmarker(b))
		return 1;
	for (; *ofs < b->end; *ofs += 4) {
		int ret = window_fill(b->c, &b->w, *ofs, 4, b->end);
		if (ret)
			return ret;
		if (word_at(&b->w, *ofs) != JFFS2_EMPTY_WORD)
			goto written;
	}
	return 0;
written:
	printk(KERN_WARNING "Empty flash at 0x%08x ends at 0x%08x\n", start, *ofs);
	int ret = dirty(b, *ofs - start);
	return ret ? ret : 2;
}

int
scan_inode_node(block_scan *b, u32 ofs, const jffs2_node_header *node)
{
	auto *ri = reinterpret_cast<const jffs2_raw_inode *>(node);
	u32 crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	if (crc != ri->node_crc) {
		printk(KERN_NOTICE "%s(): CRC failed on node at 0x%08x: Read 0x%08x, calculated "
				   "0x%08x\n",
		       "jffs2_scan_inode_node", ofs, ri->node_crc, crc);
		return dirty(b, jffs2_pad(node->totlen));
	}
	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(b->c, ri->ino);
	if (!ic)
		return -ENOMEM;
	// The data CRC waits for the checking pass after the mount.
	jffs2_link_node_ref(b->c, b->jeb, ofs | REF_UNCHECKED, jffs2_pad(node->totlen), ic);
	jffs2_pseudo_random += ri->version;
	return jffs2_sum_add_inode_mem(b->s, ri, ofs - b->jeb->offset);
}

int
scan_dirent_node(block_scan *b, u32 ofs, const jffs2_node_header *node)
{
	auto *rd = reinterpret_cast<const jffs2_raw_dirent *>(node);
	u32 crc = jffs2_node_crc(rd, offsetof(jffs2_raw_dirent, node_crc));
	if (crc != rd->node_crc) {
		printk(KERN_NOTICE "%s(): Node CRC failed on node at 0x%08x: Read 0x%08x, "
				   "calculated 0x%08x\n",
		       "jffs2_scan_dirent_node", ofs, rd->node_crc, crc);
		return dirty(b, jffs2_pad(node->totlen));
	}
	jffs2_pseudo_random += rd->version;
	auto *name = reinterpret_cast<const char *>(rd + 1);
	u32 used = u32(strnlen(name, rd->nsize));
	if (used < rd->nsize)
		printk(KERN_ERR "Dirent at %08x has zeroes in name. Truncating to %d chars\n", ofs,
		       int(used));
	crc = crc32_le(0, name, rd->nsize);
	if (crc != rd->name_crc) {
		printk(KERN_NOTICE "%s(): Name CRC failed on node at 0x%08x: Read 0x%08x, "
				   "calculated 0x%08x\n",
		       "jffs2_scan_dirent_node", ofs, rd->name_crc, crc);
		return dirty(b, jffs2_pad(node->totlen));
	}
	jffs2_dirent_entry *fd = jffs2_alloc_dirent_entry(used + 1);
	if (!fd)
		return -ENOMEM;
	memcpy(fd->name, name, used);
	fd->name[used] = 0;
	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(b->c, rd->pino);
	if (!ic) {
		jffs2_free_dirent_entry(fd);
		return -ENOMEM;
	}
	fd->raw = jffs2_link_node_ref(b->c, b->jeb, ofs | (rd->ino ? REF_PRISTINE : REF_NORMAL),
				      jffs2_pad(node->totlen), ic);
	fd->next = nullptr;
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->nhash = full_name_hash(fd->name, used);
	fd->type = rd->type;
	jffs2_dirent_list_add(b->c, fd, &ic->scan_dents);
	return jffs2_sum_add_dirent_mem(b->s, rd, ofs - b->jeb->offset);
}

// The xattr kinds' report of a record CRC that does not match; the node becomes dirt.
int
xattr_crc_failed(block_scan *b, const char *fn, u32 ofs, u32 read, u32 calc, u32 totlen)
{
	printk(KERN_WARNING "jffs2: warning: (%d) %s: node CRC failed at %#08x, read=%#08x, "
			    "calc=%#08x\n",
	       jffs2_current_pid(), fn, ofs, read, calc);
	return dirty(b, jffs2_pad(totlen));
}

// An xattr datum node: the newest version of each xid heads its datum's chain.
int
scan_xattr_node(block_scan *b, u32 ofs, const jffs2_node_header *node)
{
	auto *rx = reinterpret_cast<const jffs2_xattr_node *>(node);
	u32 crc = jffs2_node_crc(rx, offsetof(jffs2_xattr_node, node_crc));
	if (crc != rx->node_crc)
		return xattr_crc_failed(b, "jffs2_scan_xattr_node", ofs, rx->node_crc, crc,
					node->totlen);
	u32 want = jffs2_pad(sizeof *rx + rx->name_len + 1 + rx->value_len);
	if (node->totlen != want) {
		printk(KERN_WARNING "jffs2: warning: (%d) %s: node length mismatch at %#08x, "
				    "read=%u, calc=%u\n",
		       jffs2_current_pid(), "jffs2_scan_xattr_node", ofs, node->totlen, want);
		return dirty(b, jffs2_pad(node->totlen));
	}
	jffs2_xattr_datum *xd = jffs2_setup_xattr_datum(b->c, rx->xid, rx->version);
	if (IS_ERR(xd))
		return int(PTR_ERR(xd));
	if (xd->version > rx->version) {
		// An older copy: it follows the newest node in the datum's chain.
		jffs2_node_ref *raw = jffs2_link_node_ref(b->c, b->jeb, ofs | REF_PRISTINE,
							  jffs2_pad(node->totlen), nullptr);
		raw->next_in_ino = xd->node->next_in_ino;
		xd->node->next_in_ino = raw;
	} else {
		xd->version = rx->version;
		xd->xprefix = rx->xprefix;
		xd->name_len = rx->name_len;
		xd->value_len = rx->value_len;
		xd->data_crc = rx->data_crc;
		jffs2_link_node_ref(b->c, b->jeb, ofs | REF_PRISTINE, jffs2_pad(node->totlen), xd);
	}
	return jffs2_sum_add_xattr_mem(b->s, rx, ofs - b->jeb->offset);
}

int
scan_xref_node(block_scan *b, u32 ofs, const jffs2_node_header *node)
{
	auto *rr = reinterpret_cast<const jffs2_xref_node *>(node);
	u32 crc = jffs2_node_crc(rr, offsetof(jffs2_xref_node, node_crc));
	if (crc != rr->node_crc)
		return xattr_crc_failed(b, "jffs2_scan_xref_node", ofs, rr->node_crc, crc,
					node->totlen);
	if (node->totlen != sizeof *rr) {
		printk(KERN_WARNING "jffs2: warning: (%d) %s: node length mismatch at %#08x, "
				    "read=%u, calc=%zd\n",
		       jffs2_current_pid(), "jffs2_scan_xref_node", ofs, node->totlen,
		       ssize_t(sizeof *rr));
		return dirty(b, jffs2_pad(node->totlen));
	}
	jffs2_xattr_ref *ref = jffs2_alloc_xattr_ref();
	if (!ref)
		return -ENOMEM;
	ref->ino = rr->ino;
	ref->xid = rr->xid;
	ref->xseqno = rr->seqno;
	if (ref->xseqno > b->c->highest_xseqno)
		b->c->highest_xseqno = ref->xseqno & ~XREF_DELETE_MARKER;
	ref->next = b->c->xref_temp;
	b->c->xref_temp = ref;
	jffs2_link_node_ref(b->c, b->jeb, ofs | REF_PRISTINE, jffs2_pad(node->totlen), ref);
	return jffs2_sum_add_xref_mem(b->s, rr, ofs - b->jeb->offset);
}

// Returns the bytes to move on, or a negative error.
long
scan_cleanmarker(block_scan *b, u32 ofs, const jffs2_node_header *node)
{
	jffs2_mount_state *c = b->c;
	if (node->totlen != c->cleanmarker_size) {
		printk(KERN_NOTICE "CLEANMARKER node found at 0x%08x has totlen 0x%x != normal "
				   "0x%x\n",
		       ofs, node->totlen, c->cleanmarker_size);
	} else if (b->jeb->first_node) {
		printk(KERN_NOTICE "CLEANMARKER node found at 0x%08x, not first node in block "
				   "(0x%08x)\n",
		       ofs, b->jeb->offset);
	} else {
		jffs2_link_node_ref(c, b->jeb, ofs | REF_NORMAL, c->cleanmarker_size, nullptr);
		return jffs2_pad(c->cleanmarker_size);
	}
	int ret = dirty(b, sizeof(jffs2_node_header));
	return ret ? ret : long(sizeof(jffs2_node_header));
}

// A node of a type this system does not know, by its compatibility class.
int
scan_unknown_node(block_scan *b, u32 ofs, const jffs2_node_header *node)
{
	jffs2_mount_state *c = b->c;
	switch (node->nodetype & JFFS2_COMPAT_MASK) {
	case JFFS2_FEATURE_INCOMPAT:
		printk(KERN_NOTICE "Incompatible feature node (0x%04x) found at offset 0x%08x\n",
		       node->nodetype, ofs);
		return -EINVAL;
	case JFFS2_FEATURE_ROCOMPAT:
		printk(KERN_NOTICE "Read-only compatible feature node (0x%04x) found at offset "
				   "0x%08x\n",
		       node->nodetype, ofs);
		// A read-only mount has set the flag already; a read-write one cannot go on.
		if (!(c->flags & JFFS2_SB_FLAG_RO)) {
			c->flags |= JFFS2_SB_FLAG_RO;
			return -EROFS;
		}
		return dirty(b, jffs2_pad(node->totlen));
	case JFFS2_FEATURE_RWCOMPAT_COPY:
		jffs2_link_node_ref(c, b->jeb, ofs | REF_PRISTINE, jffs2_pad(node->totlen),
				    nullptr);
		// A summary could not describe it.
		jffs2_sum_disable_collecting(b->s);
		return 0;
	default:
		return dirty(b, jffs2_pad(node->totlen));
	}
}

// The minimum record a node of a known type needs in the buffer.
u32
record_size(u16 nodetype)
{
	switch (nodetype) {
	case JFFS2_NODETYPE_INODE:
		return sizeof(jffs2_raw_inode);
	case JFFS2_NODETYPE_DIRENT:
		return sizeof(jffs2_raw_dirent);
	case JFFS2_NODETYPE_XATTR:
		return sizeof(jffs2_xattr_node);
	case JFFS2_NODETYPE_XREF:
		return sizeof(jffs2_xref_node);
	default:
		return sizeof(jffs2_node_header);
	}
}

// A node with a valid header at ofs. Returns the bytes to move on, or a negative error.
long
scan_node(block_scan *b, u32 ofs, const jffs2_node_header *hdr)
{
	u32 totlen = hdr->totlen;
	u16 nodetype = hdr->nodetype;
	if (!(nodetype & JFFS2_NODE_ACCURATE)) {
		int ret = dirty(b, jffs2_pad(totlen));
		return ret ? ret : long(jffs2_pad(totlen));
	}
	if (nodetype == JFFS2_NODETYPE_CLEANMARKER)
		return scan_cleanmarker(b, ofs, hdr);
	u32 need = record_size(nodetype);
	if (totlen < need) {
		// Too short for its own record: garbage that happens to carry a good header.
		int ret = dirty(b, 4);
		return ret ? ret : 4;
	}
	int ret = window_fill(b->c, &b->w, ofs, need, b->end);
	if (ret)
		return ret;
	auto *node = reinterpret_cast<const jffs2_node_header *>(window_at(&b->w, ofs));
	switch (nodetype) {
	case JFFS2_NODETYPE_INODE:
		ret = scan_inode_node(b, ofs, node);
		break;
	case JFFS2_NODETYPE_DIRENT:
		need += reinterpret_cast<const jffs2_raw_dirent *>(node)->nsize;
		if (need > totlen) {
			ret = dirty(b, jffs2_pad(totlen));
			break;
		}
		if ((ret = window_fill(b->c, &b->w, ofs, need, b->end)))
			return ret;
		node = reinterpret_cast<const jffs2_node_header *>(window_at(&b->w, ofs));
		ret = scan_dirent_node(b, ofs, node);
		break;
	case JFFS2_NODETYPE_XATTR:
		ret = scan_xattr_node(b, ofs, node);
		break;
	case JFFS2_NODETYPE_XREF:
		ret = scan_xref_node(b, ofs, node);
		break;
	case JFFS2_NODETYPE_PADDING:
		jffs2_sum_add_padding_mem(b->s, totlen);
		ret = dirty(b, jffs2_pad(totlen));
		break;
	default:
		ret = scan_unknown_node(b, ofs, node);
	}
	return ret ? ret : long(jffs2_pad(totlen));
}

// Checks the header at ofs. Returns 0 for a node to scan, else the bytes of garbage
// (counted dirty) to move on, or a negative error.
long
check_node_header(block_scan *b, u32 ofs, const jffs2_node_header *node)
{
	bool quiet = !b->budget;
	if (ofs == b->jeb->offset && node->magic == JFFS2_MAGIC_BACKWARDS) {
		printk(KERN_WARNING "Magic bitmask is backwards at offset 0x%08x. Wrong endian "
				    "filesystem?\n",
		       ofs);
	} else if (node->magic == 0) {
	} else if (node->magic == JFFS2_OLD_MAGIC_BITMASK) {
		printk(KERN_WARNING "Old JFFS2 bitmask found at 0x%08x\n", ofs);
		printk(KERN_WARNING "You cannot use older JFFS2 filesystems with newer kernels\n");
	} else if (node->magic != JFFS2_MAGIC_BITMASK) {
		if (!quiet)
			printk(KERN_NOTICE "%s(): Magic bitmask 0x%04x not found at 0x%08x: 0x%04x "
					   "instead\n",
			       "jffs2_scan_eraseblock", JFFS2_MAGIC_BITMASK, ofs, node->magic);
		budget_message_done(b);
	} else if (u32 crc = jffs2_header_crc(node); crc != node->hdr_crc) {
		if (!quiet)
			printk(KERN_NOTICE "%s(): Node at 0x%08x {0x%04x, 0x%04x, 0x%08x) has "
					   "invalid CRC 0x%08x (calculated 0x%08x)\n",
			       "jffs2_scan_eraseblock", ofs, node->magic, node->nodetype,
			       node->totlen, node->hdr_crc, crc);
		budget_message_done(b);
	} else if (ofs + node->totlen > b->end || ofs + node->totlen < ofs) {
		printk(KERN_WARNING "Node at 0x%08x with length 0x%08x would run over the end of "
				    "the erase block\n",
		       ofs, node->totlen);
		printk(KERN_WARNING "Perhaps the file system was created with the wrong erase "
				    "size?\n");
	} else {
		return 0;
	}
	int ret = dirty(b, 4);
	return ret ? ret : 4;
}

// Reads len bytes at flash offset ofs into their place in the window, which stays as it is.
int
window_load(jffs2_mount_state *c, scan_window *w, u32 ofs, u32 len)
{
	size_t retlen = 0;
	int ret = jffs2_flash_read(c, ofs, len, &retlen, window_at(w, ofs));
	if (ret)
		return ret;
	return retlen < len ? -EIO : 0;
}

// The block's end holds the summary marker. Page-programmed flash corrects errors a page at
// a time, so there the whole last page is read. The tail lands at the buffer's end, so that
// a summary longer than it is completed by reading just what lies in front.
// 0: scan the block node by node; else the summary's block state or an error.
int
scan_summary(jffs2_mount_state *c, jffs2_block *jeb, scan_window *w)
{
	u32 end = jeb->offset + c->sector_size;
	u32 tail = sizeof(jffs2_sum_marker);
	int ret;
	if (w->size) {
		u32 span = w->size < c->sector_size ? w->size : c->sector_size;
		if (c->wbuf_pagesize && c->wbuf_pagesize <= span)
			tail = c->wbuf_pagesize;
		w->ofs = end - span;
		w->len = span;
		if ((ret = window_load(c, w, end - tail, tail)))
			return ret;
	}
	jffs2_sum_marker marker;
	memcpy(&marker, window_at(w, end - sizeof marker), sizeof marker);
	if (marker.magic != JFFS2_SUM_MAGIC)
		return 0;
	u32 len = c->sector_size - marker.offset;
	if (len > c->sector_size || len < sizeof(jffs2_summary_node) + sizeof marker)
		return 0;
	u32 start = end - len;
	if (!w->size || start >= w->ofs) {
		u32 missing = w->size && start < end - tail ? end - tail - start : 0;
		if (missing && (ret = window_load(c, w, start, missing)))
			return ret;
		return jffs2_sum_scan_sumnode(c, jeb, window_at(w, start), len);
	}
	auto *buf = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	scan_window big = {buf, len, 0, 0};
	ret = window_read(c, &big, start, len);
	if (!ret)
		ret = jffs2_sum_scan_sumnode(c, jeb, buf, len);
	kfree(buf);
	return ret;
}

// The node loop from ofs to the block end. 1: the block holds only its cleanmarker.
int
scan_nodes(block_scan *b, u32 ofs)
{
	u32 prevofs = ~0u;
	while (ofs < b->end) {
		int ret = jffs2_node_refs_reserve(b->c, b->jeb, 2);
		if (ret)
			return ret;
		_cond_resched();
		if (ofs & 3) {
			printk(KERN_WARNING "Eep. ofs 0x%08x not word-aligned!\n", ofs);
			ofs = jffs2_pad(ofs);
			continue;
		}
		if (ofs == prevofs) {
			printk(KERN_WARNING "ofs 0x%08x has already been seen. Skipping\n", ofs);
			if ((ret = dirty(b, 4)))
				return ret;
			ofs += 4;
			continue;
		}
		prevofs = ofs;
		if (b->end - ofs < sizeof(jffs2_node_header))
			return dirty(b, b->end - ofs);
		ret = window_fill(b->c, &b->w, ofs, sizeof(jffs2_node_header), b->end);
		if (ret)
			return ret;
		if (word_at(&b->w, ofs) == JFFS2_EMPTY_WORD) {
			ret = scan_empty_run(b, &ofs);
			if (ret != 2)
				return ret;
			continue;
		}
		auto *hdr = reinterpret_cast<const jffs2_node_header *>(window_at(&b->w, ofs));
		long step = check_node_header(b, ofs, hdr);
		if (!step) {
			jffs2_node_header copy = *hdr;
			step = scan_node(b, ofs, &copy);
		}
		if (step < 0)
			return int(step);
		ofs += u32(step);
	}
	return 0;
}

} // namespace

int
jffs2_scan_eraseblock(jffs2_mount_state *c, jffs2_block *jeb, u8 *buf, u32 buf_size,
		      jffs2_summary *s)
{
	block_scan b = {c, jeb, s, {buf, buf_size, jeb->offset, buf_size ? 0 : c->sector_size},
			jeb->offset + c->sector_size, SCAN_MESSAGE_BUDGET};
	int ret = scan_summary(c, jeb, &b.w);
	if (ret)
		return ret;
	u32 empty = empty_scan_size(c);
	if (buf_size && (ret = window_read(c, &b.w, jeb->offset, empty)))
		return ret;
	static constexpr u8 eofs_marker[] = {0xde, 0xad, 0xc0, 0xde};
	if (!memcmp(window_at(&b.w, jeb->offset), eofs_marker, sizeof eofs_marker)) {
		printk(KERN_DEFAULT "%s(): End of filesystem marker found at 0x%x\n",
		       "jffs2_scan_eraseblock", jeb->offset);
		c->flags |= JFFS2_SB_FLAG_EOFS_MARKER;
		return BLK_STATE_ALLFF;
	}
	u32 ofs = 0;
	while (ofs < empty && word_at(&b.w, jeb->offset + ofs) == JFFS2_EMPTY_WORD)
		ofs += 4;
	if (ofs == empty)
		return c->cleanmarker_size ? BLK_STATE_ALLFF : BLK_STATE_CLEANMARKER;
	if (ofs) {
		if ((ret = jffs2_node_refs_reserve(c, jeb, 1)) || (ret = dirty(&b, ofs)))
			return ret;
	}
	ret = scan_nodes(&b, jeb->offset + ofs);
	if (ret < 0)
		return ret;
	if (ret == 1)
		return BLK_STATE_CLEANMARKER;
	if (!jffs2_sum_is_disabled(s) &&
	    jffs2_pad(s->sum_size + JFFS2_SUMMARY_FRAME_SIZE) > jeb->free_size)
		jffs2_sum_disable_collecting(s);
	jffs2_wasted_to_dirty(c, jeb);
	return jffs2_block_classify(c, jeb);
}

} // namespace kernel
