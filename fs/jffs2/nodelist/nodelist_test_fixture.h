// An in-memory model without flash: a mount state over a few erase blocks, scanning (so
// that obsoleting a node only moves accounting), with an inode-cache hash.
#pragma once

#include <lib/string.h>

#include "nodelist.h"

namespace kernel {

// Gives tests a mount state whose block table and hash buckets live inside the fixture itself.
// Because c points into those arrays, a copied fixture would still refer to the original's. Tests
// add nodes through link and then check that space only moved between counters. The destructor
// frees the inode records still hashed and all refblocks, but other records remain the test's to
// free.
struct model_fixture {
	static constexpr u32 BLOCKS = 4;
	static constexpr u32 SECTOR = 0x10000;
	jffs2_mount_state c;
	jffs2_block blocks[BLOCKS];
	jffs2_inode_cache *buckets[8];

	model_fixture()
	{
		memset(&c, 0, sizeof c);
		memset(blocks, 0, sizeof blocks);
		memset(buckets, 0, sizeof buckets);
		c.flags = JFFS2_SB_FLAG_SCANNING;
		c.sector_size = SECTOR;
		c.nr_blocks = BLOCKS;
		c.flash_size = c.free_size = SECTOR * BLOCKS;
		c.blocks = blocks;
		c.cleanmarker_size = JFFS2_NOR_CLEANMARKER_SIZE;
		// The first inode added without a number therefore gets 2.
		c.highest_ino = 1;
		c.inocache_hashsize = 8;
		c.inocache_list = buckets;
		init_waitqueue_head(&c.inocache_wq);
		init_waitqueue_head(&c.erase_wait);
		list_link *lists[] = {&c.clean_list, &c.very_dirty_list, &c.dirty_list,
				      &c.erasable_list, &c.erasable_pending_wbuf_list, &c.erasing_list,
				      &c.erase_checking_list, &c.erase_pending_list,
				      &c.erase_complete_list, &c.free_list, &c.bad_list,
				      &c.bad_used_list};
		for (list_link *list : lists)
			list_init(list);
		for (u32 i = 0; i < BLOCKS; i++) {
			blocks[i].offset = i * SECTOR;
			blocks[i].free_size = SECTOR;
			list_init(&blocks[i].list);
		}
	}

	~model_fixture()
	{
		jffs2_inode_caches_free(&c);
		jffs2_node_refs_free_all(&c);
	}

	// Links a node of len bytes at block b's write position.
	jffs2_node_ref *link(u32 b, u32 len, u32 state, void *owner = nullptr)
	{
		jffs2_block *jeb = &blocks[b];
		// This sets allocated_refs to 1 rather than adding to it, dropping what was left of a
		// larger reservation, so reserve again before linking more directly.
		if (jffs2_node_refs_reserve(&c, jeb, 1))
			return nullptr;
		return jffs2_link_node_ref(&c, jeb, jffs2_block_write_offset(&c, jeb) | state, len,
					   owner);
	}

	// Linking 48 live bytes into an empty block leaves free_size 65488 and used_size 48, still
	// 65536 together.
	bool block_balanced(u32 b) const
	{
		const jffs2_block &jeb = blocks[b];
		return jeb.free_size + jeb.dirty_size + jeb.used_size + jeb.wasted_size +
			       jeb.unchecked_size ==
		       SECTOR;
	}

	bool mount_balanced() const
	{
		return c.used_size + c.dirty_size + c.wasted_size + c.free_size + c.erasing_size +
			       c.bad_size + c.unchecked_size ==
		       c.flash_size;
	}
};

} // namespace kernel
