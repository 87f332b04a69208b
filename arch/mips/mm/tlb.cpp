// TLB maintenance and address-space identifiers: flushing whole spaces, user and kernel
// ranges and single pages, loading a changed entry pair, handing out ASIDs, and the boot-time
// TLB set-up. Every TLB access runs with interrupts off (the refill handler shares EntryHi,
// EntryLo0/1 and Index) and with a hardware page-table walker paused, so that it cannot load
// an entry between a probe and the write that follows it.
#include <asm/mm/cacheflush.h>
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <asm/mm/tlbex.h>
#include <asm/mm/tlbflush.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "tlb_ops.h"

namespace kernel {

using namespace tlb_hw;

u32 tlb_temp_index;

namespace {

constexpr u32 pair_size = 0x2000;	// one TLB entry maps an even and an odd page
constexpr u32 entryhi_invalid = 1u << 10;	// EHINV, with the TLB invalidate instructions
constexpr u32 pwctl_enable = 1u << 31;

u32 round_down_pair(u32 a) { return a & ~(pair_size - 1); }
u32 round_up_pair(u32 a) { return (a + pair_size - 1) & ~(pair_size - 1); }

// Pairs a range may cover before walking it costs more than starting afresh.
u32
flush_pair_limit()
{
	const cpu_record &c = cpu_data[0];
	return c.tlbsizeftlbsets ? c.tlbsize / 8 : c.tlbsize / 2;
}

// Removes the entry matching entryhi, if the TLB holds one.
void
probe_and_clear(u32 entryhi)
{
	entryhi_write(entryhi);
	probe();
	s32 index = s32(index_read());
	entrylo0_write(0);
	entrylo1_write(0);
	if (index < 0)
		return;
	entryhi_write(tlb_unique_entryhi(u32(index)));
	write_indexed();
}

void
probe_and_clear_range(u32 start, u32 end, u32 asid)
{
	u32 saved = entryhi_read();
	htw_pause();
	for (u32 a = round_down_pair(start); a < round_up_pair(end); a += pair_size)
		probe_and_clear(a | asid);
	entryhi_write(saved);
	htw_resume();
}

} // namespace

u32
tlb_unique_entryhi(u32 index)
{
	u32 hi = 0x80000000u + (index << 13);
	if (cpu_has(cpu_option::tlbinv))
		hi |= entryhi_invalid;
	return hi;
}

void
htw_pause()
{
	if (!cpu_has(cpu_option::htw))
		return;
	if (cpu_data[0].htw_pause_count++ == 0)
		write_c0_pwctl(read_c0_pwctl() & ~pwctl_enable);
}

void
htw_resume()
{
	if (!cpu_has(cpu_option::htw))
		return;
	if (--cpu_data[0].htw_pause_count == 0)
		write_c0_pwctl(read_c0_pwctl() | pwctl_enable);
}

void
local_flush_tlb_all()
{
	irq_guard irqs;
	const cpu_record &c = cpu_data[0];
	u32 saved = entryhi_read();
	htw_pause();
	entrylo0_write(0);
	entrylo1_write(0);
	if (cpu_has(cpu_option::tlbinv)) {
		if (c.tlbsizevtlb) {
			index_write(0);
			invalidate_flush();
		}
		for (u32 i = c.tlbsizevtlb; i < c.tlbsizevtlb + c.tlbsizeftlbsets; i++) {
			index_write(i);
			invalidate_flush();
		}
	} else {
		for (u32 i = wired_read(); i < c.tlbsize; i++) {
			entryhi_write(tlb_unique_entryhi(i));
			index_write(i);
			write_indexed();
		}
	}
	entryhi_write(saved);
	htw_resume();
}

void
asid_get_new(mm_context *mm)
{
	u32 asid = cpu_data[0].asid_cache + 1;
	if (!(asid & ASID_MASK)) {
		// A new generation: no entry tagged in the old one may survive.
		if (cpu_has_vtag_icache())
			cpu_cache_hooks.flush_icache_all();
		local_flush_tlb_all();
		if (!asid)
			asid = ASID_FIRST_VERSION;
	}
	cpu_data[0].asid_cache = asid;
	mm->asid = asid;
	entryhi_write(asid & ASID_MASK);
}

void
address_space_switch(mm_context *prev, mm_context *next)
{
	irq_guard irqs;
	htw_pause();
	if (!next->asid || asid_is_stale(next->asid))
		asid_get_new(next);
	else
		entryhi_write(next->asid & ASID_MASK);
	tlbmiss_handler_setup_pgd(next->pgd);
	if (prev)
		prev->cpu_mask &= ~1u;
	next->cpu_mask |= 1;
	htw_resume();
}

void
mm_context_drop(mm_context *mm)
{
	irq_guard irqs;
	htw_pause();
	if (mm_context_active(mm))
		asid_get_new(mm);
	else
		mm->asid = 0;
	htw_resume();
}

void
tlb_flush_mm_local(mm_context *mm)
{
	if (mm->asid)
		mm_context_drop(mm);
}

void
tlb_flush_range_local(mm_context *mm, u32 start, u32 end)
{
	if (!mm->asid)
		return;
	irq_guard irqs;
	u32 pairs = (round_up_pair(end) - round_down_pair(start)) >> 13;
	if (pairs > flush_pair_limit()) {
		mm_context_drop(mm);
		return;
	}
	probe_and_clear_range(start, end, mm->asid & ASID_MASK);
}

void
tlb_flush_kernel_range_local(u32 start, u32 end)
{
	u32 pairs = (((end - start + 4095) >> 12) + 1) >> 1;
	if (pairs > flush_pair_limit()) {
		local_flush_tlb_all();
		return;
	}
	irq_guard irqs;
	probe_and_clear_range(start, end, 0);
}

void
tlb_flush_page_local(mm_context *mm, u32 address)
{
	if (!mm->asid)
		return;
	irq_guard irqs;
	probe_and_clear_range(address, address + 1, mm->asid & ASID_MASK);
}

void
tlb_update_from_pte(mm_context *mm, u32 address, pte_t)
{
	if (!mm_context_active(mm) || !mm->pgd)
		return;
	irq_guard irqs;
	htw_pause();
	address = round_down_pair(address);
	entryhi_write(address | (entryhi_read() & ASID_MASK));
	probe();
	s32 index = s32(index_read());
	// The pair's even entry, then the odd one behind it.
	const pte_t *pair = pte_offset(mm->pgd, address);
	entrylo0_write(pte_to_entrylo(pair[0]));
	entrylo1_write(pte_to_entrylo(pair[1]));
	if (index < 0)
		write_random();
	else
		write_indexed();
	htw_resume();
}

__init void
tlb_setup()
{
	const cpu_record &c = cpu_data[0];
	pagemask_write(0);
	wired_write(0);
	if (c.cputype == 28 || c.cputype == 29 || c.cputype == 30)
		write_c0_register(21, 0, 0);
	if (pte_uses_inhibit_layout())
		write_c0_pagegrain(cpu_has(cpu_option::rixiex) ? 0xc8000000u : 0xc0000000u);
	tlb_temp_index = c.tlbsize - 1;
	local_flush_tlb_all();

	int limit = tlb_entries_limit;
	if (limit) {
		if (limit > 1 && u32(limit) <= c.tlbsize) {
			u32 wired = c.tlbsize - u32(limit);
			wired_write(wired);
			index_write(wired - 1);
			printk("Restricting TLB to %d entries\n", limit);
		} else {
			printk("Ignoring invalid argument ntlb=%d\n", limit);
		}
	}
	tlb_handlers_generate();
}

} // namespace kernel
