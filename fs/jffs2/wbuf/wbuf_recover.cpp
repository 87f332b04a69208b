// Recovery after a page of the write buffer failed to reach the flash: the block is filed
// as bad-used (the collector empties it later), and the live nodes that were in the
// buffered page, or began on an earlier page of it, are copied to a fresh block, their
// refs and the in-core pointers to them moved along.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../debug.h"
#include "../jffs2_internal.h"
#include "../scan/summary.h"
#include "../super.h"
#include "wbuf.h"

namespace kernel {

void
jffs2_block_refile(jffs2_mount_state *c, jffs2_block *jeb, bool allow_empty)
{
	if (c->nextblock == jeb)
		c->nextblock = nullptr;
	else
		list_del(&jeb->list);
	if (jeb->first_node) {
		list_add(&jeb->list, &c->bad_used_list);
	} else {
		if (!allow_empty)
			jffs2_bug();
		list_add(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		jffs2_gc_trigger(c);
	}
	// Nothing more is written here: the rest of the block is wasted behind an obsolete ref,
	// which the recovery also relies on as the block's last node.
	if (!jffs2_node_refs_reserve(c, jeb, 1))
		jffs2_link_wasted(c, jeb, jffs2_block_write_offset(c, jeb), jeb->free_size);
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
}

namespace {

// The range of nodes to move: from the first live node that does not end before the
// buffered page to the block's last ref (the padding of the refile).
struct recovery {
	jffs2_block *jeb;
	jffs2_node_ref *first;
	u32 start;
	u32 end;
	u32 nr_refs;
	// The bytes start..end: read back from flash for the part already written, the rest
	// from the buffer. Null when it could not be had: the buffer then holds them.
	u8 *buf;
};

jffs2_node_ref *
first_to_recover(jffs2_mount_state *c, jffs2_block *jeb)
{
	for (jffs2_node_ref *raw = jeb->first_node; raw; raw = ref_next(raw)) {
		jffs2_node_ref *next = ref_next(raw);
		if (!next)
			return nullptr;
		if (!ref_obsolete(raw) && ref_offset(next) > c->wbuf_ofs)
			return raw;
	}
	return nullptr;
}

// Skips the first node, whose start could not be read back: true when others remain.
bool
give_up_first(recovery *r)
{
	r->first = ref_next(r->first);
	r->nr_refs--;
	while (r->first && r->first != r->jeb->last_node && ref_obsolete(r->first)) {
		r->first = ref_next(r->first);
		r->nr_refs--;
	}
	if (!r->first || r->first == r->jeb->last_node)
		return false;
	r->start = ref_offset(r->first);
	return true;
}

// Gathers the bytes to move; false when nothing is left to recover.
bool
recovery_gather(jffs2_mount_state *c, recovery *r)
{
	r->buf = static_cast<u8 *>(kmalloc(r->end - r->start, GFP_KERNEL));
	if (!r->buf) {
		printk(KERN_CRIT "jffs2: Malloc failure in wbuf recovery. Data loss ensues.\n");
		if (r->start >= c->wbuf_ofs)
			return true;
		return give_up_first(r);
	}
	if (r->start < c->wbuf_ofs) {
		size_t want = c->wbuf_ofs - r->start;
		size_t retlen = 0;
		int ret = mtd_read(c->mtd, r->start, want, &retlen, r->buf);
		if ((ret == -EUCLEAN || ret == -EBADMSG) && retlen == want)
			ret = 0;
		if (ret || retlen != want) {
			printk(KERN_CRIT "jffs2: Old data are already lost in wbuf recovery. Data "
					 "loss ensues.\n");
			kfree(r->buf);
			r->buf = nullptr;
			return give_up_first(r);
		}
		memcpy(r->buf + want, c->wbuf, r->end - c->wbuf_ofs);
		return true;
	}
	memcpy(r->buf, c->wbuf + (r->start - c->wbuf_ofs), r->end - r->start);
	return true;
}

// The bytes at the new place, with the buffer standing for its last partial page. Returns
// false after a second write error.
bool
recovery_write(jffs2_mount_state *c, recovery *r, u32 ofs)
{
	u32 len = r->end - r->start;
	const u8 *src = r->buf ? r->buf : c->wbuf + (r->start - c->wbuf_ofs);
	if (len < c->wbuf_pagesize) {
		memmove(c->wbuf, src, len);
		c->wbuf_ofs = ofs;
		c->wbuf_len = len;
		return true;
	}
	u32 towrite = len - len % c->wbuf_pagesize;
	size_t retlen = 0;
	int ret = mtd_write(c->mtd, ofs, towrite, &retlen, src);
	if (ret || retlen != towrite) {
		printk(KERN_CRIT "jffs2: Recovery of wbuf failed due to a second write error\n");
		if (retlen)
			(void)jffs2_node_ref_add_written(
				c, ofs | REF_OBSOLETE,
				jffs2_node_ref_length(c, r->jeb, r->first), nullptr);
		return false;
	}
	printk(KERN_NOTICE "jffs2: Recovery of wbuf succeeded to %08x\n", ofs);
	c->wbuf_len = len - towrite;
	c->wbuf_ofs = ofs + towrite;
	memmove(c->wbuf, src + towrite, c->wbuf_len);
	return true;
}

// The in-core pointer to raw of an inode in memory, found by the node's type.
jffs2_node_ref **
incore_pointer(jffs2_inode_state *f, jffs2_node_ref *raw, const u8 *node)
{
	jffs2_node_header hdr;
	memcpy(&hdr, node, sizeof hdr);
	if (hdr.magic != JFFS2_MAGIC_BITMASK && hdr.magic != 0)
		jffs2_bug();
	if (hdr.nodetype == JFFS2_NODETYPE_DIRENT) {
		for (jffs2_dirent_entry *fd = f->dents; fd; fd = fd->next)
			if (fd->raw == raw)
				return &fd->raw;
		jffs2_bug();
	}
	if (hdr.nodetype != JFFS2_NODETYPE_INODE)
		return nullptr;
	if (f->metadata && f->metadata->raw == raw)
		return &f->metadata->raw;
	jffs2_raw_inode ri;
	memcpy(&ri, node, sizeof ri);
	jffs2_node_frag *frag = jffs2_fragtree_lookup(&f->fragtree, ri.offset);
	while (frag && (!frag->node || frag->node->raw != raw))
		frag = frag_next(frag);
	if (!frag)
		jffs2_bug();
	return &frag->node->raw;
}

// Unlinks raw from its inode's chain.
void
inode_chain_unlink(jffs2_inode_cache *ic, jffs2_node_ref *raw)
{
	for (jffs2_node_ref **p = &ic->nodes; *p && *p != reinterpret_cast<jffs2_node_ref *>(ic);
	     p = &(*p)->next_in_ino) {
		if (*p == raw) {
			*p = raw->next_in_ino;
			raw->next_in_ino = nullptr;
			return;
		}
	}
}

// The owner record at the end of raw's chain.
jffs2_inode_cache *
owner_of(jffs2_node_ref *raw)
{
	jffs2_node_ref *it = raw;
	while (it && it->next_in_ino)
		it = it->next_in_ino;
	return it ? reinterpret_cast<jffs2_inode_cache *>(it) : nullptr;
}

// The in-core inode of a live node's owner, fetched with the lock dropped (the inode is
// present, so nothing is read). erase_completion_lock held.
jffs2_inode_state *
owner_fetch(jffs2_mount_state *c, jffs2_inode_cache *ic) REQUIRES(c->erase_completion_lock)
{
	spin_unlock(&c->erase_completion_lock);
	jffs2_inode_state *f = jffs2_gc_fetch_inode(c, ic->ino, !ic->pino_nlink);
	spin_lock(&c->erase_completion_lock);
	if (IS_ERR(f)) {
		JFFS2_ERROR("Failed to iget() ino #%u, err %ld\n", ic->ino, PTR_ERR(f));
		jffs2_bug();
	}
	return f;
}

// Moves one ref to the new block at ofs. erase_completion_lock held.
void
ref_move(jffs2_mount_state *c, recovery *r, jffs2_block *new_jeb, jffs2_node_ref *raw,
	 u32 ofs) REQUIRES(c->erase_completion_lock)
{
	jffs2_inode_cache *ic = raw->next_in_ino ? owner_of(raw) : nullptr;
	jffs2_node_ref **adjust = nullptr;
	jffs2_inode_state *f = nullptr;
	if (ic && ic->class_ != JFFS2_OWNER_INODE_CACHE) {
		// An xattr datum or reference names its one node directly.
		auto *xd = reinterpret_cast<jffs2_xattr_datum *>(ic);
		if (xd->node != raw)
			jffs2_bug();
		adjust = &xd->node;
		raw->next_in_ino = nullptr;
		ic = nullptr;
	} else if (ic) {
		if (ic->state == INO_STATE_PRESENT && !ref_obsolete(raw))
			f = owner_fetch(c, ic);
		inode_chain_unlink(ic, raw);
		if (f && !ref_obsolete(raw)) {
			const u8 *base = r->buf ? r->buf : c->wbuf;
			adjust = incore_pointer(f, raw, base + (ref_offset(raw) - r->start));
		} else if (ic->state != INO_STATE_PRESENT && ic->state != INO_STATE_CHECKEDABSENT &&
			   ic->state != INO_STATE_GC) {
			JFFS2_ERROR("Inode #%u is in strange state %d!\n", ic->ino, int(ic->state));
			jffs2_bug();
		}
	}
	u32 len = jffs2_node_ref_length(c, r->jeb, raw);
	jffs2_node_ref *moved = jffs2_link_node_ref(c, new_jeb, ofs | ref_state(raw), len, ic);
	if (adjust) {
		if (*adjust != raw)
			jffs2_bug();
		*adjust = moved;
	}
	if (ref_state(raw) == REF_UNCHECKED) {
		r->jeb->unchecked_size -= len;
		c->unchecked_size -= len;
	} else if (!ref_obsolete(raw)) {
		r->jeb->used_size -= len;
		c->used_size -= len;
	}
	if (!ref_obsolete(raw)) {
		r->jeb->dirty_size += len;
		c->dirty_size += len;
		ref_set_state(raw, REF_OBSOLETE);
	}
	if (f) {
		spin_unlock(&c->erase_completion_lock);
		jffs2_gc_release_inode(c, f);
		spin_lock(&c->erase_completion_lock);
	}
}

} // namespace

void
jffs2_wbuf_recover(jffs2_mount_state *c)
{
	recovery r = {jffs2_block_of(c, c->wbuf_ofs), nullptr, 0, 0, 0, nullptr};
	spin_lock(&c->erase_completion_lock);
	jffs2_block_refile(c, r.jeb, !(c->wbuf_ofs % c->sector_size));
	spin_unlock(&c->erase_completion_lock);
	if (!r.jeb->last_node || !ref_obsolete(r.jeb->last_node))
		jffs2_bug();
	r.first = first_to_recover(c, r.jeb);
	if (!r.first) {
		c->wbuf_len = 0;
		return;
	}
	r.start = ref_offset(r.first);
	r.end = ref_offset(r.jeb->last_node);
	r.nr_refs = 1;
	for (jffs2_node_ref *raw = ref_next(r.first); raw != r.jeb->last_node; raw = ref_next(raw))
		r.nr_refs++;
	if (!recovery_gather(c, &r)) {
		c->wbuf_len = 0;
		return;
	}
	// Nothing buffered may be flushed by the reservation: the bytes are not placed yet.
	u32 held = c->wbuf_len;
	c->wbuf_len = 0;
	u32 len;
	int ret = jffs2_reserve_space_gc(c, r.end - r.start, &len, JFFS2_SUMMARY_DISABLED);
	c->wbuf_len = held;
	if (ret) {
		printk(KERN_WARNING "jffs2: Failed to allocate space for wbuf recovery. Data loss "
				    "ensues.\n");
		kfree(r.buf);
		return;
	}
	// The summary cannot describe what is copied here.
	jffs2_sum_disable_collecting(c->summary);
	if (jffs2_node_refs_reserve(c, c->nextblock, r.nr_refs)) {
		printk(KERN_WARNING "jffs2: Failed to allocate node refs for wbuf recovery. Data "
				    "loss ensues.\n");
		kfree(r.buf);
		return;
	}
	u32 ofs = jffs2_block_write_offset(c, c->nextblock);
	if (!recovery_write(c, &r, ofs)) {
		kfree(r.buf);
		return;
	}
	jffs2_block *new_jeb = jffs2_block_of(c, ofs);
	spin_lock(&c->erase_completion_lock);
	for (jffs2_node_ref *raw = r.first; raw != r.jeb->last_node;) {
		jffs2_node_ref *next = ref_next(raw);
		u32 rawlen = jffs2_node_ref_length(c, r.jeb, raw);
		ref_move(c, &r, new_jeb, raw, ofs);
		ofs += rawlen;
		raw = next;
	}
	kfree(r.buf);
	if (r.first == r.jeb->first_node) {
		list_move(&r.jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		jffs2_gc_trigger(c);
	}
	__jffs2_dbg_acct_sanity_check_nolock(c, r.jeb);
	__jffs2_dbg_acct_sanity_check_nolock(c, new_jeb);
	spin_unlock(&c->erase_completion_lock);
}

} // namespace kernel
