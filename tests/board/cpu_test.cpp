// The processor on its own: a bare cpu on a 1 MB RAM bus, driven through its public face.
// Identification and configuration as a kernel probes them, the TLB and its exceptions, the
// exception rules (vectors, EPC, EXL/ERL, LL bit, privileged and missing coprocessors, bus
// errors) and the interrupt inputs with the count/compare timer. Instruction semantics are
// compared against a reference emulator elsewhere and are not repeated here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "bus.h"
#include "clock.h"
#include "cpu/cpu.h"

#include "mips_encoding.h"
#include "test_engine.h"

using namespace board;

namespace {

// Status and Cause bits the tests set or look at.
constexpr uint32_t st_ie = 1u << 0, st_exl = 1u << 1, st_erl = 1u << 2, st_um = 1u << 4,
		   st_ts = 1u << 21, st_bev = 1u << 22, st_cu0 = 1u << 28;
constexpr uint32_t ca_iv = 1u << 23, ca_dc = 1u << 27, ca_ti = 1u << 30, ca_bd = 1u << 31;
constexpr uint32_t im(unsigned n) { return 1u << (8 + n); }	// Status.IMn, Cause.IPn

// EntryLo: PFN, and the D, V and G bits.
constexpr uint32_t lo_g = 1, lo_v = 2, lo_d = 4;
constexpr uint32_t lo(uint32_t pa, uint32_t flags) { return (pa >> 12) << 6 | 3u << 3 | flags; }

// Exception codes.
enum : unsigned {
	c_int = 0, c_mod = 1, c_tlbl = 2, c_tlbs = 3, c_adel = 4, c_ades = 5, c_ibe = 6,
	c_dbe = 7, c_sys = 8, c_bp = 9, c_ri = 10, c_cpu = 11, c_mcheck = 24,
};

constexpr uint32_t vec_refill = 0x80000000, vec_general = 0x80000180, vec_int = 0x80000200;
constexpr uint32_t prog = 0x80010000;	// kernel test programs (kseg0)
constexpr uint32_t done = 0x80030000;	// where every kernel program ends up
constexpr uint32_t data = 0x80050000;	// a data area in kseg0
constexpr uint32_t user_prog = 0x00400000;	// user programs, mapped onto physical 0x40000
constexpr uint32_t user_pa = 0x40000;

// A processor on 1 MB of RAM and a clock, in kernel mode with BEV and ERL clear as a kernel
// runs it. The vectors and `done` are breakpoints, so a run stops where control arrived.
struct rig {
	bus mem{1u << 20};
	board::clock clk;
	cpu core;

	explicit rig(const cpu_model &m = cpu_4kec) : core(mem, clk, m)
	{
		test::use_test_engine(core);
		core.cp0_write(cp0::status, 0, 0);
		for (uint32_t v : {vec_refill, vec_general, vec_int, 0xbfc00200u, 0xbfc00380u,
				   0xbfc00400u, done})
			core.breakpoint_add(v);
	}

	uint32_t cp0(unsigned reg, unsigned sel = 0) const { return core.cp0_read(reg, sel); }
	void set_cp0(unsigned reg, uint32_t v, unsigned sel = 0) { core.cp0_write(reg, sel, v); }
	unsigned exc_code() const { return (cp0(cp0::cause) >> 2) & 31; }

	void poke(uint32_t pa, const std::vector<uint32_t> &w)
	{
		ASSERT_TRUE(mem.write_block(pa, w.data(), uint32_t(w.size() * 4)));
	}
	uint32_t peek(uint32_t pa)
	{
		uint32_t v = 0;
		EXPECT_TRUE(mem.read_block(pa, &v, 4));
		return v;
	}

	// Runs until a breakpoint, a wait nothing can end, or the budget; skips ahead to the
	// next clock event while waiting, as the board does.
	stop_reason go(uint64_t budget = 2000)
	{
		uint64_t end = clk.cycles + budget;
		for (;;) {
			clk.stop_at = UINT64_MAX;
			stop_reason why = core.run(std::min(end, clk.next_deadline()));
			clk.run_due();
			if (why == stop_reason::wait && core.waiting()) {
				uint64_t next = clk.next_deadline();
				if (next >= end)
					return why;
				clk.cycles = std::max(clk.cycles, next);
				clk.run_due();
				continue;
			}
			if (why != stop_reason::limit || clk.cycles >= end)
				return why;
		}
	}

	// A kernel program at `prog`, ending with a jump to `done`.
	stop_reason run(std::vector<uint32_t> w, uint64_t budget = 2000)
	{
		w.push_back(mips::j(done));
		w.push_back(mips::nop);
		poke(prog & 0x1fffffff, w);
		core.set_pc(prog);
		return go(budget);
	}
	bool completes(const std::vector<uint32_t> &w)
	{
		return run(w) == stop_reason::breakpoint && core.pc() == done;
	}

	// Writes TLB entry i as tlbwi does; EntryHi is left as written.
	void write_tlb(unsigned i, uint32_t hi, uint32_t lo0, uint32_t lo1, uint32_t mask = 0)
	{
		set_cp0(cp0::index, i);
		set_cp0(cp0::entrylo0, lo0);
		set_cp0(cp0::entrylo1, lo1);
		set_cp0(cp0::pagemask, mask);
		set_cp0(cp0::entryhi, hi);
		ASSERT_TRUE(completes({mips::tlbwi}));
	}

	// A user program at user_prog (entry 0 maps it, global, valid and dirty), run with
	// Status = UM | extra; it ends in syscall.
	stop_reason run_user(const std::vector<uint32_t> &w, uint32_t extra = 0)
	{
		write_tlb(0, user_prog, lo(user_pa, lo_g | lo_v | lo_d),
			  lo(user_pa + 0x1000, lo_g | lo_v | lo_d));
		poke(user_pa, w);
		set_cp0(cp0::status, st_um | extra);
		core.set_pc(user_prog);
		return go();
	}

	// Stopped at `vector` with the given ExcCode.
	void expect_exception(uint32_t vector, unsigned code, uint32_t epc)
	{
		EXPECT_EQ(core.pc(), vector);
		EXPECT_EQ(exc_code(), code);
		EXPECT_EQ(cp0(cp0::epc), epc);
		EXPECT_TRUE(cp0(cp0::status) & st_exl);
	}
};

// ---- Identification and configuration ----

TEST(cpu_ident, models_identify_and_describe_themselves_as_the_architecture_encodes)
{
	struct model_case {
		const char *name;
		uint32_t prid;
		unsigned ar;		// Config.AR: 0 release 1, 1 release 2
		uint32_t config3;
	} cases[] = {
		{"4kec", 0x0001906c, 1, 1u << 5},	// VInt only
		{"4kec-r1", 0x00018448, 0, 0},
	};
	EXPECT_EQ(cpu_model_find("4kec"), &cpu_4kec);
	EXPECT_EQ(cpu_model_find("4kec-r1"), &cpu_4kec_r1);
	EXPECT_EQ(cpu_model_find("24kc"), nullptr);
	EXPECT_EQ(cpu_model_find(nullptr), nullptr);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r(*cpu_model_find(c.name));
		r.core.reset();
		EXPECT_EQ(r.core.pc(), 0xbfc00000u);
		EXPECT_EQ(r.cp0(cp0::status) & (st_bev | st_erl | st_exl | st_ie | st_um),
			  st_bev | st_erl);
		r.set_cp0(cp0::status, 0);
		uint32_t prid = r.cp0(cp0::prid);
		EXPECT_EQ(prid, c.prid);
		EXPECT_EQ((prid >> 16) & 0xff, 1u);	// company: the architecture owner

		uint32_t c0 = r.cp0(cp0::config, 0);
		EXPECT_TRUE(c0 & (1u << 31));		// Config1 follows
		EXPECT_EQ((c0 >> 15) & 1, 0u);		// little-endian
		EXPECT_EQ((c0 >> 13) & 3, 0u);		// MIPS32
		EXPECT_EQ((c0 >> 10) & 7, c.ar);
		EXPECT_EQ((c0 >> 7) & 7, 1u);		// standard TLB

		uint32_t c1 = r.cp0(cp0::config, 1);
		EXPECT_TRUE(c1 & (1u << 31));		// Config2 follows
		EXPECT_EQ(((c1 >> 25) & 63) + 1, 16u);	// TLB entries
		for (unsigned shift : {22u, 13u}) {	// I-cache, then D-cache
			unsigned sets = 64u << ((c1 >> shift) & 7);
			unsigned line = 2u << ((c1 >> (shift - 3)) & 7);
			unsigned ways = ((c1 >> (shift - 6)) & 7) + 1;
			EXPECT_EQ(sets, 256u);
			EXPECT_EQ(line, 16u);
			EXPECT_EQ(ways, 4u);
			EXPECT_EQ(sets * line * ways, 16384u);
		}
		EXPECT_EQ(c1 & (1u << 6), 0u);		// no coprocessor 2
		EXPECT_EQ(c1 & (1u << 2), 0u);		// no MIPS16
		EXPECT_EQ(c1 & 1u, 0u);			// no FPU

		EXPECT_TRUE(r.cp0(cp0::config, 2) & (1u << 31));	// Config3 follows
		EXPECT_EQ(r.cp0(cp0::config, 3), c.config3);
	}
}

TEST(cpu_ident, only_config_k0_is_writable)
{
	rig r;
	uint32_t c0 = r.cp0(cp0::config), c1 = r.cp0(cp0::config, 1);
	for (uint32_t v : {0xffffffffu, 0u, 3u}) {
		r.set_cp0(cp0::config, v);
		EXPECT_EQ(r.cp0(cp0::config), (c0 & ~7u) | (v & 7));
		r.set_cp0(cp0::config, v, 1);
		EXPECT_EQ(r.cp0(cp0::config, 1), c1);
		r.set_cp0(cp0::prid, v);
		EXPECT_EQ(r.cp0(cp0::prid), 0x0001906cu);
	}
}

// The release 2 additions work on the default model and are reserved instructions on the
// release 1 profile.
TEST(cpu_ident, release1_profile_lacks_the_release2_instructions)
{
	using namespace mips;
	struct insn_case {
		const char *name;
		uint32_t word;
	} cases[] = {
		{"rdhwr", rdhwr(t0, 2)},	{"ext", ext(t0, t1, 4, 8)},
		{"ins", ins(t0, t1, 4, 8)},	{"di", di(t0)},
		{"ei", ei(t0)},			{"seb", seb(t0, t1)},
		{"rotr", rotr(t0, t1, 3)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r2;
		EXPECT_TRUE(r2.completes({c.word}));
		rig r1(cpu_4kec_r1);
		EXPECT_EQ(r1.run({c.word}), stop_reason::breakpoint);
		r1.expect_exception(vec_general, c_ri, prog);
	}
}

TEST(cpu_ident, release1_profile_lacks_ebase_intctl_hwrena_and_vectored_interrupts)
{
	rig r2, r1(cpu_4kec_r1);
	for (rig *r : {&r2, &r1}) {
		r->set_cp0(cp0::prid, 0x3fff1000, 1);	// EBase
		r->set_cp0(cp0::status, 0x3e0, 1);	// IntCtl.VS = 31
		r->set_cp0(cp0::hwrena, 0xffffffff);
	}
	EXPECT_EQ(r2.cp0(cp0::prid, 1), 0xbfff1000u);	// bits 31-30 read 10
	EXPECT_EQ(r2.cp0(cp0::status, 1) & 0x3e0, 0x3e0u);
	EXPECT_EQ(r2.cp0(cp0::hwrena), 0xfu);
	EXPECT_EQ(r1.cp0(cp0::prid, 1), 0u);
	EXPECT_EQ(r1.cp0(cp0::status, 1), 0u);
	EXPECT_EQ(r1.cp0(cp0::hwrena), 0u);

	// Release 1 keeps its vectors at 0x80000000 and takes IV interrupts at +0x200 unvectored.
	r1.set_cp0(cp0::status, 0x3e0, 1);
	r1.set_cp0(cp0::cause, ca_iv | im(1));
	r1.set_cp0(cp0::status, st_ie | im(1));
	EXPECT_EQ(r1.run({mips::nop}), stop_reason::breakpoint);
	r1.expect_exception(vec_int, c_int, prog);
	r1.set_cp0(cp0::cause, 0);
	r1.set_cp0(cp0::status, 0);
	EXPECT_EQ(r1.run({mips::syscall()}), stop_reason::breakpoint);
	r1.expect_exception(vec_general, c_sys, prog);
}

// Cause.TI and Cause.DC came with release 2: on release 1 the timer shows in IP7 alone and
// Count cannot be stopped.
TEST(cpu_ident, release1_timer_has_no_cause_ti_or_dc)
{
	using namespace mips;
	for (const cpu_model *m : {&cpu_4kec, &cpu_4kec_r1}) {
		SCOPED_TRACE(m->name);
		bool r2 = m->release2;
		rig r(*m);
		r.set_cp0(cp0::count, 0);
		r.set_cp0(cp0::compare, 10);
		r.set_cp0(cp0::cause, ca_dc);
		EXPECT_EQ(r.cp0(cp0::cause) & ca_dc, r2 ? ca_dc : 0);
		std::vector<uint32_t> nops(40, nop);
		EXPECT_TRUE(r.completes(nops));
		EXPECT_EQ(r.cp0(cp0::count), r2 ? 0u : 21u);
		EXPECT_EQ(r.cp0(cp0::cause) & (ca_ti | im(7)), r2 ? 0 : im(7));
		r.set_cp0(cp0::cause, 0);
		r.set_cp0(cp0::compare, r.cp0(cp0::count) + 5);
		EXPECT_TRUE(r.completes(nops));
		EXPECT_EQ(r.cp0(cp0::cause) & (ca_ti | im(7)), (r2 ? ca_ti : 0) | im(7));
	}
}

// ---- TLB ----

struct access_case {
	const char *name;
	std::vector<uint32_t> program;
	uint32_t va;		// the faulting address
	unsigned code;
	uint32_t epc;
};

std::vector<access_case>
unmapped_accesses()
{
	using namespace mips;
	return {
		{"load", {lui(t0, 0x0040), lw(t1, 0x10, t0)}, 0x00400010, c_tlbl, prog + 4},
		{"store", {lui(t0, 0x0040), sw(t1, 0x10, t0)}, 0x00400010, c_tlbs, prog + 4},
		{"fetch", {lui(t0, 0x0040), ori(t0, t0, 0x3018), jr(t0), nop}, 0x00403018, c_tlbl,
		 0x00403018},
		{"kseg2 load", {lui(t0, 0xc123), lb(t1, 0x567, t0)}, 0xc1230567, c_tlbl, prog + 4},
	};
}

// A miss goes to the refill vector with EXL clear and to the general one with EXL set (and
// EPC left alone); both set BadVAddr, Context.BadVPN2 and EntryHi.VPN2, keeping PTEBase and
// the ASID.
TEST(cpu_tlb, a_miss_takes_the_refill_vector_unless_exl_is_set)
{
	for (const auto &c : unmapped_accesses()) {
		for (bool exl : {false, true}) {
			SCOPED_TRACE(std::string(c.name) + (exl ? " with EXL" : ""));
			rig r;
			r.set_cp0(cp0::context, 0xc0000000);
			r.set_cp0(cp0::entryhi, 0x25);
			r.set_cp0(cp0::epc, 0x1234);
			r.set_cp0(cp0::status, exl ? st_exl : 0);
			EXPECT_EQ(r.run(c.program), stop_reason::breakpoint);
			r.expect_exception(exl ? vec_general : vec_refill, c.code, exl ? 0x1234 : c.epc);
			EXPECT_EQ(r.cp0(cp0::badvaddr), c.va);
			EXPECT_EQ(r.cp0(cp0::context), 0xc0000000 | (c.va >> 13) << 4);
			EXPECT_EQ(r.cp0(cp0::entryhi), (c.va & 0xffffe000) | 0x25);
			EXPECT_EQ(r.core.stats().tlb_refills, exl ? 0u : 1u);
		}
	}
}

// Entry 1 maps 0x00400000 (dirty) and 0x00401000 (clean); entry 2 maps 0x00402000 and
// 0x00403000 with both pages invalid.
TEST(cpu_tlb, invalid_and_clean_pages_fault_through_the_general_vector)
{
	using namespace mips;
	struct page_case {
		const char *name;
		uint32_t word;
		uint32_t va;
		bool faults;
		unsigned code;
	} cases[] = {
		{"load, invalid", lw(t1, 0x2004, t0), 0x00402004, true, c_tlbl},
		{"store, invalid", sw(t1, 0x3004, t0), 0x00403004, true, c_tlbs},
		{"fetch, invalid", jr(t2), 0x00402000, true, c_tlbl},
		{"store, clean", sw(t1, 0x1008, t0), 0x00401008, true, c_mod},
		{"load, clean", lw(t1, 0x1008, t0), 0x00401008, false, 0},
		{"store, dirty", sw(t1, 0x0008, t0), 0x00400008, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		r.write_tlb(1, 0x00400007, lo(0x40000, lo_v | lo_d), lo(0x41000, lo_v));
		r.write_tlb(2, 0x00402007, lo(0x42000, lo_d), lo(0x43000, lo_d));
		r.set_cp0(cp0::entryhi, 0x07);
		r.poke(0x41008, {0xfeedf00d});
		std::vector<uint32_t> p = {lui(t0, 0x0040), lui(t2, 0x0040), ori(t2, t2, 0x2000),
					   ori(t1, zero, 0x77), c.word, nop};
		stop_reason why = r.run(p);
		EXPECT_EQ(why, stop_reason::breakpoint);
		if (!c.faults) {
			EXPECT_EQ(r.core.pc(), done);
			if (c.word >> 26 == 35) {
				EXPECT_EQ(r.core.gpr(t1), 0xfeedf00du);
			} else {
				EXPECT_EQ(r.peek(0x40008), 0x77u);
			}
			continue;
		}
		uint32_t epc = c.code == c_tlbl && c.word == jr(t2) ? c.va : prog + 16;
		r.expect_exception(vec_general, c.code, epc);
		EXPECT_EQ(r.cp0(cp0::badvaddr), c.va);
		EXPECT_EQ(r.cp0(cp0::context) & 0x007ffff0, (c.va >> 13) << 4);
		EXPECT_EQ(r.cp0(cp0::entryhi), (c.va & 0xffffe000) | 0x07);
		EXPECT_EQ(r.core.stats().tlb_refills, 0u);
		if (c.code == c_mod) {
			EXPECT_EQ(r.peek(0x41008), 0xfeedf00du);	// the store did not happen
		}
	}
}

// A non-global entry matches only its ASID; a global one every ASID. The program first uses
// the page under ASID 5, then switches to another ASID and touches it again.
TEST(cpu_tlb, asid_must_match_unless_the_entry_is_global)
{
	using namespace mips;
	struct asid_case {
		const char *name;
		bool global;
		uint32_t second_asid;
		bool faults;
	} cases[] = {
		{"private, same ASID", false, 5, false},
		{"private, other ASID", false, 6, true},
		{"global, other ASID", true, 6, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		uint32_t g = c.global ? lo_g : 0;
		r.write_tlb(3, 0x00600005, lo(0x60000, lo_v | lo_d | g), lo(0x61000, lo_v | g));
		r.poke(0x60010, {0x600d});
		r.set_cp0(cp0::entryhi, 5);
		uint32_t pa;
		EXPECT_TRUE(r.core.translate(0x00600010, false, pa));
		EXPECT_EQ(pa, 0x60010u);
		stop_reason why = r.run({lui(t0, 0x0060), lw(t1, 0x10, t0), ori(t2, zero, c.second_asid),
					 mtc0(t2, cp0::entryhi), lw(t3, 0x10, t0)});
		EXPECT_EQ(why, stop_reason::breakpoint);
		EXPECT_EQ(r.core.gpr(t1), 0x600du);
		EXPECT_EQ(r.core.translate(0x00600010, false, pa), !c.faults);
		if (c.faults) {
			r.expect_exception(vec_refill, c_tlbl, prog + 16);
			EXPECT_EQ(r.cp0(cp0::entryhi), 0x00600000 | c.second_asid);
		} else {
			EXPECT_EQ(r.core.pc(), done);
			EXPECT_EQ(r.core.gpr(t3), 0x600du);
		}
	}
}

TEST(cpu_tlb, pagemask_sets_the_page_size_of_an_entry)
{
	struct map_case {
		uint32_t va;
		bool mapped;
		uint32_t pa;
	};
	struct size_case {
		const char *name;
		uint32_t mask, hi, pa0, pa1;
		std::vector<map_case> maps;
	} cases[] = {
		{"4K", 0, 0x00400000, 0x40000, 0x50000,
		 {{0x00400abc, true, 0x40abc}, {0x00401ff8, true, 0x50ff8},
		  {0x00402000, false, 0}, {0x003ffffc, false, 0}}},
		{"16K", 0x6000, 0x00408000, 0x40000, 0x44000,
		 {{0x00408000, true, 0x40000}, {0x0040babc, true, 0x43abc},
		  {0x0040c124, true, 0x44124}, {0x00410000, false, 0}}},
		{"1M", 0x1fe000, 0x00200000, 0x00000000, 0x00100000,
		 {{0x002ffff0, true, 0x000ffff0}, {0x00312344, true, 0x00112344},
		  {0x00400000, false, 0}}},
		{"16M", 0x1ffe000, 0x02000000, 0x00000000, 0x01000000,
		 {{0x02abcdec, true, 0x00abcdec}, {0x03000010, true, 0x01000010},
		  {0x04000000, false, 0}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		r.write_tlb(5, c.hi, lo(c.pa0, lo_v | lo_d), lo(c.pa1, lo_v | lo_d), c.mask);
		for (const auto &m : c.maps) {
			SCOPED_TRACE(m.va);
			uint32_t pa = 0;
			ASSERT_EQ(r.core.translate(m.va, true, pa), m.mapped);
			if (!m.mapped)
				continue;
			EXPECT_EQ(pa, m.pa);
			if (pa >= r.mem.ram_size())
				continue;
			// The same mapping seen by a program's load.
			r.poke(pa & ~3u, {m.va ^ 0x5a5a5a5a});
			using namespace mips;
			ASSERT_TRUE(r.completes({lui(t0, m.va >> 16), ori(t0, t0, m.va & 0xfffc),
						 lw(t1, 0, t0)}));
			EXPECT_EQ(r.core.gpr(t1), m.va ^ 0x5a5a5a5a);
		}
	}
}

// A program that has used a mapping sees the new one as soon as a TLB write replaces it:
// another frame, write protection, a page made invalid, or the entry moved elsewhere.
TEST(cpu_tlb, a_rewritten_entry_takes_effect_at_once)
{
	using namespace mips;
	constexpr uint32_t none = 0;
	struct rewrite_case {
		const char *name;
		uint32_t hi, lo0;	// what the program writes into entry 3
		uint32_t vector;	// none: no fault, the load sees 0x7007 from the new frame
		unsigned code;
		uint32_t epc;
	} cases[] = {
		{"other frame", 0x00600000, lo(0x70000, lo_v | lo_d), none, 0, 0},
		{"write-protected", 0x00600000, lo(0x60000, lo_v), vec_general, c_mod, prog + 40},
		{"invalid", 0x00600000, lo(0x60000, lo_d), vec_general, c_tlbl, prog + 36},
		{"moved away", 0x00800000, lo(0x60000, lo_v | lo_d), vec_refill, c_tlbl, prog + 36},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		r.write_tlb(3, 0x00600000, lo(0x60000, lo_v | lo_d), 0);
		r.poke(0x60010, {0x6006});
		r.poke(0x70010, {0x7007});
		EXPECT_EQ(r.run({lui(t0, 0x0060), lw(t1, 0x10, t0), sw(t1, 0x14, t0),	// warm up
				 lui(t2, c.hi >> 16), mtc0(t2, cp0::entryhi),
				 lui(t2, c.lo0 >> 16), ori(t2, t2, c.lo0 & 0xffff),
				 mtc0(t2, cp0::entrylo0), tlbwi,
				 lw(t3, 0x10, t0), sw(t3, 0x18, t0)}),
			  stop_reason::breakpoint);
		EXPECT_EQ(r.core.gpr(t1), 0x6006u);
		EXPECT_EQ(r.peek(0x60014), 0x6006u);
		if (c.vector == none) {
			EXPECT_EQ(r.core.pc(), done);
			EXPECT_EQ(r.core.gpr(t3), 0x7007u);
			EXPECT_EQ(r.peek(0x70018), 0x7007u);
		} else {
			r.expect_exception(c.vector, c.code, c.epc);
			EXPECT_EQ(r.peek(0x60018), 0u);
		}
	}
}

TEST(cpu_tlb, random_counts_between_wired_and_the_top)
{
	rig r;
	EXPECT_EQ(r.cp0(cp0::random), 15u);
	EXPECT_EQ(r.cp0(cp0::wired), 0u);
	for (unsigned wired : {0u, 10u, 15u}) {
		SCOPED_TRACE(wired);
		r.set_cp0(cp0::wired, wired);
		EXPECT_EQ(r.cp0(cp0::wired), wired);
		EXPECT_EQ(r.cp0(cp0::random), 15u);	// a Wired write restarts Random at the top
		std::vector<uint32_t> nops(40, mips::nop);
		r.poke(prog & 0x1fffffff, nops);
		r.core.set_pc(prog);
		std::set<unsigned> seen;
		for (int i = 0; i < 40; i++) {
			ASSERT_EQ(r.core.run_one(), stop_reason::step);
			seen.insert(r.cp0(cp0::random));
		}
		EXPECT_EQ(*seen.begin(), wired);
		EXPECT_EQ(*seen.rbegin(), 15u);
		EXPECT_EQ(seen.size(), 16 - wired);
	}

	// tlbwr writes only entries from Wired up: the entry below it survives.
	r.write_tlb(11, 0x00700000, lo(0x70000, lo_v), lo(0x71000, lo_v));
	r.set_cp0(cp0::wired, 12);
	for (uint32_t i = 0; i < 8; i++) {
		r.set_cp0(cp0::entryhi, 0x00800000 + (i << 13));
		ASSERT_TRUE(r.completes({mips::nop, mips::tlbwr}));
		ASSERT_TRUE(r.completes({mips::tlbp}));
		uint32_t index = r.cp0(cp0::index);
		EXPECT_FALSE(index & 0x80000000);
		EXPECT_GE(index, 12u);
		EXPECT_LE(index, 15u);
	}
	r.set_cp0(cp0::entryhi, 0x00700000);
	ASSERT_TRUE(r.completes({mips::tlbp}));
	EXPECT_EQ(r.cp0(cp0::index), 11u);
}

TEST(cpu_tlb, probe_read_and_write_round_trip)
{
	using namespace mips;
	rig r;
	uint32_t lo0 = lo(0x40000, lo_v | lo_d), lo1 = lo(0x44000, lo_v);
	r.write_tlb(9, 0x00408033, lo0, lo1, 0x6000);
	r.write_tlb(4, 0x00a00000, lo(0xa0000, lo_g | lo_v), lo(0xa1000, lo_g));
	r.write_tlb(6, 0x00b00000, lo(0xb0000, lo_g | lo_v), lo(0xb1000, lo_v));

	struct probe_case {
		uint32_t entryhi;
		uint32_t index;		// 0x80000000: no match
	} probes[] = {
		{0x0040b033, 9},	// the odd half of the 16K pair, same ASID
		{0x00408034, 0x80000000},	// other ASID
		{0x00410033, 0x80000000},	// past the pair
		{0x00a01077, 4},	// global, any ASID
		{0x00b00077, 0x80000000},	// G only in EntryLo0: not global
	};
	for (const auto &p : probes) {
		SCOPED_TRACE(p.entryhi);
		r.set_cp0(cp0::entryhi, p.entryhi);
		ASSERT_TRUE(r.completes({tlbp}));
		if (p.index & 0x80000000)
			EXPECT_TRUE(r.cp0(cp0::index) & 0x80000000);	// the index bits are undefined
		else
			EXPECT_EQ(r.cp0(cp0::index), p.index);
	}

	struct read_case {
		unsigned index;
		uint32_t entryhi, lo0, lo1, mask;
	} reads[] = {
		{9, 0x00408033, lo0, lo1, 0x6000},
		{4, 0x00a00000, lo(0xa0000, lo_g | lo_v), lo(0xa1000, lo_g), 0},
		{6, 0x00b00000, lo(0xb0000, lo_v), lo(0xb1000, lo_v), 0},	// G is the AND
	};
	for (const auto &c : reads) {
		SCOPED_TRACE(c.index);
		r.set_cp0(cp0::entrylo0, 0);
		r.set_cp0(cp0::entrylo1, 0);
		r.set_cp0(cp0::pagemask, 0x1ffe000);
		r.set_cp0(cp0::entryhi, 0x00000011);
		r.set_cp0(cp0::index, c.index);
		ASSERT_TRUE(r.completes({tlbr}));
		EXPECT_EQ(r.cp0(cp0::entryhi), c.entryhi);
		EXPECT_EQ(r.cp0(cp0::entrylo0), c.lo0);
		EXPECT_EQ(r.cp0(cp0::entrylo1), c.lo1);
		EXPECT_EQ(r.cp0(cp0::pagemask), c.mask);
	}
}

// A write that would leave two entries matching one address is a machine check: the entry
// is not written, Status.TS is set and EPC is the TLB write.
TEST(cpu_tlb, a_write_making_two_entries_match_is_a_machine_check)
{
	struct dup_case {
		const char *name;
		uint32_t hi1, mask1, g1, hi2, mask2, g2;
		bool valid;
		bool conflict;
	} cases[] = {
		{"same page and ASID", 0x00400005, 0, 0, 0x00400005, 0, 0, true, true},
		{"same page, other ASID", 0x00400005, 0, 0, 0x00400006, 0, 0, true, false},
		{"same page, new one global", 0x00400005, 0, 0, 0x00400006, 0, lo_g, true, true},
		{"same page, old one global", 0x00400005, 0, lo_g, 0x00400006, 0, 0, true, true},
		{"4K pair inside a 16K pair", 0x00408005, 0x6000, 0, 0x0040c005, 0, 0, true, true},
		{"16K pair over a 4K pair", 0x0040e005, 0, 0, 0x00408005, 0x6000, 0, true, true},
		{"next to a 16K pair", 0x00408005, 0x6000, 0, 0x00410005, 0, 0, true, false},
		{"invalid pages still count", 0x00400005, 0, 0, 0x00400005, 0, 0, false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		uint32_t v = c.valid ? lo_v : 0;
		r.write_tlb(1, c.hi1, lo(0x40000, v | c.g1), lo(0x41000, v | c.g1), c.mask1);
		r.set_cp0(cp0::index, 2);
		r.set_cp0(cp0::entrylo0, lo(0x50000, v | c.g2));
		r.set_cp0(cp0::entrylo1, lo(0x51000, v | c.g2));
		r.set_cp0(cp0::pagemask, c.mask2);
		r.set_cp0(cp0::entryhi, c.hi2);
		EXPECT_EQ(r.run({mips::tlbwi}), stop_reason::breakpoint);
		EXPECT_EQ(bool(r.cp0(cp0::status) & st_ts), c.conflict);
		if (c.conflict)
			r.expect_exception(vec_general, c_mcheck, prog);
		else
			EXPECT_EQ(r.core.pc(), done);
		r.set_cp0(cp0::index, 2);
		ASSERT_TRUE(r.completes({mips::tlbr}));
		EXPECT_EQ(r.cp0(cp0::entryhi) == c.hi2, !c.conflict);
	}

	// Rewriting an entry over itself is no duplicate.
	rig r;
	r.write_tlb(1, 0x00400005, lo(0x40000, lo_v), lo(0x41000, lo_v));
	r.write_tlb(1, 0x00400005, lo(0x60000, lo_v), lo(0x61000, lo_v));
	EXPECT_FALSE(r.cp0(cp0::status) & st_ts);
}

// ---- Exception rules ----

// With EXL set a second exception leaves EPC and Cause.BD as the first one set them.
TEST(cpu_exception, exl_keeps_epc_and_bd_of_the_first_exception)
{
	using namespace mips;
	rig r;
	std::vector<uint32_t> slot_fault = {lui(t0, data >> 16), beq(zero, zero, 2), lw(t1, 1, t0),
					    nop, nop};
	EXPECT_EQ(r.run(slot_fault), stop_reason::breakpoint);
	r.expect_exception(vec_general, c_adel, prog + 4);
	EXPECT_TRUE(r.cp0(cp0::cause) & ca_bd);
	EXPECT_EQ(r.cp0(cp0::badvaddr), data + 1);

	// Still at exception level: a syscall outside a delay slot changes neither.
	EXPECT_EQ(r.run({nop, syscall()}), stop_reason::breakpoint);
	r.expect_exception(vec_general, c_sys, prog + 4);
	EXPECT_TRUE(r.cp0(cp0::cause) & ca_bd);

	// And the other way round: a delay-slot fault at exception level does not set BD.
	rig q;
	q.set_cp0(cp0::epc, 0x80001234);
	q.set_cp0(cp0::status, st_exl);
	EXPECT_EQ(q.run(slot_fault), stop_reason::breakpoint);
	q.expect_exception(vec_general, c_adel, 0x80001234);
	EXPECT_FALSE(q.cp0(cp0::cause) & ca_bd);
}

// ERL: kuseg is unmapped, an exception still writes EPC (EXL is what keeps it), and eret
// returns to ErrorEPC clearing only ERL.
TEST(cpu_exception, erl_unmaps_kuseg_and_eret_prefers_error_epc)
{
	using namespace mips;
	rig r;
	r.poke(0x00060010, {0xabcd1234});
	r.set_cp0(cp0::status, st_erl);
	EXPECT_TRUE(r.completes({lui(t0, 0x0006), lw(t1, 0x10, t0)}));
	EXPECT_EQ(r.core.gpr(t1), 0xabcd1234u);
	EXPECT_EQ(r.run({syscall()}), stop_reason::breakpoint);
	r.expect_exception(vec_general, c_sys, prog);
	EXPECT_TRUE(r.cp0(cp0::status) & st_erl);

	struct eret_case {
		uint32_t status;
		uint32_t after;		// Status after the eret
		bool to_error_epc;
	} cases[] = {
		{st_exl, 0, false},
		{st_erl, 0, true},
		{st_erl | st_exl, st_exl, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.status);
		rig q;
		q.set_cp0(cp0::epc, c.to_error_epc ? done + 0x100 : done);
		q.set_cp0(cp0::errorepc, c.to_error_epc ? done : done + 0x100);
		q.set_cp0(cp0::status, c.status | im(3));
		EXPECT_EQ(q.run({eret}), stop_reason::breakpoint);
		EXPECT_EQ(q.core.pc(), done);
		EXPECT_EQ(q.cp0(cp0::status), c.after | im(3));
	}
}

// The vector base: BEV, then EBase; offsets +0x000 refill, +0x180 general, +0x200 for
// interrupts with Cause.IV.
TEST(cpu_exception, vectors_follow_bev_ebase_and_cause_iv)
{
	using namespace mips;
	enum trigger { sys, refill, intr };
	struct vector_case {
		const char *name;
		uint32_t status;	// BEV or 0
		uint32_t ebase;		// 0: left at reset
		trigger what;
		bool iv;
		uint32_t vector;
	} cases[] = {
		{"BEV general", st_bev, 0, sys, false, 0xbfc00380},
		{"BEV refill", st_bev, 0, refill, false, 0xbfc00200},
		{"BEV interrupt", st_bev, 0, intr, false, 0xbfc00380},
		{"BEV interrupt, IV", st_bev, 0, intr, true, 0xbfc00400},
		{"BEV ignores EBase", st_bev, 0x80040000, sys, false, 0xbfc00380},
		{"EBase general", 0, 0x80040000, sys, false, 0x80040180},
		{"EBase refill", 0, 0x80040000, refill, false, 0x80040000},
		{"EBase interrupt", 0, 0x80040000, intr, false, 0x80040180},
		{"EBase interrupt, IV", 0, 0x80040000, intr, true, 0x80040200},
		{"reset base, IV", 0, 0, intr, true, 0x80000200},
		{"IV is for interrupts only", 0, 0, sys, true, 0x80000180},
		{"IV does not move refills", 0, 0x80040000, refill, true, 0x80040000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		r.core.breakpoint_add(c.vector);
		if (c.ebase)
			r.set_cp0(cp0::prid, c.ebase, 1);
		uint32_t st = c.status;
		std::vector<uint32_t> p = {nop};
		r.set_cp0(cp0::cause, c.iv ? ca_iv : 0);
		if (c.what == sys) {
			p = {syscall()};
		} else if (c.what == refill) {
			p = {lw(t1, 0x40, zero)};
		} else {
			r.set_cp0(cp0::cause, im(0) | (c.iv ? ca_iv : 0));
			st |= st_ie | im(0);
		}
		r.set_cp0(cp0::status, st);
		EXPECT_EQ(r.run(p), stop_reason::breakpoint);
		r.expect_exception(c.vector, c.what == sys ? c_sys : c.what == refill ? c_tlbl : c_int,
				   prog);
	}
}

TEST(cpu_exception, ebase_keeps_its_fixed_bits)
{
	rig r;
	EXPECT_EQ(r.cp0(cp0::prid, 1), 0x80000000u);
	r.set_cp0(cp0::prid, 0xffffffff, 1);
	EXPECT_EQ(r.cp0(cp0::prid, 1), 0xbffff000u);	// 31-30 read 10; CPUNum 0
	r.set_cp0(cp0::prid, 0x00041234, 1);
	EXPECT_EQ(r.cp0(cp0::prid, 1), 0x80041000u);
}

// eret clears the LL bit, so an sc after an exception return fails and stores nothing.
TEST(cpu_exception, eret_between_ll_and_sc_makes_the_sc_fail)
{
	using namespace mips;
	for (bool with_eret : {false, true}) {
		SCOPED_TRACE(with_eret);
		rig r;
		r.poke(data & 0x1fffffff, {0x1111});
		r.set_cp0(cp0::epc, prog + 12);
		r.set_cp0(cp0::status, st_exl);
		EXPECT_TRUE(r.completes({lui(t0, data >> 16), ll(t1, 0, t0), with_eret ? eret : nop,
					 ori(t1, zero, 7), sc(t1, 0, t0)}));
		EXPECT_EQ(r.core.gpr(t1), with_eret ? 0u : 1u);
		EXPECT_EQ(r.peek(data & 0x1fffffff), with_eret ? 0x1111u : 7u);
	}
}

// The alignment check comes first, whether or not the sc would store.
TEST(cpu_exception, a_misaligned_sc_is_an_address_error_with_or_without_the_ll_bit)
{
	using namespace mips;
	for (bool linked : {false, true}) {
		SCOPED_TRACE(linked);
		rig r;
		r.poke(data & 0x1fffffff, {0x1111});
		EXPECT_EQ(r.run({lui(t0, data >> 16), linked ? ll(t1, 0, t0) : nop, ori(t1, zero, 7),
				 sc(t1, 2, t0)}),
			  stop_reason::breakpoint);
		r.expect_exception(vec_general, c_ades, prog + 12);
		EXPECT_EQ(r.cp0(cp0::badvaddr), data + 2);
		EXPECT_EQ(r.core.gpr(t1), 7u);
		EXPECT_EQ(r.peek(data & 0x1fffffff), 0x1111u);
	}
}

// Hit-type cache operations translate their address: an unmapped kuseg address misses in
// the TLB. Index types on a kseg0 address and hit types on kseg0 run through.
TEST(cpu_exception, cache_hit_operations_on_unmapped_kuseg_take_a_tlb_miss)
{
	using namespace mips;
	for (unsigned op : {0x10u, 0x11u, 0x15u, 0x19u}) {	// hit invalidate I/D, writeback
		SCOPED_TRACE(op);
		rig r;
		EXPECT_EQ(r.run({lui(t0, 0x0070), cache(op, 0x20, t0)}), stop_reason::breakpoint);
		r.expect_exception(vec_refill, c_tlbl, prog + 4);
		EXPECT_EQ(r.cp0(cp0::badvaddr), 0x00700020u);
		EXPECT_TRUE(r.completes({lui(t0, data >> 16), cache(op, 0x20, t0), cache(op & 3, 0, t0)}));
	}
}

TEST(cpu_exception, unknown_opcodes_are_reserved_instructions)
{
	for (uint32_t word : {0x60000000u,	// opcode 24 (a 64-bit one)
			      0xec000000u,	// opcode 59
			      0x00000005u,	// SPECIAL function 5
			      0x70000010u,	// SPECIAL2 function 16
			      0x7c000001u,	// SPECIAL3 function 1
			      0x42000030u,	// COP0 CO function 48
			      0x40400000u}) {	// COP0 rs 2
		SCOPED_TRACE(word);
		rig r;
		EXPECT_EQ(r.run({word}), stop_reason::breakpoint);
		r.expect_exception(vec_general, c_ri, prog);
	}
}

// Nothing answers at physical 0x1ff00000: a fetch there is an instruction bus error (EPC at
// the fetch), a load or store a data bus error (EPC at the instruction). BadVAddr is not
// written by either.
TEST(cpu_exception, unmapped_physical_addresses_are_bus_errors)
{
	using namespace mips;
	struct bus_case {
		const char *name;
		uint32_t word;
		unsigned code;
		uint32_t epc;
	} cases[] = {
		{"fetch kseg0", jr(t0), c_ibe, 0x9ff00000},
		{"fetch kseg1", jr(t1), c_ibe, 0xbff00000},
		{"load word", lw(t2, 0, t1), c_dbe, prog + 8},
		{"load byte", lb(t2, 3, t0), c_dbe, prog + 8},
		{"store", sw(t2, 4, t1), c_dbe, prog + 8},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		EXPECT_EQ(r.run({lui(t0, 0x9ff0), lui(t1, 0xbff0), c.word, nop}),
			  stop_reason::breakpoint);
		r.expect_exception(vec_general, c.code, c.epc);
		EXPECT_EQ(r.cp0(cp0::badvaddr), 0u);
	}
}

// User mode reaches kuseg only: loads, stores and fetches above it are address errors with
// BadVAddr set, and EntryHi and Context left alone.
TEST(cpu_exception, user_mode_cannot_reach_the_kernel_segments)
{
	using namespace mips;
	struct seg_case {
		const char *name;
		uint32_t word;
		uint32_t va;
		unsigned code;
		bool fetch;
	} cases[] = {
		{"load kseg0", lw(t1, 0x10, t0), 0x80001010, c_adel, false},
		{"store kseg1", sw(t1, 0x20, t2), 0xa0000020, c_ades, false},
		{"fetch kseg0", jr(t0), 0x80001000, c_adel, true},
		{"load kseg2", lb(t1, 0, t3), 0xc0000000, c_adel, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		r.core.set_gpr(t0, 0x80001000);
		r.core.set_gpr(t2, 0xa0000000);
		r.core.set_gpr(t3, 0xc0000000);
		r.set_cp0(cp0::context, 0);
		EXPECT_EQ(r.run_user({c.word, nop, syscall()}), stop_reason::breakpoint);
		r.expect_exception(vec_general, c.code, c.fetch ? c.va : user_prog);
		EXPECT_EQ(r.cp0(cp0::badvaddr), c.va);
		EXPECT_EQ(r.cp0(cp0::entryhi), user_prog);
		EXPECT_EQ(r.cp0(cp0::context), 0u);
	}
}

// Privileged instructions in user mode need CU0; coprocessor 1 is never usable (no FPU).
// Each program ends in syscall, so ExcCode 8 at the second instruction means "allowed".
TEST(cpu_exception, coprocessor_unusable_for_cop0_in_user_mode_and_for_cop1)
{
	using namespace mips;
	struct cu_case {
		const char *name;
		bool user;
		uint32_t extra;		// more Status bits
		uint32_t word;
		unsigned code, ce;
	} cases[] = {
		{"mfc0, user", true, 0, mfc0(t0, cp0::status), c_cpu, 0},
		{"mtc0, user", true, 0, mtc0(zero, cp0::compare), c_cpu, 0},
		{"tlbwi, user", true, 0, tlbwi, c_cpu, 0},
		{"eret, user", true, 0, eret, c_cpu, 0},
		{"wait, user", true, 0, wait, c_cpu, 0},
		{"di, user", true, 0, di(t0), c_cpu, 0},
		{"cache, user", true, 0, cache(0x10, 0, zero), c_cpu, 0},
		{"mfc0, user with CU0", true, st_cu0, mfc0(t0, cp0::status), c_sys, 0},
		{"mfc1, user", true, 0, mfc1(t0, 1), c_cpu, 1},
		{"mfc1, kernel", false, 0, mfc1(t0, 1), c_cpu, 1},
		{"lwc1, kernel", false, 0, lwc1(1, 0, zero), c_cpu, 1},
		{"mfc1, kernel with CU0", false, st_cu0, mfc1(t0, 1), c_cpu, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		uint32_t base = c.user ? user_prog : prog;
		if (c.user) {
			EXPECT_EQ(r.run_user({c.word, syscall()}, c.extra), stop_reason::breakpoint);
		} else {
			r.set_cp0(cp0::status, c.extra);
			EXPECT_EQ(r.run({c.word, syscall()}), stop_reason::breakpoint);
		}
		r.expect_exception(vec_general, c.code, c.code == c_sys ? base + 4 : base);
		if (c.code == c_cpu) {
			EXPECT_EQ((r.cp0(cp0::cause) >> 28) & 3, c.ce);
		}
	}
}

// rdhwr in user mode reads only what HWREna enables; this core has registers 0-3
// (CPUNum, SYNCI step = the 16-byte line, the cycle counter, its resolution = 2) and no
// UserLocal (Config3.ULRI is clear).
TEST(cpu_exception, rdhwr_in_user_mode_needs_hwrena)
{
	using namespace mips;
	struct hwr_case {
		unsigned reg;
		uint32_t hwrena;
		bool user;
		bool reserved;
		uint32_t value;
	} cases[] = {
		{0, 0, true, true, 0},		{0, 1, true, false, 0},
		{1, 0xd, true, true, 0},	{1, 2, true, false, 16},
		{3, 0x7, true, true, 0},	{3, 8, true, false, 2},
		{2, 0xb, true, true, 0},	{29, 0xf, true, true, 0},
		{29, 0xf, false, true, 0},	{3, 0, false, false, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "$" << c.reg << " hwrena " << c.hwrena
						<< (c.user ? " user" : " kernel"));
		rig r;
		r.set_cp0(cp0::hwrena, c.hwrena);
		r.core.set_gpr(t0, 0xdeadbeef);
		std::vector<uint32_t> p = {rdhwr(t0, c.reg), syscall()};
		uint32_t base = c.user ? user_prog : prog;
		EXPECT_EQ(c.user ? r.run_user(p) : r.run(p), stop_reason::breakpoint);
		if (c.reserved) {
			r.expect_exception(vec_general, c_ri, base);
			EXPECT_EQ(r.core.gpr(t0), 0xdeadbeefu);
		} else {
			r.expect_exception(vec_general, c_sys, base + 4);
			EXPECT_EQ(r.core.gpr(t0), c.value);
		}
	}

	// The cycle counter is Count: it advances at half the instruction rate.
	rig r;
	r.set_cp0(cp0::hwrena, 1u << 2);
	std::vector<uint32_t> p = {rdhwr(t0, 2)};
	p.insert(p.end(), 19, nop);
	p.push_back(rdhwr(t1, 2));
	p.push_back(syscall());
	EXPECT_EQ(r.run_user(p), stop_reason::breakpoint);
	EXPECT_EQ(r.exc_code(), c_sys);
	EXPECT_EQ(r.core.gpr(t1) - r.core.gpr(t0), 10u);
	EXPECT_LE(r.core.gpr(t1), r.cp0(cp0::count));
}

TEST(cpu_exception, syscall_and_break_take_their_codes_at_the_instruction)
{
	using namespace mips;
	for (uint32_t word : {syscall(), syscall(0xfffff), brk(), brk(7), brk(0xfffff)}) {
		SCOPED_TRACE(word);
		rig r;
		EXPECT_EQ(r.run({nop, word}), stop_reason::breakpoint);
		r.expect_exception(vec_general, (word & 63) == 12 ? c_sys : c_bp, prog + 4);
		EXPECT_FALSE(r.cp0(cp0::cause) & ca_bd);
	}
}

// ---- Interrupts and the timer ----

TEST(cpu_interrupt, hardware_lines_and_software_bits_show_in_cause)
{
	rig r;
	r.set_cp0(cp0::compare, 0xffffffff);	// keep the timer out of IP7
	EXPECT_EQ(r.cp0(cp0::cause) & 0xff00, 0u);
	for (unsigned line = 0; line < 6; line++) {
		r.core.set_irq_line(line, true);
		EXPECT_EQ(r.cp0(cp0::cause) & 0xff00, im(line + 2));
		r.core.set_irq_line(line, false);
		EXPECT_EQ(r.cp0(cp0::cause) & 0xff00, 0u);
	}
	r.core.set_irq_line(6, true);
	EXPECT_EQ(r.cp0(cp0::cause) & 0xff00, 0u);

	// Software writes reach IP0 and IP1 only.
	r.set_cp0(cp0::cause, 0xff00);
	EXPECT_EQ(r.cp0(cp0::cause) & 0xff00, im(0) | im(1));
	r.set_cp0(cp0::cause, 0);
	EXPECT_EQ(r.cp0(cp0::cause) & 0xff00, 0u);
}

// An interrupt is taken when it is pending in Cause, unmasked in Status.IM, IE is set and
// EXL and ERL are clear. The line rises after three instructions have run.
TEST(cpu_interrupt, masking_by_im_ie_exl_and_erl)
{
	struct mask_case {
		const char *name;
		int line;		// hardware line, or -1 for software interrupt 1
		uint32_t status;
		bool taken;
	} cases[] = {
		{"IP2 enabled", 0, st_ie | im(2), true},
		{"IP7 enabled", 5, st_ie | im(7), true},
		{"IP1 enabled", -1, st_ie | im(1), true},
		{"IE clear", 0, im(2), false},
		{"other IM", 0, st_ie | im(3) | im(7), false},
		{"EXL", 0, st_ie | im(2) | st_exl, false},
		{"ERL", 0, st_ie | im(2) | st_erl, false},
		{"IP1 masked", -1, st_ie | im(0), false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		r.set_cp0(cp0::compare, 0xffffffff);
		r.set_cp0(cp0::status, c.status);
		r.clk.schedule(r.clk.cycles + 3, [&] {
			if (c.line < 0)
				r.set_cp0(cp0::cause, im(1));
			else
				r.core.set_irq_line(unsigned(c.line), true);
		});
		std::vector<uint32_t> nops(10, mips::nop);
		EXPECT_EQ(r.run(nops), stop_reason::breakpoint);
		if (c.taken) {
			r.expect_exception(vec_general, c_int, prog + 12);
			EXPECT_EQ(r.cp0(cp0::cause) & 0xff00, c.line < 0 ? im(1) : im(c.line + 2));
		} else {
			EXPECT_EQ(r.core.pc(), done);
		}
	}
}

// Vectored interrupts (Cause.IV, IntCtl.VS non-zero, BEV clear): +0x200 + vector * VS * 32,
// the vector being the highest pending unmasked IP bit.
TEST(cpu_interrupt, vectored_interrupts_take_the_highest_pending_line)
{
	struct vi_case {
		const char *name;
		unsigned vs;
		bool iv;
		uint32_t pending;	// IP bits; IP2-IP7 through the lines
		uint32_t imask;
		uint32_t vector;
	} cases[] = {
		{"IP0", 1, true, im(0), 0xff00, 0x80000200},
		{"IP2", 1, true, im(2), 0xff00, 0x80000240},
		{"IP7", 1, true, im(7), 0xff00, 0x800002e0},
		{"IP0 IP2 IP4", 1, true, im(0) | im(2) | im(4), 0xff00, 0x80000280},
		{"IP7 masked", 1, true, im(2) | im(7), 0x7f00, 0x80000240},
		{"IP5, 64 bytes", 2, true, im(5), 0xff00, 0x80000340},
		{"IP1, 512 bytes", 16, true, im(1), 0xff00, 0x80000400},
		{"IP6, 512 bytes", 16, true, im(1) | im(6), 0xff00, 0x80000e00},
		{"IV clear", 1, false, im(3), 0xff00, 0x80000180},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig r;
		r.core.breakpoint_add(c.vector);
		r.set_cp0(cp0::compare, 0xffffffff);
		r.set_cp0(cp0::status, c.vs << 5, 1);
		r.set_cp0(cp0::cause, (c.iv ? ca_iv : 0) | (c.pending & 0x300));
		for (unsigned line = 0; line < 6; line++)
			r.core.set_irq_line(line, c.pending & im(line + 2));
		r.set_cp0(cp0::status, st_ie | c.imask);
		EXPECT_EQ(r.run({mips::nop}), stop_reason::breakpoint);
		r.expect_exception(c.vector, c_int, prog);
	}
}

TEST(cpu_interrupt, di_and_ei_return_status_and_switch_ie)
{
	using namespace mips;
	rig r;
	r.set_cp0(cp0::compare, 0xffffffff);
	r.set_cp0(cp0::status, st_ie | im(4));
	EXPECT_TRUE(r.completes({di(t0), di(t1), ei(t2), ei(t3)}));
	EXPECT_EQ(r.core.gpr(t0), st_ie | im(4));
	EXPECT_EQ(r.core.gpr(t1), im(4));
	EXPECT_EQ(r.core.gpr(t2), im(4));
	EXPECT_EQ(r.core.gpr(t3), st_ie | im(4));
	EXPECT_EQ(r.cp0(cp0::status), st_ie | im(4));

	// A pending interrupt is taken right after the ei that enables it.
	r.set_cp0(cp0::status, im(0));
	r.set_cp0(cp0::cause, im(0));
	EXPECT_EQ(r.run({nop, ei(t0), nop, nop}), stop_reason::breakpoint);
	r.expect_exception(vec_general, c_int, prog + 8);
	EXPECT_EQ(r.core.gpr(t0), im(0));
}

TEST(cpu_interrupt, count_runs_at_half_the_instruction_rate_and_cause_dc_stops_it)
{
	using namespace mips;
	rig r;
	std::vector<uint32_t> p = {mfc0(t0, cp0::count)};
	p.insert(p.end(), 39, nop);
	p.push_back(mfc0(t1, cp0::count));
	EXPECT_TRUE(r.completes(p));
	EXPECT_EQ(r.core.gpr(t1) - r.core.gpr(t0), 20u);

	r.set_cp0(cp0::count, 0xfffffff0);	// and it wraps
	EXPECT_TRUE(r.completes(p));
	EXPECT_EQ(r.core.gpr(t1) - r.core.gpr(t0), 20u);

	// DC freezes Count; clearing it resumes from the frozen value.
	r.set_cp0(cp0::count, 1000);
	r.set_cp0(cp0::cause, ca_dc);
	EXPECT_TRUE(r.completes(p));
	EXPECT_EQ(r.core.gpr(t0), 1000u);
	EXPECT_EQ(r.core.gpr(t1), 1000u);
	r.set_cp0(cp0::cause, 0);
	EXPECT_TRUE(r.completes(p));
	EXPECT_EQ(r.core.gpr(t1) - r.core.gpr(t0), 20u);
	EXPECT_LE(r.core.gpr(t1), 1000u + 25);
}

// Count reaching Compare sets Cause.TI and IP7 until Compare is written; with IM7 and IE it
// interrupts at the instruction where Count got there. Cause.DC holds the timer back.
TEST(cpu_interrupt, count_reaching_compare_raises_ti_and_ip7)
{
	using namespace mips;
	std::vector<uint32_t> nops(100, nop);
	{
		rig r;
		r.set_cp0(cp0::count, 0);
		r.set_cp0(cp0::compare, 20);
		r.set_cp0(cp0::status, im(7));
		EXPECT_EQ(r.cp0(cp0::cause) & (ca_ti | im(7)), 0u);
		EXPECT_TRUE(r.completes(nops));
		EXPECT_EQ(r.cp0(cp0::cause) & (ca_ti | im(7)), ca_ti | im(7));
		r.set_cp0(cp0::compare, r.cp0(cp0::count) + 1000);
		EXPECT_EQ(r.cp0(cp0::cause) & (ca_ti | im(7)), 0u);
	}
	{
		rig r;
		r.set_cp0(cp0::count, 0);
		r.set_cp0(cp0::compare, 20);
		r.set_cp0(cp0::status, st_ie | im(7));
		EXPECT_EQ(r.run(nops), stop_reason::breakpoint);
		r.expect_exception(vec_general, c_int, prog + 40 * 4);
		EXPECT_TRUE(r.cp0(cp0::cause) & ca_ti);
	}
	{
		rig r;
		r.set_cp0(cp0::count, 0);
		r.set_cp0(cp0::compare, 20);
		r.set_cp0(cp0::cause, ca_dc);
		r.set_cp0(cp0::status, st_ie | im(7));
		EXPECT_TRUE(r.completes(nops));
		EXPECT_FALSE(r.cp0(cp0::cause) & ca_ti);
	}
}

// An interrupt that becomes pending while a delay slot is next is taken right after the
// slot, at the branch target, and not left for the next clock event: a kernel spinning on a
// counter the tick advances depends on it.
TEST(cpu_interrupt, an_interrupt_due_at_a_delay_slot_is_taken_after_it)
{
	using namespace mips;
	rig r;
	r.set_cp0(cp0::count, 0);
	// Count reaches 31 at cycle 62, where the loop's delay slot is next (3-instruction
	// loop, slots at cycles 2, 5, 8, ...).
	r.set_cp0(cp0::compare, 31);
	r.set_cp0(cp0::status, st_ie | im(7));
	EXPECT_EQ(r.run({nop, beq(zero, zero, -2), nop}), stop_reason::breakpoint);
	r.expect_exception(vec_general, c_int, prog);
	EXPECT_EQ(r.clk.cycles, 63u);
}

// wait ends when an unmasked interrupt is pending: the interrupt is taken with EPC after
// the wait. A masked line leaves the processor waiting.
TEST(cpu_interrupt, wait_ends_on_an_unmasked_interrupt)
{
	using namespace mips;
	rig r;
	r.set_cp0(cp0::compare, 0xffffffff);
	r.set_cp0(cp0::status, st_ie | im(2));
	EXPECT_EQ(r.run({nop, wait, nop}, 200), stop_reason::wait);
	EXPECT_TRUE(r.core.waiting());
	r.core.set_irq_line(1, true);	// IP3: masked
	EXPECT_EQ(r.go(200), stop_reason::wait);
	EXPECT_TRUE(r.core.waiting());
	r.core.set_irq_line(0, true);	// IP2
	EXPECT_EQ(r.go(200), stop_reason::breakpoint);
	r.expect_exception(vec_general, c_int, prog + 8);
	EXPECT_FALSE(r.core.waiting());

	// The timer ends a wait too, at the moment Count reaches Compare.
	rig q;
	q.set_cp0(cp0::count, 0);
	q.set_cp0(cp0::compare, 500);
	q.set_cp0(cp0::status, st_ie | im(7));
	EXPECT_TRUE(q.core.timer_can_wake());
	EXPECT_EQ(q.run({wait, nop}), stop_reason::breakpoint);
	q.expect_exception(vec_general, c_int, prog + 4);
	EXPECT_EQ(q.clk.cycles, 1000u);
	EXPECT_EQ(q.cp0(cp0::count), 500u);
}

// Calls of the routine at `victim` (it returns through t2) appended to a program at prog.
void
call_victim(std::vector<uint32_t> &w, uint32_t victim)
{
	using namespace mips;
	const uint32_t back = prog + uint32_t(w.size() + 4) * 4;
	for (uint32_t word : {lui(t2, back >> 16), ori(t2, t2, back & 0xffff), j(victim), nop})
		w.push_back(word);
}

// Code the processor has fetched, rewritten by a store: seen at once by default; with the
// strict instruction cache only after CACHE Hit_Invalidate_I, an index invalidation of its
// set, or SYNCI.
TEST(cpu_icache, a_store_reaches_fetched_code_as_the_cache_rules_say)
{
	using namespace mips;
	constexpr uint32_t victim = prog + 0x200;	// "t1 = 1", then "jr t2"
	const uint32_t one = addiu(t1, zero, 1), two = addiu(t1, zero, 2);
	// The invalidations to try: hit (16), index (0) on the victim's set, SYNCI.
	const uint32_t synci = 0x041f0000 | t0 << 21;
	const struct {
		const char *name;
		uint32_t invalidate;
	} ways[] = {{"hit", cache(16, 0, t0)}, {"index", cache(0, 0, t0)}, {"synci", synci}};
	for (bool strict : {false, true})
		for (const auto &w : ways) {
			rig r;
			r.core.set_strict_icache(strict);
			r.poke((victim & 0x1fffffff), {one, jr(t2), nop});
			// Calls of the victim with the return address in t2, a copy of t1 after each.
			std::vector<uint32_t> prog_words = {lui(t0, victim >> 16),
							    ori(t0, t0, victim & 0xffff),
							    lui(t3, two >> 16), ori(t3, t3, two & 0xffff)};
			call_victim(prog_words, victim);
			prog_words.push_back(addiu(t4, t1, 0));		// the first result
			prog_words.push_back(sw(t3, 0, t0));		// rewrite the victim
			call_victim(prog_words, victim);
			prog_words.push_back(addiu(t5, t1, 0));		// after the store
			prog_words.push_back(w.invalidate);
			call_victim(prog_words, victim);
			ASSERT_EQ(r.run(prog_words), stop_reason::breakpoint) << w.name;
			EXPECT_EQ(r.core.gpr(t4), 1u) << w.name;
			EXPECT_EQ(r.core.gpr(t5), strict ? 1u : 2u) << w.name << " strict " << strict;
			EXPECT_EQ(r.core.gpr(t1), 2u) << w.name << " strict " << strict;
		}
}

// Every form of store that rewrites a word the processor has executed is seen at the next
// execution, also when stores into the page already run fast: a data word of the page was
// written just before. The victim shares the page of the running program, or lies on a
// page that was written as data before any of it was fetched.
TEST(cpu_icache, every_store_form_into_executed_code_is_seen_at_once)
{
	using namespace mips;
	const uint32_t one = addiu(t1, zero, 1), two = addiu(t1, zero, 2);
	// Each form leaves t3's bytes on the victim's word wherever the two words differ.
	const struct {
		const char *name;
		std::vector<uint32_t> rewrite;
	} forms[] = {
		{"sw", {sw(t3, 0, t0)}},
		{"sh", {sh(t3, 0, t0)}},
		{"sb", {sb(t3, 0, t0)}},
		{"swl", {swl(t3, 3, t0)}},
		{"swr", {swr(t3, 0, t0)}},
		{"sc", {ll(t5, 0, t0), sc(t3, 0, t0)}},
	};
	for (uint32_t victim : {prog + 0x200, prog + 0x1000})
		for (const auto &f : forms) {
			rig r;
			r.poke(victim & 0x1fffffff, {one, jr(t2), nop});
			std::vector<uint32_t> w = {lui(t0, victim >> 16), ori(t0, t0, victim & 0xffff),
						   lui(t3, two >> 16), ori(t3, t3, two & 0xffff),
						   sw(zero, 0x40, t0)};
			call_victim(w, victim);
			w.push_back(addiu(t4, t1, 0));
			w.insert(w.end(), f.rewrite.begin(), f.rewrite.end());
			call_victim(w, victim);
			ASSERT_EQ(r.run(w), stop_reason::breakpoint) << f.name;
			EXPECT_EQ(r.core.gpr(t4), 1u) << f.name << " at " << std::hex << victim;
			EXPECT_EQ(r.core.gpr(t1), 2u) << f.name << " at " << std::hex << victim;
		}
}

// A loop that rewrites an instruction of its own page and runs it, more often than a page
// takes such stores before all its records are dropped at once: every run sees its rewrite.
TEST(cpu_icache, code_rewritten_on_every_pass_of_a_loop_in_its_page_runs_as_written)
{
	using namespace mips;
	constexpr uint32_t victim = prog + 0x400, passes = 300;
	rig r;
	r.poke(victim & 0x1fffffff, {addiu(t1, zero, 0), jr(t2), nop});
	std::vector<uint32_t> w = {lui(t0, victim >> 16), ori(t0, t0, victim & 0xffff),
				   addiu(t4, zero, 0), addiu(t5, zero, 0),	// pass, sum
				   addiu(t6, zero, int(passes))};
	const uint32_t loop = uint32_t(w.size());
	w.push_back(lui(t3, addiu(t1, zero, 0) >> 16));
	w.push_back(addu(t3, t3, t4));		// "t1 = pass"
	w.push_back(sw(t3, 0, t0));
	call_victim(w, victim);
	w.push_back(addu(t5, t5, t1));
	w.push_back(addiu(t4, t4, 1));
	w.push_back(bne(t4, t6, int(loop) - int(w.size()) - 1));
	w.push_back(nop);
	ASSERT_EQ(r.run(w, 100000), stop_reason::breakpoint);
	EXPECT_EQ(r.core.gpr(t5), passes * (passes - 1) / 2);
}

} // namespace
