// The cache-maintenance routines behind cpu_cache_hooks: whole-cache and one-page blasts by
// line size, kernel and instruction ranges, the DMA write-back and invalidate routines, and
// the user-space hooks that keep aliases and the instruction stream right.
#include <asm/mm/cacheflush.h>
#include <asm/cpu_data.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/pagefault.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>

#include "cache_internal.h"
#include "cache_ops.h"

namespace kernel {

namespace op = cache_op;

namespace {

void nothing() {}
void nothing_page(u32) {}
void nothing_mm(mm_context *) {}
void nothing_range(mm_context *, u32, u32, u32) {}
void nothing_data_page(void *) {}
void nothing_span(u32, u32) {}

template <unsigned Line>
void
blast_dcache()
{
	const cache_desc &d = cpu_data[0].dcache;
	op::blast_by_index<op::index_wb_inv_d, Line>(d.waysize, d.ways, d.waybit);
}

template <unsigned Line>
void
blast_icache()
{
	const cache_desc &i = cpu_data[0].icache;
	op::blast_by_index<op::index_invalidate_i, Line>(i.waysize, i.ways, i.waybit);
}

template <unsigned Line>
void
blast_scache()
{
	const cache_desc &s = cpu_data[0].scache;
	op::blast_by_index<op::index_wb_inv_s, Line>(s.waysize, s.ways, s.waybit);
}

template <unsigned Line> void blast_dcache_page(u32 page) { op::blast_page<op::hit_wb_inv_d, Line>(page); }
template <unsigned Line> void blast_icache_page(u32 page) { op::blast_page<op::hit_invalidate_i, Line>(page); }

// The routine of each supported line size; null for a size this system has none for.
template <typename F>
F
by_line(u32 line, F none, F l16, F l32, F l64, F l128)
{
	switch (line) {
	case 0: return none;
	case 16: return l16;
	case 32: return l32;
	case 64: return l64;
	case 128: return l128;
	}
	return nullptr;
}

template <typename F>
F
required(F routine, const char *cache, u32 line)
{
	if (!routine)
		panic("No cache routines for %s line size %u", cache, unsigned(line));
	return routine;
}

u32 dline() { return cpu_data[0].dcache.linesz; }
u32 iline() { return cpu_data[0].icache.linesz; }
u32 sline() { return cpu_data[0].scache.linesz; }

void
flush_kernel_vmap_range(u32 address, u32 size)
{
	if (size >= dcache_size)
		r4k_blast_dcache();
	else
		op::range<op::hit_wb_inv_d>(address, address + size, dline());
}

void
flush_icache_all_r4k()
{
	if (cpu_has_vtag_icache())
		r4k_blast_icache();
}

void
flush_data_cache_page_r4k(void *kaddr)
{
	blast_dcache_page_op(u32(uintptr_t(kaddr)));
}

// Written instructions become visible: the data cache writes them back (unless instruction
// fills come from it), the instruction cache forgets what it held. A line whose address is
// not mapped is skipped, so user ranges with holes are safe.
void
local_flush_icache_range_r4k(u32 start, u32 end)
{
	if (!cpu_has_ic_fills_f_dc()) {
		if (end - start >= dcache_size)
			r4k_blast_dcache();
		else
			op::range<op::hit_wb_inv_d, true>(start, end, dline());
	}
	if (end - start > icache_size)
		r4k_blast_icache();
	else
		op::range<op::hit_invalidate_i, true>(start, end, iline());
}

// The same, then an instruction hazard barrier: a jump with hazard barrier to the next
// instruction, so that nothing fetched before the flush runs.
void
flush_icache_range_r4k(u32 start, u32 end)
{
	local_flush_icache_range_r4k(start, end);
	if (cpu_data[0].isa_level & (cpu_isa::mips32r2 | cpu_isa::mips64r2)) {
		u32 target;
		__asm__ volatile(".set push\n\t.set noreorder\n\t"
				 "la %0, 1f\n\tjr.hb %0\n\tnop\n1:\n\t.set pop"
				 : "=&r"(target) : : "memory");
	}
}

// A zero size is a caller's error that would otherwise walk the whole address space, and
// so is one of 2 GiB or more: no buffer is as large as the kernel's segments. Both in one
// compare; the walks may then add a line's offset to a size without a wrap.
void
dma_size_check(u32 size)
{
	if (s32(size - 1) < 0)
		__builtin_trap();
}

void
dma_cache_wback_inv_r4k(u32 address, u32 size)
{
	dma_size_check(size);
	if (cpu_has(cpu_option::inclusive_caches)) {
		if (size >= scache_size)
			blast_scache_op();
		else
			op::range<op::hit_wb_inv_s>(address, address + size, sline());
	} else {
		if (size >= dcache_size)
			r4k_blast_dcache();
		else
			op::range<op::hit_wb_inv_d>(address, address + size, dline());
	}
	op::sync();
}

// Lines the range only partly covers are written back first: they also hold data of the
// neighbours, which a plain invalidate would throw away.
template <unsigned WbInv>
void
partial_lines_write_back(u32 address, u32 size, u32 line)
{
	if (!line)
		return;
	const u32 end = address + size;
	if (address & (line - 1))
		op::line<WbInv>(address & ~(line - 1));
	if (end & (line - 1))
		op::line<WbInv>(end & ~(line - 1));
}

void
dma_cache_inv_r4k(u32 address, u32 size)
{
	dma_size_check(size);
	if (cpu_has(cpu_option::inclusive_caches)) {
		if (size >= scache_size) {
			blast_scache_op();
		} else {
			partial_lines_write_back<op::hit_wb_inv_s>(address, size, sline());
			op::range<op::hit_invalidate_s>(address, address + size, sline());
		}
	} else {
		if (size >= dcache_size) {
			r4k_blast_dcache();
		} else {
			partial_lines_write_back<op::hit_wb_inv_d>(address, size, dline());
			op::range<op::hit_invalidate_d>(address, address + size, dline());
		}
	}
	op::sync();
}

// The DMA routines for the usual geometry, primaries without an inclusive secondary and a
// line size known at compile time: a buffer's walk is then its cache instructions and
// little more, which every frame a network driver moves pays.
// DeviceWrites: the device is to write the buffer (invalidate, writing back only the lines
// shared with neighbours); otherwise it reads it (write back and invalidate).
// Both walks are in line, the whole-cache one too: a call would cost every frame's walk a
// stack frame.
// A range within the first few lines, as a short frame's buffer is, is checked first and
// against constants alone. Read by the device, it takes those lines whole, one operation
// each at a fixed offset and no walk: a line past the range is then written back and
// dropped as well, which loses nothing, its data being in memory after it. Written by the
// device, it takes the walk's exact lines, the whole-cache test and the walk's 32-line
// steps skipped.
template <unsigned Line, bool DeviceWrites>
void
dma_cache_lines(u32 address, u32 size)
{
	constexpr unsigned few_lines = 4;
	dma_size_check(size);
	// The range ends within few_lines lines of its first line's start.
	if ((address & (Line - 1)) + size <= few_lines * Line) [[likely]] {
		if constexpr (DeviceWrites)
			op::few_lines_for_device_writes<op::line_op<op::hit_invalidate_d>,
							op::line_op<op::hit_wb_inv_d>, Line,
							few_lines>(address, size);
		else
			op::lines_from<op::hit_wb_inv_d, Line, few_lines>(address & ~(Line - 1));
		op::sync();
		return;
	}
	// A frame's buffer is below a page, and no data cache is smaller than one that a
	// blast would serve better than the walk (which is right at any size).
	if (size >= PAGE_SIZE && size >= dcache_size) [[unlikely]] {
		const cache_desc &d = cpu_data[0].dcache;
		op::blast_by_index<op::index_wb_inv_d, Line>(d.waysize, d.ways, d.waybit);
	} else if constexpr (DeviceWrites) {
		op::range_for_device_writes<op::line_op<op::hit_invalidate_d>,
					    op::line_op<op::hit_wb_inv_d>, Line>(address, size);
	} else {
		op::lines_between_in_line<op::line_op<op::hit_wb_inv_d>, Line>(
			address & ~(Line - 1), op::touched_end<Line>(address + size));
	}
	op::sync();
}

template <typename F>
F
dma_routine_by_line(F general, F l16, F l32, F l64, F l128)
{
	if (cpu_has(cpu_option::inclusive_caches))
		return general;
	const F routine = by_line<F>(dline(), nullptr, l16, l32, l64, l128);
	return routine ? routine : general;
}

void
cache_flush_all_now_r4k()
{
	r4k_blast_dcache();
	r4k_blast_icache();
}

void
cache_flush_mm_r4k(mm_context *mm)
{
	if (!cpu_has_dc_aliases() || !mm->asid)
		return;
	// Processor types whose primary caches are included in the secondary.
	const u32 type = cpu_data[0].cputype;
	if (type == 12 || type == 13 || type == 18 || type == 19)
		blast_scache_op();
	else
		r4k_blast_dcache();
}

void
cache_flush_user_range_r4k(mm_context *mm, u32 vm_flags, u32, u32)
{
	const bool exec = vm_flags & VM_EXEC_FLAG;
	if (!cpu_has_dc_aliases() && !(exec && !cpu_has_ic_fills_f_dc()))
		return;
	if (!mm->asid)
		return;
	r4k_blast_dcache();
	if (exec)
		r4k_blast_icache();
}

// One user page: through the user address when it is mapped there and current, else through
// a kernel mapping of the frame (at the user address's colour when that matters).
void
cache_flush_user_page_r4k(mm_context *mm, u32 vm_flags, u32 address, u32 pfn)
{
	if (!mm->asid || !mm->pgd)
		return;
	address &= ~0xfffu;
	const pte_layout &f = pte_format();
	const pte_t pte = *pte_offset(mm->pgd, address);
	if (!(pte & f.present))
		return;
	const bool exec = vm_flags & VM_EXEC_FLAG;
	const bool current = mm_context_active(mm);
	bool coloured = false, direct = false;
	u32 target;
	if (current && (pte & f.valid)) {
		target = address;
	} else {
		page *pg = pfn_to_page(pfn);
		coloured = cpu_has_dc_aliases() && pg->mapcount >= 0 &&
			   !page_flag_test(pg, PG_arch_1);
		if (coloured) {
			target = u32(uintptr_t(kmap_colour(pg, address)));
		} else {
			pagefault_disable();
			direct = true;
			target = PAGE_OFFSET + (pfn << 12);
		}
	}
	if (cpu_has_dc_aliases() || (exec && !cpu_has_ic_fills_f_dc()))
		blast_dcache_page_op(target);
	if (exec) {
		if (coloured && cpu_has_vtag_icache() && current)
			mm_context_drop(mm);
		else
			blast_icache_page_op(target);
	}
	if (coloured)
		kunmap_colour();
	else if (direct)
		pagefault_enable();
}

void
cache_flush_vmap_r4k()
{
	r4k_blast_dcache();
}

} // namespace

void (*r4k_blast_dcache)() = nothing;
void (*r4k_blast_icache)() = nothing;
void (*blast_dcache_page_op)(u32) = nothing_page;
void (*blast_icache_page_op)(u32) = nothing_page;
void (*blast_scache_op)() = nothing;

cache_hooks cpu_cache_hooks = {
	.cache_flush_all = nothing,
	.cache_flush_all_now = nothing,
	.cache_flush_mm = nothing_mm,
	.cache_flush_user_range = nothing_range,
	.cache_flush_user_page = nothing_range,
	.cache_flush_vmap = nothing,
	.cache_flush_vunmap = nothing,
	.__flush_kernel_vmap_range = nothing_span,
	.flush_icache_all = nothing,
	.local_flush_data_cache_page = nothing_data_page,
	.flush_data_cache_page = nothing_data_page,
	.local_flush_icache_range = nothing_span,
	.flush_icache_range = nothing_span,
	._dma_cache_wback_inv = nothing_span,
	._dma_cache_writeback = nothing_span,
	._dma_cache_invalidate = nothing_span,
};

__init void
cache_blast_routines_select()
{
	using blast = void (*)();
	using blast_page_fn = void (*)(u32);
	r4k_blast_dcache = required(by_line<blast>(dline(), nothing, blast_dcache<16>,
						   blast_dcache<32>, blast_dcache<64>,
						   blast_dcache<128>), "dcache", dline());
	blast_dcache_page_op = by_line<blast_page_fn>(dline(), nothing_page,
						      blast_dcache_page<16>, blast_dcache_page<32>,
						      blast_dcache_page<64>, blast_dcache_page<128>);
	r4k_blast_icache = required(by_line<blast>(iline(), nothing, blast_icache<16>,
						   blast_icache<32>, blast_icache<64>,
						   blast_icache<128>), "icache", iline());
	blast_icache_page_op = by_line<blast_page_fn>(iline(), nothing_page,
						      blast_icache_page<16>, blast_icache_page<32>,
						      blast_icache_page<64>, blast_icache_page<128>);
	blast_scache_op = nothing;
	if (scache_size)
		blast_scache_op = required(by_line<blast>(sline(), nothing, blast_scache<16>,
							  blast_scache<32>, blast_scache<64>,
							  blast_scache<128>), "scache", sline());
}

__init void
cache_hooks_fill()
{
	cache_hooks &h = cpu_cache_hooks;
	h.cache_flush_all = nothing;
	h.cache_flush_all_now = cache_flush_all_now_r4k;
	h.cache_flush_mm = cache_flush_mm_r4k;
	h.cache_flush_user_range = cache_flush_user_range_r4k;
	h.cache_flush_user_page = cache_flush_user_page_r4k;
	h.cache_flush_vmap = cache_flush_vmap_r4k;
	h.cache_flush_vunmap = cache_flush_vmap_r4k;
	h.__flush_kernel_vmap_range = flush_kernel_vmap_range;
	h.flush_icache_all = flush_icache_all_r4k;
	h.local_flush_data_cache_page = flush_data_cache_page_r4k;
	h.flush_data_cache_page = flush_data_cache_page_r4k;
	h.local_flush_icache_range = local_flush_icache_range_r4k;
	h.flush_icache_range = flush_icache_range_r4k;
	using span = void (*)(u32, u32);
	const span wback_inv = dma_routine_by_line<span>(dma_cache_wback_inv_r4k,
		dma_cache_lines<16, false>, dma_cache_lines<32, false>,
		dma_cache_lines<64, false>, dma_cache_lines<128, false>);
	h._dma_cache_wback_inv = wback_inv;
	h._dma_cache_writeback = wback_inv;
	h._dma_cache_invalidate = dma_routine_by_line<span>(dma_cache_inv_r4k,
		dma_cache_lines<16, true>, dma_cache_lines<32, true>, dma_cache_lines<64, true>,
		dma_cache_lines<128, true>);
}

} // namespace kernel
