// Loads, stores, and the instructions translated code leaves to a helper.
//
// r13 is the host address of RAM less 0x80000000, so that r13 + a kseg0 address is the
// host address of its physical word. In kernel mode an address in kseg0 that falls in RAM is
// used at once, kseg0 being unmapped: the access takes the guest base register as it is,
// while a check beside it that the address is aligned kseg0 RAM decides whether the access
// stands. Any other address goes through the software TLB (the translator's shared lookups
// in kernel mode, in line in user mode, where every access needs it), which gives the
// physical address in its kseg0 form, then the helper, which takes the interpreter's slow
// path. A store also checks the code map, so that a store into translated code or decoded
// records takes the slow path, which drops them.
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
// address in its kseg0 form (physical + 0x80000000, which r13 takes back off). The tag
// compare also checks the alignment.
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
		if (in.bmi2) {
			a.rorx(rdx, rcx, sh);
		} else {
			a.mov(rdx, rcx);
			a.shift(sh_ror, rdx, sh);
		}
		a.alu(op_cmp, rdx, int32_t(in.ram_bytes >> sh));
	}
	a.jcc(cc_ae, tlb);
}

// The kernel's way past kseg0 RAM, in the cold section: the shared software-TLB lookup
// (ecx = the physical address in its kseg0 form on a hit), else slow.
void
compiler::kernel_tlb_path(label tlb, label slow, unsigned size, bool store)
{
	a.bind(tlb);
	a.call_abs(h.tlb_lookup[store][size == 1 ? 0 : size == 2 ? 1 : 2]);
	a.jcc(cc_ne, slow);
}

// The memory operand of an access: in kernel mode the guest base register itself (r13
// is RAM less the kseg0 base), so that the access need not wait for the address check;
// else the address the lookup left in rcx.
mem
compiler::fast_operand(unsigned base, uint32_t offset, reg loaded_base) const
{
	if (in.user)
		return mem{r13, 0, rcx};
	if (base == 0)
		return mem{r13, int32_t(offset)};
	reg p = pinned(base) != no_reg ? pinned(base) : loaded_base;
	return mem{r13, int32_t(offset), p};
}

// In kernel mode the check for kseg0 RAM; in user mode the software TLB in line. Returns the
// host register holding the base when the fast operand needs one loaded (rax).
reg
compiler::address_check(unsigned base, uint32_t offset, unsigned size, bool store, label tlb,
			label slow)
{
	if (in.user) {
		address_ecx(base, offset);
		tlb_lookup(size, store, slow);
		return no_reg;
	}
	reg loaded = no_reg;
	if (base && pinned(base) == no_reg) {
		a.mov(rax, gm(base));
		loaded = rax;
	}
	if (base == 0)
		a.mov(rcx, offset + 0x80000000u);
	else
		a.lea(rcx, mem{loaded != no_reg ? loaded : pinned(base), int32_t(offset + 0x80000000u)});
	ram_check(size, tlb);
	return loaded;
}

// The value of a load into the guest register d from m.
void
compiler::load_value(unsigned kind, unsigned d, const mem &m)
{
	if (d == 0 || d >= 32)
		return;
	reg w = pinned(d) != no_reg ? pinned(d) : rax;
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

// A word load in kernel mode that keeps its base: what it leaves in edx can serve a store
// to the same word (compiler::checked).
bool
compiler::leaves_word_index(const op &o) const
{
	return !in.user && o.rs && o.rs < 32 && o.rs != o.rt;
}

void
compiler::load_op(const op &o, unsigned kind, const insn_ctx &c)
{
	static const unsigned sizes[] = {1, 1, 2, 2, 4};
	const unsigned size = sizes[kind];
	const unsigned d = o.rt, base = o.rs;
	const bool word_index_left = kind == helpers::lw && leaves_word_index(o);
	label tlb = a.new_label(), slow = a.new_label(), after = a.new_label();
	reg loaded = address_check(base, o.imm, size, false, tlb, slow);
	load_value(kind, d, fast_operand(base, o.imm, loaded));
	a.bind(after);

	auto was = a.use(assembler::cold);
	auto back = [&] {
		if (word_index_left)
			a.mov(rdx, uint32_t(in.ram_bytes >> 2));	// the code map's guard byte
		a.jmp(after);
	};
	if (!in.user) {
		kernel_tlb_path(tlb, slow, size, false);
		load_value(kind, d, mem{r13, 0, rcx});
		back();
	}
	a.bind(slow);
	address_ecx(base, o.imm);
	call(h.load, c, kind, d);
	def(d, rax);
	back();
	a.use(was);
}

// The store of the guest register v to m, after the code map said the word holds no code.
void
compiler::store_value(unsigned size, unsigned v, const mem &m)
{
	reg w = load(v, rdx);
	if (size == 4)
		a.mov(m, w);
	else if (size == 2)
		a.mov16(m, w);
	else
		a.mov8(m, w);
}

// The code map's byte of the word in edx; to slow when it holds code.
void
compiler::code_map_check(label slow)
{
	a.cmp8(mem{r12, 0, rdx}, 0);
	a.jcc(cc_ne, slow);
}

// edx = the index of the word at the physical address ecx (in its kseg0 form when kseg0).
void
compiler::word_index(bool kseg0_form)
{
	if (kseg0_form)
		a.lea(rdx, mem{rcx, int32_t(0x80000000u)});
	else
		a.mov(rdx, rcx);
	a.shift(sh_shr, rdx, 2);
}

void
compiler::store_op(const op &o, unsigned size, const insn_ctx &c)
{
	const unsigned v = o.rt, base = o.rs;
	label tlb = a.new_label(), slow = a.new_label(), after = a.new_label();
	const bool loaded_word = size == 4 && base && checked.base == base && checked.offset == o.imm;
	reg loaded = no_reg;
	if (loaded_word) {
		if (pinned(base) == no_reg) {
			a.mov(rax, gm(base));
			loaded = rax;
		}
	} else {
		loaded = address_check(base, o.imm, size, true, tlb, slow);
		// For a word in kseg0 the alignment check's rotation has left the index in edx.
		if (in.user || size != 4)
			word_index(in.user);
	}
	code_map_check(slow);
	store_value(size, v, fast_operand(base, o.imm, loaded));
	a.bind(after);

	auto was = a.use(assembler::cold);
	if (!in.user && !loaded_word) {
		kernel_tlb_path(tlb, slow, size, true);
		word_index(true);
		code_map_check(slow);
		store_value(size, v, mem{r13, 0, rcx});
		a.jmp(after);
	}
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
