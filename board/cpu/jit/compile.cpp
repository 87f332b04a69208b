// One region of guest code as host code: its blocks, its entries and the code around them.
//
// Finding the blocks: from the entry, the branches inside the page are followed, and every
// target splits the code into blocks. Calls are not followed, but their return points are,
// and become entries of the region of their own, which the return finds. Where another
// region of the page has a block, this one jumps to it instead of translating it again. A
// block ends at a branch and its delay slot, at an instruction that raises an exception by
// itself or leaves the region by itself (ei), before an instruction the interpreter keeps
// (those that change the mapping or the mode, the FPU, wait, eret), or where another block
// starts. A branch whose delay slot lies on the next page, or holds a branch or an
// interpreter's instruction, is left to the interpreter too.
//
// Each block starts by taking its length from the budget; when too little is left it exits
// before its first instruction and the interpreter runs the rest of the budget, so that the
// run ends at exactly the instruction the interpreter would end at. Everything rare is in
// the cold section after the region's hot path. Helpers are called through the region's
// thunk, which writes the host registers back and reloads those the call clobbers, with a
// site that tells the helper about the instruction; exits share a tail per kind.
#include <algorithm>
#include <cstring>
#include <memory>

#include "compiler.h"

namespace board::cpu_impl {

namespace {

bool
has_fallthrough(uint8_t k)
{
	return k != k_j && k != k_jal && k != k_b && k != k_jr && k != k_jalr;
}

} // namespace

cls
classify(uint8_t k, bool user)
{
	switch (k) {
	case k_jr: case k_jalr: case k_bltz: case k_bgez: case k_bltzl: case k_bgezl:
	case k_bltzal: case k_bgezal: case k_bltzall: case k_bgezall: case k_j: case k_jal:
	case k_b: case k_beq: case k_bne: case k_blez: case k_bgtz: case k_beql: case k_bnel:
	case k_blezl: case k_bgtzl:
		return cls::branch;
	case k_syscall: case k_brk: case k_ri: case k_cpu1: case k_cpu2: case k_cpu3:
		return cls::raise;
	// Coprocessor 0 is always usable in kernel mode; in user mode these are the
	// interpreter's, which checks Status.CU0.
	case k_ei:
		return user ? cls::step : cls::exits;
	case k_mfc0: case k_mtc0: case k_di: case k_cache:
		return user ? cls::step : cls::plain;
	case k_decode: case k_refetch: case k_rdpgpr: case k_wrpgpr: case k_tlbr: case k_tlbwi:
	case k_tlbwr: case k_tlbp: case k_eret: case k_wait: case k_fpu: case k_cop1x:
	case k_movci: case k_bc1f: case k_bc1t: case k_bc1fl: case k_bc1tl: case k_lwc1:
	case k_ldc1: case k_swc1: case k_sdc1: case k_lwxc1: case k_ldxc1: case k_swxc1:
	case k_sdxc1:
		return cls::step;
	}
	return cls::plain;
}

bool
is_likely(uint8_t k)
{
	switch (k) {
	case k_bltzl: case k_bgezl: case k_bltzall: case k_bgezall: case k_beql: case k_bnel:
	case k_blezl: case k_bgtzl:
		return true;
	}
	return false;
}

bool
links_ra(uint8_t k)
{
	return k == k_bltzal || k == k_bgezal || k == k_bltzall || k == k_bgezall || k == k_jal;
}

// A call: its target is not followed, its return point is.
bool
is_call(uint8_t k)
{
	return links_ra(k) || k == k_jalr;
}

bool
two_sources(uint8_t k)
{
	return k == k_beq || k == k_bne || k == k_beql || k == k_bnel;
}

// Instructions after which the interpreter passes its boundary check: when they end the run's
// budget, the run ends there without looking the next PC up.
bool
ends_at_boundary(uint8_t k)
{
	return k == k_di || k == k_mtc0;
}

reg_use
uses(const op &o)
{
	auto bit = [](unsigned r) { return r && r < 32 ? 1u << r : 0u; };
	reg_use u;
	switch (o.kind) {
	case k_sll: case k_srl: case k_sra: case k_rotr: case k_wsbh: case k_seb: case k_seh:
		u.reads = bit(o.rt);
		u.writes = bit(o.rd);
		break;
	case k_sllv: case k_srlv: case k_srav: case k_rotrv: case k_add: case k_addu:
	case k_sub: case k_subu: case k_and_: case k_or_: case k_xor_: case k_nor: case k_slt:
	case k_sltu: case k_mul:
		u.reads = bit(o.rs) | bit(o.rt);
		u.writes = bit(o.rd);
		break;
	case k_movz: case k_movn:
		u.reads = bit(o.rs) | bit(o.rt) | bit(o.rd);
		u.writes = bit(o.rd);
		break;
	case k_jr: case k_mthi: case k_mtlo: case k_cache: case k_synci: case k_bltz:
	case k_bgez: case k_bltzl: case k_bgezl: case k_blez: case k_bgtz: case k_blezl:
	case k_bgtzl: case k_tgei: case k_tgeiu: case k_tlti: case k_tltiu: case k_teqi:
	case k_tnei:
		u.reads = bit(o.rs);
		break;
	case k_jalr:
		u.reads = bit(o.rs);
		u.writes = bit(o.rd);
		break;
	case k_bltzal: case k_bgezal: case k_bltzall: case k_bgezall:
		u.reads = bit(o.rs);
		u.writes = bit(31);
		break;
	case k_jal:
		u.writes = bit(31);
		break;
	case k_mfhi: case k_mflo:
		u.writes = bit(o.rd);
		break;
	case k_mult: case k_multu: case k_div: case k_divu: case k_madd: case k_maddu:
	case k_msub: case k_msubu: case k_tge: case k_tgeu: case k_tlt: case k_tltu: case k_teq:
	case k_tne: case k_beq: case k_bne: case k_beql: case k_bnel: case k_sb: case k_sh:
	case k_sw: case k_swl: case k_swr:
		u.reads = bit(o.rs) | bit(o.rt);
		break;
	case k_addi: case k_addiu: case k_slti: case k_sltiu: case k_andi: case k_ori:
	case k_xori: case k_lb: case k_lh: case k_lw: case k_lbu: case k_lhu: case k_ll:
		u.reads = bit(o.rs);
		u.writes = bit(o.rt);
		break;
	case k_li: case k_mfc0: case k_rdhwr: case k_di: case k_ei:
		u.writes = bit(o.rt);
		break;
	case k_mtc0:
		u.reads = bit(o.rt);
		break;
	case k_clz: case k_clo: case k_ext:
		u.reads = bit(o.rs);
		u.writes = bit(o.rd);
		break;
	case k_ins: case k_lwl: case k_lwr: case k_sc:
		u.reads = bit(o.rs) | bit(o.rt);
		u.writes = bit(o.rd);
		break;
	}
	return u;
}

// Operations a polling loop may hold: they read registers and memory and write registers.
bool
spin_safe(uint8_t k)
{
	switch (k) {
	case k_nop: case k_sll: case k_srl: case k_sra: case k_rotr: case k_sllv: case k_srlv:
	case k_srav: case k_rotrv: case k_movz: case k_movn: case k_mfhi: case k_mflo:
	case k_addu: case k_subu: case k_and_: case k_or_: case k_xor_: case k_nor: case k_slt:
	case k_sltu: case k_addiu: case k_slti: case k_sltiu: case k_andi: case k_ori:
	case k_xori: case k_li: case k_mul: case k_clz: case k_clo: case k_ext: case k_ins:
	case k_wsbh: case k_seb: case k_seh: case k_lb: case k_lh: case k_lw: case k_lbu:
	case k_lhu: case k_beq: case k_bne: case k_blez: case k_bgtz: case k_bltz: case k_bgez:
	case k_b: case k_j:
		return true;
	}
	return false;
}

int
target_in_page(const op &o, uint32_t vbase, unsigned i)
{
	if (o.kind == k_jr || o.kind == k_jalr)
		return -1;
	uint32_t t = branch_target(o, vbase, i);
	return (t & ~0xfffu) == vbase ? int((t & 0xfff) >> 2) : -1;
}

uint32_t
branch_target(const op &o, uint32_t vbase, unsigned i)
{
	if (o.kind == k_j || o.kind == k_jal)
		return ((vbase + 4 * i + 4) & 0xf0000000) | o.imm;
	return vbase + o.imm;
}

const op &
compiler::at(unsigned i)
{
	if (!decoded[i]) {
		uint32_t w;
		std::memcpy(&w, in.page + 4 * i, 4);
		ops[i] = decode(w, i, in.r2, in.fpu);
		decoded[i] = true;
	}
	return ops[i];
}

// A branch at i the region can hold: its delay slot on this page, and neither a branch nor
// an instruction of the interpreter's.
bool
compiler::slot_ok(unsigned i)
{
	if (i + 1 >= 1024)
		return false;
	cls c = kind_class(i + 1);
	return c != cls::branch && c != cls::step;
}

void
compiler::discover()
{
	std::vector<unsigned> work{in.entry};
	is_start[in.entry] = true;
	unsigned starts = 1;
	while (!work.empty()) {
		unsigned i = work.back();
		work.pop_back();
		if (scanned[i])
			continue;	// inside code already found: a block starts there, no more
		for (unsigned j = i; j < 1024; j++) {
			if (j != i && (*in.other_blocks)[j])
				break;	// falls into another region's block: the block ends here
			if (j != i && (is_start[j] || scanned[j])) {
				is_start[j] = true;	// falls into code already found
				break;
			}
			cls c = kind_class(j);
			if (c == cls::step || (c == cls::branch && !slot_ok(j)))
				break;
			scanned[j] = true;
			insns += c == cls::branch ? 2 : 1;
			if (c == cls::raise || c == cls::exits)
				break;
			if (c != cls::branch)
				continue;
			const op &o = at(j);
			auto add = [&](int t) {
				if (t < 0 || is_start[t] || (*in.other_blocks)[t] ||
				    starts >= max_region_blocks || insns >= max_region_insns)
					return false;
				is_start[t] = true;
				starts++;
				work.push_back(unsigned(t));
				return true;
			};
			if (!is_call(o.kind))
				add(target_in_page(o, in.vbase, j));
			if ((has_fallthrough(o.kind) || is_call(o.kind)) && j + 2 < 1024 &&
			    add(int(j + 2)) && is_call(o.kind))
				is_return[j + 2] = true;
			break;
		}
	}
}

// A block that falls into a short block of this region ending in a branch takes a copy of
// it (copy_tails), which spares the jump and a budget check between them.
unsigned
compiler::block_length(unsigned start, unsigned *end, bool copy_tails)
{
	constexpr unsigned max_copied_tail = 8;
	for (unsigned j = start;; j++) {
		if (j >= 1024) {
			*end = end_page;
			return j - start;
		}
		if (j != start && (*in.other_blocks)[j]) {
			*end = end_fall;
			return j - start;
		}
		if (j != start && is_start[j]) {
			unsigned tail_end;
			unsigned n = block_length(j, &tail_end, false);
			if (!copy_tails || n > max_copied_tail || tail_end != end_branch) {
				*end = end_fall;
				return j - start;
			}
			*end = end_branch;
			return j - start + n;
		}
		cls c = kind_class(j);
		if (c == cls::step || (c == cls::branch && !slot_ok(j))) {
			*end = end_step;
			return j - start;
		}
		if (c == cls::raise || c == cls::exits) {
			*end = end_self;
			return j - start + 1;
		}
		if (c == cls::branch) {
			*end = end_branch;
			return j - start + 2;
		}
	}
}

// A block that branches back to its own start and holds nothing but register operations
// and loads.
bool
compiler::spin_candidate(const block &b)
{
	if (b.end != end_branch || b.count > max_spin_insns)
		return false;
	unsigned br = b.start + b.count - 2;
	const op &o = ops[br];
	if (is_likely(o.kind) || links_ra(o.kind) || target_in_page(o, in.vbase, br) != int(b.start))
		return false;
	uint32_t writes = 0;
	for (unsigned i = b.start; i < b.start + b.count; i++) {
		if (!spin_safe(ops[i].kind))
			return false;
		writes |= uses(ops[i]).writes;
	}
	return __builtin_popcount(writes) <= int(std::size(jit_frame{}.spin));
}

void
compiler::form_blocks()
{
	// The entry first, so that the region's code starts with it; the rest in page order.
	std::vector<unsigned> starts{in.entry};
	for (unsigned i = 0; i < 1024; i++)
		if (is_start[i] && i != in.entry)
			starts.push_back(i);
	for (unsigned i = 0; i < 1024; i++) {
		block_label[i] = -1;
		block_at[i] = -1;
	}
	for (unsigned s : starts) {
		block b{s, 0, 0, a.new_label(), a.new_label(), false};
		b.count = block_length(s, &b.end, true);
		b.spin = spin_candidate(b);
		block_label[s] = b.lab;
		block_at[s] = int(blocks.size());
		blocks.push_back(b);
	}
	// The block each one always goes on to: the one it falls into, or an unconditional
	// jump's target.
	for (block &b : blocks) {
		unsigned last = b.start + b.count;
		int to = -1;
		if (b.end == end_fall && last < 1024)
			to = block_at[last];
		if (b.end == end_branch) {
			const op &br = ops[last - 2];
			int t = target_in_page(br, in.vbase, last - 2);
			if ((br.kind == k_j || br.kind == k_b) && t >= 0)
				to = block_at[t];
			else if (br.kind != k_jr && br.kind != k_jalr && !is_call(br.kind) && last < 1024)
				b.fall = block_at[last];
		}
		if (to >= 0 && &blocks[size_t(to)] != &b)
			b.next = to;
	}
}

// The blocks in the order their code goes: after each block the one it always goes on to,
// or the one its branch falls through to, where that is still to be placed, so that it
// falls into it; the entry first. A block that must jump to the block it always goes on to
// takes that block's length into its own budget check and jumps past the other's.
void
compiler::lay_out()
{
	std::vector<block> order;
	std::vector<bool> placed(blocks.size());
	std::vector<int> new_index(blocks.size());
	auto successor = [&](int i) {
		const block &b = blocks[size_t(i)];
		return b.next >= 0 ? b.next : b.fall;
	};
	for (size_t seed = 0; seed < blocks.size(); seed++) {
		for (int i = int(seed); i >= 0 && !placed[size_t(i)]; i = successor(i)) {
			placed[size_t(i)] = true;
			new_index[size_t(i)] = int(order.size());
			order.push_back(blocks[size_t(i)]);
		}
	}
	for (block &b : order)
		if (b.next >= 0)
			b.next = new_index[size_t(b.next)];
	for (size_t i = 0; i < order.size(); i++) {
		block &b = order[i];
		block_at[b.start] = int(i);
		b.covers_next = b.next >= 0 && size_t(b.next) != i + 1 &&
				order[size_t(b.next)].count > 0;
	}
	// Not when the next block covers its own next: that check would be skipped.
	for (block &b : order)
		if (b.covers_next && order[size_t(b.next)].covers_next)
			b.covers_next = false;
	blocks = std::move(order);
	cover_followers();
}

// A block that always goes on to the block laid out after it, the only one of the region
// that goes there, takes that block's length into its own check and runs straight into it;
// the other's check moves to the cold code, where entries from outside the region still
// pass it. Not for a polling loop, whose back edge comes to its check, nor when the other
// covers its own next or a block before covers this one: a check would be skipped.
void
compiler::cover_followers()
{
	const std::vector<std::vector<int>> to = successors();
	std::vector<unsigned> comers(blocks.size());
	std::vector<bool> covered(blocks.size());
	for (size_t i = 0; i < blocks.size(); i++) {
		for (int j : to[i])
			comers[size_t(j)]++;
		if (blocks[i].covers_next)
			covered[size_t(blocks[i].next)] = true;
	}
	for (size_t i = blocks.size(); i-- > 1;) {
		block &b = blocks[i - 1], &n = blocks[i];
		if (b.next == int(i) && comers[i] == 1 && n.count > 0 && !n.spin && !n.covers_next &&
		    !covered[i - 1]) {
			b.covers_next = true;
			n.check_aside = true;
		}
	}
}

// Where code laid out before next runs into it: its check, or its body when that check is
// aside. -1 without a next.
label
compiler::fall_label(const block *next)
{
	return !next ? -1 : next->check_aside ? next->body : next->lab;
}

// The blocks each block may go on to inside the region.
std::vector<std::vector<int>>
compiler::successors() const
{
	std::vector<std::vector<int>> to(blocks.size());
	for (size_t i = 0; i < blocks.size(); i++) {
		const block &b = blocks[i];
		unsigned last = b.start + b.count;
		if (b.end == end_fall && last < 1024 && block_at[last] >= 0)
			to[i].push_back(block_at[last]);
		if (b.end != end_branch)
			continue;
		const op &br = ops[last - 2];
		int t = target_in_page(br, in.vbase, last - 2);
		if (t >= 0 && !is_call(br.kind) && block_at[t] >= 0)
			to[i].push_back(block_at[t]);
		if (br.kind != k_j && br.kind != k_b && br.kind != k_jr && last < 1024 &&
		    block_at[last] >= 0)
			to[i].push_back(block_at[last]);
	}
	return to;
}

label
compiler::tail(tail_kind t)
{
	if (tails[t] < 0)
		tails[t] = a.new_label();
	return tails[t];
}

// Calls fn for the instruction c with its arguments in ecx and edx; the value comes back
// in eax. When the helper ends the block, the region exits as the helper left things.
void
compiler::call(uintptr_t fn, const insn_ctx &c, unsigned kind, unsigned dst, bool boundary)
{
	jit_site s{fn, c.pc, uint16_t(c.rem), uint8_t(kind), uint8_t(dst), c.in_delay, boundary,
		   c.next, 0, c.taken, c.fall, c.next == next_cond_live ? ops[c.branch] : op{}};
	label l = a.new_label();
	sites.push_back({l, s});
	if (thunk < 0)
		thunk = a.new_label();
	a.lea_rip64(rax, l);
	a.call(thunk);
	a.test(rdx, rdx);
	a.jcc_abs(cc_ne, h.exit_status);
}

void
compiler::emit_block(const block &b, const block *next)
{
	cur_block = &b;
	checked = {};
	const unsigned n = b.count;
	const unsigned check = n + (b.covers_next ? blocks[size_t(b.next)].count : 0);
	if (check) {
		label budget = a.new_label();
		auto was = b.check_aside ? a.use(assembler::cold) : a.use(assembler::hot);
		a.bind(b.lab);
		a.alu64(op_sub, r15, int32_t(check));
		a.jcc(cc_l, budget);
		if (b.check_aside)
			a.jmp(b.body);
		a.use(assembler::cold);
		a.bind(budget);
		a.alu64(op_add, r15, int32_t(check));
		a.mov(mem{rbp, off.pc}, in.vbase + 4 * b.start);
		a.jmp(tail(t_budget));
		a.use(was);
	} else {
		a.bind(b.lab);
	}
	a.bind(b.body);
	if (b.spin) {
		// The loop's registers as the iteration starts, for the back edge.
		a.mov8(mem{rbp, off.volatile_read}, 0);
		uint32_t writes = 0;
		for (unsigned i = b.start; i < b.start + n; i++)
			writes |= uses(ops[i]).writes;
		for (unsigned g = 1, k = 0; g < 32; g++)
			if (writes >> g & 1)
				a.mov(mem{rbp, off.spin + int32_t(4 * k++)}, load(g, rax));
	}
	// An instruction that ends the block gives back what the check took for the rest.
	const unsigned body = b.end == end_branch ? n - 2 : n;
	const op *mask = b.end == end_branch ? masked_test(b) : nullptr;
	for (unsigned k = 0; k < body - (mask ? 1 : 0); k++) {
		insn_ctx c;
		c.index = b.start + k;
		c.pc = in.vbase + 4 * c.index;
		c.rem = check - k - 1;
		emit_insn(ops[c.index], c);
	}
	const unsigned last = b.start + n;
	const bool boundary = body && ends_at_boundary(ops[b.start + body - 1].kind);
	switch (b.end) {
	case end_branch:
		emit_branch(last - 2, b, next, mask);
		break;
	case end_self:
		break;	// the instruction exited
	case end_step:
		spill();
		a.mov(mem{rbp, off.pc}, in.vbase + 4 * last);
		a.jmp(tail(t_step));
		break;
	case end_fall:
		if (!next || next->start != last)
			go_to(in.vbase + 4 * last, boundary);
		break;
	case end_page:
		// The interpreter goes on into the next page without looking it up when the
		// budget ends there.
		go_to(in.vbase + 0x1000, true);
		break;
	}
}

// An entry other than the region's first: the guest registers into their host registers,
// then the block at index.
void
compiler::emit_entry(unsigned index, compiled_region &out)
{
	label entry = a.new_label(), lookup = a.new_label();
	a.bind(entry);
	emit_entry_code(a, off, pin, pinned_mask);
	a.jcc(cc_e, lookup);
	a.jmp(block_label[index]);
	a.bind(lookup);
	emit_lookup_exit(a, off, h, in.vbase + 4 * index);
	bool step_first = false;
	for (const block &b : blocks)
		if (b.start == index)
			step_first = b.count == 0;
	out.entries.push_back({index, size_t(entry), size_t(lookup), step_first});
}

// The start of every entry: a place for the jump to the lookup exit once the region is
// dropped, then the budget test (ZF: nothing left, the run loop looks the PC up as the
// interpreter would) and the guest registers into their host registers, which leave the
// flags alone.
void
emit_entry_code(assembler &a, const state_offsets &off, const reg pin[32], uint32_t pinned)
{
	a.nop5();
	a.test64(r15, r15);
	for (unsigned g = 1; g < 32; g++)
		if (pinned >> g & 1)
			a.mov(pin[g], mem{rbp, off.r + int32_t(4 * g)});
}

// Leaves for the run loop to look pc up.
void
emit_lookup_exit(assembler &a, const state_offsets &off, const helper_table &h, uint32_t pc)
{
	a.mov(mem{rbp, off.pc}, pc);
	a.mov(rax, uint32_t(exit_lookup));
	a.jmp_abs(h.epilogue);
}

// The code the region's paths share: the jump cache lookup, the exits' tails, the thunk and
// the site table.
void
compiler::emit_shared()
{
	// The jump cache lookup: eax = the target, the registers written back. The entry holds
	// while the fetch software TLB maps the target's page to the entry's page.
	if (indirect_lookup >= 0) {
		a.bind(indirect_lookup);
		label miss = a.new_label();
		const int32_t jc = off.jump_cache[in.user], ft = off.stlb_fetch[in.user];
		a.mov(mem{rbp, off.pc}, rax);
		a.mov(rcx, rax);
		a.alu(op_and, rcx, int32_t((jump_cache_size - 1) << 2));
		a.shift(sh_shl, rcx, 3);
		a.alu(op_cmp, rax, mem{rbp, jc, rcx});
		a.jcc(cc_ne, miss);
		a.mov(rdx, rax);
		a.shift(sh_shr, rdx, 8);
		a.alu(op_and, rdx, int32_t((stlb_size - 1) << 4));
		a.alu(op_and, rax, int32_t(0xfffff003u));
		a.alu(op_cmp, rax, mem{rbp, ft, rdx});
		a.jcc(cc_ne, miss);
		a.mov64(rax, mem{rbp, ft + 8, rdx});
		a.alu64(op_cmp, rax, mem{rbp, jc + 8, rcx});
		a.jcc(cc_ne, miss);
		a.jmp_mem(mem{rbp, jc + 16, rcx});
		a.bind(miss);
		a.mov(rax, uint32_t(exit_lookup));
		a.jmp_abs(h.epilogue);
	}

	// The exits' tails: the code they pass to the run loop, the registers written back
	// where the path there has not done it.
	static const struct {
		uint32_t code;
		bool spills;
	} tail_exit[tail_kinds] = {{exit_stop, true}, {exit_lookup, true}, {exit_budget, true},
				   {exit_step, false}, {exit_chain, false}};
	for (unsigned t = 0; t < tail_kinds; t++) {
		if (tails[t] < 0)
			continue;
		a.bind(tails[t]);
		if (tail_exit[t].spills)
			spill();
		a.mov(rax, tail_exit[t].code);
		a.jmp_abs(h.epilogue);
	}

	// The thunk, entered with rax = the site, ecx and edx the arguments: the guest registers
	// and the budget into the state, the helper, and the host registers the call clobbers
	// back. The call leaves the stack 16-byte aligned (see translator.cpp).
	if (thunk >= 0) {
		a.bind(thunk);
		spill();
		a.mov64(mem{rbp, off.left}, r15);
		a.mov64(mem{rbp, off.where}, rax);
		a.mov(rsi, rcx);
		a.mov64(rdi, rbp);
		a.call_mem(mem{rax});
		a.mov64(r15, mem{rbp, off.left});
		reload_caller_saved();
		a.ret();
	}

	a.align(8);
	for (const pending_site &s : sites) {
		a.bind(s.lab);
		a.data(&s.site, sizeof s.site);
	}
}

bool
compiler::run(compiled_region &out)
{
	for (label &l : tails)
		l = -1;
	discover();
	form_blocks();
	lay_out();
	choose_registers();
	for (const block &b : blocks)
		for (unsigned i = b.start; i < b.start + b.count; i++)
			out.words[i] = true;

	// The first entry: where the region was made from, entered straight.
	label first_lookup = a.new_label();
	emit_entry_code(a, off, pin, pinned_mask);
	a.jcc(cc_e, first_lookup);
	for (size_t i = 0; i < blocks.size(); i++)
		emit_block(blocks[i], i + 1 < blocks.size() ? &blocks[i + 1] : nullptr);

	a.use(assembler::cold);
	a.bind(first_lookup);
	emit_lookup_exit(a, off, h, in.vbase + 4 * in.entry);
	for (const block &b : blocks)
		if (is_return[b.start] && b.start != in.entry)
			emit_entry(b.start, out);
	emit_shared();

	if (!a.finish(out.code))
		return false;
	// Offsets were those of labels until finish() joined the sections.
	for (auto &e : out.entries) {
		e.code = a.offset(label(e.code));
		e.dropped = a.offset(label(e.dropped));
	}
	out.entries.insert(out.entries.begin(),
			   {in.entry, 0, a.offset(first_lookup), blocks[0].count == 0});
	for (const block &b : blocks)
		out.blocks.push_back({uint16_t(b.start), b.count == 0, uint32_t(a.offset(b.lab))});
	std::sort(out.blocks.begin(), out.blocks.end(),
		  [](const block_place &x, const block_place &y) { return x.index < y.index; });
	for (unsigned g = 0; g < 32; g++)
		out.pin[g] = pin[g];
	for (const auto &f : a.abs_fixups)
		out.abs_fixups.push_back({f.at, f.target});
	return true;
}

bool
compile_region(const compile_input &in, compiled_region &out)
{
	auto c = std::make_unique<compiler>(in);
	return c->run(out);
}

} // namespace board::cpu_impl
