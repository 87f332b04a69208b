// The page cache: lookup, insertion and removal of a mapping's pages, the page lock and
// the waits on page bits, page I/O completion, reading pages through a filler, and the
// generic file operations built on them (buffered read and write, file mappings,
// truncation and invalidation, writeback waits).
//
// A cached page holds one reference for the cache; lookups return pages with a reference
// of their own, dropped with put_page. Exceptional entries (bit 1 set) are shadows or
// swap entries and carry no reference.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_types.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/types.h>

namespace kernel {

struct file;
struct inode;
struct kiocb;
struct iov_iter;
struct mm_struct;
struct vm_area_struct;
struct vma_fault_request;
struct vma_operations;
struct wait_queue_head;
struct wait_queue_entry;

constexpr unsigned PAGE_CACHE_SHIFT = 12;
constexpr u32 PAGE_CACHE_SIZE = 1u << PAGE_CACHE_SHIFT;

// A readpage (or similar) result: the page was unlocked because it was truncated; look it
// up again.
constexpr int PAGE_TRUNCATED_RETRY = 0x80001;

// pagecache_get_page flags.
constexpr int PCG_ACCESSED = 1;
constexpr int PCG_LOCK = 2;
constexpr int PCG_CREATE = 4;
constexpr int PCG_WRITE = 8;
constexpr int PCG_NOFS = 16;
constexpr int PCG_NOWAIT = 32;

// write_begin flags.
constexpr unsigned AOP_FLAG_UNINTERRUPTIBLE = 1;
constexpr unsigned AOP_FLAG_NOFS = 4;

inline bool
radix_tree_exceptional_entry(const void *entry)
{
	return reinterpret_cast<uintptr_t>(entry) & 2;
}

// Lookup. None sleeps except where a page lock is taken.
[[nodiscard]] void *find_get_entry(address_space *mapping, unsigned long index);
[[nodiscard]] void *find_lock_entry(address_space *mapping, unsigned long index);
[[nodiscard]] page *pagecache_get_page(address_space *mapping, unsigned long index, int fgp_flags,
				       gfp_t gfp_mask);
[[nodiscard]] inline page *find_get_page(address_space *mapping,
					 unsigned long index) { return pagecache_get_page(mapping,
					 index, 0, 0); }
[[nodiscard]] inline page *find_lock_page(address_space *mapping,
					  unsigned long index) { return pagecache_get_page(mapping,
					  index, PCG_LOCK, 0); }
[[nodiscard]] inline page *
find_or_create_page(address_space *mapping, unsigned long index, gfp_t gfp_mask)
{
	return pagecache_get_page(mapping, index, PCG_LOCK | PCG_ACCESSED | PCG_CREATE, gfp_mask);
}
// The entry (page with a reference, or exceptional entry) at index, or null; mm's
// residency and mapping code use it.
[[nodiscard]] void *page_cache_find_entry(address_space *mapping, u32 index);
unsigned page_cache_gather_entries(address_space *mapping, unsigned long start, unsigned nr,
				   void **entries, unsigned long *indices);
unsigned page_cache_gather_pages(address_space *mapping, unsigned long start, unsigned nr, page **pages);
unsigned find_get_pages_contig(address_space *mapping, unsigned long index, unsigned nr, page **pages);
unsigned find_get_pages_tag(address_space *mapping, unsigned long *index, unsigned tag, unsigned nr,
			    page **pages);
unsigned long page_cache_next_hole(address_space *mapping, unsigned long index, unsigned long max_scan);
unsigned long page_cache_prev_hole(address_space *mapping, unsigned long index, unsigned long max_scan);

// Insertion and removal: 0 or -ENOMEM/-EEXIST. The page must be locked for removal.
[[nodiscard]] int add_to_page_cache_locked(page *pg, address_space *mapping, unsigned long index,
					   gfp_t gfp_mask);
[[nodiscard]] int add_to_page_cache_lru(page *pg, address_space *mapping, unsigned long index,
					gfp_t gfp_mask);
void page_cache_delete_locked(page *pg, void *shadow);
void delete_from_page_cache(page *pg);
[[nodiscard]] int replace_page_cache_page(page *old, page *replacement, gfp_t gfp_mask);
[[nodiscard]] int try_to_release_page(page *pg, gfp_t gfp_mask);

// The page lock and the waits on page bits. The waits sleep. (The end of writeback and its
// wait are the writeback code's, <kernel/writeback.h>.)
wait_queue_head *page_waitqueue(page *pg);
void wait_on_page_bit(page *pg, int bit);
[[nodiscard]] int wait_on_page_bit_killable_timeout(page *pg, int bit, unsigned long timeout);
[[nodiscard]] int page_wait_locked_killable(page *pg);
void __lock_page(page *pg);
[[nodiscard]] int __lock_page_killable(page *pg);
[[nodiscard]] int page_lock_or_retry(page *pg, mm_struct *mm, u32 fault_flags);
void unlock_page(page *pg);
void add_page_wait_queue(page *pg, wait_queue_entry *waiter);
void page_endio(page *pg, int is_write, int err);

[[nodiscard]] inline bool
trylock_page(page *pg)
{
	return !(__atomic_fetch_or(&pg->flags, 1ul << PG_locked, __ATOMIC_ACQUIRE) & (1ul << PG_locked));
}

inline void
lock_page(page *pg)
{
	if (!trylock_page(pg))
		__lock_page(pg);
}

[[nodiscard]] inline int
lock_page_killable(page *pg)
{
	return trylock_page(pg) ? 0 : __lock_page_killable(pg);
}

inline void
wait_on_page_locked(page *pg)
{
	if (page_flag_test(pg, PG_locked))
		wait_on_page_bit(pg, PG_locked);
}

// Filling pages.
using page_filler = int (*)(void *data, page *pg);
[[nodiscard]] page *page_cache_read_filled(address_space *mapping, unsigned long index,
					   page_filler filler, void *data, gfp_t gfp_mask);
[[nodiscard]] page *read_cache_page(address_space *mapping, unsigned long index, page_filler filler,
				    void *data);
[[nodiscard]] page *read_cache_page_gfp(address_space *mapping, unsigned long index,
					gfp_t gfp_mask);
[[nodiscard]] page *grab_cache_page_write_begin(address_space *mapping, unsigned long index,
						unsigned aop_flags);
[[nodiscard]] int pagecache_write_begin(file *f, address_space *mapping, s64 pos, unsigned len,
					unsigned flags, page **pagep, void **fsdata);
[[nodiscard]] int pagecache_write_end(file *f, address_space *mapping, s64 pos, unsigned len,
				      unsigned copied, page *pg, void *fsdata);

// Buffered file I/O.
[[nodiscard]] ssize_t generic_file_read_iter(kiocb *iocb, iov_iter *iter);
[[nodiscard]] ssize_t generic_file_write_iter(kiocb *iocb, iov_iter *iter);
[[nodiscard]] ssize_t __generic_file_write_iter(kiocb *iocb, iov_iter *iter);
[[nodiscard]] int generic_write_checks(file *f, s64 *pos, size_t *count, int is_block_device);
[[nodiscard]] ssize_t generic_file_direct_write(kiocb *iocb, iov_iter *iter, s64 pos);
[[nodiscard]] ssize_t generic_perform_write(file *f, iov_iter *iter, s64 pos);

// File mappings.
extern const vma_operations generic_file_vm_ops;
[[nodiscard]] int generic_file_mmap(file *f, vm_area_struct *vma);
[[nodiscard]] int generic_file_readonly_mmap(file *f, vm_area_struct *vma);
[[nodiscard]] int filemap_fault(vm_area_struct *vma, vma_fault_request *vmf);
void filemap_map_pages(vm_area_struct *vma, vma_fault_request *vmf);
[[nodiscard]] int filemap_page_mkwrite(vm_area_struct *vma, vma_fault_request *vmf);
// Zaps user mappings of the file's bytes [start, start + length) (length 0: to the end);
// even_cows also removes private copies.
void unmap_mapping_range(address_space *mapping, s64 start, s64 length, int even_cows);
// The user areas that map a file: the linear ones in an interval tree, the nonlinear ones on
// a list, both under the mapping's i_mmap_mutex (the lock pair takes it; may sleep).
void mapping_areas_lock(address_space *mapping) ACQUIRE(mapping->i_mmap_mutex);
void mapping_areas_unlock(address_space *mapping) RELEASE(mapping->i_mmap_mutex);
rb_root *mapping_area_tree(address_space *mapping);
list_link *mapping_nonlinear_areas(address_space *mapping);
// The page-cache mapping of a file's pages; null for no file.
address_space *file_mapping(file *f);
address_space *file_page_mapping(file *f);
// Moves a linear file area onto its mapping's nonlinear list and sets VMA_NONLINEAR.
void vma_file_make_nonlinear(vm_area_struct *area);

// Writeback starters and waits: 0 or an error.
[[nodiscard]] int filemap_write_range(address_space *mapping, s64 start, s64 end, int sync_mode);
[[nodiscard]] int filemap_fdatawrite(address_space *mapping);
[[nodiscard]] int filemap_flush(address_space *mapping);
[[nodiscard]] int filemap_fdatawrite_range(address_space *mapping, s64 start, s64 end);
[[nodiscard]] int filemap_fdatawait_range(address_space *mapping, s64 start, s64 end);
[[nodiscard]] int filemap_fdatawait(address_space *mapping);
[[nodiscard]] int filemap_write_and_wait(address_space *mapping);
[[nodiscard]] int filemap_write_and_wait_range(address_space *mapping, s64 start, s64 end);
[[nodiscard]] int mapping_collect_errors(address_space *mapping);

// Truncation and invalidation (callers hold the inode's mutex).
void truncate_inode_pages_range(address_space *mapping, s64 lstart, s64 lend);
void truncate_inode_pages(address_space *mapping, s64 lstart);
void truncate_inode_pages_final(address_space *mapping);
void truncate_pagecache(inode *node, s64 newsize);
void truncate_setsize(inode *node, s64 newsize);
void truncate_pagecache_range(inode *node, s64 lstart, s64 lend);
void pagecache_isize_extended(inode *node, s64 from, s64 to);
void cancel_dirty_page(page *pg, unsigned account_size);
[[nodiscard]] int generic_error_remove_page(address_space *mapping, page *pg);
unsigned long invalidate_mapping_pages(address_space *mapping, unsigned long start,
				       unsigned long end);
[[nodiscard]] int invalidate_inode_pages2_range(address_space *mapping, unsigned long start,
						unsigned long end);
[[nodiscard]] int invalidate_inode_pages2(address_space *mapping);
void page_range_invalidate(page *pg, unsigned offset, unsigned length);

} // namespace kernel
