// The page cache of one file or block device as the inode cache sets it up: its owner, its
// operations and the counts eviction checks. The page-cache code fills in the rest of its
// life (lookup, insertion, truncation, writeback).
#pragma once

#include <kernel/gfp.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct inode;
struct file;
struct page;
struct backing_dev_info;

// Operations on a mapping's pages; every slot may be null.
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
};

struct address_space {
	kernel::inode *host;
	const mapping_operations *a_ops;
	gfp_t flags;			// allocation mask for its pages
	unsigned long nrpages;
	unsigned long nrshadows;
	unsigned long writeback_index;
	int i_mmap_writable;
	backing_dev_info *bdi;
	void *private_data;
	list_link private_list;
};

// Zeroes the mapping and initialises its lists (the inode cache's object constructor).
void address_space_init_once(address_space *mapping);

} // namespace kernel
