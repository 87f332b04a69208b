// The page cache of one file or block device: its pages in a radix tree indexed by page
// number, the user areas that map it, and the operations that fill and write its pages.
// The tree lock is taken by disabling local interrupts (one processor, no preemption);
// the area tree and the nonlinear list are under i_mmap_mutex.
#pragma once

#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <lib/tree/radix_tree.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct inode;
struct file;
struct page;
struct backing_dev_info;
struct kiocb;
struct iov_iter;

// Operations on a mapping's pages; every slot may be null (the page cache then does
// without: no readpage means the file cannot be read or mapped through the cache, no
// write_begin/write_end means it cannot be written through it).
struct mapping_operations {
	int (*writepage)(page *pg, void *wbc);
	int (*readpage)(file *f, page *pg);
	int (*writepages)(struct address_space *mapping, void *wbc);
	int (*set_page_dirty)(page *pg);
	int (*readpages)(file *f, struct address_space *mapping, list_link *pages, unsigned count);
	int (*write_begin)(file *f, struct address_space *mapping, s64 pos, unsigned len,
			   unsigned flags, page **pagep, void **fsdata);
	int (*write_end)(file *f, struct address_space *mapping, s64 pos, unsigned len,
			 unsigned copied, page *pg, void *fsdata);
	u32 (*bmap)(struct address_space *mapping, u32 block);
	void (*invalidatepage)(page *pg, unsigned offset, unsigned length);
	int (*releasepage)(page *pg, gfp_t gfp);
	void (*freepage)(page *pg);
	ssize_t (*direct_IO)(int rw, kiocb *iocb, iov_iter *iter, s64 pos);
	int (*migratepage)(struct address_space *mapping, page *newpage, page *pg, int mode);
	int (*launder_page)(page *pg);
	int (*is_partially_uptodate)(page *pg, unsigned long from, unsigned long count);
	int (*error_remove_page)(struct address_space *mapping, page *pg);
};

// Bits of address_space::flags above the allocation mask (bits 0-24).
constexpr unsigned AS_EIO = 25;		// an I/O error was seen
constexpr unsigned AS_ENOSPC = 26;	// an out-of-space error was seen
constexpr unsigned AS_UNEVICTABLE = 28;	// pages stay on the unevictable list
constexpr unsigned AS_EXITING = 29;	// the inode is being evicted: leave no shadows
constexpr gfp_t MAPPING_GFP_MASK = (1u << 25) - 1;

// Radix-tree tags of the page tree.
constexpr unsigned PAGECACHE_TAG_DIRTY = 0;
constexpr unsigned PAGECACHE_TAG_WRITEBACK = 1;
constexpr unsigned PAGECACHE_TAG_TOWRITE = 2;

struct address_space {
	kernel::inode *host;
	const mapping_operations *a_ops;
	gfp_t flags;			// allocation mask for its pages, then the AS_ bits
	// Under the tree lock (interrupts off).
	radix_tree page_tree;
	unsigned long nrpages;
	unsigned long nrshadows;
	unsigned long writeback_index;
	// Under i_mmap_mutex: the linear areas by page range, the nonlinear ones on a list.
	mutex i_mmap_mutex;
	rb_root i_mmap;
	list_link i_mmap_nonlinear;
	int i_mmap_writable;		// shared writable areas
	backing_dev_info *bdi;
	void *private_data;
	list_link private_list;
};

// Zeroes the mapping and initialises its tree, lock and lists (the inode cache's object
// constructor).
void address_space_init_once(address_space *mapping);

inline gfp_t mapping_gfp_mask(const address_space *mapping) { return mapping->flags & MAPPING_GFP_MASK; }

inline bool
mapping_writably_mapped(const address_space *mapping)
{
	return __atomic_load_n(&mapping->i_mmap_writable, __ATOMIC_RELAXED) > 0;
}

// A shared mapping being made counts as a possible writer from before the file's mmap
// until its area is linked (which takes the lasting count), so that a seal added meanwhile
// cannot miss it: 0, or -EPERM while writable mappings are denied (a negative count).
[[nodiscard]] inline int
mapping_map_writable(address_space *mapping)
{
	int count = __atomic_load_n(&mapping->i_mmap_writable, __ATOMIC_SEQ_CST);
	do {
		if (count < 0)
			return -EPERM;
	} while (!__atomic_compare_exchange_n(&mapping->i_mmap_writable, &count, count + 1, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
	return 0;
}

inline void
mapping_unmap_writable(address_space *mapping)
{
	(void)__atomic_sub_fetch(&mapping->i_mmap_writable, 1, __ATOMIC_SEQ_CST);
}

inline bool
mapping_mapped(const address_space *mapping)
{
	return mapping->i_mmap.node || !list_empty(&mapping->i_mmap_nonlinear);
}

// Records a writeback error on the mapping for the next wait to report.
inline void
mapping_set_error(address_space *mapping, int err)
{
	if (err)
		__atomic_fetch_or(&mapping->flags, 1u << (err == -ENOSPC ? AS_ENOSPC : AS_EIO),
				  __ATOMIC_SEQ_CST);
}

} // namespace kernel
