// The generic page-fault handler of user address spaces: it makes the entry of a faulting
// address valid for the access, mapping the zero page or a fresh zeroed page for anonymous
// memory, asking the area's operations for file pages, reading pages back from swap, and
// breaking copy-on-write by reusing or copying the page. It never decides permissions; the
// architecture's handler has checked them and only failure comes back, as result bits.
//
// One processor, no preemption: the page-table lock is empty. Wherever a path may sleep
// (allocation, page lock, I/O, page_mkwrite) it re-reads the entry afterwards and gives up
// quietly (result 0) when it no longer equals the entry saved at the start; the access then
// faults again if it still needs to.
#include <asm/mm/cacheflush.h>
#include <asm/mm/tlbflush.h>
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <lib/string.h>

#include "page_ops.h"

namespace kernel {

namespace {

constexpr gfp_t user_page_gfp = GFP_HIGHUSER_MOVABLE;

u32 fault_around = 65536;

struct fault_ctx {
	mm_struct *mm;
	vm_area_struct *area;
	u32 address;
	u32 flags;
	pte_t *ptep;
	pte_t saved;
};

bool entry_changed(const fault_ctx &f) { return *f.ptep != f.saved; }
bool is_write(const fault_ctx &f) { return f.flags & FAULT_REQ_WRITE; }

void
resident_add(mm_struct *mm, mm_resident_counter which, int delta)
{
	atomic_add_return(delta, &mm->resident[which]);
}

// Stores a new present entry and loads it into the TLB.
void
entry_install(const fault_ctx &f, pte_t entry)
{
	pte_set_with_cache_sync(&f.mm->context, f.address, f.ptep, entry);
	tlb_update_from_pte(&f.mm->context, f.address, entry);
}

pte_t
entry_for_write(vm_area_struct *area, pte_t entry)
{
	entry = pte_mkdirty(entry);
	if (area->vm_flags & VMA_WRITE)
		entry = pte_mkwrite(entry);
	return entry;
}

void
page_mark_uptodate(page *pg)
{
	page_flag_set(pg, PG_uptodate);
}

// A zeroed page for a user address, its data written back when the kernel's view and the
// user's differ in colour.
page *
user_page_zeroed(u32 address)
{
	page *pg = kernel_pages_alloc(user_page_gfp, 0);
	if (!pg)
		return nullptr;
	void *kaddr = page_address(pg);
	clear_page(kaddr);
	if (pages_do_alias(u32(uintptr_t(kaddr)), address))
		flush_data_cache_page(kaddr);
	page_mark_uptodate(pg);
	return pg;
}

// The copy-on-write copy of src for a user address.
void
page_copy_for_user(page *dst, page *src, u32 address, vm_area_struct *)
{
	void *to = page_address(dst);
	copy_page(to, page_address(src));
	if (pages_do_alias(u32(uintptr_t(to)), address))
		flush_data_cache_page(to);
}

u32
anonymous_fault(fault_ctx &f)
{
	vm_area_struct *area = f.area;
	const u32 page_addr = f.address & ~0xfffu;
	// Keep one page of the area below the lowest touched page of a stack.
	if ((area->vm_flags & VMA_GROWSDOWN) && page_addr == area->start) {
		vm_area_struct *below = area->prev;
		if (below && below->end == area->start) {
			if (!(below->vm_flags & VMA_GROWSDOWN))
				return FAULT_RES_SIGSEGV;
		} else if (vma_extend_downwards(area, page_addr - 4096)) {
			return FAULT_RES_SIGSEGV;
		}
	}
	if (!is_write(f)) {
		const pte_t entry = mk_pte(zero_page_for(f.address), area->page_prot);
		if (!pte_none(*f.ptep))
			return 0;
		entry_install(f, entry);
		return 0;
	}
	if (anon_vma_ensure(area))
		return FAULT_RES_OOM;
	page *pg = user_page_zeroed(f.address);
	if (!pg)
		return FAULT_RES_OOM;
	const pte_t entry = entry_for_write(area, mk_pte(pg, area->page_prot));
	if (!pte_none(*f.ptep)) {
		put_page(pg);
		return 0;
	}
	resident_add(f.mm, MM_ANON_PAGES, 1);
	page_add_new_anon_mapping(pg, area, f.address);
	lru_cache_add_new_anon(pg, area);
	entry_install(f, entry);
	return 0;
}

// Asks the area's fault operation for the page; on success the page comes back locked.
u32
fault_call_handler(fault_ctx &f, u32 page_offset, page **out)
{
	vma_fault_request req = {.flags = f.flags, .page_offset = page_offset,
				 .address = f.address & ~0xfffu, .page = nullptr,
				 .last_offset = 0, .pte = nullptr};
	const u32 ret = u32(f.area->vm_ops->fault(f.area, &req));
	if (ret & (FAULT_RES_ERROR | FAULT_RES_NOPAGE | FAULT_RES_RETRY))
		return ret;
	if (!(ret & FAULT_RES_LOCKED))
		lock_page(req.page);
	*out = req.page;
	return ret;
}

void
fault_install_page(fault_ctx &f, page *pg, bool write, bool anonymous)
{
	pte_t entry = mk_pte(pg, f.area->page_prot);
	if (write)
		entry = entry_for_write(f.area, entry);
	if (anonymous) {
		resident_add(f.mm, MM_ANON_PAGES, 1);
		page_add_new_anon_mapping(pg, f.area, f.address);
	} else {
		resident_add(f.mm, MM_FILE_PAGES, 1);
		page_add_file_mapping(pg);
	}
	entry_install(f, entry);
}

// Maps the already cached pages around a read fault in one go.
void
fault_around_map(fault_ctx &f, u32 page_offset)
{
	vm_area_struct *area = f.area;
	const u32 n = fault_around >> 12;
	u32 start = f.address & ~((n << 12) - 1);
	if (start < area->start)
		start = area->start;
	const u32 k = ((f.address - start) >> 12) % PTRS_PER_PTE;
	pte_t *ptep = f.ptep - k;
	u32 offset = page_offset - k;
	u32 address = (f.address & ~0xfffu) - (k << 12);
	u32 last = offset + (PTRS_PER_PTE - 1 - pte_index(address));
	const u32 area_last = area->page_offset + vma_pages(area) - 1;
	if (area_last < last)
		last = area_last;
	if (offset + n - 1 < last)
		last = offset + n - 1;
	while (!pte_none(*ptep)) {
		ptep++;
		offset++;
		address += 4096;
		if (offset > last || address >= area->end)
			return;
	}
	vma_fault_request req = {.flags = f.flags, .page_offset = offset, .address = address,
				 .page = nullptr, .last_offset = last, .pte = ptep};
	area->vm_ops->map_pages(area, &req);
}

u32
fault_file_read(fault_ctx &f, u32 page_offset)
{
	if (f.area->vm_ops->map_pages && !(f.flags & FAULT_REQ_NONLINEAR) && (fault_around >> 12) > 1) {
		fault_around_map(f, page_offset);
		if (entry_changed(f))
			return 0;
	}
	page *pg = nullptr;
	const u32 ret = fault_call_handler(f, page_offset, &pg);
	if (ret & (FAULT_RES_ERROR | FAULT_RES_NOPAGE | FAULT_RES_RETRY))
		return ret;
	if (entry_changed(f)) {
		unlock_page(pg);
		put_page(pg);
		return ret;
	}
	fault_install_page(f, pg, false, false);
	unlock_page(pg);
	return ret;
}

u32
fault_file_private_write(fault_ctx &f, u32 page_offset)
{
	if (anon_vma_ensure(f.area))
		return FAULT_RES_OOM;
	page *copy = kernel_pages_alloc(user_page_gfp, 0);
	if (!copy)
		return FAULT_RES_OOM;
	page *pg = nullptr;
	const u32 ret = fault_call_handler(f, page_offset, &pg);
	if (ret & (FAULT_RES_ERROR | FAULT_RES_NOPAGE | FAULT_RES_RETRY)) {
		put_page(copy);
		return ret;
	}
	page_copy_for_user(copy, pg, f.address, f.area);
	page_mark_uptodate(copy);
	if (entry_changed(f)) {
		unlock_page(pg);
		put_page(pg);
		put_page(copy);
		return ret;
	}
	fault_install_page(f, copy, true, true);
	lru_cache_add_new_anon(copy, f.area);
	unlock_page(pg);
	put_page(pg);
	return ret;
}

address_space *
page_mapping_of(page *pg)
{
	return page_is_anon(pg) ? nullptr : static_cast<address_space *>(pg->mapping);
}

// page_mkwrite: the file system may refuse or prepare the page; the page comes back locked
// with FAULT_RES_LOCKED, or 0 when it was truncated meanwhile (the access faults again).
u32
fault_notify_write(vm_area_struct *area, page *pg, u32 address)
{
	vma_fault_request req = {.flags = FAULT_REQ_WRITE | FAULT_REQ_MKWRITE,
				 .page_offset = u32(pg->index), .address = address & ~0xfffu,
				 .page = pg, .last_offset = 0, .pte = nullptr};
	u32 ret = u32(area->vm_ops->page_mkwrite(area, &req));
	if (ret & (FAULT_RES_ERROR | FAULT_RES_NOPAGE))
		return ret;
	if (!(ret & FAULT_RES_LOCKED)) {
		lock_page(pg);
		if (!pg->mapping) {
			unlock_page(pg);
			return 0;
		}
		ret |= FAULT_RES_LOCKED;
	}
	return ret;
}

u32
fault_file_shared_write(fault_ctx &f, u32 page_offset)
{
	page *pg = nullptr;
	u32 ret = fault_call_handler(f, page_offset, &pg);
	if (ret & (FAULT_RES_ERROR | FAULT_RES_NOPAGE | FAULT_RES_RETRY))
		return ret;
	const bool mkwrite = f.area->vm_ops->page_mkwrite != nullptr;
	if (mkwrite) {
		unlock_page(pg);
		const u32 tmp = fault_notify_write(f.area, pg, f.address);
		if (!tmp || (tmp & (FAULT_RES_ERROR | FAULT_RES_NOPAGE))) {
			put_page(pg);
			return tmp;
		}
	}
	if (entry_changed(f)) {
		unlock_page(pg);
		put_page(pg);
		return ret;
	}
	fault_install_page(f, pg, true, false);
	const bool newly_dirty = set_page_dirty(pg);
	address_space *mapping = page_mapping_of(pg);
	unlock_page(pg);
	if ((newly_dirty || mkwrite) && mapping)
		balance_dirty_pages_ratelimited(mapping);
	if (!mkwrite && f.area->vm_file)
		(void)file_update_time(f.area->vm_file);
	return ret;
}

u32
file_fault(fault_ctx &f, u32 page_offset)
{
	if (!is_write(f))
		return fault_file_read(f, page_offset);
	if (f.area->vm_flags & VMA_SHARED)
		return fault_file_shared_write(f, page_offset);
	return fault_file_private_write(f, page_offset);
}

u32 fault_write_protected(fault_ctx &f, u32 ret);

u32
swap_fault(fault_ctx &f)
{
	const u32 value = pte_to_swap_value(f.saved);
	u32 ret = 0;
	page *pg = swap_cache_lookup(value);
	if (!pg) {
		pg = swapin_readahead_read(value, f.area, f.address);
		ret = FAULT_RES_MAJOR;
		if (!pg)
			return entry_changed(f) ? 0 : FAULT_RES_OOM;
	}
	if (!trylock_page(pg)) {
		if (!page_lock_or_retry(pg, f.mm, f.flags)) {
			put_page(pg);
			return ret | FAULT_RES_RETRY;
		}
	}
	if (!page_flag_test(pg, PG_swapcache) || pg->private_ != value || entry_changed(f)) {
		unlock_page(pg);
		put_page(pg);
		return ret;
	}
	if (!page_flag_test(pg, PG_uptodate)) {
		unlock_page(pg);
		put_page(pg);
		return FAULT_RES_SIGBUS;
	}
	resident_add(f.mm, MM_ANON_PAGES, 1);
	resident_add(f.mm, MM_SWAP_ENTRIES, -1);
	pte_t entry = mk_pte(pg, f.area->page_prot);
	bool write_done = false;
	if (is_write(f) && swap_page_reuse(pg)) {
		entry = entry_for_write(f.area, entry);
		ret |= FAULT_RES_WRITE;
		write_done = true;
	}
	pte_set_with_cache_sync(&f.mm->context, f.address, f.ptep, entry);
	page_add_anon_mapping(pg, f.area, f.address, write_done);
	swap_slot_free(value);
	if ((f.area->vm_flags & VMA_LOCKED) || page_flag_test(pg, PG_mlocked))
		(void)swap_page_try_free(pg);
	unlock_page(pg);
	if (is_write(f) && !write_done) {
		f.saved = entry;
		const u32 wp = fault_write_protected(f, 0);
		return (wp & FAULT_RES_ERROR) ? (wp & FAULT_RES_ERROR) : (wp | ret);
	}
	tlb_update_from_pte(&f.mm->context, f.address, entry);
	return ret;
}

// Reuse: the page stays, the entry becomes young, dirty and writable in place.
u32
reuse_in_place(fault_ctx &f, page *old)
{
	if (old)
		cpu_cache_hooks.cache_flush_user_page(&f.mm->context, f.area->vm_flags, f.address,
						      u32(page_to_pfn(old)));
	const pte_t entry = entry_for_write(f.area, pte_mkyoung(f.saved));
	if (*f.ptep != entry)
		entry_install(f, entry);
	return FAULT_RES_WRITE;
}

// A shared writable file page reused in place becomes dirty through its mapping.
void
dirty_reused_file_page(fault_ctx &f, page *pg, bool mkwrite_called)
{
	if (!mkwrite_called)
		lock_page(pg);
	const bool newly_dirty = set_page_dirty(pg);
	address_space *mapping = page_mapping_of(pg);
	unlock_page(pg);
	if ((newly_dirty || mkwrite_called) && mapping)
		balance_dirty_pages_ratelimited(mapping);
	if (!mkwrite_called && f.area->vm_file)
		(void)file_update_time(f.area->vm_file);
	put_page(pg);
}

// The copy: a cleared page for a zero page, else a copy of the old page (or of the user
// data of a special frame).
page *
cow_new_page(fault_ctx &f, page *old)
{
	if (is_zero_pfn(pte_pfn(f.saved)))
		return user_page_zeroed(f.address);
	page *pg = kernel_pages_alloc(user_page_gfp, 0);
	if (!pg)
		return nullptr;
	if (old) {
		page_copy_for_user(pg, old, f.address, f.area);
	} else {
		// A special frame has no descriptor: copy what the user sees there, from the
		// frame's kernel address when it lies in the direct segment.
		const u32 phys = pte_pfn(f.saved) << 12;
		if (phys < 0x20000000)
			memcpy(page_address(pg), reinterpret_cast<void *>(uintptr_t(phys + 0x80000000u)), 4096);
		else
			clear_page(page_address(pg));
		flush_data_cache_page(page_address(pg));
	}
	page_mark_uptodate(pg);
	return pg;
}

u32
cow_copy(fault_ctx &f, page *old)
{
	if (anon_vma_ensure(f.area)) {
		if (old)
			put_page(old);
		return FAULT_RES_OOM;
	}
	page *fresh = cow_new_page(f, old);
	if (!fresh) {
		if (old)
			put_page(old);
		return FAULT_RES_OOM;
	}
	u32 ret = 0;
	page *release = fresh;
	if (!entry_changed(f)) {
		if (old && !page_is_anon(old)) {
			resident_add(f.mm, MM_FILE_PAGES, -1);
			resident_add(f.mm, MM_ANON_PAGES, 1);
		} else if (!old) {
			resident_add(f.mm, MM_ANON_PAGES, 1);
		}
		cpu_cache_hooks.cache_flush_user_page(&f.mm->context, f.area->vm_flags, f.address,
						      pte_pfn(f.saved));
		const pte_t entry = entry_for_write(f.area, mk_pte(fresh, f.area->page_prot));
		page_entry_clear_flush(f.area, f.address, f.ptep);
		page_add_new_anon_mapping(fresh, f.area, f.address);
		lru_cache_add_new_anon(fresh, f.area);
		entry_install(f, entry);
		if (old)
			page_remove_mapping(old);
		ret = FAULT_RES_WRITE;
		release = old;
	}
	if (release)
		put_page(release);
	if (old) {
		if (ret == FAULT_RES_WRITE && (f.area->vm_flags & VMA_LOCKED))
			page_ops::munlock(old);
		put_page(old);
	}
	return ret;
}

// An anonymous page that only this mapping uses may be written in place.
bool
anon_page_exclusive(page *pg)
{
	return swap_page_reuse(pg);
}

u32
fault_write_protected(fault_ctx &f, u32)
{
	vm_area_struct *area = f.area;
	const bool shared_writable = (area->vm_flags & (VMA_WRITE | VMA_SHARED)) == (VMA_WRITE | VMA_SHARED);
	page *old = vma_normal_page(area, f.address, f.saved);
	if (!old) {
		if (shared_writable)
			return reuse_in_place(f, nullptr);
		return cow_copy(f, nullptr);
	}
	if (page_is_anon(old)) {
		if (!trylock_page(old)) {
			get_page(old);
			lock_page(old);
			if (entry_changed(f)) {
				unlock_page(old);
				put_page(old);
				return 0;
			}
			put_page(old);
		}
		if (anon_page_exclusive(old)) {
			page_move_anon_owner(old, area);
			unlock_page(old);
			return reuse_in_place(f, old);
		}
		unlock_page(old);
		get_page(old);
		return cow_copy(f, old);
	}
	if (shared_writable) {
		bool mkwrite = false;
		if (area->vm_ops && area->vm_ops->page_mkwrite) {
			get_page(old);
			const u32 tmp = fault_notify_write(area, old, f.address);
			if (!tmp || (tmp & (FAULT_RES_ERROR | FAULT_RES_NOPAGE))) {
				put_page(old);
				return tmp;
			}
			if (entry_changed(f)) {
				unlock_page(old);
				put_page(old);
				return 0;
			}
			mkwrite = true;
		} else {
			get_page(old);
		}
		const u32 ret = reuse_in_place(f, old);
		dirty_reused_file_page(f, old, mkwrite);
		return ret;
	}
	get_page(old);
	return cow_copy(f, old);
}

u32
present_fault(fault_ctx &f)
{
	if (entry_changed(f))
		return 0;
	pte_t entry = f.saved;
	if (is_write(f)) {
		if (!pte_write(entry))
			return fault_write_protected(f, 0);
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (page_entry_update_access(f.area, f.address, f.ptep, entry, is_write(f)))
		tlb_update_from_pte(&f.mm->context, f.address, entry);
	else if (is_write(f))
		tlb_flush_page_local(&f.mm->context, f.address);
	return 0;
}

} // namespace

u32
mm_fault_dispatch(mm_struct *mm, vm_area_struct *area, u32 address, u32 flags)
{
	pgd_t *slot = &mm->page_dir[pgd_index(address)];
	if (pgd_none(*slot) && page_table_alloc(mm, area, slot, address))
		return FAULT_RES_OOM;
	fault_ctx f = {.mm = mm, .area = area, .address = address, .flags = flags,
		       .ptep = pte_offset(mm->page_dir, address), .saved = 0};
	f.saved = *f.ptep;
	if (pte_present(f.saved))
		return present_fault(f);
	if (pte_none(f.saved)) {
		if (area->vm_ops && area->vm_ops->fault)
			return file_fault(f, (((address & ~0xfffu) - area->start) >> 12) + area->page_offset);
		return anonymous_fault(f);
	}
	if (pte_file(f.saved)) {
		f.flags |= FAULT_REQ_NONLINEAR;
		if (!(area->vm_flags & VMA_NONLINEAR) || !area->vm_ops || !area->vm_ops->fault) {
			bad_entry_report(area, address, f.saved, nullptr);
			return FAULT_RES_SIGBUS;
		}
		return file_fault(f, pte_to_file_offset(f.saved));
	}
	return swap_fault(f);
}

u64
fault_around_bytes_get()
{
	return fault_around;
}

int
fault_around_bytes_set(u64 value)
{
	if ((value >> 32) || (value >> 12) > PTRS_PER_PTE)
		return -EINVAL;
	if (value <= 4096) {
		fault_around = 4096;
		return 0;
	}
	fault_around = 1u << (31 - __builtin_clz(u32(value)));
	return 0;
}

} // namespace kernel
