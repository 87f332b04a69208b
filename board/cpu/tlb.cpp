// The 16-entry joint TLB, address translation and the TLB instructions.
//
// Each entry maps a pair of pages: VPN2 (virtual address bits 13-31 above the page mask)
// selects the pair, the bit just above the page offset picks the even (EntryLo0) or odd
// (EntryLo1) page. An entry matches when VPN2 agrees outside the mask and either its G bit
// is set or its ASID equals EntryHi.ASID. PageMask takes 4K, 16K, 64K, 256K, 1M, 4M and 16M
// pages. A write that would leave two entries matching one address is refused with a
// machine check (Status.TS set), whatever their valid bits, as on the 4K cores; so the
// kernel writes a distinct unmatchable EntryHi into every entry it clears, and reset does
// the same.
//
// Segments: kuseg 0-0x7fffffff mapped (identity when Status.ERL is set), kseg0 and kseg1
// unmapped onto physical 0-0x1fffffff, kseg2/kseg3 from 0xc0000000 mapped and kernel only.
// User mode touching 0x80000000 and above is an address error.
#include "state.h"

namespace board {

using namespace cpu_impl;

xlate
cpu::state::translate(uint32_t va, access a, uint32_t &pa, bool &writable) const
{
	if (va >= 0x80000000) {
		if (user_mode)
			return xlate::address_error;
		if (va < 0xc0000000) {
			pa = va & 0x1fffffff;
			writable = true;
			return xlate::ok;
		}
	} else if (status & st_erl) {
		pa = va;
		writable = true;
		return xlate::ok;
	}
	int i = tlb_lookup(va, uint8_t(entryhi));
	if (i < 0)
		return xlate::refill;
	const tlb_entry &e = tlb[i];
	uint32_t m = e.mask | 0x1fff;
	uint32_t lo = e.lo[(va & ((m + 1) >> 1)) ? 1 : 0];
	if (!(lo & 2))
		return xlate::invalid;
	writable = lo & 4;
	if (a == access::store && !writable)
		return xlate::modified;
	uint32_t off = m >> 1;
	pa = (((lo >> 6) << 12) & ~off) | (va & off);
	return xlate::ok;
}

int
cpu::state::tlb_lookup(uint32_t va, uint8_t asid) const
{
	for (int i = 0; i < 16; i++) {
		const tlb_entry &e = tlb[i];
		if (((va ^ e.vpn2) & ~(e.mask | 0x1fff)) == 0 && (e.g || e.asid == asid))
			return i;
	}
	return -1;
}

// The first entry other than `skip` that would match some address together with the given
// one, or -1.
int
cpu::state::tlb_match(uint32_t vpn2, uint32_t mask, uint8_t asid, bool g, int skip) const
{
	for (int i = 0; i < 16; i++) {
		if (i == skip)
			continue;
		const tlb_entry &e = tlb[i];
		if (((vpn2 ^ e.vpn2) & ~(e.mask | mask | 0x1fff)) == 0 &&
		    (g || e.g || e.asid == asid))
			return i;
	}
	return -1;
}

// tlbp: Index = the entry matching EntryHi, or the P bit (31) with the index bits kept.
void
cpu::state::tlbp()
{
	int i = tlb_match(entryhi & 0xffffe000, 0, uint8_t(entryhi), false, -1);
	index = i >= 0 ? uint32_t(i) : (0x80000000 | (index & 15));
}

// tlbr: the entry at Index into EntryHi, EntryLo0/1 (G in both) and PageMask.
void
cpu::state::tlbr()
{
	const tlb_entry &e = tlb[index & 15];
	uint32_t old_asid = entryhi & 0xff;
	entryhi = e.vpn2 | e.asid;
	entrylo0 = e.lo[0] | (e.g ? 1 : 0);
	entrylo1 = e.lo[1] | (e.g ? 1 : 0);
	pagemask = e.mask;
	if (e.asid != old_asid)
		flush_soft_tlbs();
}

// tlbwi/tlbwr: writes entry i from EntryHi, EntryLo0/1 and PageMask, or raises the machine
// check when the new entry would duplicate another one. Only the pages of the replaced entry
// leave the software TLBs: nothing else can be cached for the range of the new entry, since
// any other entry covering it would be a duplicate.
bool
cpu::state::tlb_write(unsigned i, uint32_t at, bool in_delay)
{
	tlb_entry n;
	n.mask = pagemask;
	n.vpn2 = entryhi & 0xffffe000 & ~n.mask;
	n.asid = uint8_t(entryhi);
	n.g = (entrylo0 & entrylo1 & 1) != 0;
	n.lo[0] = entrylo0 & ~1u;
	n.lo[1] = entrylo1 & ~1u;
	if (tlb_match(n.vpn2, n.mask, n.asid, n.g, int(i)) >= 0) {
		status |= st_ts;
		exception(exc_mcheck, at, in_delay);
		return false;
	}
	const tlb_entry &o = tlb[i];
	uint64_t size = uint64_t(o.mask | 0x1fff) + 1;
	stlb_kernel.flush_range(o.vpn2, size);
	stlb_user.flush_range(o.vpn2, size);
	tlb[i] = n;
	return true;
}

// Random counts down from 15 to Wired, one step per cycle, and restarts at 15 when it would
// pass Wired or when Wired is written.
unsigned
cpu::state::random() const
{
	unsigned w = wired & 15;
	unsigned n = 16 - w;
	return 15 - unsigned((clk.cycles - random_cycle) % n);
}

} // namespace board
