// The processor's internals: the definition of cpu::state, shared by the sources in this
// folder and by nothing else.
//
// Layers, each in its own source:
//   cpu.cpp        the public object, reset, register access, breakpoints, debugger memory
//   decode.cpp     instruction word -> operation record
//   execute.cpp    the interpreter loop (with execute_ops.inc, the instruction bodies)
//   memory.cpp     slow-path loads, stores and fetches; decoded code pages
//   tlb.cpp        the 16-entry TLB, translation, tlbp/tlbr/tlbwi/tlbwr
//   cp0.cpp        coprocessor-0 registers, the count/compare timer, interrupt lines
//   exception.cpp  exception entry, vectors, eret
//   model.cpp      the cpu_model records
//   fpu.cpp        coprocessor 1 (with fpu_ieee.cpp, its arithmetic)
//   jit/           the translator: the same instructions as host code (jit/translator.h)
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "cpu.h"
#include "decode.h"
#include "fpu.h"
#include "jit/frame.h"
#include "soft_tlb.h"

namespace board::cpu_impl {

class translator;
struct jit_entry;

// A decoded 4 KB physical RAM page: 1024 records and the refetch sentinel behind them.
// Pages are never freed while the processor lives, so a record pointer stays valid across
// any invalidation; invalidating means turning records back into `decode`.
struct code_page {
	op ops[1025];
	uint8_t *ram;		// the page in host memory
	uint32_t ppn;		// its physical page number
	bool code = false;	// some record is decoded (else all are `decode`)
	uint32_t store_hits = 0;	// stores into decoded words since the page became code
};

struct tlb_entry {
	uint32_t vpn2;	// EntryHi bits 13-31, already masked by the page mask
	uint32_t mask;	// PageMask bits 13-28
	uint8_t asid;
	bool g;
	uint32_t lo[2];	// EntryLo0/1 without G (bits 1-25)
};

// Status bits.
constexpr uint32_t st_ie = 1u << 0, st_exl = 1u << 1, st_erl = 1u << 2, st_um = 1u << 4,
		   st_im = 0xffu << 8, st_nmi = 1u << 19, st_sr = 1u << 20, st_ts = 1u << 21,
		   st_bev = 1u << 22, st_fr = 1u << 26, st_rp = 1u << 27, st_cu0 = 1u << 28,
		   st_cu1 = 1u << 29;
// Cause bits.
constexpr uint32_t ca_exc = 0x1fu << 2, ca_ip_sw = 3u << 8, ca_wp = 1u << 22,
		   ca_iv = 1u << 23, ca_dc = 1u << 27, ca_ce = 3u << 28, ca_ti = 1u << 30,
		   ca_bd = 1u << 31;

// ExcCodes.
enum exc : unsigned {
	exc_int = 0, exc_mod = 1, exc_tlbl = 2, exc_tlbs = 3, exc_adel = 4, exc_ades = 5,
	exc_ibe = 6, exc_dbe = 7, exc_sys = 8, exc_bp = 9, exc_ri = 10, exc_cpu = 11,
	exc_ov = 12, exc_tr = 13, exc_fpe = 15, exc_watch = 23, exc_mcheck = 24,
};

enum class access { load, store, fetch };

// Results of translation short of success; what the exception will be.
enum class xlate { ok, address_error, refill, invalid, modified };

// Results of the slow instruction fetch.
enum class fetch_result { page, scratch, exception, breakpoint };

} // namespace board::cpu_impl

namespace board {

struct cpu::state {
	using op = cpu_impl::op;
	using code_page = cpu_impl::code_page;

	state(bus &b, clock &c, const cpu_model &m);
	~state();

	bus &b;
	clock &clk;
	const cpu_model &model;
	bool r2;

	// Architectural registers. r[0] stays 0; r[32] is the sink for writes to $0.
	uint32_t r[33] = {};
	uint32_t hi = 0, lo = 0;
	uint32_t pc = 0;
	bool delay_pending = false;	// pc is a delay slot; the branch goes to delay_target
	uint32_t delay_target = 0;
	bool waiting = false;
	bool llbit = false;
	bool strict_icache = false;	// stores leave fetched code alone (cpu::set_strict_icache)

	// Coprocessor 0 (see cp0.cpp for masks and side effects).
	uint32_t index = 0, entrylo0 = 0, entrylo1 = 0, context = 0, pagemask = 0, wired = 0;
	uint32_t hwrena = 0, badvaddr = 0, entryhi = 0, compare = 0, status = 0;
	uint32_t cause = 0;	// without IP2-IP7 and TI, which are computed
	uint32_t epc = 0, ebase = 0, intctl = 0, config0 = 0, lladdr = 0;
	uint32_t watchlo = 0, watchhi = 0, debug = 0, depc = 0, errorepc = 0, desave = 0;
	uint32_t errctl = 0, taglo = 0, datalo = 0, taghi = 0, datahi = 0;
	// Count = count_value + (cycles - count_cycle) / 2 while running; frozen by Cause.DC.
	uint32_t count_value = 0;
	uint64_t count_cycle = 0;
	uint64_t random_cycle = 0;	// Random = 15 - (cycles - random_cycle) % (16 - Wired)
	bool timer_pending = false;	// Cause.TI
	uint8_t hw_lines = 0;		// board lines 0-5 = IP2-IP7
	clock::event_id timer_event = 0;

	cpu_impl::tlb_entry tlb[16] = {};

	// Coprocessor 1, on a model with an FPU.
	cpu_impl::fpu fpu = {};

	// Mode, derived from Status after every change.
	bool user_mode = false;
	bool tables_erl = false;	// the value of Status.ERL the software TLBs were filled under
	cpu_impl::soft_tlb stlb_kernel, stlb_user;
	cpu_impl::soft_tlb *cur = &stlb_kernel;

	// Watch registers (one pair): armed flags, derived from WatchLo/WatchHi.
	bool watch_data = false, watch_fetch = false;

	// Decoded code, by physical page number; and the one-instruction scratch page for
	// code that runs from outside RAM or from a page watched by the debugger.
	std::vector<std::unique_ptr<code_page>> pages;
	uint32_t ram_pages = 0;		// whole 4 KB pages of RAM
	uint32_t last_pa = 0;		// physical address of the last slow-path load
	uintptr_t ram_base = 0;		// host address of physical 0
	op scratch[2];
	// The page the interpreter executes from, as fetch_slow left it.
	op *fetch_ip = nullptr;
	op *cur_ops = nullptr;
	uint32_t cur_vbase = 0, cur_vtag = cpu_impl::stlb_invalid;
	code_page *cur_page = nullptr;

	// Debugger.
	std::set<uint32_t> breakpoints;
	std::map<uint32_t, unsigned> breakpoint_pages;	// virtual page -> breakpoints in it
	bool bp_stopped = false;	// the last run stopped at the breakpoint at pc
	uint64_t fetch_faults = 0;	// faulting fetches in this run
	uint64_t fetch_faults_uncharged = 0;	// faulting fetches when the budget was spent

	cpu_stats stats;
	cpu_observer *observer = nullptr;
	FILE *exception_log = nullptr;	// cpu::set_exception_log

	// The engine (cpu::set_engine), the code map of the records (memory.cpp) and the
	// translator with the fields its code shares with the processor.
	cpu_engine engine = cpu_engine::translator;
	unsigned translate_after = 8;
	std::vector<uint8_t> code_words;	// a byte per word of RAM, and a guard byte, set
	cpu_impl::jit_frame jit;
	std::unique_ptr<cpu_impl::translator> translator;

	// cpu.cpp
	void reset();

	// execute.cpp
	stop_reason run(uint64_t until, bool single);
	template <bool Observed>
	stop_reason run_loop(uint64_t until, bool single);

	// jit/run.cpp: the translator's run loop, and when it may run.
	stop_reason jit_run(uint64_t until);
	bool jit_usable() const;
	stop_reason jit_interpret(uint64_t until, unsigned n);
	stop_reason jit_fetch_at_end();
	unsigned jit_block_length(const code_page *p, uint32_t va) const;
	cpu_impl::jit_entry *jit_region();
	void translator_code_dropped(uint32_t ppn, unsigned first, unsigned last);
	void translator_flush();

	// exception.cpp
	void exception(unsigned code, uint32_t at, bool in_delay, bool refill = false,
		       unsigned ce = 0);
	void address_error(uint32_t vaddr, bool store, uint32_t at, bool in_delay);
	void tlb_exception(cpu_impl::xlate why, uint32_t vaddr, cpu_impl::access a,
			   uint32_t at, bool in_delay);
	bool async_pending() const;
	void take_async(uint32_t at);
	void eret();
	void mode_changed();

	// tlb.cpp
	cpu_impl::xlate translate(uint32_t va, cpu_impl::access a, uint32_t &pa,
				  bool &writable) const;
	int tlb_match(uint32_t vpn2, uint32_t mask, uint8_t asid, bool g, int skip) const;
	int tlb_lookup(uint32_t va, uint8_t asid) const;
	void tlbp();
	void tlbr();
	bool tlb_write(unsigned i, uint32_t at, bool in_delay);
	unsigned random() const;

	// memory.cpp
	code_page *code_page_for(uint32_t pa);
	void decode_at(code_page *p, op *o);
	void demote(code_page *p);
	void code_dropped(uint32_t ppn, unsigned first, unsigned last);
	void fill_writable(uint32_t va, uint32_t ppn, uint8_t *host_page);
	void invalidate(uint32_t pa, uint32_t len);
	void flush_soft_tlbs();
	bool watch_hit(uint32_t va, unsigned kind) const;
	bool watch_check(uint32_t va, unsigned kind, uint32_t at, bool in_delay);
	bool load(uint32_t va, unsigned size, uint32_t &out, uint32_t at, bool in_delay);
	bool store(uint32_t va, unsigned size, uint32_t value, uint32_t at, bool in_delay);
	bool load_word_of(uint32_t va, uint32_t &out, uint32_t at, bool in_delay);
	bool store_lanes(uint32_t va, uint32_t word, uint32_t lanes, uint32_t at,
			 bool in_delay);
	bool load_linked(uint32_t va, uint32_t &out, uint32_t at, bool in_delay);
	int store_conditional(uint32_t va, uint32_t value, uint32_t at, bool in_delay);
	bool cache_op(uint32_t va, unsigned operation, uint32_t at, bool in_delay);
	bool synci_op(uint32_t va, uint32_t at, bool in_delay);
	// The strict instruction cache's line size and set count (from Config1's I-cache
	// fields), and the drop of the line holding pa, or of a set's line in every page.
	uint32_t icache_line() const;
	uint32_t icache_sets() const;
	void icache_drop_set(uint32_t set);
	cpu_impl::fetch_result fetch_slow(uint32_t pc, bool in_delay, bool skip_bp);

	// cp0.cpp
	uint32_t cp0_read(unsigned reg, unsigned sel) const;
	void cp0_write(unsigned reg, unsigned sel, uint32_t v);
	uint32_t ip_bits() const;	// Cause.IP0-IP7 in place (bits 8-15)
	uint32_t count_now() const;
	void timer_reschedule();
	void timer_fire();
	void set_irq_line(unsigned line, bool level);
	bool cp0_usable() const { return !user_mode || (status & cpu_impl::st_cu0); }
};

} // namespace board
