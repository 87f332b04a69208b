// The slow paths of memory access: loads, stores and instruction fetches that miss the
// software TLB, and the decoded code pages behind the fetch path.
//
// Every slow access runs the full check in architectural priority order: watch, address
// error (alignment, user access to kernel segments), TLB, then the bus (bus error when
// nothing answers). When the page is RAM it refills the software TLB, so that the next
// access to the page is a fast one.
//
// Decoded code: a physical RAM page gets a code_page on its first fetch; its records decode
// lazily as they are first executed. The page is "code" from its first decoded record on.
// A fast store checks the record of the word it writes (soft_tlb.h), so that a store into a
// data word of a code page stays fast and a store into a decoded word comes here and turns
// its record back into `decode` (self-modifying code is seen at the very next instruction).
// A page that takes many stores into decoded words (code being overwritten, or a word that
// is both executed and written) is demoted: all its records go back to `decode` at once,
// and stores into it stay fast until it executes again.
//
// The code map mirrors the records, a byte per word of RAM (1 while the word's record is
// decoded), for translated code, which checks it on every store; and every change of the
// records tells the translator, which drops what it made of those words.
#include <cstring>

#include "state.h"

namespace board {

using namespace cpu_impl;

namespace {

constexpr uint32_t demote_after = 256;	// stores into decoded words before demotion

uint32_t
rd32(const uint8_t *p)
{
	uint32_t v;
	std::memcpy(&v, p, 4);
	return v;
}

} // namespace

cpu::state::code_page *
cpu::state::code_page_for(uint32_t pa)
{
	uint32_t ppn = pa >> 12;
	if (ppn >= ram_pages)
		return nullptr;
	auto &p = pages[ppn];
	if (!p) {
		p = std::make_unique<code_page>();
		std::memset(p->ops, 0, sizeof p->ops);
		p->ops[1024].kind = k_refetch;
		p->ram = b.ram_ptr(ppn << 12);
		p->ppn = ppn;
		stlb_kernel.records_made(p->ram, p->ops);
		stlb_user.records_made(p->ram, p->ops);
	}
	return p.get();
}

void
cpu::state::decode_at(code_page *p, op *o)
{
	unsigned i = unsigned(o - p->ops);
	*o = decode(rd32(p->ram + i * 4), i, r2, model.fpu);
	code_words[p->ppn * 1024 + i] = 1;
	if (!p->code) {
		p->code = true;
		p->store_hits = 0;
	}
}

// All the page's records back to `decode`; it is code again from its next decoded record.
void
cpu::state::demote(code_page *p)
{
	std::memset(p->ops, 0, 1024 * sizeof(op));
	std::memset(&code_words[p->ppn * 1024], 0, 1024);
	p->code = false;
	code_dropped(p->ppn, 0, 1023);
}

// The records of words [first, last] of page ppn went back to `decode`.
void
cpu::state::code_dropped(uint32_t ppn, unsigned first, unsigned last)
{
	if (translator)
		translator_code_dropped(ppn, first, last);
}

// The software TLB entry for a writable RAM page, with the records its stores check.
void
cpu::state::fill_writable(uint32_t va, uint32_t ppn, uint8_t *host_page)
{
	const code_page *p = pages[ppn].get();
	cur->fill_write(va, host_page, ppn << 12, p ? p->ops : blank_records);
}

// Bytes [pa, pa + len) of RAM changed: drop the records decoded from them.
void
cpu::state::invalidate(uint32_t pa, uint32_t len)
{
	uint64_t end = uint64_t(pa) + len;
	for (uint64_t a = pa; a < end;) {
		uint64_t page_end = (a | 0xfff) + 1;
		uint64_t e = end < page_end ? end : page_end;
		uint32_t ppn = uint32_t(a >> 12);
		if (ppn < ram_pages && pages[ppn] && pages[ppn]->code) {
			code_page *p = pages[ppn].get();
			unsigned first = unsigned(a & 0xfff) >> 2, last = unsigned((e - 1) & 0xfff) >> 2;
			if (last - first >= 64) {
				demote(p);
			} else {
				for (unsigned i = first; i <= last; i++)
					p->ops[i].kind = k_decode;
				std::memset(&code_words[ppn * 1024 + first], 0, last - first + 1);
				code_dropped(ppn, first, last);
			}
		}
		a = e;
	}
}

void
cpu::state::flush_soft_tlbs()
{
	stlb_kernel.flush();
	stlb_user.flush();
}

// kind: 4 fetch, 2 load, 1 store (the WatchLo enable bits and WatchHi status bits).
bool
cpu::state::watch_hit(uint32_t va, unsigned kind) const
{
	if (!(watchlo & kind))
		return false;
	uint32_t m = (watchhi & 0xff8) | 7;
	if ((va ^ watchlo) & ~m)
		return false;
	return (watchhi & (1u << 30)) || ((watchhi >> 16) & 0xff) == (entryhi & 0xff);
}

// Raises the watch exception when va hits; deferred (Cause.WP) at exception level, and the
// access then goes on. false: the exception was raised.
bool
cpu::state::watch_check(uint32_t va, unsigned kind, uint32_t at, bool in_delay)
{
	if (!watch_hit(va, kind))
		return true;
	watchhi |= kind;
	if (status & (st_exl | st_erl)) {
		cause |= ca_wp;
		return true;
	}
	exception(exc_watch, at, in_delay);
	return false;
}

bool
cpu::state::load(uint32_t va, unsigned size, uint32_t &out, uint32_t at, bool in_delay)
{
	if (watch_data && !watch_check(va, 2, at, in_delay))
		return false;
	if (va & (size - 1)) {
		address_error(va, false, at, in_delay);
		return false;
	}
	uint32_t pa;
	bool writable = false;
	xlate x = translate(va, access::load, pa, writable);
	if (x != xlate::ok) {
		tlb_exception(x, va, access::load, at, in_delay);
		return false;
	}
	last_pa = pa;
	uint32_t ppn = pa >> 12;
	if (ppn < ram_pages) {
		uint8_t *h = b.ram_ptr(ppn << 12);
		out = 0;
		std::memcpy(&out, h + (pa & 0xfff), size);
		if (!(watch_data && ((va ^ watchlo) & ~0xfffu) == 0)) {
			if (writable)
				fill_writable(va, ppn, h);
			else
				cur->fill_read(va, h, ppn << 12);
		}
		return true;
	}
	if (!b.read(pa, size, out)) {
		exception(exc_dbe, at, in_delay);
		return false;
	}
	return true;
}

bool
cpu::state::store(uint32_t va, unsigned size, uint32_t value, uint32_t at, bool in_delay)
{
	if (watch_data && !watch_check(va, 1, at, in_delay))
		return false;
	if (va & (size - 1)) {
		address_error(va, true, at, in_delay);
		return false;
	}
	uint32_t pa;
	bool writable;
	xlate x = translate(va, access::store, pa, writable);
	if (x != xlate::ok) {
		tlb_exception(x, va, access::store, at, in_delay);
		return false;
	}
	uint32_t ppn = pa >> 12;
	if (ppn < ram_pages) {
		uint8_t *h = b.ram_ptr(ppn << 12);
		std::memcpy(h + (pa & 0xfff), &value, size);
		code_page *p = pages[ppn].get();
		// An aligned store of at most a word covers one record.
		if (p && p->code && !strict_icache && p->ops[(pa & 0xfff) >> 2].kind != k_decode) {
			unsigned i = (pa & 0xfff) >> 2;
			p->ops[i].kind = k_decode;
			code_words[ppn * 1024 + i] = 0;
			code_dropped(ppn, i, i);
			if (++p->store_hits >= demote_after)
				demote(p);
		}
		if (!(watch_data && ((va ^ watchlo) & ~0xfffu) == 0))
			fill_writable(va, ppn, h);
		return true;
	}
	if (!b.write(pa, value, size)) {
		exception(exc_dbe, at, in_delay);
		return false;
	}
	return true;
}

// lwl/lwr: the aligned word holding va (no alignment check).
bool
cpu::state::load_word_of(uint32_t va, uint32_t &out, uint32_t at, bool in_delay)
{
	if (watch_data && !watch_check(va, 2, at, in_delay))
		return false;
	uint32_t pa;
	bool writable;
	xlate x = translate(va, access::load, pa, writable);
	if (x != xlate::ok) {
		tlb_exception(x, va, access::load, at, in_delay);
		return false;
	}
	pa &= ~3u;
	if ((pa >> 12) < ram_pages) {
		out = rd32(b.ram_ptr(pa));
		return true;
	}
	if (!b.read(pa, 4, out)) {
		exception(exc_dbe, at, in_delay);
		return false;
	}
	return true;
}

// swl/swr: writes the byte lanes of `lanes` (bit i: byte i of the aligned word) from word.
// Devices see single-byte writes of the lanes.
bool
cpu::state::store_lanes(uint32_t va, uint32_t word, uint32_t lanes, uint32_t at,
			bool in_delay)
{
	if (watch_data && !watch_check(va, 1, at, in_delay))
		return false;
	uint32_t pa;
	bool writable;
	xlate x = translate(va, access::store, pa, writable);
	if (x != xlate::ok) {
		tlb_exception(x, va, access::store, at, in_delay);
		return false;
	}
	pa &= ~3u;
	if ((pa >> 12) < ram_pages) {
		uint8_t *h = b.ram_ptr(pa);
		for (unsigned i = 0; i < 4; i++)
			if (lanes & (1u << i))
				h[i] = uint8_t(word >> (8 * i));
		if (!strict_icache)
			invalidate(pa, 4);
		return true;
	}
	for (unsigned i = 0; i < 4; i++) {
		if (!(lanes & (1u << i)))
			continue;
		if (!b.write(pa + i, (word >> (8 * i)) & 0xff, 1)) {
			exception(exc_dbe, at, in_delay);
			return false;
		}
	}
	return true;
}

bool
cpu::state::load_linked(uint32_t va, uint32_t &out, uint32_t at, bool in_delay)
{
	if (!load(va, 4, out, at, in_delay))
		return false;
	llbit = true;
	lladdr = last_pa >> 4;
	return true;
}

// sc: translates (and faults) whether or not the LL bit is set; stores only when it is.
// Returns -1 when an exception was raised, else the value for rt. The LL bit is cleared.
int
cpu::state::store_conditional(uint32_t va, uint32_t value, uint32_t at, bool in_delay)
{
	if (llbit) {
		if (!store(va, 4, value, at, in_delay))
			return -1;
		llbit = false;
		return 1;
	}
	if (watch_data && !watch_check(va, 1, at, in_delay))
		return -1;
	if (va & 3) {
		address_error(va, true, at, in_delay);
		return -1;
	}
	uint32_t pa;
	bool writable;
	xlate x = translate(va, access::store, pa, writable);
	if (x != xlate::ok) {
		tlb_exception(x, va, access::store, at, in_delay);
		return -1;
	}
	return 0;
}

// cache: the hit-type operations (operation field 4-7) translate their address as a load
// would and take its TLB and address-error exceptions; the index types do nothing. There
// are no caches to act on.
uint32_t
cpu::state::icache_line() const
{
	uint32_t caches = model.config1_caches ? model.config1_caches : (3u << 19);
	return 2u << ((caches >> 19) & 7);
}

uint32_t
cpu::state::icache_sets() const
{
	uint32_t caches = model.config1_caches ? model.config1_caches : (2u << 22);
	return 64u << ((caches >> 22) & 7);
}

// An index operation names a set, whatever page its lines came from: drop that set's line
// in every page holding fetched code (all ways at once, as the model keeps no ways).
void
cpu::state::icache_drop_set(uint32_t set)
{
	const uint32_t line = icache_line(), span = icache_sets() * line;
	for (uint32_t ppn = 0; ppn < ram_pages; ppn++) {
		if (!pages[ppn] || !pages[ppn]->code)
			continue;
		const uint32_t base = ppn << 12;
		// The first address at or after base whose line falls in set.
		uint32_t first = base - base % span + set * line;
		if (first < base)
			first += span;
		for (uint32_t a = first; a < base + 0x1000; a += span)
			invalidate(a, line);
	}
}

// CACHE: only the strict instruction cache acts, on the primary instruction cache's index
// invalidation (operation 0) and hit invalidation (operation 16); the hit forms translate
// their address and so may fault.
bool
cpu::state::cache_op(uint32_t va, unsigned operation, uint32_t at, bool in_delay)
{
	if (strict_icache && operation == 0) {
		icache_drop_set((va / icache_line()) % icache_sets());
		return true;
	}
	if ((operation >> 2) < 4)
		return true;
	uint32_t pa;
	bool writable;
	xlate x = translate(va, access::load, pa, writable);
	if (x != xlate::ok) {
		tlb_exception(x, va, access::load, at, in_delay);
		return false;
	}
	if (strict_icache && operation == 16)
		invalidate(pa & ~(icache_line() - 1), icache_line());
	return true;
}

// SYNCI with the strict instruction cache: the line of va is fetched again.
bool
cpu::state::synci_op(uint32_t va, uint32_t at, bool in_delay)
{
	uint32_t pa;
	bool writable;
	xlate x = translate(va, access::load, pa, writable);
	if (x != xlate::ok) {
		tlb_exception(x, va, access::load, at, in_delay);
		return false;
	}
	invalidate(pa & ~(icache_line() - 1), icache_line());
	return true;
}

// The slow instruction fetch. On success it leaves the page to execute from in cur_ops,
// cur_vbase, cur_vtag, cur_page and the record in fetch_ip: a decoded RAM page (also entered
// into the fetch software TLB), or the scratch page holding just this instruction, for code
// outside RAM and for pages with a debugger breakpoint or a fetch watch, so that each of
// their instructions comes back here.
fetch_result
cpu::state::fetch_slow(uint32_t pcv, bool in_delay, bool skip_bp)
{
	if (!breakpoints.empty() && !skip_bp && breakpoints.count(pcv))
		return fetch_result::breakpoint;
	if (watch_fetch && !watch_check(pcv, 4, pcv, in_delay))
		return fetch_result::exception;
	if (pcv & 3) {
		address_error(pcv, false, pcv, in_delay);
		return fetch_result::exception;
	}
	uint32_t pa;
	bool writable;
	xlate x = translate(pcv, access::fetch, pa, writable);
	if (x != xlate::ok) {
		tlb_exception(x, pcv, access::fetch, pcv, in_delay);
		return fetch_result::exception;
	}
	uint32_t vpage = pcv & ~0xfffu;
	bool watched = (watch_fetch && ((pcv ^ watchlo) & ~0xfffu) == 0) ||
		       (!breakpoint_pages.empty() && breakpoint_pages.count(vpage));
	uint32_t word;
	if (code_page *p = code_page_for(pa)) {
		if (!watched) {
			cur->fetch[soft_tlb::slot(pcv)] = {vpage, p};
			cur_ops = p->ops;
			cur_vbase = cur_vtag = vpage;
			cur_page = p;
			fetch_ip = p->ops + ((pcv >> 2) & 1023);
			return fetch_result::page;
		}
		word = rd32(p->ram + (pa & 0xfff));
	} else if (!b.read(pa, 4, word)) {
		exception(exc_ibe, pcv, in_delay);
		return fetch_result::exception;
	}
	scratch[0] = decode(word, 0, r2, model.fpu);
	scratch[1] = op{k_refetch, 0, 0, 0, 0};
	cur_ops = scratch;
	cur_vbase = pcv;
	cur_vtag = stlb_invalid;
	cur_page = nullptr;
	fetch_ip = scratch;
	return fetch_result::scratch;
}

} // namespace board
