// What the tmpfs files share among themselves: the operation tables, inode creation, the
// mount record's block and inode accounting, and the option parser.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/types.h>

namespace kernel {

struct attr_change;
struct page;

constexpr unsigned long SHMEM_PAGE_SIZE = 4096;
constexpr unsigned SHMEM_PAGE_SHIFT = 12;
// Each directory entry adds this much to its directory's size ("." and ".." make 40).
constexpr s64 SHMEM_DIR_ENTRY_SIZE = 20;
// Symlink bodies up to this length live in the inode record; longer ones in page 0.
constexpr size_t SHMEM_SHORT_SYMLINK_LEN = 128;
constexpr u16 SHMEM_DEFAULT_MODE = 01777;

extern const file_operations shmem_file_operations;
extern const inode_operations shmem_file_inode_operations;
extern const inode_operations shmem_dir_inode_operations;
extern const inode_operations shmem_special_inode_operations;
extern const inode_operations shmem_short_symlink_operations;
extern const inode_operations shmem_long_symlink_operations;
extern const mapping_operations shmem_mapping_operations;
extern const superblock_operations shmem_super_operations;

inline shmem_mount_record *
shmem_sb(superblock *sb)
{
	return static_cast<shmem_mount_record *>(sb->fs_info);
}

// Inodes (shmem_inode.cpp). A new inode of the given type (flags & SHMEM_NORESERVE kept),
// or null when the mount has no free inode or memory is short.
[[nodiscard]] inode *shmem_inode_new(superblock *sb, const inode *dir, u16 mode, u32 dev,
				     u32 flags);
// Takes one free inode of a limited mount: 0 or -ENOSPC; the release gives it back.
[[nodiscard]] int shmem_inode_reserve(superblock *sb);
void shmem_inode_unreserve(superblock *sb);
// The "shmem_inode_cache" cache: 0 or -ENOMEM.
[[nodiscard]] int shmem_inode_cache_create();

// The superblock operations of inodes (shmem_inode.cpp).
[[nodiscard]] inode *shmem_alloc_inode(superblock *sb);
void shmem_destroy_inode(inode *node);
void shmem_evict(inode *node);
// Long symlinks keep their body in page 0 (shmem_symlink.cpp): 0 or a negative error.
[[nodiscard]] int shmem_long_symlink_write(inode *node, const char *target, size_t len);

// Block accounting (shmem_page.cpp): one block is one page of a file.
[[nodiscard]] int shmem_block_charge(inode *node);
void shmem_block_uncharge(inode *node, long pages);
// Gives back what the inode's counts say it no longer holds.
void shmem_inode_recount(inode *node);
// Whole-size charges of files without SHMEM_NORESERVE: 0 or -ENOMEM.
[[nodiscard]] int shmem_size_charge(u32 flags, s64 size);
void shmem_size_uncharge(u32 flags, s64 size);
// Pages and swap entries of [lstart, lend] go; only_new keeps pages that are up to date.
void shmem_range_remove(inode *node, s64 lstart, s64 lend, bool only_new);
// Swap (shmem_swap.cpp). Reclaim's writepage: moves a locked page to a swap slot, its
// entry taking the page's place in the file; or keeps the page, dirty.
int shmem_page_to_swap(page *pg, void *wbc);
// Brings the page of a swap entry found at index back into the file: 0 with the page
// locked and referenced, -EEXIST when the entry changed meanwhile (look again), -ENOMEM or
// -EIO. fault_result gains FAULT_RES_MAJOR when the page had to be read.
[[nodiscard]] int shmem_swapin(inode *node, unsigned long index, void *tree_entry, gfp_t gfp,
			       u32 *fault_result, page **pagep);
// Frees the swap entries of pages [start, end): how many.
unsigned long shmem_swap_entries_free(inode *node, unsigned long start, unsigned long end);
// Takes the inode off the list of inodes with pages in swap.
void shmem_swaplist_leave(shmem_inode_record *rec);
// Whether a running preallocation still allocates page index (the refusal is counted, and
// stops the preallocation with -ENOMEM once refusals outnumber its new pages).
[[nodiscard]] bool shmem_falloc_refuses_swap(inode *node, unsigned long index);
// Whether an inode is a tmpfs one (its superblock uses our operations).
[[nodiscard]] inline bool
shmem_inode_is_ours(const inode *node)
{
	return node->sb && node->sb->sops == &shmem_super_operations;
}

// Extended attributes (shmem_xattr.cpp): "security." and "trusted." names in memory.
int shmem_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags);
long shmem_getxattr(dentry *d, const char *name, void *value, size_t size);
long shmem_listxattr(dentry *d, char *list, size_t size);
int shmem_removexattr(dentry *d, const char *name);

// The size change and attribute copy of setattr (shmem_file.cpp).
int shmem_set_attributes(dentry *d, attr_change *change);

// Mount options (shmem_options.cpp): parses the comma-separated text in place into rec;
// on remount "mode", "uid" and "gid" are ignored. 0 or -EINVAL after the error message.
[[nodiscard]] int shmem_options_parse(char *options, shmem_mount_record *rec, bool remount);
// The defaults of a user mount.
void shmem_options_default(shmem_mount_record *rec);
// The shown options (",size=%luk" ...) into buf: the length written.
size_t shmem_options_text(const shmem_mount_record *rec, char *buf, size_t size);

} // namespace kernel
