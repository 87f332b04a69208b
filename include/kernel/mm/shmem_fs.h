// tmpfs: a file system whose files live only in the page cache. Its regular files, the
// "tmpfs" type with its mount options and limits, the internal instance that backs shared
// anonymous memory and memfd files, and the seals that freeze a memfd's size or contents.
//
// Locks: the inode mutex serialises writes, size changes, preallocation and seal changes;
// the per-inode page counts and the mount's free-inode count are touched only in process
// context on this non-preemptible uniprocessor and need no lock of their own.
#pragma once

#include <kernel/container_of.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/memory_xattr.h>
#include <kernel/mm/gfp.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>
#include <uapi/fs/magic.h>
#include <uapi/fs/memfd.h>

namespace kernel {

struct file;
struct page;
struct superblock;
struct uid_account;
struct vm_area_struct;

// Inode flags of shmem_inode_record::flags.
constexpr u32 SHMEM_NORESERVE = 0x200000;	// charged per page as allocated
constexpr u32 SHMEM_LOCKED = 0x2000;		// kept in memory (SHM_LOCK)

// The tmpfs part of an inode; every "shmem_inode_cache" object is one of these.
struct shmem_inode_record {
	u32 seals;			// new inodes start with F_SEAL_SEAL
	u32 flags;
	unsigned long allocated_pages;	// in the cache or in swap
	unsigned long swapped_pages;
	list_link swap_link;		// on the list of inodes with pages in swap
	char *symlink;			// a short symlink's text (kernel copy)
	memory_xattr_list xattrs;		// "security." and "trusted." attributes
	inode vfs_inode;
};

inline shmem_inode_record *
SHMEM_I(inode *node)
{
	return container_of(node, shmem_inode_record, vfs_inode);
}

// The per-superblock record.
struct shmem_mount_record {
	unsigned long block_limit;	// pages; 0 = unlimited
	u64 used_blocks;
	unsigned long inode_limit;	// 0 = unlimited
	unsigned long free_inodes;
	u16 mode;			// of the root
	u32 uid;
	u32 gid;
};

// Page-lookup modes of shmem_page_get.
enum shmem_get_mode {
	SHMEM_GET_READ = 0,	// never allocate; a hole reads as no page
	SHMEM_GET_CACHE = 1,	// allocate a zeroed page
	SHMEM_GET_DIRTY = 2,	// as cache, then mark dirty
	SHMEM_GET_WRITE = 3,	// the caller fills it; may be past the end of file
	SHMEM_GET_FALLOC = 4,	// as write; stays not up to date until written
};

// Start-up: registers "tmpfs", creates the inode cache and mounts the internal instance.
void shmem_boot_setup();

// Fills a new superblock as tmpfs from the mount-option text (also the initial root's
// filling when it is tmpfs): 0 or a negative error.
[[nodiscard]] int shmem_superblock_fill(superblock *sb, void *data, int silent);

// An unlinked regular file of size bytes on the internal mount, opened read-write; flags
// may hold SHMEM_NORESERVE. An error pointer: -ENOMEM (charge refused), -ENOSPC, or the
// internal mount's error. May sleep.
[[nodiscard]] file *shmem_file_setup(const char *name, s64 size, u32 flags);

// Whether the mapping is a tmpfs file's.
[[nodiscard]] bool shmem_is_mapping(const address_space *mapping);

// The page at index, allocated and zeroed if needed, unlocked with a reference; or an error
// pointer. The mapping must be a tmpfs one. May sleep.
[[nodiscard]] page *shmem_read_mapping_page_gfp(address_space *mapping, unsigned long index,
						gfp_t gfp);

// The core lookup: 0 with *pagep (locked, referenced; null for a hole in read mode) or a
// negative error. fault_result, when given, gains FAULT_RES_MAJOR for a swap-in.
[[nodiscard]] int shmem_page_get(inode *node, unsigned long index, page **pagep,
				 shmem_get_mode mode, gfp_t gfp, u32 *fault_result);

// Swapoff's hand-over of a tmpfs slot: puts the slot's page (locked, in the swap cache)
// into the file that holds the slot, then unlocks and releases it. 0 or a negative error.
[[nodiscard]] int shmem_swapoff_unuse(u32 swap_value, page *pg);

// Removes the pages of [lstart, lend] (lend inclusive; -1 is the end of file) and sets the
// change and modification time. Caller holds the inode mutex.
void shmem_truncate_range(inode *node, s64 lstart, s64 lend);

// Keeps the file's pages out of swap (lock) charging its size to user's locked-memory
// allowance, or lets them go again (unlock, only with the user that was charged): 0, or
// -ENOMEM when the charge is refused. Nothing changes when the file already is in the
// state asked for.
[[nodiscard]] int shmem_set_memory_lock(file *f, bool lock, uid_account *user);
// After an unlock: pages the lock set aside on the unevictable list go back to the
// evictable ones. May sleep.
void shmem_mapping_rescan_evictable(address_space *mapping);

// Makes a shared anonymous area a tmpfs file ("dev/zero"): 0 or a negative error.
[[nodiscard]] int shmem_back_shared_anon(vm_area_struct *area);

// Seals. shmem_seal_command serves fcntl's F_ADD_SEALS and F_GET_SEALS; other commands
// give -EINVAL.
[[nodiscard]] long shmem_seal_command(file *f, unsigned cmd, unsigned long arg);
[[nodiscard]] long shmem_get_seals(file *f);
[[nodiscard]] long shmem_add_seals(file *f, u32 seals);

// memfd_create(2): a descriptor or a negative error.
[[nodiscard]] long sys_memfd_create(user_ptr<const char> name, u32 flags);

} // namespace kernel
