// Squashfs internals: the per-mount record, the caches of decoded blocks, the output actors
// that decoders write through, the decompressor table and the functions the files of this
// folder share. Layers, bottom up: block reading through buffer heads into an actor
// (block.cpp, page_actor.cpp) and decoding (decompressor.cpp, xz_wrapper.cpp); the caches
// and the metadata stream (cache.cpp); the index tables (index_table.cpp, id.cpp,
// fragment.cpp, export.cpp); inodes, directories and names (inode.cpp, dir.cpp,
// dir_index.cpp, namei.cpp); file pages (block_list.cpp, file.cpp, symlink.cpp); the mount
// (super.cpp).
#pragma once

#include <kernel/container_of.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/squashfs_fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/err.h>

#include "squashfs_fs_records.h"

namespace kernel {

struct buffer_head;
struct dentry;
struct dir_context;
struct file;
struct file_operations;
struct mapping_operations;
struct page;
struct superblock;
struct squashfs_sb_info;

constexpr u32 SQUASHFS_PAGE_SIZE = 4096;
constexpr unsigned SQUASHFS_PAGE_SHIFT = 12;

// Byte counts of one block never exceed 1 MiB, so int arithmetic is enough.
constexpr int
squashfs_min(int a, int b)
{
	return a < b ? a : b;
}

// Where a decoder writes: a run of 4096-byte buffers handed out one at a time. The plain
// variant walks the buffers array; the page-cache variant maps pages array entries.
struct squashfs_output_actor {
	void **buffer;
	page **pages;
	void *pageaddr;			// the mapped page (page-cache variant)
	void *(*squashfs_first_page)(squashfs_output_actor *actor);
	void *(*squashfs_next_page)(squashfs_output_actor *actor);
	void (*squashfs_finish_page)(squashfs_output_actor *actor);
	int pages_count;
	int length;			// bytes the actor can take
	int next_page;
};

// An actor over plain buffers (length 0: count × 4096), or null.
[[nodiscard]] squashfs_output_actor *squashfs_actor_create(void **buffer, int pages, int length);
// An actor over page-cache pages (length 0: count × 4096), or null.
[[nodiscard]] squashfs_output_actor *squashfs_page_actor_create(page **pages, int count,
								 int length);
void squashfs_actor_free(squashfs_output_actor *actor);

inline void *squashfs_first_page(squashfs_output_actor *a) { return a->squashfs_first_page(a); }
inline void *squashfs_next_page(squashfs_output_actor *a) { return a->squashfs_next_page(a); }
inline void squashfs_finish_page(squashfs_output_actor *a) { a->squashfs_finish_page(a); }

struct squashfs_block_cache;

// One cached decoded block. Under the cache's lock: block, refcount, pending, error and
// num_waiters; the data is written only by the task that set pending.
struct squashfs_cache_slot {
	u64 block;			// all ones: empty
	int length;			// decoded bytes, or the negative error
	int refcount;
	u64 next_index;			// where the following block starts
	int pending;
	int error;
	int num_waiters;
	wait_queue_head wait_queue;
	squashfs_block_cache *cache;
	void **data;			// pages × 4096 bytes
	squashfs_output_actor *actor;
};

struct squashfs_block_cache {
	const char *name;
	int entries;
	int curr_blk;			// where the next search starts
	int next_blk;			// where the next eviction search starts
	int num_waiters;		// tasks waiting for an unused slot
	int unused;			// slots with refcount 0
	int block_size;
	int pages;
	spinlock lock;
	wait_queue_head wait_queue;
	squashfs_cache_slot *entry;
};

struct meta_entry {
	u64 data_block;
	u32 index_block;		// relative to the inode table start
	u16 offset;
};

constexpr int SQUASHFS_META_SLOTS = 8;
constexpr int SQUASHFS_META_ENTRIES = 127;
constexpr int SQUASHFS_META_INDEXES = int(SQUASHFS_METADATA_SIZE / sizeof(u32));

// One block-list index of a file: entry j gives the positions after step offset + j.
struct meta_index {
	u32 inode_number;		// 0: free
	u32 offset;
	u16 entries;
	u16 skip;
	u16 locked;
	meta_entry meta_entry[SQUASHFS_META_ENTRIES];
};

// One compressor. The operations are null for the compressors this system cannot decode.
struct squashfs_decompressor_ops {
	void *(*init)(squashfs_sb_info *msblk, void *options);
	void *(*comp_opts)(squashfs_sb_info *msblk, void *buffer, int length);
	void (*free)(void *state);
	int (*decompress)(squashfs_sb_info *msblk, void *state, buffer_head **bh, int b,
			  int offset, int length, squashfs_output_actor *output);
	int id;
	const char *name;
	int supported;
};

// The mount's one decoder state (one processor, no preemption).
struct squashfs_decomp_stream {
	void *state;
};

struct squashfs_sb_info {
	const squashfs_decompressor_ops *decompressor;
	int devblksize;
	int devblksize_log2;
	squashfs_block_cache *block_cache;	// "metadata"
	squashfs_block_cache *fragment_cache;	// null without fragments
	squashfs_block_cache *read_page;	// "data"
	int next_meta_index;
	u64 *id_table;
	u64 *fragment_index;
	u64 *xattr_id_table;			// always null here
	mutex meta_index_mutex;
	meta_index *meta_index;
	squashfs_decomp_stream *stream;
	u64 *inode_lookup_table;		// null without an export table
	u64 inode_table;
	u64 directory_table;
	u64 xattr_table;
	u32 block_size;
	u16 block_log;
	s64 bytes_used;
	u32 inodes;
	u32 fragments;				// entries of the fragment table
	u32 ids;				// entries of the id table
	int xattr_ids;
};

// The squashfs part of an inode, in one object with the VFS inode.
struct squashfs_inode_ext {
	u64 start;
	int offset;
	u64 xattr;
	u32 xattr_size;
	int xattr_count;
	union {
		struct {
			u64 fragment_block;
			int fragment_size;
			int fragment_offset;
			u64 block_list_start;
		};
		struct {
			u64 dir_idx_start;
			int dir_idx_offset;
			int dir_idx_cnt;
			int parent;
		};
	};
	rcu_head rcu;
	inode vfs_inode;
};

inline squashfs_inode_ext *
squashfs_i(inode *node)
{
	return container_of(node, squashfs_inode_ext, vfs_inode);
}

inline squashfs_sb_info *
squashfs_sb(superblock *sb)
{
	return static_cast<squashfs_sb_info *>(sb->fs_info);
}

// block.cpp. Reads the stored block at index with length word length (0: a metadata block)
// into output: the decoded length, -EIO after a message, or -ENOMEM. May sleep.
[[nodiscard]] int squashfs_read_data(superblock *sb, u64 index, int length, u64 *next_index,
				     squashfs_output_actor *output);

// cache.cpp. Lookups return a slot holding a reference; test its error, then release it.
[[nodiscard]] squashfs_block_cache *squashfs_cache_create(const char *name, int entries,
							  int block_size);
void squashfs_cache_destroy(squashfs_block_cache *cache);
[[nodiscard]] squashfs_cache_slot *squashfs_cache_lookup(superblock *sb,
							 squashfs_block_cache *cache, u64 block,
							 int length);
void squashfs_cache_release(squashfs_cache_slot *slot);
int squashfs_cache_copy_out(void *buffer, squashfs_cache_slot *slot, int offset, int length);
[[nodiscard]] squashfs_cache_slot *squashfs_fragment_fetch(superblock *sb, u64 start_block,
							   int length);
[[nodiscard]] squashfs_cache_slot *squashfs_datablock_fetch(superblock *sb, u64 start_block,
							    int length);
// Reads length bytes of the metadata stream at (*block, *offset), advancing both; buffer
// null skips them. length, or a negative error.
[[nodiscard]] int squashfs_meta_read(superblock *sb, void *buffer, u64 *block, int *offset,
				     int length);
// A new buffer with length bytes read uncompressed from position block, or an error pointer.
[[nodiscard]] void *squashfs_table_load(superblock *sb, u64 block, int length);

// decompressor.cpp and xz_wrapper.cpp.
[[nodiscard]] const squashfs_decompressor_ops *squashfs_decompressor_find(int id);
[[nodiscard]] squashfs_decomp_stream *squashfs_stream_setup(superblock *sb, u16 flags);
[[nodiscard]] squashfs_decomp_stream *squashfs_stream_create(squashfs_sb_info *msblk,
							     void *options);
void squashfs_stream_destroy(squashfs_sb_info *msblk);
[[nodiscard]] int squashfs_decompress_block(squashfs_sb_info *msblk, buffer_head **bh, int b,
					    int offset, int length,
					    squashfs_output_actor *output);
inline int squashfs_stream_count() { return 1; }
extern const squashfs_decompressor_ops squashfs_xz_comp_ops;

// id.cpp, fragment.cpp, export.cpp: the index loaders (the index, or an error pointer; *next
// becomes the first table block) and the lookups, which refuse entries beyond the counts.
[[nodiscard]] u64 *squashfs_id_table_load(superblock *sb, u64 id_table_start, u64 next_table,
					  u16 no_ids);
[[nodiscard]] int squashfs_id_get(superblock *sb, u32 index, u32 *id);
[[nodiscard]] u64 *squashfs_fragment_table_load(superblock *sb, u64 fragment_table_start,
						u64 next_table, u32 fragments);
[[nodiscard]] int squashfs_fragment_locate(superblock *sb, u32 fragment, u64 *fragment_block);
[[nodiscard]] u64 *squashfs_lookup_table_load(superblock *sb, u64 lookup_table_start,
					      u64 next_table, u32 inodes);
// The index of count entries of entry_size bytes at start, checked against limit.
[[nodiscard]] u64 *squashfs_index_load(superblock *sb, u64 start, u64 limit, u64 count,
				       u32 entry_size);
// The file-handle operations, installed as the superblock's export_ops when the image has
// an export table. Each gives a dentry, null for a handle it does not take, or an error
// pointer.
struct squashfs_export_operations {
	dentry *(*fh_to_dentry)(superblock *sb, const u32 *fh, int fh_len, int fh_type);
	dentry *(*fh_to_parent)(superblock *sb, const u32 *fh, int fh_len, int fh_type);
	dentry *(*get_parent)(dentry *child);
};
// Reads size bytes at byte position byte of the table whose index is given: size, or a
// negative error. Entries never straddle a metadata block.
[[nodiscard]] int squashfs_table_entry_read(superblock *sb, const u64 *index, u64 byte,
					    void *entry, int size);
extern const squashfs_export_operations squashfs_export_ops;
[[nodiscard]] dentry *squashfs_export_fh_dentry(superblock *sb, const u32 *fh, int fh_len,
						int fh_type);
[[nodiscard]] dentry *squashfs_export_fh_parent(superblock *sb, const u32 *fh, int fh_len,
						int fh_type);
[[nodiscard]] dentry *squashfs_export_parent(dentry *child);

// inode.cpp.
[[nodiscard]] inode *squashfs_iget(superblock *sb, squashfs_inode_ref ino_ref, u32 ino_number);
[[nodiscard]] int squashfs_inode_load(inode *node, squashfs_inode_ref ino_ref);

// block_list.cpp. The length word of file block index (its start in *block), or a negative
// error; a word with bit 31 set also reads as negative.
[[nodiscard]] int squashfs_block_locate(inode *node, int index, u64 *block);

// dir.cpp, namei.cpp, symlink.cpp, file.cpp.
extern const file_operations squashfs_dir_ops;
extern const inode_operations squashfs_dir_inode_ops;
extern const mapping_operations squashfs_symlink_aops;
extern const mapping_operations squashfs_aops;
extern const file_operations squashfs_file_ops;
int squashfs_dir_iterate(file *f, dir_context *ctx);
[[nodiscard]] dentry *squashfs_dir_lookup(inode *dir, dentry *d, unsigned flags);
int squashfs_link_readpage(file *f, page *pg);
int squashfs_file_readpage(file *f, page *pg);
// Fills the pages of target's block from slot (zeros without one): bytes of data from
// offset, skipping pages already valid or not to be had without waiting.
void squashfs_fill_pages_from_cache(page *target, squashfs_cache_slot *slot, int bytes,
				    int offset);
// Decodes the block at block with length word bsize into the pages it covers: 0 or a
// negative error (the caller fails the target page).
[[nodiscard]] int squashfs_block_readpages(page *target, u64 block, int bsize);

} // namespace kernel
