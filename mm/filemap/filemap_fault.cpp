// File mappings: the generic mmap operation and the fault handlers of file areas. A fault
// finds the page in the cache (reading it with readpage when missing or invalid) and
// hands it back locked; fault-around maps the already valid cached pages near a read fault
// read-only in one go; the first write to a shared page marks it dirty.
#include <asm/mm/cacheflush.h>
#include <asm/mm/tlbflush.h>
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/readahead.h>
#include <kernel/pagecache/writeback.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr gfp_t KERNEL_ALLOC_MASK = 0xd0;
// Misses of a file's mappings are counted up to the limit; above the random mark a miss
// reads nothing around it.
constexpr unsigned MMAP_MISSES_LIMIT = 1000;
constexpr unsigned MMAP_MISSES_RANDOM = 100;

unsigned long
file_size_pages(const address_space *mapping)
{
	const s64 size = mapping->host->size;
	return size <= 0 ? 0 : static_cast<unsigned long>((u64(size) + PAGE_CACHE_SIZE - 1) >> 12);
}

// Reads a page that is not in the cache: 0, or fault result bits.
u32
fault_read_missing(file *f, address_space *mapping, unsigned long index)
{
	int err;
	do {
		page *pg = __alloc_pages_nodemask(mapping_gfp_mask(mapping) | __GFP_COLD, 0,
						  node_zonelist(), nullptr);
		if (!pg)
			return FAULT_RES_OOM;
		err = add_to_page_cache_lru(pg, mapping, index, KERNEL_ALLOC_MASK);
		if (!err)
			err = mapping->a_ops->readpage(f, pg);
		else if (err == -EEXIST)
			err = 0;
		put_page(pg);
	} while (err == PAGE_TRUNCATED_RETRY);
	if (!err)
		return 0;
	return err == -ENOMEM ? FAULT_RES_OOM : FAULT_RES_SIGBUS;
}

// A hit: the mapping is being used as expected, and a marked page starts the next window.
void
mmap_readahead_async(vm_area_struct *vma, file *f, page *pg, unsigned long index)
{
	if (vma->vm_flags & VMA_RAND_READ)
		return;
	if (f->ra.map_misses > 0)
		f->ra.map_misses--;
	if (page_flag_test(pg, PG_reclaim))
		page_cache_async_readahead(f->mapping, &f->ra, f, pg, index, f->ra.ra_max);
}

// A miss: read around the fault, unless misses show that the mapping is used at random.
void
mmap_readahead_sync(vm_area_struct *vma, file *f, unsigned long index)
{
	file_ra_state *ra = &f->ra;
	if ((vma->vm_flags & VMA_RAND_READ) || !ra->ra_max)
		return;
	if (vma->vm_flags & VMA_SEQ_READ) {
		page_cache_sync_readahead(f->mapping, ra, f, index, ra->ra_max);
		return;
	}
	if (ra->map_misses < MMAP_MISSES_LIMIT)
		ra->map_misses++;
	if (ra->map_misses > MMAP_MISSES_RANDOM)
		return;
	const unsigned long size = ra->ra_max < READAHEAD_CAP_PAGES ? ra->ra_max : READAHEAD_CAP_PAGES;
	const unsigned long start = index > size / 2 ? index - size / 2 : 0;
	ra->ra_start = start;
	ra->ra_size = unsigned(size);
	ra->ra_async = unsigned(size / 4);
	(void)readahead_submit(f->mapping, f, start, size, size / 4);
}

} // namespace

int
filemap_fault(vm_area_struct *vma, vma_fault_request *vmf)
{
	file *f = vma->vm_file;
	address_space *mapping = f->mapping;
	const unsigned long index = vmf->page_offset;
	u32 ret = 0;
	if (index >= file_size_pages(mapping))
		return FAULT_RES_SIGBUS;
	page *pg = find_get_page(mapping, index);
	if (pg && !(vmf->flags & FAULT_REQ_TRIED)) {
		mmap_readahead_async(vma, f, pg, index);
	} else if (!pg) {
		mmap_readahead_sync(vma, f, index);
		ret |= FAULT_RES_MAJOR;
		pg = find_get_page(mapping, index);
	}
	for (;;) {
		if (!pg) {
			ret |= FAULT_RES_MAJOR;
			const u32 err = fault_read_missing(f, mapping, index);
			if (err)
				return int(err);
			pg = find_get_page(mapping, index);
			if (!pg)
				continue;
		}
		if (!page_lock_or_retry(pg, vma->mm, vmf->flags)) {
			put_page(pg);
			return int(ret | FAULT_RES_RETRY);
		}
		if (pg->mapping != mapping) {
			unlock_page(pg);
			put_page(pg);
			pg = find_get_page(mapping, index);
			continue;
		}
		if (page_flag_test(pg, PG_uptodate))
			break;
		page_flag_clear(pg, PG_error);
		int err = mapping->a_ops->readpage(f, pg);
		if (!err) {
			wait_on_page_locked(pg);
			if (!page_flag_test(pg, PG_uptodate))
				err = -EIO;
		}
		put_page(pg);
		if (err == -ENOMEM)
			return FAULT_RES_OOM;
		if (err && err != PAGE_TRUNCATED_RETRY) {
			f->ra.ra_max /= 4;
			return FAULT_RES_SIGBUS;
		}
		pg = find_get_page(mapping, index);
	}
	// Truncated past while we waited for the lock.
	if (index >= file_size_pages(mapping)) {
		unlock_page(pg);
		put_page(pg);
		return FAULT_RES_SIGBUS;
	}
	vmf->page = pg;
	return int(ret | FAULT_RES_LOCKED);
}

void
filemap_map_pages(vm_area_struct *vma, vma_fault_request *vmf)
{
	address_space *mapping = vma->vm_file->mapping;
	mm_struct *mm = vma->mm;
	const unsigned long first = vmf->page_offset;
	for (unsigned long index = first; index <= vmf->last_offset; index++) {
		pte_t *ptep = vmf->pte + (index - first);
		const u32 address = vmf->address + u32((index - first) << 12);
		if (!pte_none(*ptep))
			continue;
		void *entry = find_get_entry(mapping, index);
		if (!entry || radix_tree_exceptional_entry(entry))
			continue;
		page *pg = static_cast<page *>(entry);
		if (!page_flag_test(pg, PG_uptodate) || page_flag_test(pg, PG_reclaim) ||
		    !trylock_page(pg)) {
			put_page(pg);
			continue;
		}
		if (pg->mapping != mapping || !page_flag_test(pg, PG_uptodate) ||
		    index >= file_size_pages(mapping)) {
			unlock_page(pg);
			put_page(pg);
			continue;
		}
		if (vma->vm_file->ra.map_misses > 0)
			vma->vm_file->ra.map_misses--;
		// Read-only: a write faults again and goes through the write path.
		const pte_t pte = mk_pte(pg, vma->page_prot);
		atomic_add_return(1, &mm->resident[MM_FILE_PAGES]);
		page_add_file_mapping(pg);
		pte_set_with_cache_sync(&mm->context, address, ptep, pte);
		tlb_update_from_pte(&mm->context, address, pte);
		unlock_page(pg);
	}
}

int
filemap_page_mkwrite(vm_area_struct *vma, vma_fault_request *vmf)
{
	file *f = vma->vm_file;
	inode *node = f->mapping->host;
	page *pg = vmf->page;
	superblock *sb = node->sb;
	const bool frozen_level = sb && __sb_start_write(sb, SB_FREEZE_PAGEFAULT, true);
	(void)file_update_time(f);
	lock_page(pg);
	u32 ret = FAULT_RES_LOCKED;
	if (pg->mapping != node->mapping) {
		unlock_page(pg);
		ret = FAULT_RES_NOPAGE;
	} else {
		(void)set_page_dirty(pg);
		wait_for_stable_page(pg);
	}
	if (frozen_level)
		__sb_end_write(sb, SB_FREEZE_PAGEFAULT);
	return int(ret);
}

const vma_operations generic_file_vm_ops = {
	.open = nullptr,
	.close = nullptr,
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
	.access = nullptr,
	.name = nullptr,
	.remap_pages = generic_file_remap_pages,
};

int
generic_file_mmap(file *f, vm_area_struct *vma)
{
	if (!f->mapping->a_ops->readpage)
		return -ENOEXEC;
	if (!(f->flags & O_NOATIME))
		touch_atime(&f->f_path);
	vma->vm_ops = &generic_file_vm_ops;
	return 0;
}

int
generic_file_readonly_mmap(file *f, vm_area_struct *vma)
{
	if ((vma->vm_flags & VMA_SHARED) && (vma->vm_flags & VMA_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(f, vma);
}

} // namespace kernel
