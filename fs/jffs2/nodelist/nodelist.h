// The in-memory map of a mounted jffs2 flash: per erase block its space accounting and the
// refs of its nodes in flash order, per inode number a small cache record with the chain of
// its nodes, and for inodes in core the fragment tree from file offsets to data nodes.
// The mount scan and build run alone; afterwards the erase-block lists, space counters and
// ref states change under erase_completion_lock, the inode-cache hash under inocache_lock,
// an inode's fragments and entries under its sem, and writers are serialised by alloc_sem.
// Violations of these structures' invariants are internal errors and halt the kernel.
#pragma once

#include <stddef.h>

#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/locking/spinlock.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <lib/tree/rbtree.h>

#include "../jffs2_fs.h"

namespace kernel {

struct mtd_device;
struct superblock;
struct task_struct;
struct jffs2_dirent_entry;
struct jffs2_inode_cache;
struct jffs2_summary;
struct jffs2_xattr_ref;
struct jffs2_inodirty;

// Buckets of the xattr datum index.
constexpr u32 JFFS2_XATTRINDEX_HASHSIZE = 57;

// Ref states, kept in the low two bits of the flash offset (nodes are 4-byte aligned).
constexpr u32 REF_UNCHECKED = 0;
constexpr u32 REF_OBSOLETE = 1;
constexpr u32 REF_PRISTINE = 2;
constexpr u32 REF_NORMAL = 3;
constexpr u32 REF_STATE_MASK = 3;

// Flash-offset values of refblock slots that hold no node.
constexpr u32 REF_EMPTY_NODE = 0xfffffffe;
constexpr u32 REF_LINK_NODE = 0xffffffff;
// Slots per refblock; the last is the link to the next refblock.
constexpr u32 REFS_PER_BLOCK = 31;

// One node on flash. next_in_ino is the next ref of the same owner, or for the chain's last
// ref the owner record itself, whose first word is null after the build (how a walker knows
// it has reached the owner). In a link slot it points to the next refblock.
struct jffs2_node_ref {
	jffs2_node_ref *next_in_ino;
	u32 flash_offset;
};
static_assert(sizeof(jffs2_node_ref) == 8, "two words per node");

inline u32
ref_offset(const jffs2_node_ref *ref)
{
	return ref->flash_offset & ~REF_STATE_MASK;
}

inline u32
ref_state(const jffs2_node_ref *ref)
{
	return ref->flash_offset & REF_STATE_MASK;
}

inline bool
ref_obsolete(const jffs2_node_ref *ref)
{
	return ref_state(ref) == REF_OBSOLETE;
}

inline void
ref_set_state(jffs2_node_ref *ref, u32 state)
{
	ref->flash_offset = ref_offset(ref) | state;
}

// Marks a ref that shares a page with other nodes: the collector must rewrite, not copy it.
inline void
mark_ref_normal(jffs2_node_ref *ref)
{
	ref_set_state(ref, REF_NORMAL);
}

// The next ref of the same erase block, crossing link slots, or null at the chain's end.
inline jffs2_node_ref *
ref_next(jffs2_node_ref *ref)
{
	ref++;
	if (ref->flash_offset == REF_LINK_NODE) {
		ref = ref->next_in_ino;
		if (!ref)
			return nullptr;
	}
	if (ref->flash_offset == REF_EMPTY_NODE)
		return nullptr;
	return ref;
}

// Owner classes: the byte after the owner's chain head.
constexpr u8 JFFS2_OWNER_INODE_CACHE = 0;
constexpr u8 JFFS2_OWNER_XATTR_DATUM = 1;
constexpr u8 JFFS2_OWNER_XATTR_REF = 2;

// Inode-cache states.
constexpr u16 INO_STATE_UNCHECKED = 0;
constexpr u16 INO_STATE_CHECKING = 1;
constexpr u16 INO_STATE_PRESENT = 2;
constexpr u16 INO_STATE_CHECKEDABSENT = 3;
constexpr u16 INO_STATE_GC = 4;
constexpr u16 INO_STATE_READING = 5;
constexpr u16 INO_STATE_CLEARING = 6;

// Inode-cache flags.
constexpr u8 INO_FLAGS_XATTR_CHECKED = 0x01;
constexpr u8 INO_FLAGS_IS_DIR = 0x02;

// One per inode number that has nodes on flash. The first three items are the owner prefix
// every owner record shares.
struct jffs2_inode_cache {
	// The directory entries found by the mount scan (only during the build).
	jffs2_dirent_entry *scan_dents;
	// Chain of this inode's refs; the record itself when empty.
	jffs2_node_ref *nodes;
	u8 class_;
	u8 flags;
	u16 state;
	u32 ino;
	jffs2_inode_cache *next;
	jffs2_xattr_ref *xref;
	// During the build the number of entries naming the inode; after it a directory's parent
	// inode number, else the link count.
	u32 pino_nlink;
};

// Datum flags: hot (used since the last reclaim), bound (pinned while compared), dead (no
// reference left), invalid (its node failed a check).
constexpr u8 JFFS2_XFLAGS_HOT = 0x01;
constexpr u8 JFFS2_XFLAGS_BIND = 0x02;
constexpr u8 JFFS2_XFLAGS_DEAD = 0x40;
constexpr u8 JFFS2_XFLAGS_INVALID = 0x80;

// One extended attribute's name and value, shared by the inodes that refer to it. The name
// (zero-terminated) and the value share one allocation, present only while loaded.
struct jffs2_xattr_datum {
	void *always_null;
	jffs2_node_ref *node;
	u8 class_;
	u8 flags;
	u16 xprefix;
	list_link xindex;
	atomic_t refcnt;
	u32 xid;
	u32 version;
	u32 data_crc;
	// 0 while not loaded.
	u32 hashkey;
	char *xname;
	u32 name_len;
	char *xvalue;
	u32 value_len;
};

// Attaches one datum to one inode. Until the build resolves it, ino and xid come from the
// node and the record sits on the mount's temporary reference list.
// Once bound, ic and xd replace the numbers; a dead reference holds the numbers again.
struct jffs2_xattr_ref {
	void *always_null;
	jffs2_node_ref *node;
	u8 class_;
	u8 flags;
	u32 xseqno;
	union {
		jffs2_inode_cache *ic;
		u32 ino;
	};
	union {
		jffs2_xattr_datum *xd;
		u32 xid;
	};
	jffs2_xattr_ref *next;
};

// Every owner begins with the same prefix, so a chain may end in any of them.
static_assert(offsetof(jffs2_xattr_datum, node) == offsetof(jffs2_inode_cache, nodes));
static_assert(offsetof(jffs2_xattr_ref, node) == offsetof(jffs2_inode_cache, nodes));
static_assert(offsetof(jffs2_xattr_datum, class_) == offsetof(jffs2_inode_cache, class_));
static_assert(offsetof(jffs2_xattr_ref, class_) == offsetof(jffs2_inode_cache, class_));

// A live data or metadata node of an inode in core.
struct jffs2_full_dnode {
	jffs2_node_ref *raw;
	u32 ofs;
	u32 size;
	// Fragments pointing to this node; at 0 the node is obsolete.
	u32 frags;
};

// One data node while its inode is read: first in the offset tree, then in the version tree
// of its overlapping group.
struct jffs2_tmp_dnode {
	rbtree_node rb;
	jffs2_full_dnode *fn;
	u32 version;
	u32 data_crc;
	// CRC of the data bytes the header read brought in with a write buffer, else 0.
	u32 partial_crc;
	u32 csize;
	// Set when a node earlier in the offset tree overlaps this one.
	u16 overlapped;
};

// One piece of a file: disjoint, ordered by offset, covering 0 to the end without gaps.
struct jffs2_node_frag {
	rbtree_node rb;
	// Null for a hole.
	jffs2_full_dnode *node;
	u32 size;
	u32 ofs;
};

// One directory entry in memory: one general allocation with the zero-terminated name.
struct jffs2_dirent_entry {
	union {
		// The entry's node, until the build points it at the target.
		jffs2_node_ref *raw;
		jffs2_inode_cache *ic;
	};
	jffs2_dirent_entry *next;
	u32 version;
	// 0 for a deletion entry.
	u32 ino;
	u32 nhash;
	u8 type;
	char name[];
};

// The jffs2 part of an in-core inode.
struct jffs2_inode_state {
	mutex sem;
	u32 highest_version;
	rb_root fragtree;
	// The node carrying attributes but no data, or null.
	jffs2_full_dnode *metadata;
	jffs2_dirent_entry *dents;
	char *target;
	jffs2_inode_cache *inocache;
	u16 flags;
	u8 usercompr;
};

// One per erase block. Invariant: free + dirty + used + wasted + unchecked = sector size.
struct jffs2_block {
	// On exactly one of the mount's lists, or on none while nextblock or the GC block.
	list_link list;
	int bad_count;
	u32 offset;
	u32 unchecked_size;
	u32 used_size;
	u32 dirty_size;
	u32 wasted_size;
	u32 free_size;
	// Reserved, still unused ref slots after last_node.
	u32 allocated_refs;
	jffs2_node_ref *first_node;
	jffs2_node_ref *last_node;
	// The next ref the garbage collector looks at.
	jffs2_node_ref *gc_node;
};

// Mount flags.
constexpr u32 JFFS2_SB_FLAG_RO = 1u << 0;
constexpr u32 JFFS2_SB_FLAG_SCANNING = 1u << 1;
constexpr u32 JFFS2_SB_FLAG_BUILDING = 1u << 2;
constexpr u32 JFFS2_SB_FLAG_EOFS_MARKER = 1u << 7;

// Erase-block states of the block scan.
constexpr int BLK_STATE_ALLFF = 0;
constexpr int BLK_STATE_CLEAN = 1;
constexpr int BLK_STATE_PARTDIRTY = 2;
constexpr int BLK_STATE_CLEANMARKER = 3;
constexpr int BLK_STATE_ALLDIRTY = 4;
constexpr int BLK_STATE_BADBLOCK = 5;

// An inode record plus 128 bytes: blocks with no more dirty space are clean.
constexpr u32 JFFS2_CLEAN_DIRTY_LIMIT = sizeof(jffs2_raw_inode) + 128;

// Compression modes of a mount.
constexpr u8 JFFS2_COMPR_MODE_NONE = 0;
constexpr u8 JFFS2_COMPR_MODE_PRIORITY = 1;
constexpr u8 JFFS2_COMPR_MODE_SIZE = 2;
constexpr u8 JFFS2_COMPR_MODE_FAVOURLZO = 3;
constexpr u8 JFFS2_COMPR_MODE_FORCELZO = 4;
constexpr u8 JFFS2_COMPR_MODE_FORCEZLIB = 5;

// One per mounted jffs2 file system. Invariant: used + dirty + wasted + free + erasing + bad
// + unchecked = flash_size.
struct jffs2_mount_state {
	mtd_device *mtd;
	superblock *sb;
	u32 flags;

	u32 highest_ino;
	// The background CRC check has gone up to this inode number.
	u32 checked_ino;

	u32 flash_size;
	u32 sector_size;
	u32 nr_blocks;
	jffs2_block *blocks;
	u32 cleanmarker_size;

	u32 used_size;
	u32 dirty_size;
	u32 wasted_size;
	u32 free_size;
	u32 erasing_size;
	u32 bad_size;
	u32 unchecked_size;

	u32 nr_free_blocks;
	u32 nr_erasing_blocks;

	u8 resv_blocks_write;
	u8 resv_blocks_deletion;
	u8 resv_blocks_gctrigger;
	u8 resv_blocks_gcbad;
	u8 resv_blocks_gcmerge;
	u8 vdirty_blocks_gctrigger;
	u32 nospc_dirty_size;

	jffs2_block *nextblock;
	jffs2_block *gcblock;

	list_link clean_list;
	list_link very_dirty_list;
	list_link dirty_list;
	list_link erasable_list;
	list_link erasable_pending_wbuf_list;
	list_link erasing_list;
	list_link erase_checking_list;
	list_link erase_pending_list;
	list_link erase_complete_list;
	list_link free_list;
	list_link bad_list;
	list_link bad_used_list;

	mutex alloc_sem;
	mutex erase_free_sem;
	spinlock erase_completion_lock;
	spinlock inocache_lock;
	wait_queue_head erase_wait;
	wait_queue_head inocache_wq;

	u32 inocache_hashsize;
	jffs2_inode_cache **inocache_list;

	// The write buffer; its page size is 0 on NOR, where writes go straight to flash.
	mutex wbuf_sem;
	u32 wbuf_pagesize;
	// Set up only when the flash writes whole pages (wbuf.cpp): the page being filled, its
	// flash offset (all ones: not placed yet) and bytes used, the inodes with bytes in it,
	// the delayed flush, and NAND's usable OOB bytes per page with a buffer for four pages.
	u8 *wbuf;
	u32 wbuf_ofs;
	u32 wbuf_len;
	jffs2_inodirty *wbuf_inodes;
	delayed_work wbuf_dwork;
	u32 oobavail;
	u8 *oobbuf;

	task_struct *gc_task;
	// Completed (for good) by the collector thread once it runs, and as it exits; see
	// gc_thread.cpp.
	completion gc_thread_start;
	completion gc_thread_exit;

	jffs2_summary *summary;

	rw_semaphore xattr_sem;
	// References found by the scan, resolved by the xattr build.
	jffs2_xattr_ref *xref_temp;
	// Datums by xid during the mount, by hash key once loaded.
	list_link xattrindex[JFFS2_XATTRINDEX_HASHSIZE];
	list_link xattr_unchecked;
	list_link xattr_dead_list;
	jffs2_xattr_ref *xref_dead_list;
	u32 highest_xid;
	u32 highest_xseqno;
	// Bytes of loaded names and values, and the level at which they are reclaimed.
	u32 xdatum_mem_usage;
	u32 xdatum_mem_threshold;
	u32 xdatum_reclaim_index;

	// Mount options: compression override and the reserved pool.
	bool compr_override;
	u8 compr_mode;
	u32 rp_size;
};

// Cross-block consistency failures: the structures are corrupt, go no further.
[[noreturn]] inline void
jffs2_bug()
{
	__builtin_trap();
}

// The block an offset lies in.
inline jffs2_block *
jffs2_block_of(jffs2_mount_state *c, u32 offset)
{
	return &c->blocks[offset / c->sector_size];
}

// The block's first unwritten byte.
inline u32
jffs2_block_write_offset(const jffs2_mount_state *c, const jffs2_block *jeb)
{
	return jeb->offset + c->sector_size - jeb->free_size;
}

// Value that all version numbers seen by any scan are added to; it decides the list
// rotation at the end of the build. Never reset.
inline u32 jffs2_pseudo_random;

// The SLAB caches (nodelist_caches.cpp).
int jffs2_create_slab_caches();
void jffs2_destroy_slab_caches();
jffs2_full_dnode *jffs2_alloc_full_dnode();
void jffs2_free_full_dnode(jffs2_full_dnode *node);
jffs2_raw_dirent *jffs2_alloc_raw_dirent();
void jffs2_free_raw_dirent(jffs2_raw_dirent *node);
jffs2_raw_inode *jffs2_alloc_raw_inode();
void jffs2_free_raw_inode(jffs2_raw_inode *node);
// Zero-filled.
jffs2_tmp_dnode *jffs2_alloc_tmp_dnode();
void jffs2_free_tmp_dnode(jffs2_tmp_dnode *tn);
// A fresh refblock: every ref slot empty, the link slot pointing nowhere.
jffs2_node_ref *jffs2_alloc_refblock();
void jffs2_free_refblock(jffs2_node_ref *refs);
jffs2_node_frag *jffs2_alloc_node_frag();
void jffs2_free_node_frag(jffs2_node_frag *frag);
jffs2_inode_cache *jffs2_alloc_inode_cache();
void jffs2_free_inode_cache(jffs2_inode_cache *ic);
jffs2_xattr_datum *jffs2_alloc_xattr_datum();
void jffs2_free_xattr_datum(jffs2_xattr_datum *xd);
jffs2_xattr_ref *jffs2_alloc_xattr_ref();
void jffs2_free_xattr_ref(jffs2_xattr_ref *ref);
// name_size counts the terminating zero.
jffs2_dirent_entry *jffs2_alloc_dirent_entry(u32 name_size);
void jffs2_free_dirent_entry(jffs2_dirent_entry *entry);

// Node refs and their accounting (nodelist_refs.cpp).
[[nodiscard]] int jffs2_node_refs_reserve(jffs2_mount_state *c, jffs2_block *jeb, u32 count);
jffs2_node_ref *jffs2_link_node_ref(jffs2_mount_state *c, jffs2_block *jeb, u32 offset_state,
				    u32 len, void *owner);
int jffs2_dirty_space_add(jffs2_mount_state *c, jffs2_block *jeb, u32 size);
// jeb may be null: the block is found from the ref's offset.
[[nodiscard]] u32 jffs2_node_ref_length(jffs2_mount_state *c, jffs2_block *jeb,
					jffs2_node_ref *ref);
void jffs2_node_refs_free_all(jffs2_mount_state *c);
// Frees one block's refblocks and clears its first and last node.
void jffs2_block_refs_release(jffs2_mount_state *c, jffs2_block *jeb);
// Sorts a scanned block by its accounting (BLK_STATE_CLEANMARKER, CLEAN, PARTDIRTY or
// ALLDIRTY), moving a clean block's dirty space to wasted.
int jffs2_block_classify(jffs2_mount_state *c, jffs2_block *jeb);

// The inode-cache hash (nodelist_inocache.cpp).
jffs2_inode_cache *jffs2_inode_cache_find(jffs2_mount_state *c, u32 ino);
void jffs2_inode_cache_add(jffs2_mount_state *c, jffs2_inode_cache *ic);
void jffs2_inode_cache_remove(jffs2_mount_state *c, jffs2_inode_cache *ic);
void jffs2_inode_cache_set_state(jffs2_mount_state *c, jffs2_inode_cache *ic, u16 state);
void jffs2_inode_caches_free(jffs2_mount_state *c);
// The scan's find-or-create; null when allocation fails.
jffs2_inode_cache *jffs2_scan_make_ino_cache(jffs2_mount_state *c, u32 ino);

// Fragment trees (nodelist_fragtree.cpp).
[[nodiscard]] int jffs2_fragtree_add_dnode(jffs2_mount_state *c, jffs2_inode_state *f,
					   jffs2_full_dnode *fn);
jffs2_node_frag *jffs2_fragtree_lookup(rb_root *fragtree, u32 offset);
u32 jffs2_fragtree_truncate(jffs2_mount_state *c, rb_root *fragtree, u32 size);
// c may be null: the nodes are then freed without obsoleting their refs.
void jffs2_fragtree_kill(rb_root *fragtree, jffs2_mount_state *c);
void jffs2_fragtree_insert(jffs2_node_frag *newfrag, jffs2_node_frag *base);
void jffs2_frag_obsolete(jffs2_mount_state *c, jffs2_node_frag *frag);

inline jffs2_node_frag *
frag_of(rbtree_node *node)
{
	return node ? container_of(node, jffs2_node_frag, rb) : nullptr;
}

inline jffs2_node_frag *
frag_first(rb_root *root)
{
	return frag_of(rb_first(root));
}

inline jffs2_node_frag *
frag_last(rb_root *root)
{
	return frag_of(rb_last(root));
}

inline jffs2_node_frag *
frag_next(jffs2_node_frag *frag)
{
	return frag_of(rb_next(&frag->rb));
}

inline jffs2_node_frag *
frag_prev(jffs2_node_frag *frag)
{
	return frag_of(rb_prev(&frag->rb));
}

// Directory-entry lists, sorted by name hash (nodelist_dirent.cpp).
void jffs2_dirent_list_add(jffs2_mount_state *c, jffs2_dirent_entry *entry,
			   jffs2_dirent_entry **list);

// Space accounting of the reservation code (nodemgmt.cpp): the only way a ref becomes
// obsolete after the mount.
void jffs2_mark_node_obsolete(jffs2_mount_state *c, jffs2_node_ref *ref);

} // namespace kernel
