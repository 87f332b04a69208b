// The garbage collector's pieces: picking the block to collect (gc.cpp) and the collectors
// that move one live node out of it (gc_collect.cpp). Both run inside a pass, which holds
// alloc_sem.
#pragma once

#include "../nodelist/nodelist.h"

namespace kernel {

// The next block to collect, taken off its list, or null. erase_completion_lock held (it
// is dropped and taken again around a write-buffer flush).
jffs2_block *jffs2_gc_block_pick(jffs2_mount_state *c) REQUIRES(c->erase_completion_lock);

// Writes an up-to-date copy of raw, a live node of f in jeb, and obsoletes raw. Takes
// f->sem. 0 or an error; the node stays valid on failure.
[[nodiscard]] int jffs2_gc_live_node(jffs2_mount_state *c, jffs2_block *jeb,
				     jffs2_node_ref *raw, jffs2_inode_state *f);
// Copies raw byte for byte to the write position; ic is its owner or null. -EBADFD when the
// node must be rewritten instead (it does not fit, or does not check out).
[[nodiscard]] int jffs2_gc_copy_pristine(jffs2_mount_state *c, jffs2_inode_cache *ic,
					 jffs2_node_ref *raw);

} // namespace kernel
