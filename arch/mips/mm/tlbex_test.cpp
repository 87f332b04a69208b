// The generated TLB handlers, word for word against the instruction sequences they must be,
// encoded here independently of the micro-assembler.
#include <asm/mm/tlbex.h>
#include <asm/traps.h>
#include <asm/mm/uasm.h>
#include <kernel/ktest.h>

namespace kernel {

namespace {

// MIPS32 encodings.
constexpr u32 itype(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xffff); }
constexpr u32 shift(u32 func, u32 rd, u32 rt, u32 sa) { return rt << 16 | rd << 11 | sa << 6 | func; }
constexpr u32 lui(u32 rt, u32 imm) { return itype(0x0f, 0, rt, imm); }
constexpr u32 lw(u32 rt, u32 off, u32 base) { return itype(0x23, base, rt, off); }
constexpr u32 sw(u32 rt, u32 off, u32 base) { return itype(0x2b, base, rt, off); }
constexpr u32 andi(u32 rt, u32 rs, u32 imm) { return itype(0x0c, rs, rt, imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return itype(0x0d, rs, rt, imm); }
constexpr u32 xori(u32 rt, u32 rs, u32 imm) { return itype(0x0e, rs, rt, imm); }
constexpr u32 addiu(u32 rt, u32 rs, u32 imm) { return itype(0x09, rs, rt, imm); }
constexpr u32 bne(u32 rs, u32 rt, s32 words) { return itype(0x05, rs, rt, u32(words)); }
constexpr u32 srl(u32 rd, u32 rt, u32 sa) { return shift(2, rd, rt, sa); }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return shift(0, rd, rt, sa); }
constexpr u32 rotr(u32 rd, u32 rt, u32 sa) { return shift(2, rd, rt, sa) | 1u << 21; }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
constexpr u32 mfc0(u32 rt, u32 rd, u32 sel = 0) { return 0x40000000 | rt << 16 | rd << 11 | sel; }
constexpr u32 mtc0(u32 rt, u32 rd, u32 sel = 0) { return 0x40800000 | rt << 16 | rd << 11 | sel; }
constexpr u32 jr(u32 rs) { return rs << 21 | 8; }
constexpr u32 j(u32 target) { return 0x08000000 | ((target & 0x0fffffff) >> 2); }
constexpr u32 nop = 0, ehb = 0xc0, tlbp = 0x42000008, tlbwi = 0x42000002,
	      tlbwr = 0x42000006, eret = 0x42000018;
constexpr u32 at = 1, v0 = 2, a0 = 4, a2 = 6, k0 = 26, k1 = 27, ra = 31;
constexpr u32 badvaddr = 8, context = 4, entrylo0 = 2, entrylo1 = 3, kscratch = 31;

constexpr u32 hi(u32 a) { return u32(uasm_hi16(a)) & 0xffff; }
constexpr u32 lo(u32 a) { return u32(uasm_lo16(a)) & 0xffff; }

void
expect_words(ktest_result *ktest_self, const u32 *got, const u32 *want, u32 count)
{
	for (u32 i = 0; i < count; i++)
		if (got[i] != want[i])
			ktest_fail(ktest_self, __FILE__, __LINE__, "word %u: %08x, want %08x", i,
				   got[i], want[i]);
}

} // namespace

// This board: a release-2 4KEc without KScratch registers, the classic entry layout, no
// page-table walker. The refill handler is the 20-word sequence with one hazard barrier,
// and it is what sits at the exception base.
KTEST(mips_tlbex, refill_handler_for_the_board)
{
	const tlbex_config cfg = tlbex_config_current();
	KTEST_EXPECT(!cfg.inhibit && cfg.scratch_sel < 0 && cfg.pgd_sel < 0 && !cfg.htw);
	const u32 A = cfg.active_pgd_addr;
	const u32 want[] = {
		lui(k1, hi(A)), mfc0(k0, badvaddr), lw(k1, lo(A), k1), srl(k0, k0, 22),
		sll(k0, k0, 2), addu(k1, k1, k0), mfc0(k0, context), lw(k1, 0, k1),
		srl(k0, k0, 1), andi(k0, k0, 0xff8), addu(k1, k1, k0), lw(k0, 0, k1),
		lw(k1, 4, k1), srl(k0, k0, 5), mtc0(k0, entrylo0), srl(k1, k1, 5),
		mtc0(k1, entrylo1), ehb, tlbwr, eret,
	};
	u32 buf[64] = {};
	KTEST_EXPECT_EQ(tlb_refill_build(cfg, buf), 20u);
	expect_words(ktest_self, buf, want, 20);
	expect_words(ktest_self, reinterpret_cast<const u32 *>(uintptr_t(exc_vector_base)), want,
		     20);
}

// Scratch registers keep the directory; the inhibit layout rotates; a 74Kc needs no barrier.
KTEST(mips_tlbex, refill_handler_with_scratch_registers_and_the_inhibit_layout)
{
	tlbex_config cfg = tlbex_config_current();
	cfg.inhibit = true;
	cfg.scratch_sel = 2;
	cfg.pgd_sel = 3;
	cfg.cputype = 52;
	const u32 want[] = {
		mfc0(k1, kscratch, 3), mfc0(k0, badvaddr), srl(k0, k0, 22), sll(k0, k0, 2),
		addu(k1, k1, k0), mfc0(k0, context), lw(k1, 0, k1), srl(k0, k0, 1),
		andi(k0, k0, 0xff8), addu(k1, k1, k0), lw(k0, 0, k1), lw(k1, 4, k1),
		rotr(k0, k0, 6), mtc0(k0, entrylo0), rotr(k1, k1, 6), mtc0(k1, entrylo1), tlbwr,
		eret,
	};
	u32 buf[64] = {};
	KTEST_EXPECT_EQ(tlb_refill_build(cfg, buf), 18u);
	expect_words(ktest_self, buf, want, 18);
}

// Without scratch registers $1 and $2 are kept in the save area on both exits; the load
// path tests present+read and marks the entry accessed+valid; the store path tests
// present+write and marks it writable.
KTEST(mips_tlbex, load_and_store_fast_paths_for_the_board)
{
	const tlbex_config cfg = tlbex_config_current();
	const u32 A = cfg.active_pgd_addr, S = cfg.save_area_addr;
	struct {
		tlb_fastpath kind;
		u32 test_mask, set_bits, fault_entry;
		bool delay_nop;
	} cases[] = {
		{tlb_fastpath::load, 0x3, 0x48, cfg.fault_read_addr, false},
		{tlb_fastpath::store, 0x5, 0xd8, cfg.fault_write_addr, true},
	};
	for (const auto &c : cases) {
		u32 want[64], n = 0;
		want[n++] = lui(k0, hi(S));
		if (lo(S))
			want[n++] = addiu(k0, k0, lo(S));
		want[n++] = sw(at, 0, k0);
		want[n++] = sw(v0, 4, k0);
		const u32 head[] = {
			lui(at, hi(A)), mfc0(k1, badvaddr), lw(at, lo(A), at), srl(k1, k1, 22),
			sll(k1, k1, 2), addu(at, at, k1), mfc0(k1, badvaddr), lw(at, 0, at),
			srl(k1, k1, 10), andi(k1, k1, 0xffc), addu(at, at, k1), lw(k1, 0, at), tlbp,
			andi(v0, k1, c.test_mask), xori(v0, v0, c.test_mask),
		};
		for (u32 w : head)
			want[n++] = w;
		const u32 branch = n++;
		if (c.delay_nop)
			want[n++] = nop;
		const u32 rest[] = {
			ori(k1, k1, c.set_bits), sw(k1, 0, at), ori(at, at, 4), xori(at, at, 4),
			lw(k1, 0, at), lw(at, 4, at), srl(k1, k1, 5), mtc0(k1, entrylo0),
			srl(at, at, 5), mtc0(at, entrylo1), ehb, tlbwi, lw(at, 0, k0), lw(v0, 4, k0),
			eret,
		};
		for (u32 w : rest)
			want[n++] = w;
		const u32 nopage = n;
		want[branch] = bne(v0, 0, s32(nopage - branch - 1));
		const u32 tail[] = {lw(at, 0, k0), lw(v0, 4, k0), j(c.fault_entry), nop};
		for (u32 w : tail)
			want[n++] = w;

		u32 buf[128];
		KTEST_EXPECT_EQ(tlb_fastpath_build(cfg, c.kind, buf, 128), n);
		expect_words(ktest_self, buf, want, n);
	}
}

KTEST(mips_tlbex, directory_routine_records_the_directory)
{
	tlbex_config cfg = tlbex_config_current();
	const u32 A = cfg.active_pgd_addr;
	u32 buf[18];
	KTEST_EXPECT_EQ(tlbmiss_setup_pgd_build(cfg, buf), 4u);
	const u32 want[] = {lui(a2, hi(A)), sw(a0, lo(A), a2), jr(ra), nop};
	expect_words(ktest_self, buf, want, 4);
	cfg.pgd_sel = 3;
	(void)tlbmiss_setup_pgd_build(cfg, buf);
	KTEST_EXPECT_EQ(buf[3], mtc0(a0, kscratch, 3));
	// The generated routine is the one in use: it leaves the kernel directory in place.
	tlbmiss_handler_setup_pgd(kernel_pgd);
	KTEST_EXPECT(active_pgd == kernel_pgd);
}

} // namespace kernel
