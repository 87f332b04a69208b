// Directory entries: one cached name with its parent directory's entry and the inode it
// leads to (none for a negative entry, which caches a failed lookup). Entries form one tree
// per superblock, are found by (parent, name) through one global hash table, and are kept
// on their superblock's LRU when unused. The root (and a disconnected entry) is its own
// parent. Names are stable under the RCU read lock.
//
// The library's formatter (%pd, %pD) reads d_parent and d_name, and is also compiled for
// host tests: this header includes no asm/ headers.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>
#include <lib/list/lockref.h>

namespace kernel {

struct inode;
struct superblock;
struct path;
struct vfsmount;

// A name with its hash. Hash and length sit in one 8-byte-aligned word pair so that a
// lookup can compare both at once.
struct hashed_name {
	u32 hash;
	u32 len;
	const char *name;	// NUL-terminated
};

// Names shorter than this live inside the entry; longer ones in an external block.
constexpr u32 DNAME_INLINE_LEN = 40;

// Dentry flags.
namespace dentry_flag {
constexpr u32 op_hash = 0x1;
constexpr u32 op_compare = 0x2;
constexpr u32 op_revalidate = 0x4;
constexpr u32 op_delete = 0x8;
constexpr u32 op_prune = 0x10;
constexpr u32 disconnected = 0x20;
constexpr u32 referenced = 0x40;
constexpr u32 rcu_visible = 0x80;
constexpr u32 cant_mount = 0x100;
constexpr u32 genocide = 0x200;
constexpr u32 on_shrink_list = 0x400;
constexpr u32 op_weak_revalidate = 0x800;
constexpr u32 parent_watched = 0x4000;
constexpr u32 killed = 0x8000;
constexpr u32 mounted = 0x10000;
constexpr u32 need_automount = 0x20000;
constexpr u32 manage_transit = 0x40000;
constexpr u32 on_lru = 0x80000;
constexpr u32 type_mask = 0x700000;
constexpr u32 type_negative = 0;
constexpr u32 type_directory = 0x100000;
constexpr u32 type_autodir = 0x200000;		// directory without a lookup operation
constexpr u32 type_symlink = 0x300000;
constexpr u32 type_file = 0x400000;
constexpr u32 may_free = 0x800000;
constexpr u32 op_select_inode = 0x2000000;
} // namespace dentry_flag

struct dentry_operations;

// Field order: the two the library's formatter reads come first.
// Locks: none for the links, the name and the inode pointer (one processor, no preemption);
// a move changes them with seq and rename_seq odd, so that walkers without references
// retry; the count is a lockref, whose lock only marks where it would be held.
struct dentry {
	dentry *d_parent;			// parent directory entry; a root points to itself
	alignas(8) hashed_name d_name;		// text points at inline_name or an external name
	u32 flags = 0;
	u32 seq = 0;				// +2 on attach/detach/unhash; odd during a move
	hlist_node hash_link = {};		// hash bucket or the disconnected list; unhashed: null pprev
	kernel::inode *inode = nullptr;		// null: negative entry
	char inline_name[DNAME_INLINE_LEN] = {};
	lockref count = {};			// LOCKREF_DEAD once killed
	const dentry_operations *ops = nullptr;
	superblock *sb = nullptr;
	u32 time = 0;				// the file system's revalidation stamp
	void *fsdata = nullptr;
	list_link lru = {};			// superblock LRU or a dispose list
	list_link child = {};			// in d_parent->children
	list_link children = {};
	hlist_node alias = {};			// in inode->aliases
};

// Twelve slots; a file system fills what it needs, absent slots are null.
struct dentry_operations {
	int (*revalidate)(dentry *d, unsigned lookup_flags);
	int (*weak_revalidate)(dentry *d, unsigned lookup_flags);
	int (*hash)(const dentry *parent, hashed_name *name);
	int (*compare)(const dentry *parent, const dentry *d, unsigned len, const char *text,
		       const hashed_name *name);
	int (*delete_)(const dentry *d);	// nonzero: do not keep it cached
	void (*release)(dentry *d);
	void (*prune)(dentry *d);
	void (*iput)(dentry *d, kernel::inode *node);
	char *(*dname)(dentry *d, char *buffer, int length);
	vfsmount *(*automount)(path *p);
	int (*manage)(dentry *d, bool rcu_walk);
	kernel::inode *(*select_inode)(dentry *d, unsigned open_flags);
};

// The hash of a name component: h = (h + (c << 4) + (c >> 4)) * 11 over its bytes.
[[nodiscard]] u32 full_name_hash(const char *text, u32 len);

// Incremented before and after every move; lock-free lookups retry when it changed.
extern u32 rename_seq;
// Scales what the superblock shrinkers report, in percent (the vm "vfs_cache_pressure").
extern int sysctl_vfs_cache_pressure;

} // namespace kernel
