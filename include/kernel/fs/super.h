// Superblocks (one mounted instance of a file system) and file-system types (a registered
// kind that can make superblocks).
//
// References: active_count keeps the file system mounted (each mount holds one; the last
// one runs the type's kill_sb); passive_count keeps the memory (the global list holds one;
// the last one frees it). s_umount is held for writing while a superblock is created,
// filled, remounted, frozen or shut down.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/reclaim/list_lru.h>
#include <kernel/mm/reclaim/shrinker.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct dentry;
struct dentry_operations;
struct inode;
struct module;
struct superblock;
struct fs_stats;
struct backing_dev_info;
struct seq_file;

struct fs_type {
	const char *name;		// no "."
	int fs_flags;
	dentry *(*mount)(fs_type *type, int flags, const char *dev_name, void *data);
	void (*kill_sb)(superblock *sb);
	module *owner;
	fs_type *next;			// registry chain
	hlist_head supers;		// this type's superblocks
};

constexpr int FS_REQUIRES_DEV = 0x1;
constexpr int FS_HAS_SUBTYPE = 0x4;

// Superblock flags; the low bits are the mount(2) flags.
constexpr u32 SB_RDONLY = 0x1;
constexpr u32 SB_SYNCHRONOUS = 0x10;
constexpr u32 SB_MANDLOCK = 0x40;
constexpr u32 SB_DIRSYNC = 0x80;
constexpr u32 SB_NOATIME = 0x400;
constexpr u32 SB_NODIRATIME = 0x800;
constexpr u32 SB_SILENT = 0x8000;
constexpr u32 SB_KERNMOUNT = 0x400000;
constexpr u32 SB_I_VERSION = 0x800000;
constexpr u32 SB_NOSEC = 0x10000000;
constexpr u32 SB_BORN = 0x20000000;
constexpr u32 SB_ACTIVE = 0x40000000;
constexpr u32 SB_NOUSER = 0x80000000;
constexpr u32 SB_REMOUNT_MASK = 0x800051;

// Twenty slots; every one may be null.
struct superblock_operations {
	inode *(*alloc_inode)(superblock *sb);
	void (*destroy_inode)(inode *node);
	void (*dirty_inode)(inode *node, int flags);
	int (*write_inode)(inode *node, void *wbc);
	int (*drop_inode)(inode *node);		// null: drop when unlinked or unhashed
	void (*evict_inode)(inode *node);	// null: truncate the pages and clear_inode
	void (*put_super)(superblock *sb);
	int (*sync_fs)(superblock *sb, int wait);
	int (*freeze_fs)(superblock *sb);
	int (*unfreeze_fs)(superblock *sb);
	int (*statfs)(dentry *d, fs_stats *stats);
	int (*remount_fs)(superblock *sb, int *flags, char *data);
	void (*umount_begin)(superblock *sb);
	int (*show_options)(seq_file *m, dentry *root);
	int (*show_devname)(seq_file *m, dentry *root);
	int (*show_path)(seq_file *m, dentry *root);
	int (*show_stats)(seq_file *m, dentry *root);
	int (*bdev_try_to_free_page)(superblock *sb, void *page, unsigned gfp);
	long (*nr_cached_objects)(superblock *sb, int node);
	long (*free_cached_objects)(superblock *sb, long count, int node);
};

// Freeze levels of writers.
constexpr int SB_FREEZE_WRITE = 1;
constexpr int SB_FREEZE_PAGEFAULT = 2;
constexpr int SB_FREEZE_FS = 3;
constexpr int SB_FREEZE_COMPLETE = 4;

struct sb_writers {
	u64 counter[3];			// writers inside, levels 1 to 3
	wait_queue_head wait;		// the freezer waits here for a level to drain
	int frozen;			// 0 unfrozen ... 4 frozen
	wait_queue_head wait_unfrozen;
};

struct superblock {
	list_link super_link;		// on the global list
	u32 dev;
	u8 blocksize_bits;
	u32 blocksize;
	s64 s_maxbytes;
	fs_type *type;
	const superblock_operations *sops;
	const void *quota_ops;
	const void *quotactl_ops;
	const void *export_ops;
	u32 flags;
	u32 magic;
	dentry *root;
	rw_semaphore s_umount;
	int passive_count;
	atomic_t active_count;
	const void *xattr_handlers;
	list_link inodes;		// inode.sb_link
	hlist_head anon_dentries;	// disconnected dentries
	list_link mounts;
	void *bdev;
	backing_dev_info *bdi;
	void *mtd;
	hlist_node type_link;		// in type->supers; unlinked once shutdown began
	mutex dqio_mutex;
	mutex dqonoff_mutex;
	sb_writers s_writers;
	char id[32];
	u8 uuid[16];
	void *fs_info;
	u32 max_links;
	u32 open_mode;
	u32 time_gran;			// nanoseconds
	mutex s_vfs_rename_mutex;
	char *subtype;
	char *options;
	const dentry_operations *default_dentry_ops;
	int cleancache_id;
	atomic_t remove_count;		// inodes with no links left
	int readonly_remount;
	void *dio_done_wq;
	hlist_head pins;
	list_lru dentry_lru;		// unused dentries, oldest at the head
	list_lru inode_lru;		// unused inodes, oldest at the head
	shrinker shrink;		// gives both back under memory pressure
	rcu_head rcu;
};

// Types. register_filesystem: 0, or -EBUSY when already chained or the name is taken.
[[nodiscard]] int register_filesystem(fs_type *type);
// 0, or -EINVAL when not registered. Waits for a grace period; may sleep.
[[nodiscard]] int unregister_filesystem(fs_type *type);
// The type with a reference on its owner module, or null; may load "fs-<name>". Sleeps.
[[nodiscard]] fs_type *get_fs_type(const char *name);
// Drops the module reference get_fs_type took.
void put_filesystem(fs_type *type);
// "nodev\tname\n" lines into buffer (at most 4016 bytes used); the length.
[[nodiscard]] int filesystem_list_print(char *buffer);
// The /proc/filesystems text into buf (at most size bytes, terminated); the length needed.
size_t filesystems_text(char *buf, size_t size);

// Superblocks. sget: a superblock with s_umount held for writing and an active reference,
// or an error pointer. Sleeps.
[[nodiscard]] superblock *sget(fs_type *type, int (*test)(superblock *, void *),
			       int (*set)(superblock *, void *), int flags, void *data);
void deactivate_super(superblock *sb);
void deactivate_locked_super(superblock *sb);	// with s_umount held for writing
void generic_shutdown_super(superblock *sb);
void kill_anon_super(superblock *sb);
void kill_litter_super(superblock *sb);

// Anonymous device numbers (major 0).
[[nodiscard]] int get_anon_bdev(u32 *dev);
void free_anon_bdev(u32 dev);
[[nodiscard]] int set_anon_super(superblock *sb, void *data);

using fill_super_fn = int (*)(superblock *sb, void *data, int silent);
// Root dentry with a reference, or an error pointer; s_umount is left held for writing.
[[nodiscard]] dentry *mount_nodev(fs_type *type, int flags, void *data, fill_super_fn fill);
[[nodiscard]] dentry *mount_single(fs_type *type, int flags, void *data, fill_super_fn fill);
[[nodiscard]] dentry *mount_ns(fs_type *type, int flags, void *ns, fill_super_fn fill);
// The kernel-mount step: the type's mount, then born and s_umount released.
[[nodiscard]] dentry *fs_type_mount_root(fs_type *type, int flags, const char *name, void *data);

// 0, -EBUSY when frozen, or the file system's error. With s_umount held for writing.
[[nodiscard]] int super_remount(superblock *sb, int flags, void *data, bool force);

// Queues a forced read-only remount of every block-device superblock on the system work
// queue (the system-request key); any context. "Emergency Remount complete" when done.
void remount_all_readonly_emergency();

// Walks: f runs on every live, born superblock with s_umount held for reading.
void supers_iterate(void (*f)(superblock *, void *), void *arg);
void iterate_supers_type(fs_type *type, void (*f)(superblock *, void *), void *arg);
[[nodiscard]] superblock *super_get_by_dev(u32 dev);	// read-locked, or null
void drop_super(superblock *sb);

// Freezing. __sb_start_write: 1 when the level was taken, 0 when not (wait false).
[[nodiscard]] int freeze_super(superblock *sb);
[[nodiscard]] int thaw_super(superblock *sb);
[[nodiscard]] int __sb_start_write(superblock *sb, int level, bool wait);
void __sb_end_write(superblock *sb, int level);

// The memory shrinker's two halves for one superblock.
[[nodiscard]] long super_cache_count(superblock *sb, int node);
[[nodiscard]] long super_cache_scan(superblock *sb, long count, int node, unsigned gfp);

} // namespace kernel
