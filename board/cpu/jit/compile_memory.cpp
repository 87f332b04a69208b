// Loads, stores, and the instructions translated code leaves to a helper.
//
// In kernel mode an address in kseg0 that falls in RAM is used at once: kseg0 is unmapped,
// so the physical address is the address less the segment's base, and RAM is at r13. Any
// other address goes through the software TLB (the translator's shared lookups in kernel
// mode, in line in user mode, where every access needs it), then the helper, which takes the
// interpreter's slow path. A store also checks the code map, so that a store into translated
// code or decoded records takes the slow path, which drops them.
#include "compiler.h"

namespace board::cpu_impl {

void
compiler::address_ecx(unsigned base, uint32_t offset)
{
	reg p = pinned(base);
	if (base == 0) {
		a.mov(rcx, offset);
	} else if (p != no_reg) {
		a.lea(rcx, mem{p, int32_t(offset)});
	} else {
		a.mov(rcx, gm(base));
		if (offset)
			a.alu(op_add, rcx, int32_t(offset));
	}
}

// ecx = the virtual address; on a hit of the mode's software TLB ecx becomes the physical
// one. The tag compare also checks the alignment.
void
compiler::tlb_lookup(unsigned size, bool store, label miss)
{
	int32_t data = off.stlb_data[in.user];
	a.mov(rdx, rcx);
	a.shift(sh_shr, rdx, 7);
	a.alu(op_and, rdx, int32_t((stlb_size - 1) << 5));
	a.mov(rax, rcx);
	a.alu(op_and, rax, int32_t(0xfffff000u | (size - 1)));
	a.alu(op_cmp, rax, mem{rbp, data + (store ? 4 : 0), rdx});
	a.jcc(cc_ne, miss);
	a.alu(op_add, rcx, mem{rbp, data + 16, rdx});
}

// ecx, a kseg0 address less the segment's base, is the physical address when it falls in
// RAM; else (or when misaligned) to tlb.
void
compiler::ram_check(unsigned size, label tlb)
{
	if (size == 1) {
		a.alu(op_cmp, rcx, int32_t(in.ram_bytes));
	} else {
		// A misaligned address rotates its low bits to the top and fails the compare.
		uint8_t sh = size == 2 ? 1 : 2;
		a.mov(rdx, rcx);
		a.shift(sh_ror, rdx, sh);
		a.alu(op_cmp, rdx, int32_t(in.ram_bytes >> sh));
	}
	a.jcc(cc_ae, tlb);
}

// The kernel's way past kseg0 RAM, in the cold section: the shared software-TLB lookup,
// back to the access on a hit. A word store goes back with edx = the word's index, as the
// kseg0 check leaves it.
void
compiler::kernel_tlb_path(label tlb, label slow, label back, unsigned size, bool store)
{
	a.bind(tlb);
	a.call_abs(h.tlb_lookup[store][size == 1 ? 0 : size == 2 ? 1 : 2]);
	a.jcc(cc_ne, slow);
	if (store && size == 4) {
		a.mov(rdx, rcx);
		a.shift(sh_shr, rdx, 2);
	}
	a.jmp(back);
}

void
compiler::load_op(const op &o, unsigned kind, const insn_ctx &c)
{
	static const unsigned sizes[] = {1, 1, 2, 2, 4};
	const unsigned size = sizes[kind];
	const unsigned d = o.rt, base = o.rs;
	label tlb = a.new_label(), slow = a.new_label(), back = a.new_label(), after = a.new_label();
	if (in.user) {
		address_ecx(base, o.imm);
		tlb_lookup(size, false, slow);
	} else {
		address_ecx(base, o.imm + 0x80000000u);
		ram_check(size, tlb);
	}
	a.bind(back);
	if (d && d < 32) {
		reg w = pinned(d) != no_reg ? pinned(d) : rax;
		mem m{r13, 0, rcx};
		switch (kind) {
		case helpers::lb:
			a.movsx8(w, m);
			break;
		case helpers::lbu:
			a.movzx8(w, m);
			break;
		case helpers::lh:
			a.movsx16(w, m);
			break;
		case helpers::lhu:
			a.movzx16(w, m);
			break;
		default:
			a.mov(w, m);
			break;
		}
		def(d, w);
	}
	a.bind(after);

	auto was = a.use(assembler::cold);
	if (!in.user)
		kernel_tlb_path(tlb, slow, back, size, false);
	a.bind(slow);
	address_ecx(base, o.imm);
	call(h.load, c, kind, d);
	def(d, rax);
	a.jmp(after);
	a.use(was);
}

void
compiler::store_op(const op &o, unsigned size, const insn_ctx &c)
{
	const unsigned v = o.rt, base = o.rs;
	label tlb = a.new_label(), slow = a.new_label(), back = a.new_label(), after = a.new_label();
	if (in.user) {
		address_ecx(base, o.imm);
		tlb_lookup(size, true, slow);
	} else {
		address_ecx(base, o.imm + 0x80000000u);
		ram_check(size, tlb);
	}
	// The code map's byte of the word: for a word in kseg0 the alignment check's rotation
	// has left the index in edx.
	if (in.user || size != 4) {
		a.bind(back);
		a.mov(rdx, rcx);
		a.shift(sh_shr, rdx, 2);
	} else {
		a.bind(back);
	}
	a.cmp8(mem{r12, 0, rdx}, 0);
	a.jcc(cc_ne, slow);
	reg w = load(v, rax);
	mem m{r13, 0, rcx};
	if (size == 4)
		a.mov(m, w);
	else if (size == 2)
		a.mov16(m, w);
	else
		a.mov8(m, w);
	a.bind(after);

	auto was = a.use(assembler::cold);
	if (!in.user)
		kernel_tlb_path(tlb, slow, back, size, true);
	a.bind(slow);
	address_ecx(base, o.imm);
	load_into(rdx, v);
	call(h.store, c, size);
	a.jmp(after);
	a.use(was);
}

// The instructions done by a helper call in the hot path: mfc0, mtc0, cache, rdhwr, the
// unaligned loads and stores, ll and sc.
void
compiler::helper_op(const op &o, const insn_ctx &c)
{
	unsigned dst = 0, kind = 0;
	bool boundary = false;
	uintptr_t fn = 0;
	switch (o.kind) {
	case k_mfc0:
		a.mov(rcx, uint32_t(o.rd << 3 | o.imm));
		fn = h.mfc0;
		dst = o.rt;
		break;
	case k_mtc0:
		a.mov(rcx, uint32_t(o.rd << 3 | o.imm));
		load_into(rdx, o.rt);
		fn = h.mtc0;
		boundary = true;
		break;
	case k_rdhwr:
		a.mov(rcx, uint32_t(o.rd));
		fn = h.rdhwr;
		dst = o.rt;
		break;
	case k_cache:
		address_ecx(o.rs, o.imm);
		a.mov(rdx, uint32_t(o.rt));
		fn = h.cache;
		break;
	case k_lwl: case k_lwr:
		address_ecx(o.rs, o.imm);
		load_into(rdx, o.rt);
		fn = h.lwlr;
		kind = o.kind == k_lwl ? helpers::left : helpers::right;
		dst = o.rd;
		break;
	case k_swl: case k_swr:
		address_ecx(o.rs, o.imm);
		load_into(rdx, o.rt);
		fn = h.swlr;
		kind = o.kind == k_swl ? helpers::left : helpers::right;
		break;
	case k_ll:
		address_ecx(o.rs, o.imm);
		fn = h.ll;
		dst = o.rt;
		break;
	case k_sc:
		address_ecx(o.rs, o.imm);
		load_into(rdx, o.rt);
		fn = h.sc;
		dst = o.rd;
		break;
	}
	call(fn, c, kind, dst, boundary);
	if (dst)
		def(dst, rax);
}

} // namespace board::cpu_impl
