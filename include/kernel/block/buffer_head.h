// Buffer heads: one block of a block device held inside a page-cache page, either of the
// device's own cache (metadata a file system reads by block number) or of a file whose blocks
// a file system maps with a get_block callback. The buffers of one page form a ring hung off
// the page's private word, in ascending offset order, all of one size.
//
// References: every lookup (__find_get_block, __getblk_gfp, __bread_gfp) hands the caller one,
// dropped with brelse. I/O holds the buffer locked from submission to completion; synchronous
// requests also hold a reference that the completion drops. State bits change only through
// atomic bit operations, since completions run in interrupt context.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_types.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct address_space;
struct bdev;
struct buffer_head;
struct file;
struct inode;
struct superblock;
struct vm_area_struct;
struct vma_fault_request;
struct writeback_control;

// State bits (bit numbers); bit 4 is unused.
enum bh_state_bit : unsigned {
	BH_uptodate = 0,	// the bytes in memory are valid
	BH_dirty = 1,		// newer than the device
	BH_lock = 2,		// exclusive access or I/O in progress
	BH_req = 3,		// submitted at least once
	BH_mapped = 5,		// device and block number are valid
	BH_new = 6,		// just allocated by get_block; device contents undefined
	BH_async_read = 7,	// part of a whole-page read in flight
	BH_async_write = 8,	// part of a whole-page write in flight
	BH_delay = 9,		// space reserved, no block yet
	BH_boundary = 10,	// the next block is not contiguous with this one
	BH_write_eio = 11,	// the last write failed
	BH_unwritten = 12,	// allocated but not initialised on disk
	BH_quiet = 13,		// print no I/O errors
	BH_meta = 14,		// submit with the metadata request flag
	BH_prio = 15,		// submit with the priority request flag
};

// Called as end_io(bh, up_to_date) when I/O on the buffer ends; may run in interrupt context.
using bh_end_io_t = void (*)(buffer_head *bh, int uptodate);

struct buffer_head {
	u32 state;			// bh_state_bit bits, atomic
	buffer_head *this_page;		// next buffer of the page (ring)
	kernel::page *page;
	u64 blocknr;			// in units of size; all ones while unmapped
	u32 size;			// 512..4096 on a page; longer runs for get_block scratch
	char *data;			// page address plus offset
	kernel::bdev *bdev;
	bh_end_io_t end_io;
	void *private_data;		// the completion owner's word
	list_link assoc_buffers;	// on an inode mapping's private list (empty when not)
	address_space *assoc_map;	// whose private list holds it, or null
	atomic_t count;
};

// ---- State bits ----

inline bool bh_test(const buffer_head *bh, bh_state_bit b) { return __atomic_load_n(&bh->state, __ATOMIC_RELAXED) & (1u << b); }
inline void bh_set(buffer_head *bh, bh_state_bit b) { __atomic_fetch_or(&bh->state, 1u << b, __ATOMIC_SEQ_CST); }
inline void bh_clear(buffer_head *bh, bh_state_bit b) { __atomic_fetch_and(&bh->state, ~(1u << b), __ATOMIC_SEQ_CST); }
inline bool bh_test_and_set(buffer_head *bh, bh_state_bit b) { return __atomic_fetch_or(&bh->state, 1u << b, __ATOMIC_SEQ_CST) & (1u << b); }
inline bool bh_test_and_clear(buffer_head *bh, bh_state_bit b) { return __atomic_fetch_and(&bh->state, ~(1u << b), __ATOMIC_SEQ_CST) & (1u << b); }

inline bool buffer_uptodate(const buffer_head *bh) { return bh_test(bh, BH_uptodate); }
inline bool buffer_dirty(const buffer_head *bh) { return bh_test(bh, BH_dirty); }
inline bool buffer_locked(const buffer_head *bh) { return bh_test(bh, BH_lock); }
inline bool buffer_mapped(const buffer_head *bh) { return bh_test(bh, BH_mapped); }
inline bool buffer_new(const buffer_head *bh) { return bh_test(bh, BH_new); }
inline bool buffer_boundary(const buffer_head *bh) { return bh_test(bh, BH_boundary); }
inline bool buffer_write_io_error(const buffer_head *bh) { return bh_test(bh, BH_write_eio); }
inline void set_buffer_uptodate(buffer_head *bh) { bh_set(bh, BH_uptodate); }
inline void clear_buffer_uptodate(buffer_head *bh) { bh_clear(bh, BH_uptodate); }
inline void set_buffer_mapped(buffer_head *bh) { bh_set(bh, BH_mapped); }
inline void set_buffer_new(buffer_head *bh) { bh_set(bh, BH_new); }
inline void clear_buffer_dirty(buffer_head *bh) { bh_clear(bh, BH_dirty); }

// Maps the buffer one to one onto a device block.
inline void
map_bh(buffer_head *bh, kernel::bdev *bd, u64 block)
{
	bh_set(bh, BH_mapped);
	bh->bdev = bd;
	bh->blocknr = block;
}

// ---- The page ring ----

inline bool page_has_buffers(const page *pg) { return page_flag_test(pg, PG_private); }
inline buffer_head *page_buffers(const page *pg) { return reinterpret_cast<buffer_head *>(pg->private_); }
unsigned long bh_offset(const buffer_head *bh);

// A zeroed, counted buffer head, or null.
[[nodiscard]] buffer_head *alloc_buffer_head(gfp_t gfp);
// The buffer must be off every associated list (fatal otherwise).
void free_buffer_head(buffer_head *bh);
// A null-terminated chain for one page, offset 0 first; null without memory when retry is 0
// (retry 1 kicks memory free and tries again for ever). May sleep.
[[nodiscard]] buffer_head *alloc_page_buffers(page *pg, unsigned long size, int retry);
// Attaches a ring of unmapped buffers to a locked page, taking the page's state.
void create_empty_buffers(page *pg, unsigned long blocksize, u32 extra_state);
// The page's first buffer, creating buffers of the inode's block size first; page locked.
[[nodiscard]] buffer_head *page_buffers_ensure(page *pg, inode *node, u32 extra_state);
void set_bh_page(buffer_head *bh, page *pg, unsigned long offset);
void init_buffer(buffer_head *bh, bh_end_io_t end_io, void *private_data);
void touch_buffer(buffer_head *bh);
// 1 when the (locked) page's buffers were freed, 0 when one is busy.
[[nodiscard]] int try_to_free_buffers(page *pg);
void block_invalidatepage(page *pg, unsigned offset, unsigned length);
void buffer_check_dirty_writeback(page *pg, bool *dirty, bool *writeback);
[[nodiscard]] int block_is_partially_uptodate(page *pg, unsigned long from, unsigned long count);

// ---- The device-block cache ----

// Every lookup returns the buffer with one reference, or null.
[[nodiscard]] buffer_head *__find_get_block(kernel::bdev *bd, u64 block, unsigned size);
// Created when missing, not read; null for an invalid size or a block beyond the device.
[[nodiscard]] buffer_head *__getblk_gfp(kernel::bdev *bd, u64 block, unsigned size, gfp_t gfp);
[[nodiscard]] buffer_head *__getblk_slow(kernel::bdev *bd, u64 block, unsigned size, gfp_t gfp);
// Up to date (read synchronously when needed), or null on an I/O error. Sleeps.
[[nodiscard]] buffer_head *__bread_gfp(kernel::bdev *bd, u64 block, unsigned size, gfp_t gfp);
// Starts a read-ahead of the block; does not wait.
void __breadahead(kernel::bdev *bd, u64 block, unsigned size);
// Cleans and waits on a cached device buffer of a block newly allocated to a file.
void unmap_underlying_metadata(kernel::bdev *bd, u64 block);
// Empties the lookup cache (before a device's pages are dropped).
void invalidate_bh_lrus();

// The number of buffer heads in use exceeds the limit (rechecked every 4096 changes).
extern bool buffer_heads_exceed_limit;

// ---- References and the buffer lock ----

inline void get_bh(buffer_head *bh) { atomic_inc(&bh->count); }
inline void put_bh(buffer_head *bh) { (void)atomic_sub_return(1, &bh->count); }
// Drops a reference; warns (and changes nothing) when there is none.
void __brelse(buffer_head *bh);
// Forgets the buffer's dirty data and associated list, then __brelse.
void __bforget(buffer_head *bh);
inline void brelse(buffer_head *bh) { if (bh) __brelse(bh); }
inline void bforget(buffer_head *bh) { if (bh) __bforget(bh); }

void __lock_buffer(buffer_head *bh);	// sleeps until the lock is ours
void unlock_buffer(buffer_head *bh);
void __wait_on_buffer(buffer_head *bh);	// sleeps while locked
[[nodiscard]] inline bool trylock_buffer(buffer_head *bh) { return !bh_test_and_set(bh, BH_lock); }
inline void lock_buffer(buffer_head *bh) { if (!trylock_buffer(bh)) __lock_buffer(bh); }
inline void wait_on_buffer(buffer_head *bh) { if (buffer_locked(bh)) __wait_on_buffer(bh); }

// The superblock's device at its block size; file systems use these for metadata.
[[nodiscard]] buffer_head *sb_bread(superblock *sb, u64 block);
[[nodiscard]] buffer_head *sb_bread_unmovable(superblock *sb, u64 block);
[[nodiscard]] buffer_head *sb_getblk(superblock *sb, u64 block);
[[nodiscard]] buffer_head *sb_find_get_block(superblock *sb, u64 block);
void sb_breadahead(superblock *sb, u64 block);

// ---- Buffer I/O (rw: the block layer's request flags; bit 0 set is a write) ----

// 0, or -EOPNOTSUPP when the device refused the request (the completion has run).
[[nodiscard]] int _submit_bh(int rw, buffer_head *bh, unsigned long bio_flags);
[[nodiscard]] int submit_bh(int rw, buffer_head *bh);
// Starts I/O on each buffer that needs it (skipping locked ones); does not wait. Exactly the
// plain write value writes dirty buffers, anything else reads those not up to date.
void ll_rw_block(int rw, int count, buffer_head *bhs[]);
void write_dirty_buffer(buffer_head *bh, int rw);
// Writes the buffer when dirty and waits: 0, -EIO or the submission error.
[[nodiscard]] int __sync_dirty_buffer(buffer_head *bh, int rw);
[[nodiscard]] int sync_dirty_buffer(buffer_head *bh);
// Reads a locked buffer and waits: 0 or -EIO.
[[nodiscard]] int bh_submit_read(buffer_head *bh);
// 1 when up to date (unlocked), else 0 with the buffer locked.
[[nodiscard]] int bh_uptodate_or_lock(buffer_head *bh);
// Starts the write of block + 1 when it is cached and dirty.
void boundary_block_write(kernel::bdev *bd, u64 block, unsigned blocksize);

// Completions.
void end_buffer_read_sync(buffer_head *bh, int uptodate);
void buffer_nobh_read_done(buffer_head *bh, int uptodate);
void end_buffer_write_sync(buffer_head *bh, int uptodate);
void end_buffer_async_write(buffer_head *bh, int uptodate);
void buffer_async_read_done(buffer_head *bh, int uptodate);
void mark_buffer_async_write(buffer_head *bh);

// ---- Dirty tracking ----

void mark_buffer_dirty(buffer_head *bh);
// The page-dirtying operation of buffer-backed mappings: 1 when newly dirty.
int __set_page_dirty_buffers(page *pg);
// Dirties a device buffer on behalf of the inode and lists it for the inode's fsync.
void mark_buffer_dirty_inode(buffer_head *bh, inode *node);
void invalidate_inode_buffers(inode *node);
[[nodiscard]] bool inode_assoc_buffers_present(inode *node);
// 1 when the list could be emptied, 0 when a dirty buffer was met.
[[nodiscard]] int inode_assoc_buffers_drop(inode *node);
// Writes and waits on every associated buffer: 0 or -EIO. Sleeps.
[[nodiscard]] int sync_mapping_buffers(address_space *mapping);

// ---- Block-based page I/O through a get_block callback ----

// Maps file block `block` of the inode into bh (bh->size bytes asked for): sets device,
// block number and mapped for a block that exists or that create 1 allocated (new too for
// a fresh one); leaves bh unmapped for a hole with create 0. 0 or a negative error.
using get_block_t = int (*)(inode *node, u64 block, buffer_head *bh, int create);

[[nodiscard]] int block_read_full_page(page *pg, get_block_t get_block);
[[nodiscard]] int __block_write_begin(page *pg, s64 pos, unsigned len, get_block_t get_block);
[[nodiscard]] int block_write_begin(address_space *mapping, s64 pos, unsigned len, unsigned flags,
				    page **pagep, get_block_t get_block);
[[nodiscard]] int block_write_end(file *f, address_space *mapping, s64 pos, unsigned len,
				  unsigned copied, page *pg, void *fsdata);
[[nodiscard]] int generic_write_end(file *f, address_space *mapping, s64 pos, unsigned len,
				    unsigned copied, page *pg, void *fsdata);
[[nodiscard]] int block_commit_write(page *pg, unsigned from, unsigned to);
void page_zero_new_buffers(page *pg, unsigned from, unsigned to);
[[nodiscard]] int cont_write_begin(file *f, address_space *mapping, s64 pos, unsigned len,
				   unsigned flags, page **pagep, void **fsdata,
				   get_block_t get_block, s64 *bytes);
[[nodiscard]] int generic_cont_expand_simple(inode *node, s64 size);
[[nodiscard]] int block_write_full_page(page *pg, get_block_t get_block, writeback_control *wbc);
[[nodiscard]] int block_truncate_page(address_space *mapping, s64 from, get_block_t get_block);
[[nodiscard]] int __block_page_mkwrite(vm_area_struct *vma, vma_fault_request *vmf,
				       get_block_t get_block);
[[nodiscard]] int block_page_mkwrite(vm_area_struct *vma, vma_fault_request *vmf,
				     get_block_t get_block);
u64 generic_block_bmap(address_space *mapping, u64 block, get_block_t get_block);
[[nodiscard]] int nobh_write_begin(address_space *mapping, s64 pos, unsigned len, unsigned flags,
				   page **pagep, void **fsdata, get_block_t get_block);
[[nodiscard]] int nobh_write_end(file *f, address_space *mapping, s64 pos, unsigned len,
				 unsigned copied, page *pg, void *fsdata);
[[nodiscard]] int nobh_writepage(page *pg, get_block_t get_block, writeback_control *wbc);
[[nodiscard]] int nobh_truncate_page(address_space *mapping, s64 from, get_block_t get_block);

// ---- Start-up and the old interfaces ----

// The "buffer_head" cache and the buffer-head limit; before the VFS caches.
void buffer_cache_setup();
// Thaws every frozen block-device file system (the system-request key); any context.
void thaw_all_emergency();
[[nodiscard]] long sys_bdflush(int func, long data);

} // namespace kernel
