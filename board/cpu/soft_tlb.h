// The software TLB: a direct-mapped cache from a virtual page straight to a host pointer.
//
// There is one table for kernel mode and one for user mode, so that the mode switches of
// every exception and eret cost nothing; both hold translations for the current ASID only
// and with Status.ERL clear. They are flushed when the ASID changes or ERL toggles, and the
// pages of a TLB entry are dropped when tlbwi/tlbwr replace it.
//
// Data entries keep one host addend for a read tag and a write tag of the same virtual page:
// host address = addend + vaddr. A tag is the page address; an access hits when
// (vaddr & (page mask | alignment bits)) equals the tag, so a misaligned access misses and
// takes the slow path, which raises the address error. The invalid tag has bits inside the
// page offset set and never matches. A write tag is set only for RAM pages that are writable
// through the TLB (D set, or an unmapped segment) and hold no decoded code, which keeps the
// decoded-code invalidation off the fast store path.
//
// Fetch entries map a virtual page to its decoded code page.
#pragma once

#include <cstdint>
#include <cstring>

namespace board::cpu_impl {

struct code_page;

constexpr unsigned stlb_bits = 8;
constexpr unsigned stlb_size = 1u << stlb_bits;
constexpr uint32_t stlb_invalid = 0xffffffff;

struct stlb_entry {
	uint32_t rtag, wtag;
	uintptr_t addend;
};

struct ftlb_entry {
	uint32_t tag;
	code_page *page;
};

struct soft_tlb {
	stlb_entry data[stlb_size];
	ftlb_entry fetch[stlb_size];

	static unsigned slot(uint32_t vaddr) { return (vaddr >> 12) & (stlb_size - 1); }

	void flush()
	{
		for (auto &e : data)
			e = {stlb_invalid, stlb_invalid, 0};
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
				data[i] = {stlb_invalid, stlb_invalid, 0};
			if (fetch[i].tag == uint32_t(a))
				fetch[i] = {stlb_invalid, nullptr};
		}
	}

	// Drops write permission for every entry pointing at the host page.
	void drop_writes(const uint8_t *host_page)
	{
		for (auto &e : data)
			if (e.wtag != stlb_invalid && e.addend + e.wtag == uintptr_t(host_page))
				e.wtag = stlb_invalid;
	}

	void fill_read(uint32_t va, uint8_t *host_page)
	{
		stlb_entry &e = data[slot(va)];
		uint32_t page = va & ~0xfffu;
		if (e.rtag != page)
			e.wtag = stlb_invalid;
		e.rtag = page;
		e.addend = uintptr_t(host_page) - page;
	}

	void fill_write(uint32_t va, uint8_t *host_page)
	{
		stlb_entry &e = data[slot(va)];
		uint32_t page = va & ~0xfffu;
		e.rtag = e.wtag = page;
		e.addend = uintptr_t(host_page) - page;
	}
};

} // namespace board::cpu_impl
