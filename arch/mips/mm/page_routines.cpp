// clear_page and copy_page, generated at boot for the data-cache line and prefetch ability of
// the processor found: unrolled loops that prefetch (or create dirty lines) ahead of their
// stores, so that stores to fresh lines do not first read memory, and that stop prefetching
// before the end of the page so that no prefetch reaches past it.
//
// Registers of the generated code: a0 destination, a1 source, a2 loop end, t0-t3 copy
// data, t9 a temporary for large constants.
#include <asm/mm/cacheflush.h>
#include <asm/cpu_data.h>
#include <asm/mm/page.h>
#include <asm/mm/uasm.h>
#include <kernel/irq/irqflags.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "page_routines.h"

extern "C" kernel::u32 page_space_end[];

namespace kernel {

namespace {

using namespace uasm_reg;

constexpr u32 page_size = 4096;
constexpr u32 copy_word = 4;
constexpr u32 cache_create_dirty_excl_d = 13, cache_create_dirty_excl_sd = 15;

enum label_id : u32 {
	label_clear_nopref = 1,
	label_clear_pref,
	label_copy_nopref,
	label_copy_pref_both,
	label_copy_pref_store,
};

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }
u32 max_u32(u32 a, u32 b) { return a > b ? a : b; }

// What one generator run works with.
struct builder {
	const page_routine_params &p;
	u32 *buf;
	uasm_label labels[5 + 1];
	uasm_reloc relocs[5 + 1];
	uasm_label *l = labels;
	uasm_reloc *r = relocs;
	u32 half_loop;	// bytes per half of the unrolled loop

	__init explicit builder(const page_routine_params &params, u32 *out) : p(params), buf(out)
	{
		memset(labels, 0, sizeof labels);
		memset(relocs, 0, sizeof relocs);
	}

	// dst = src + n.
	__init void
	add_const(unsigned dst, unsigned src, u32 n)
	{
		if (n <= 0x7fff) {
			uasm_emit_addiu(&buf, dst, src, s32(n));
			return;
		}
		uasm_emit_lui(&buf, t9, uasm_hi16(n));
		uasm_emit_addiu(&buf, t9, t9, uasm_lo16(n));
		uasm_emit_addu(&buf, dst, src, t9);
	}

	// a2 = a0 + offset, by ori while the offset stays inside the (aligned) page.
	__init void
	loop_end(u32 offset, bool bias)
	{
		if (bias && offset <= 0xffff)
			uasm_emit_ori(&buf, a2, a0, s32(offset));
		else
			add_const(a2, a0, offset);
	}

	bool at_line(s32 offset) const { return p.cache_line && offset % s32(p.cache_line) == 0; }

	__init void
	store_pref(s32 offset, u32 bias)
	{
		if (!at_line(offset))
			return;
		if (bias) {
			uasm_emit_pref(&buf, p.store_hint, s32(bias) + offset, a0);
		} else if (p.cache_line == 2 * half_loop) {
			if (p.cdex_s)
				uasm_emit_cache(&buf, cache_create_dirty_excl_sd, offset, a0);
			else if (p.cdex_p)
				uasm_emit_cache(&buf, cache_create_dirty_excl_d, offset, a0);
		}
	}

	__init void
	load_pref(s32 offset)
	{
		if (at_line(offset) && p.copy_load_bias)
			uasm_emit_pref(&buf, p.load_hint, s32(p.copy_load_bias) + offset, a1);
	}

	// Prefetches for the first lines ahead of the loop, at most eight.
	template <typename Pref>
	void
	prime(u32 bias, Pref pref)
	{
		if (!p.cache_line)
			return;
		for (s32 off = s32(min_u32(8, bias / p.cache_line) * p.cache_line); off > 0;
		     off -= s32(p.cache_line))
			pref(-off);
	}

	__init void
	store_zero(s32 offset)
	{
		if (p.clear_word == 8)
			uasm_emit_sd(&buf, zero, offset, a0);
		else
			uasm_emit_sw(&buf, zero, offset, a0);
	}

	// One unrolled round of the clear: two halves around the pointer's advance.
	__init void
	clear_round(u32 label, u32 bias, bool prefetch)
	{
		uasm_label_at(&l, buf, label);
		s32 off = 0;
		do {
			if (prefetch)
				store_pref(off, bias);
			store_zero(off);
			off += s32(p.clear_word);
		} while (off < s32(half_loop));
		add_const(a0, a0, u32(2 * off));
		off = -off;
		do {
			if (prefetch)
				store_pref(off, bias);
			if (off == -s32(p.clear_word))
				uasm_branch_bne(&buf, &r, a0, a2, label);	// the store fills its slot
			store_zero(off);
			off += s32(p.clear_word);
		} while (off < 0);
	}

	// One group of four words: loads, then stores; the loop's branch sits before the last
	// store when asked for.
	__init void
	copy_group(s32 off, bool load_prefetch, u32 store_bias, bool store_prefetch, u32 branch_label)
	{
		for (unsigned i = 0; i < 4; i++) {
			if (load_prefetch)
				load_pref(off + s32(i * copy_word));
			uasm_emit_lw(&buf, t0 + i, off + s32(i * copy_word), a1);
		}
		for (unsigned i = 0; i < 4; i++) {
			if (store_prefetch)
				store_pref(off + s32(i * copy_word), store_bias);
			if (i == 3 && branch_label)
				uasm_branch_bne(&buf, &r, a2, a0, branch_label);
			uasm_emit_sw(&buf, t0 + i, off + s32(i * copy_word), a0);
		}
	}

	__init void
	copy_round(u32 label, bool load_prefetch, bool store_prefetch)
	{
		uasm_label_at(&l, buf, label);
		s32 off = 0;
		do {
			copy_group(off, load_prefetch, p.copy_store_bias, store_prefetch, 0);
			off += s32(4 * copy_word);
		} while (off < s32(half_loop));
		add_const(a1, a1, u32(2 * off));
		add_const(a0, a0, u32(2 * off));
		off = -off;
		do {
			copy_group(off, load_prefetch, p.copy_store_bias, store_prefetch,
				   off == -s32(4 * copy_word) ? label : 0);
			off += s32(4 * copy_word);
		} while (off < 0);
	}

	__init u32 *
	finish(u32 *limit)
	{
		uasm_emit_jr(&buf, ra);
		uasm_emit_nop(&buf);
		if (buf > limit)
			__builtin_trap();	// the image's space is too small for this geometry
		uasm_reloc_resolve(relocs, labels);
		return buf;
	}
};

u32
half_loop_size(u32 word, u32 line)
{
	return min_u32(16 * word, max_u32(line / 2, 4 * word));
}

// The space reserved for both routines, from clear_page to its end marker.
u32 *clear_space() { return reinterpret_cast<u32 *>(reinterpret_cast<uintptr_t>(&clear_page)); }
u32 *copy_space() { return reinterpret_cast<u32 *>(reinterpret_cast<uintptr_t>(&copy_page)); }

bool
run_once(bool &done)
{
	irq_guard irqs;
	bool was = done;
	done = true;
	return !was;
}

bool clear_generated, copy_generated;

} // namespace

__init page_routine_params
page_routine_params_probe()
{
	const cpu_record &c = cpu_data[0];
	page_routine_params p = {};
	p.clear_word = (c.isa_level & 0xce) ? 8 : 4;
	p.cdex_s = cpu_has(cpu_option::cache_cdex_s);
	p.cdex_p = cpu_has(cpu_option::cache_cdex_p);
	if (cpu_has(cpu_option::prefetch)) {
		p.cache_line = c.dcache.linesz;
		p.clear_store_bias = 128;
		p.copy_load_bias = 256;
		p.copy_store_bias = 128;
		p.load_hint = 4;	// load, streamed
		p.store_hint = 30;	// prepare for store
	} else if (p.cdex_s) {
		p.cache_line = c.scache.linesz;
	} else if (p.cdex_p) {
		p.cache_line = c.dcache.linesz;
	}
	return p;
}

__init u32 *
page_clear_build(u32 *out, u32 *limit, const page_routine_params &p)
{
	const u32 bias = p.clear_store_bias;
	if (bias % (2 * p.clear_word) || bias > page_size)
		__builtin_trap();
	builder b(p, out);
	b.half_loop = half_loop_size(p.clear_word, p.cache_line);
	b.loop_end(page_size - bias, bias != 0);
	b.prime(bias, [&](s32 off) { b.store_pref(off, bias); });
	b.clear_round(label_clear_pref, bias, true);
	if (bias) {
		b.add_const(a2, a0, bias);
		b.clear_round(label_clear_nopref, 0, false);
	}
	return b.finish(limit);
}

__init u32 *
page_copy_build(u32 *out, u32 *limit, const page_routine_params &p)
{
	const u32 load_bias = p.copy_load_bias, store_bias = p.copy_store_bias;
	if (load_bias % (8 * copy_word) || store_bias % (8 * copy_word) ||
	    load_bias > page_size || store_bias > load_bias)
		__builtin_trap();
	builder b(p, out);
	b.half_loop = half_loop_size(copy_word, p.cache_line);
	b.loop_end(page_size - load_bias, load_bias != 0);
	b.prime(load_bias, [&](s32 off) { b.load_pref(off); });
	b.prime(store_bias, [&](s32 off) { b.store_pref(off, store_bias); });
	b.copy_round(label_copy_pref_both, true, true);
	if (load_bias != store_bias) {
		b.add_const(a2, a0, load_bias - store_bias);
		b.copy_round(label_copy_pref_store, false, true);
	}
	if (store_bias) {
		b.add_const(a2, a0, store_bias);
		b.copy_round(label_copy_nopref, false, false);
	}
	return b.finish(limit);
}

__init void
page_clear_generate()
{
	if (!run_once(clear_generated))
		return;
	u32 *space = clear_space();
	u32 *end = page_clear_build(space, space + clear_page_words, page_routine_params_probe());
	local_flush_icache_range(u32(uintptr_t(space)), u32(uintptr_t(end)));
}

__init void
page_copy_generate()
{
	if (!run_once(copy_generated))
		return;
	u32 *space = copy_space();
	u32 *end = page_copy_build(space, page_space_end, page_routine_params_probe());
	local_flush_icache_range(u32(uintptr_t(space)), u32(uintptr_t(end)));
}

} // namespace kernel
