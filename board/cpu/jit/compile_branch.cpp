// Branches, delay slots and the ways out of a region.
//
// A branch's delay slot runs after the branch has decided: the decision is taken from the
// registers after the slot when the slot leaves them alone, else saved before it
// (jit_frame::cond); a jump through a register saves its target (jit_frame::target). A branch-
// likely that is not taken skips its slot, which then gives its cycle back.
//
// Leaving the region: to a block of the region by a jump; to code that stays valid as long as
// this code does (the same page, or kseg0/kseg1 in kernel mode, where nothing is mapped) by a
// jump the run loop patches once the target's code exists; anywhere else through the jump
// cache, which holds only while the fetch software TLB maps the target as it did.
//
// Polling loops: a block that branches back to its own start, reads but never writes memory
// and does nothing else with a lasting effect, leaves the machine as it found it once an
// iteration ends with the registers it writes unchanged and no read of a device register
// that may change. Every further iteration until the end of the run would be the same, so
// the budget skips them; the interpreter runs the last part iteration as usual.
#include "compiler.h"

namespace board::cpu_impl {

void
compiler::emit_next_pc(const insn_ctx &c)
{
	mem pc{rbp, off.pc};
	switch (c.next) {
	case next_sequential:
		a.mov(pc, c.pc + 4);
		break;
	case next_fixed:
		a.mov(pc, c.taken);
		break;
	case next_cond_saved:
		a.cmp8(mem{rbp, off.cond}, 0);
		a.mov(rax, c.fall);
		a.mov(rcx, c.taken);
		a.cmov(cc_ne, rax, rcx);
		a.mov(pc, rax);
		break;
	case next_cond_live: {
		cond cc = compare(ops[c.branch]);
		a.mov(rax, c.fall);
		a.mov(rcx, c.taken);
		a.cmov(cc, rax, rcx);
		a.mov(pc, rax);
		break;
	}
	default:
		a.mov(rax, mem{rbp, off.target});
		a.mov(pc, rax);
		break;
	}
}

// The block ends after this instruction, which passes the interpreter's boundary check
// (boundary) or not. After a delay slot the interpreter goes on at the target as after any
// jump, unless it passed its boundary check there.
void
compiler::exit_after(const insn_ctx &c, bool boundary)
{
	emit_next_pc(c);
	if (c.rem)
		a.alu64(op_add, r15, int32_t(c.rem));
	a.jmp(tail(c.in_delay && !boundary ? t_lookup : t_stop));
}

label
compiler::lookup_label()
{
	if (indirect_lookup < 0)
		indirect_lookup = a.new_label();
	return indirect_lookup;
}

// Leaves the region for target, with the guest registers written back.
void
compiler::exit_direct(uint32_t target)
{
	spill();
	bool same_page = (target & ~0xfffu) == in.vbase;
	bool unmapped = !in.user && target - 0x80000000u < 0x40000000u;
	if (!same_page && !unmapped) {
		a.mov(rax, target);
		a.jmp(lookup_label());
		return;
	}
	label site = a.new_label(), unchained = a.new_label();
	a.bind(site);
	a.jmp(unchained);
	auto was = a.use(assembler::cold);
	a.bind(unchained);
	a.lea_rip64(rcx, site);
	a.mov64(mem{rbp, off.chain_site}, rcx);
	a.mov(mem{rbp, off.pc}, target);
	a.jmp(tail(t_chain));
	a.use(was);
}

// The block of the region at target, or -1: past its budget check when the block being
// emitted took its length already.
label
compiler::internal(uint32_t target) const
{
	if ((target & ~0xfffu) != in.vbase || (target & 3))
		return -1;
	label l = block_label[(target & 0xfff) >> 2];
	if (l >= 0 && cur_block && cur_block->covers_next && blocks[size_t(cur_block->next)].lab == l)
		return blocks[size_t(cur_block->next)].body;
	return l;
}

// Goes on at target: a block of the region, or out of it. Where the interpreter would not
// look the target up when the budget is spent there (after an instruction that passes its
// boundary check, or going on into the next page: boundary), a spent budget ends the run
// there. next: the block laid out after this code, when nothing else follows it.
void
compiler::go_to(uint32_t target, bool boundary, const block *spin_block, const block *next)
{
	label l = internal(target);
	if (l >= 0) {
		if (spin_block)
			spin_skip(*spin_block);
		if (fall_label(next) != l)
			a.jmp(l);
		return;
	}
	if (boundary)
		stop_if_spent(target, false);
	exit_direct(target);
}

// With the budget spent the run stops at the target: this one, or with indirect the one
// saved in jit_frame::target.
void
compiler::stop_if_spent(uint32_t target, bool indirect)
{
	label spent = a.new_label();
	a.test64(r15, r15);
	a.jcc(cc_e, spent);
	auto was = a.use(assembler::cold);
	a.bind(spent);
	if (indirect) {
		a.mov(rax, mem{rbp, off.target});
		a.mov(mem{rbp, off.pc}, rax);
	} else {
		a.mov(mem{rbp, off.pc}, target);
	}
	a.jmp(tail(t_stop));
	a.use(was);
}

// Out through a register's target, saved in jit_frame::target.
void
compiler::leave_indirect(bool boundary)
{
	if (boundary)
		stop_if_spent(0, true);
	spill();
	a.mov(rax, mem{rbp, off.target});
	a.jmp(lookup_label());
}

// At the back edge of a polling loop: when the iteration changed nothing, the budget skips
// every whole iteration left.
void
compiler::spin_skip(const block &b)
{
	label again = a.new_label();
	uint32_t writes = 0;
	for (unsigned i = b.start; i < b.start + b.count; i++)
		writes |= uses(ops[i]).writes;
	a.cmp8(mem{rbp, off.volatile_read}, 0);
	a.jcc(cc_ne, again);
	for (unsigned g = 1, k = 0; g < 32; g++) {
		if (!(writes >> g & 1))
			continue;
		reg v = load(g, rax);
		a.alu(op_cmp, v, mem{rbp, off.spin + int32_t(4 * k++)});
		a.jcc(cc_ne, again);
	}
	a.mov64(rax, r15);
	a.zero(rdx);
	a.mov(rcx, b.count);
	a.div64(rcx);
	a.mov64(r15, rdx);
	a.bind(again);
}

// An andi that block b ends with before its beqz or bnez on the andi's result, which the
// delay slot overwrites without reading it: the branch can test the bits itself after the
// slot, and the andi's result is never seen.
const op *
compiler::masked_test(const block &b) const
{
	if (b.count < 3)
		return nullptr;
	const unsigned i = b.start + b.count - 2;
	const op &m = ops[i - 1], &br = ops[i], &slot = ops[i + 1];
	const unsigned t = m.rt;
	if (m.kind != k_andi || (br.kind != k_beq && br.kind != k_bne) || !t || t >= 32 ||
	    !m.rs || m.rs == t || (br.rs | br.rt) != t || (br.rs && br.rt))
		return nullptr;
	const reg_use slot_use = uses(slot);
	if (!register_only(slot.kind) || !(slot_use.writes >> t & 1) || (slot_use.reads >> t & 1) ||
	    (slot_use.writes >> m.rs & 1))
		return nullptr;
	return &m;
}

// A branch at i and its delay slot at i + 1, which end block b; next is laid out after it.
// mask: the andi the branch tests in its place (masked_test).
void
compiler::emit_branch(unsigned i, const block &b, const block *next, const op *mask)
{
	const op &br = ops[i], &slot = ops[i + 1];
	const uint32_t pc = in.vbase + 4 * i, fall = pc + 8;
	const uint8_t k = br.kind;
	const bool boundary = ends_at_boundary(slot.kind);
	insn_ctx sc;
	sc.index = i + 1;
	sc.pc = pc + 4;
	sc.in_delay = true;
	sc.rem = b.covers_next ? blocks[size_t(b.next)].count : 0;

	if (k == k_jr || k == k_jalr) {
		a.mov(mem{rbp, off.target}, load(br.rs, rax));
		if (k == k_jalr)
			set_const(br.rd, fall);
		sc.next = next_target_saved;
		emit_insn(slot, sc);
		leave_indirect(boundary);
		return;
	}

	const uint32_t taken = branch_target(br, in.vbase, i);
	const bool link = links_ra(k);
	const block *spin = b.spin ? &b : nullptr;
	// Branches whose decision is fixed: j, jal, b; on $0 the bltz/bgez forms.
	bool always = k == k_j || k == k_jal || k == k_b ||
		      (br.rs == 0 && (k == k_bgez || k == k_bgezal || k == k_bgezl ||
				      k == k_bgezall || k == k_blez || k == k_blezl));
	bool never = br.rs == 0 && !always && !two_sources(k);
	if (two_sources(k) && br.rs == br.rt) {
		bool eq = k == k_beq || k == k_beql;
		always = eq;
		never = !eq;
	}
	if (always || never) {
		if (link)
			set_const(31, fall);
		if (never && is_likely(k)) {
			a.alu64(op_add, r15, 1);	// the nullified slot does not run
			go_to(fall, false, nullptr, next);
			return;
		}
		sc.next = next_fixed;
		sc.taken = always ? taken : fall;
		emit_insn(slot, sc);
		go_to(always ? taken : fall, boundary, always ? spin : nullptr, next);
		return;
	}

	uint32_t sources = (1u << br.rs | (two_sources(k) ? 1u << br.rt : 0u)) & ~1u;
	const bool link_hits = link && (sources >> 31 & 1);
	sc.taken = taken;
	sc.fall = fall;
	sc.branch = i;

	if (is_likely(k)) {
		label not_taken = a.new_label();
		cond cc;
		if (link_hits) {
			cc = compare(br);
			a.setcc(cc, mem{rbp, off.cond});
			set_const(31, fall);
			a.cmp8(mem{rbp, off.cond}, 0);
			cc = cc_ne;
		} else {
			if (link)
				set_const(31, fall);
			cc = compare(br);
		}
		a.jcc(negate(cc), not_taken);
		sc.next = next_fixed;
		emit_insn(slot, sc);
		go_to(taken, boundary);
		a.bind(not_taken);
		a.alu64(op_add, r15, 1);	// the nullified slot does not run
		go_to(fall, false, nullptr, next);
		return;
	}

	cond cc;
	if (mask) {
		sc.next = next_cond_saved;	// unused: the slot cannot end the block
		emit_insn(slot, sc);
		a.test_imm(pinned(mask->rs) != no_reg ? rm(pinned(mask->rs)) : rm(gm(mask->rs)),
			   mask->imm);
		cc = k == k_beq ? cc_e : cc_ne;
	} else if ((uses(slot).writes & sources) && !link_hits && leaves_rdx(slot.kind)) {
		// The slot overwrites what the branch decides on: its operands wait in rdx.
		load_into(rdx, br.rs);
		if (two_sources(k) && br.rt)
			a.alu(op_xor, rdx, src(br.rt));
		if (link)
			set_const(31, fall);
		sc.next = next_cond_saved;	// unused: the slot cannot end the block
		emit_insn(slot, sc);
		a.test(rdx, rdx);
		cc = two_sources(k) ? (k == k_beq ? cc_e : cc_ne) : compare_zero_cond(k);
	} else if ((uses(slot).writes & sources) || link_hits) {
		cc = compare(br);
		a.setcc(cc, mem{rbp, off.cond});
		if (link)
			set_const(31, fall);
		sc.next = next_cond_saved;
		emit_insn(slot, sc);
		a.cmp8(mem{rbp, off.cond}, 0);
		cc = cc_ne;
	} else {
		if (link)
			set_const(31, fall);
		sc.next = next_cond_live;
		emit_insn(slot, sc);
		cc = compare(br);
	}
	// Straight jumps to blocks of the region where no check comes between.
	label lt = boundary || spin ? -1 : internal(taken);
	label lf = boundary ? -1 : internal(fall);
	if (lt >= 0 && lf >= 0) {
		if (fall_label(next) == lt) {
			a.jcc(negate(cc), lf);
		} else {
			a.jcc(cc, lt);
			if (fall_label(next) != lf)
				a.jmp(lf);
		}
		return;
	}
	if (lt >= 0) {
		a.jcc(cc, lt);
		go_to(fall, boundary, nullptr, next);
		return;
	}
	label t = a.new_label();
	a.jcc(cc, t);
	go_to(fall, boundary);
	a.bind(t);
	go_to(taken, boundary, spin, next);
}

} // namespace board::cpu_impl
