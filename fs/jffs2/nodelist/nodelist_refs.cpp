// Node refs: two words per node in refblocks of 31 slots chained per erase block in flash
// order. A node's length is never stored: it is the distance to the next ref, or for the
// block's last node to the block's first unwritten byte.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>

#include "../debug.h"
#include "nodelist.h"

namespace kernel {

// The first slot after the block's last node (or the first slot of a block without nodes),
// following link slots; null when the chain ends.
static jffs2_node_ref *
slot_after_last(jffs2_block *jeb)
{
	jffs2_node_ref *slot = jeb->last_node;
	if (slot && jeb->first_node)
		slot++;
	while (slot && slot->flash_offset == REF_LINK_NODE)
		slot = slot->next_in_ino;
	return slot;
}

int
jffs2_node_refs_reserve(jffs2_mount_state *, jffs2_block *jeb, u32 count)
{
	// hook is where the next refblock is hung when the chain runs out.
	jffs2_node_ref **hook = &jeb->last_node;
	jffs2_node_ref *slot = jeb->last_node;
	if (slot && jeb->first_node)
		slot++;
	for (u32 left = count; left;) {
		if (!slot) {
			slot = jffs2_alloc_refblock();
			if (!slot)
				return -ENOMEM;
			*hook = slot;
		}
		if (slot->flash_offset == REF_LINK_NODE) {
			hook = &slot->next_in_ino;
			slot = *hook;
			continue;
		}
		left--;
		slot++;
	}
	jeb->allocated_refs = count;
	return 0;
}

static void
account(jffs2_mount_state *c, jffs2_block *jeb, u32 state, u32 len)
{
	switch (state) {
	case REF_UNCHECKED:
		jeb->unchecked_size += len;
		c->unchecked_size += len;
		break;
	case REF_OBSOLETE:
		jeb->dirty_size += len;
		c->dirty_size += len;
		break;
	default:
		jeb->used_size += len;
		c->used_size += len;
		break;
	}
	jeb->free_size -= len;
	c->free_size -= len;
}

// Writers never leave a gap: a new node starts where the block's last one ended.
static void
check_follows_last(jffs2_mount_state *c, jffs2_block *jeb, jffs2_node_ref *ref, u32 len)
{
	u32 offset = ref_offset(ref);
	if (!jeb->first_node) {
		if (offset != jeb->offset)
			jffs2_bug();
		return;
	}
	if (offset == jffs2_block_write_offset(c, jeb))
		return;
	jffs2_node_ref *last = jeb->last_node;
	u32 last_len = jffs2_node_ref_length(c, jeb, last);
	printk(KERN_ERR "jffs2: error: (%d) %s: Adding new ref %p at (0x%08x-0x%08x) not "
			"immediately after previous (0x%08x-0x%08x)\n",
	       jffs2_current_pid(), "jffs2_link_node_ref", static_cast<void *>(ref), offset,
	       offset + len, ref_offset(last), ref_offset(last) + last_len);
	jffs2_bug();
}

jffs2_node_ref *
jffs2_link_node_ref(jffs2_mount_state *c, jffs2_block *jeb, u32 offset_state, u32 len,
		    void *owner)
{
	if (!jeb->allocated_refs)
		jffs2_bug();
	jeb->allocated_refs--;
	jffs2_node_ref *ref = slot_after_last(jeb);
	if (!ref || ref->flash_offset != REF_EMPTY_NODE)
		jffs2_bug();
	ref->flash_offset = offset_state;
	check_follows_last(c, jeb, ref, len);
	if (!jeb->first_node)
		jeb->first_node = ref;
	jeb->last_node = ref;
	if (owner) {
		auto chain = static_cast<jffs2_inode_cache *>(owner);
		ref->next_in_ino = chain->nodes;
		chain->nodes = ref;
	} else {
		ref->next_in_ino = nullptr;
	}
	account(c, jeb, ref_state(ref), len);
	return ref;
}

int
jffs2_dirty_space_add(jffs2_mount_state *c, jffs2_block *jeb, u32 size)
{
	if (!size)
		return 0;
	if (size > jeb->free_size) {
		printk(KERN_CRIT "jffs2: Dirty space 0x%x larger then free_size 0x%x (wasted 0x%x)\n",
		       size, jeb->free_size, jeb->wasted_size);
		jffs2_bug();
	}
	if (jeb->first_node && ref_obsolete(jeb->last_node)) {
		// Merged into the obsolete run before it: no new ref.
		jeb->dirty_size += size;
		jeb->free_size -= size;
		c->dirty_size += size;
		c->free_size -= size;
		return 0;
	}
	jffs2_link_node_ref(c, jeb, jffs2_block_write_offset(c, jeb) | REF_OBSOLETE, size,
			    nullptr);
	return 0;
}

u32
jffs2_node_ref_length(jffs2_mount_state *c, jffs2_block *jeb, jffs2_node_ref *ref)
{
	jffs2_node_ref *next = ref_next(ref);
	if (next)
		return ref_offset(next) - ref_offset(ref);
	if (!jeb)
		jeb = jffs2_block_of(c, ref_offset(ref));
	if (ref != jeb->last_node) {
		jffs2_node_ref *last = jeb->last_node;
		printk(KERN_CRIT "jffs2: ref %p @0x%08x is not jeb->last_node (%p @0x%08x)\n",
		       static_cast<void *>(ref), ref_offset(ref), static_cast<void *>(last),
		       last ? ref_offset(last) : 0);
		jffs2_bug();
	}
	return jffs2_block_write_offset(c, jeb) - ref_offset(ref);
}

void
jffs2_block_refs_release(jffs2_mount_state *, jffs2_block *jeb)
{
	// A block's chain starts at slot 0 of its first refblock; a block with reserved slots
	// but no node yet has last_node there.
	jffs2_node_ref *refblock = jeb->first_node ? jeb->first_node : jeb->last_node;
	while (refblock) {
		jffs2_node_ref *next = refblock[REFS_PER_BLOCK - 1].next_in_ino;
		jffs2_free_refblock(refblock);
		refblock = next;
	}
	jeb->first_node = nullptr;
	jeb->last_node = nullptr;
	jeb->gc_node = nullptr;
	jeb->allocated_refs = 0;
}

void
jffs2_node_refs_free_all(jffs2_mount_state *c)
{
	for (u32 i = 0; i < c->nr_blocks; i++)
		jffs2_block_refs_release(c, &c->blocks[i]);
}

int
jffs2_block_classify(jffs2_mount_state *c, jffs2_block *jeb)
{
	u32 live = jeb->used_size + jeb->unchecked_size;
	if (live == jffs2_pad(c->cleanmarker_size) && !jeb->dirty_size &&
	    (!jeb->first_node || !ref_next(jeb->first_node)))
		return BLK_STATE_CLEANMARKER;
	if (c->sector_size - live <= JFFS2_CLEAN_DIRTY_LIMIT) {
		// Too little dirt to be worth collecting.
		c->dirty_size -= jeb->dirty_size;
		c->wasted_size += jeb->dirty_size;
		jeb->wasted_size += jeb->dirty_size;
		jeb->dirty_size = 0;
		return BLK_STATE_CLEAN;
	}
	if (live)
		return BLK_STATE_PARTDIRTY;
	return BLK_STATE_ALLDIRTY;
}

} // namespace kernel
