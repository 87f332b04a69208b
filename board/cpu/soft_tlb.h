// The software TLB: a direct-mapped cache from a virtual page straight to a host pointer.
//
// There is one table for kernel mode and one for user mode, so that the mode switches of
// every exception and eret cost nothing; both hold translations for the current ASID only
// and with Status.ERL clear. They are flushed when the ASID changes or ERL toggles, and the
// pages of a TLB entry are dropped when tlbwi/tlbwr replace it.
//
// Data entries keep one host addend for a read tag and a write tag of the same virtual page:
// host address = addend + vaddr; and the same as the physical address in its kseg0 form
// (physical address + 0x80000000 = pdelta + vaddr), which translated code adds to its own
// base of RAM. A tag is the page address; an access hits when
// (vaddr & (page mask | alignment bits)) equals the tag, so a misaligned access misses and
// takes the slow path, which raises the address error. The invalid tag has bits inside the
// page offset set and never matches. A write tag is set for RAM pages that are writable
// through the TLB (D set, or an unmapped segment). Beside each data entry stand the decoded
// records of its physical page (a blank page of `decode` records while the page has none):
// a fast store also checks that the record of the word it writes is `decode`, so that data
// sharing a page with code stays fast and a store into a decoded word takes the slow path,
// which invalidates the record.
//
// Fetch entries map a virtual page to its decoded code page.
#pragma once

#include <cstdint>
#include <cstring>

#include "decode.h"

namespace board::cpu_impl {

struct code_page;

// The records of a page that holds no decoded code.
inline constexpr op blank_records[1024] = {};

constexpr unsigned stlb_bits = 8;
constexpr unsigned stlb_size = 1u << stlb_bits;
constexpr uint32_t stlb_invalid = 0xffffffff;

struct stlb_entry {
	uint32_t rtag, wtag;
	uintptr_t addend;
	uint32_t pdelta;
	uint32_t unused[3];	// a power-of-two size, so that translated code scales the slot
};
static_assert(sizeof(stlb_entry) == 32, "translated code indexes data entries by vaddr >> 7");

struct ftlb_entry {
	uint32_t tag;
	code_page *page;
};

struct soft_tlb {
	stlb_entry data[stlb_size];
	const op *records[stlb_size];	// of each data entry's page
	ftlb_entry fetch[stlb_size];

	static unsigned slot(uint32_t vaddr) { return (vaddr >> 12) & (stlb_size - 1); }

	// A store of the data entry in slot i to va leaves decoded code alone.
	bool leaves_code(unsigned i, uint32_t va) const
	{
		return records[i][(va >> 2) & 1023].kind == k_decode;
	}

	void flush()
	{
		for (auto &e : data)
			e = {stlb_invalid, stlb_invalid, 0, 0, {}};
		for (auto &r : records)
			r = blank_records;
		for (auto &e : fetch)
			e = {stlb_invalid, nullptr};
	}

	// Drops every translation of the virtual range [va, va + len).
	void flush_range(uint32_t va, uint64_t len)
	{
		if (len >= uint64_t(stlb_size) << 12) {
			flush();
			return;
		}
		for (uint64_t a = va & ~0xfffu; a < uint64_t(va) + len; a += 0x1000) {
			unsigned i = slot(uint32_t(a));
			if (data[i].rtag == uint32_t(a))
				data[i] = {stlb_invalid, stlb_invalid, 0, 0, {}};
			if (fetch[i].tag == uint32_t(a))
				fetch[i] = {stlb_invalid, nullptr};
		}
	}

	// The host page has decoded records now: every entry writing it checks them.
	void records_made(const uint8_t *host_page, const op *ops)
	{
		for (unsigned i = 0; i < stlb_size; i++)
			if (data[i].wtag != stlb_invalid &&
			    data[i].addend + data[i].wtag == uintptr_t(host_page))
				records[i] = ops;
	}

	// host_page is RAM at physical page address pa_page.
	void fill_read(uint32_t va, uint8_t *host_page, uint32_t pa_page)
	{
		stlb_entry &e = data[slot(va)];
		uint32_t page = va & ~0xfffu;
		if (e.rtag != page)
			e.wtag = stlb_invalid;
		e.rtag = page;
		e.addend = uintptr_t(host_page) - page;
		e.pdelta = (pa_page | 0x80000000u) - page;
	}

	void fill_write(uint32_t va, uint8_t *host_page, uint32_t pa_page, const op *ops)
	{
		stlb_entry &e = data[slot(va)];
		uint32_t page = va & ~0xfffu;
		e.rtag = e.wtag = page;
		e.addend = uintptr_t(host_page) - page;
		e.pdelta = (pa_page | 0x80000000u) - page;
		records[slot(va)] = ops;
	}
};

} // namespace board::cpu_impl
