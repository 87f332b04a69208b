// In-memory inodes and the inode cache. Every inode of every superblock comes from here: it
// is found again by (superblock, number) or by a file system's own key through one global
// hash table, counts its references, waits on the superblock's LRU when unused, and is
// evicted at its last reference (unlinked or unhashed), under memory pressure or at unmount.
//
// References: whoever got the inode from new_inode, iget*, ilookup*, igrab or ihold owns one
// and drops it with iput. The dentries naming the inode hold one each.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>

namespace kernel {

struct dentry;
struct superblock;
struct file_lock;
struct file;
struct file_operations;
struct path;
struct vfsmount;
struct attr_change;
struct file_attrs;
struct path_walk_state;

// Cached answers about an inode's operations (op_flags).
namespace inode_op_flag {
constexpr u16 fast_permission = 0x1;	// no permission operation
constexpr u16 has_lookup = 0x2;
constexpr u16 no_follow_link = 0x4;
} // namespace inode_op_flag

// Inode flags (flags).
namespace inode_flag {
constexpr u32 sync = 0x1;
constexpr u32 noatime = 0x2;
constexpr u32 append = 0x4;
constexpr u32 immutable = 0x8;
constexpr u32 dead_dir = 0x10;
constexpr u32 dirsync = 0x40;
constexpr u32 nocmtime = 0x80;
constexpr u32 swapfile = 0x100;
constexpr u32 private_ = 0x200;		// kernel-internal object
constexpr u32 automount = 0x800;
constexpr u32 no_suid_check = 0x1000;
} // namespace inode_flag

// State bits (state).
namespace inode_state {
constexpr u32 dirty_sync = 0x1;
constexpr u32 dirty_datasync = 0x2;
constexpr u32 dirty_pages = 0x4;
constexpr u32 dirty_all = 0x7;
constexpr int new_bit = 3;
constexpr u32 new_ = 1u << new_bit;	// being set up; lookups wait on this bit
constexpr u32 will_free = 0x10;
constexpr u32 freeing = 0x20;
constexpr u32 clear = 0x40;
constexpr u32 sync = 0x80;
constexpr u32 referenced = 0x100;
constexpr int dio_wait_bit = 9;
constexpr u32 linkable = 0x400;
} // namespace inode_state

// Twenty-six slots; the inode cache itself calls only update_time.
struct alignas(32) inode_operations {
	dentry *(*lookup)(kernel::inode *dir, dentry *d, unsigned flags);
	void *(*follow_link)(dentry *d, path_walk_state *walk);
	int (*permission)(kernel::inode *node, int mask);
	void *(*get_acl)(kernel::inode *node, int type);
	int (*readlink)(dentry *d, char *user_buffer, int length);
	void (*put_link)(dentry *d, path_walk_state *walk, void *cookie);
	int (*create)(kernel::inode *dir, dentry *d, u16 mode, bool exclusive);
	int (*link)(dentry *old, kernel::inode *dir, dentry *d);
	int (*unlink)(kernel::inode *dir, dentry *d);
	int (*symlink)(kernel::inode *dir, dentry *d, const char *target);
	int (*mkdir)(kernel::inode *dir, dentry *d, u16 mode);
	int (*rmdir)(kernel::inode *dir, dentry *d);
	int (*mknod)(kernel::inode *dir, dentry *d, u16 mode, u32 dev);
	int (*rename)(kernel::inode *old_dir, dentry *old, kernel::inode *new_dir, dentry *d);
	int (*rename2)(kernel::inode *old_dir, dentry *old, kernel::inode *new_dir, dentry *d,
		       unsigned flags);
	int (*setattr)(dentry *d, attr_change *change);
	int (*getattr)(vfsmount *mnt, dentry *d, file_attrs *attrs);
	int (*setxattr)(dentry *d, const char *name, const void *value, size_t size, int flags);
	long (*getxattr)(dentry *d, const char *name, void *value, size_t size);
	long (*listxattr)(dentry *d, char *list, size_t size);
	int (*removexattr)(dentry *d, const char *name);
	int (*fiemap)(kernel::inode *node, void *info, u64 start, u64 len);
	int (*update_time)(kernel::inode *node, timespec *time, int mask);
	int (*atomic_open)(kernel::inode *dir, dentry *d, file *f, unsigned open_flags,
			   u16 mode, int *opened);
	int (*tmpfile)(kernel::inode *dir, dentry *d, u16 mode);
	int (*set_acl)(kernel::inode *node, void *acl, int type);
};

// Locks, as the code takes them: i_mutex serialises a directory's entry changes and every
// attribute change (mode, owner, size, times, flags); wb_link is under wb_list_lock and
// devices under bdev_lock; the hash, LRU, superblock and alias links and state change
// without a lock (one processor, no preemption, no sleep between test and change); the
// counts are atomic; the page cache in data has its own tree lock (interrupts off).
struct inode {
	u16 i_mode;
	u16 op_flags;
	u32 uid;
	u32 gid;
	u32 flags;
	const inode_operations *iops;
	superblock *sb;
	address_space *mapping;		// normally &data
	u32 ino;
	u32 nlink;			// changed only through the link-count operations
	u32 rdev;
	s64 size;
	timespec atime;
	timespec mtime;
	timespec ctime;
	u16 bytes;
	u32 blkbits;
	u64 blocks;
	u32 state;
	mutex i_mutex;
	u32 dirtied_when;
	hlist_node hash_link;		// unhashed: null pprev
	list_link wb_link;
	list_link lru;			// superblock LRU or a dispose list
	list_link sb_link;		// superblock's list of all its inodes
	hlist_head aliases;		// dentries naming this inode
	u64 version;
	atomic_t count;
	atomic_t dio_count;
	atomic_t write_count;
	const file_operations *fops;
	file_lock *locks;		// leases, flock locks, POSIX locks (fs/locks.h)
	address_space data;
	list_link devices;
	void *pipe_or_device;		// the pipe, block device or cdev behind it
	u32 generation;
	u32 notify_mask;
	hlist_head notify_marks;
	void *private_data;
};

// Creation and lookup. All may sleep.
// A new inode (state 0) on the superblock's list, or null.
[[nodiscard]] inode *new_inode(superblock *sb);
// The same, not on the list (pseudo file systems).
[[nodiscard]] inode *inode_new_unlisted(superblock *sb);
// The hashed inode of that number, or a new one with new_ set (finish it with
// unlock_new_inode or iget_failed); null when none could be made.
[[nodiscard]] inode *iget_locked(superblock *sb, u32 ino);
[[nodiscard]] inode *iget5_locked(superblock *sb, u32 hashval, int (*test)(inode *, void *),
				  int (*set)(inode *, void *), void *data);
// A referenced hashed inode, or null.
[[nodiscard]] inode *ilookup(superblock *sb, u32 ino);
[[nodiscard]] inode *ilookup5(superblock *sb, u32 hashval, int (*test)(inode *, void *),
			      void *data);
[[nodiscard]] inode *ilookup5_nowait(superblock *sb, u32 hashval,
				     int (*test)(inode *, void *), void *data);
// Hashes node under its number (or key) unless a live inode has it: 0 or -EBUSY.
[[nodiscard]] int insert_inode_locked(inode *node);
[[nodiscard]] int insert_inode_locked4(inode *node, u32 hashval, int (*test)(inode *, void *),
				       void *data);
void __insert_inode_hash(inode *node, u32 hashval);
inline void insert_inode_hash(inode *node) { __insert_inode_hash(node, node->ino); }
void __remove_inode_hash(inode *node);
void inode_sb_list_add(inode *node);
// A number not hashed on sb and above reserved.
[[nodiscard]] u32 iunique(superblock *sb, u32 reserved);
// 1, 2, 3, ... for inodes that need a number but no lookup.
[[nodiscard]] u32 get_next_ino();

// References.
[[nodiscard]] inode *igrab(inode *node);	// null when it is on its way out
void ihold(inode *node);			// the caller already holds one
void iput(inode *node);				// null allowed; may sleep

void unlock_new_inode(inode *node);
void clear_inode(inode *node);
void iget_failed(inode *node);
void make_bad_inode(inode *node);
[[nodiscard]] bool is_bad_inode(const inode *node);
// The file operations of a bad inode: -EIO everywhere, poll 0x8.
extern const file_operations bad_file_ops;

// Set-up helpers.
[[nodiscard]] int inode_init_always(superblock *sb, inode *node);
void inode_init_once(inode *node);
void inode_init_owner(inode *node, const inode *dir, u16 mode);
[[nodiscard]] bool inode_owner_or_capable(const inode *node);
void init_special_inode(inode *node, u16 mode, u32 dev);
// Time now at the superblock's granularity.
[[nodiscard]] timespec current_fs_time(superblock *sb);

// Link counts (they keep the superblock's count of inodes pending removal).
void inc_nlink(inode *node);
void drop_nlink(inode *node);
void clear_nlink(inode *node);
void set_nlink(inode *node, u32 n);

void inode_set_flags(inode *node, u32 flags, u32 mask);
[[nodiscard]] int inode_needs_sync(const inode *node);
// Marks the inode dirty with the given state bits (metadata for time stamps).
void mark_inode_dirty_flags(inode *node, u32 dirty);
inline void mark_inode_dirty(inode *node) { mark_inode_dirty_flags(node, inode_state::dirty_all); }
// Sets the times named by mask (1 access, 2 modify, 4 change, 8 version); 0 or error.
[[nodiscard]] int inode_update_times(inode *node, timespec *time, int mask);

// The owner and group (for the credentials of files created as another inode's owner).
void inode_owner_get(const inode *node, u32 *uid, u32 *gid);
// Set-id bits a write by the caller must clear (0x800, 0x1000), or 0.
[[nodiscard]] int should_remove_suid(dentry *d);
// Direct I/O in flight: done wakes the waiters at 0; wait sleeps until then.
void inode_dio_done(inode *node);
void inode_dio_wait(inode *node);
// i_mutex of each non-directory of the two (either may be null), lower address first.
void lock_two_nondirectories(inode *a, inode *b);
void unlock_two_nondirectories(inode *a, inode *b);
// The device block of a file block, or 0 without a block map.
[[nodiscard]] u32 bmap(inode *node, u32 block);

// For a superblock's drop_inode slot: always drop.
int generic_delete_inode(inode *node);

// Superblock-level passes (unmount, invalidation, memory pressure).
void inode_evict_all_unused(superblock *sb);
[[nodiscard]] int inode_invalidate_sb(superblock *sb, bool kill_dirty);
[[nodiscard]] long icache_sb_prune(superblock *sb, unsigned long count, int node);

// Inodes in existence and unused, for the sysctls and writeback.
[[nodiscard]] long inodes_existing();
[[nodiscard]] long inodes_unused();

// The inode hash table, from boot memory (part of vfs_hash_tables_early_setup).
void inode_hash_table_early_setup();
// The "inode_cache" cache (part of vfs_caches_setup).
void inode_cache_setup();

} // namespace kernel
