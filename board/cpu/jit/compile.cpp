// One region of guest code as host code.
//
// Finding the blocks: from the entry, the branches inside the page are followed into code
// that has run before (the interpreter's records of it are decoded), and every target splits
// the code into blocks; a branch into code that has not run leaves the region. Calls are not followed, but their return points are,
// and become entries of the region of their own, which the return finds. A block ends at a branch and its delay slot, at an instruction that
// raises an exception by itself or leaves the region by itself (ei), before an instruction
// the interpreter keeps (those that change the mapping or the mode, the FPU, wait, eret),
// or where another block starts. A branch whose delay slot lies on the next page, or holds
// a branch or an interpreter's instruction, is left to the interpreter too.
//
// Registers: the guest registers the region uses most live in host registers from the entry
// on (see translator.h); the rest are read and written in the state, which x86 operands
// reach directly.
//
// Each block starts by taking its length from the budget; when too little is left it exits
// before its first instruction and the interpreter runs the rest of the budget, so that the
// run ends at exactly the instruction the interpreter would end at. Everything rare lives in
// cold code after the region's hot path: the slow paths of loads and stores, traps, the
// statuses of helpers, exits. Helpers are called through a thunk per helper and region,
// which writes the host registers back and reloads those the call may clobber; exits share
// a tail per kind.
//
// Memory: in kernel mode an address in kseg0 that falls in RAM is used at once (the segment
// is unmapped); anything else goes through the software TLB in line, then the helper. A store
// also checks the code map, so that a store into translated code or decoded records takes the
// slow path, which drops them.
//
// Polling loops: a block that branches back to its own start, reads but never writes memory
// and does nothing else with a lasting effect, leaves the machine as it found it once an
// iteration ends with the registers it writes unchanged and no read of a device register that
// may change. Every further iteration until the end of the run would be the same, so the
// budget skips them; the interpreter runs the last part iteration as usual.
#include <algorithm>
#include <cstring>
#include <functional>

#include "translator.h"
#include "x86.h"

namespace board::cpu_impl {

namespace {

using namespace x86;

constexpr unsigned max_region_insns = 512, max_region_blocks = 64;
constexpr unsigned max_spin_insns = 16;

// Host registers that hold guest registers, the callee-saved ones first: those survive
// helper calls.
constexpr reg pinnable[] = {rbx, r14, rsi, rdi, r8, r9, r10, r11};
constexpr bool
caller_saved(reg r)
{
	return r != rbx && r != r14;
}

// plain: translated in line or with a helper; exits: translated, and leaves the region after
// itself.
enum class cls { plain, branch, raise, exits, step };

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

// A call: its target and return point are not followed.
bool
is_call(uint8_t k)
{
	return links_ra(k) || k == k_jalr;
}

bool
has_fallthrough(uint8_t k)
{
	return k != k_j && k != k_jal && k != k_b && k != k_jr && k != k_jalr;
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

// The guest registers an operation reads and writes (as bit masks; $0 and the sink left out).
struct reg_use {
	uint32_t reads = 0, writes = 0;
};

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

// How an exit after an instruction finds the next PC.
enum class next_pc {
	sequential,	// the instruction's own PC + 4
	fixed,		// a constant (the target of a branch whose slot this is)
	cond_saved,	// taken or not as jit_frame::cond says
	cond_live,	// taken or not by the branch's condition on the registers as they are
	target_saved,	// jit_frame::target
};

struct insn_ctx {
	unsigned index = 0;	// word index in the page
	uint32_t pc = 0;
	bool in_delay = false;
	unsigned rem = 0;	// instructions of the block after this one
	next_pc next = next_pc::sequential;
	uint32_t taken = 0, fall = 0;	// fixed uses taken
	unsigned branch = 0;		// the branch's index, for cond_live
};

enum helper_kind { h_load, h_store, h_lwlr, h_swlr, h_ll, h_sc, h_mfc0, h_mtc0, h_cache,
		   h_rdhwr, h_raise, helper_kinds };

enum tail_kind { t_stop, t_lookup, t_exception, t_budget, t_step, t_chain, t_entry, tail_kinds };

class compiler {
public:
	explicit compiler(const compile_input &in) : in(in), off(*in.off), h(*in.helpers) {}
	bool run(compiled_region &out);

private:
	struct block {
		unsigned start, count;	// words [start, start + count), the delay slot included
		unsigned end;		// how it ends (block_end)
		label lab;
		bool spin;		// a polling loop
	};

	// Finding the region.
	const op &at(unsigned i);
	cls kind_class(unsigned i) { return classify(at(i).kind, in.user); }
	bool slot_ok(unsigned i);
	void discover();
	unsigned block_length(unsigned start, unsigned *end);
	void form_blocks();
	bool spin_candidate(const block &b);
	void choose_registers();

	// Guest registers.
	mem gm(unsigned g) const { return mem{rbp, off.r + int32_t(4 * g)}; }
	reg pinned(unsigned g) const { return g && g < 32 ? pin[g] : no_reg; }
	rm src(unsigned g) const;
	reg load(unsigned g, reg scratch);
	void load_into(reg r, unsigned g);
	void def(unsigned g, reg v);
	void set_const(unsigned g, uint32_t v);
	void move(unsigned d, unsigned s);
	void spill();
	void reload_caller_saved();

	// Calls and exits.
	label tail(tail_kind t);
	label thunk(helper_kind k);
	void call(helper_kind k, const insn_ctx &c, unsigned kind = 0);
	label status_check();
	void status_paths(label status, const insn_ctx &c, unsigned dst, bool has_value,
			  bool boundary = false);
	void emit_next_pc(const insn_ctx &c);
	void exit_after(const insn_ctx &c, bool boundary);
	void exit_raised(const insn_ctx &c);
	void exit_direct(uint32_t target);
	void go_to(uint32_t target, bool boundary, const block *spin_block = nullptr);
	void cold(std::function<void()> f) { cold_code.push_back(std::move(f)); }
	void raise_path(label l, unsigned code, const insn_ctx &c);

	// Instructions.
	void emit_block(const block &b, const block *next);
	void emit_entry(unsigned index, compiled_region &out);
	void emit_insn(const op &o, const insn_ctx &c);
	void emit_branch(unsigned i, const block &b);
	void spin_skip(const block &b);
	cond compare(const op &o);
	void alu3(alu_op aop, const op &o, bool commutative);
	void alu_imm(alu_op aop, unsigned d, unsigned s, uint32_t imm);
	void shift_const(shift_op sop, const op &o);
	void shift_var(shift_op sop, const op &o);
	void set_less(const op &o, bool imm, bool is_unsigned);
	void trap(const op &o, cond c, bool imm, const insn_ctx &ic);
	void overflow_op(alu_op aop, const op &o, bool imm, const insn_ctx &ic);
	void mult(const op &o, bool is_signed, int accumulate);
	void divide(const op &o, bool is_signed);
	void count_leading(const op &o, bool ones);
	void cond_move(const op &o, bool if_zero);
	void address_ecx(unsigned base, uint32_t offset);
	void tlb_lookup(unsigned size, bool store, label miss);
	void ram_check(unsigned size, label tlb);
	void load_op(const op &o, unsigned kind, const insn_ctx &c);
	void store_op(const op &o, unsigned size, const insn_ctx &c);
	void helper_op(const op &o, const insn_ctx &c);

	const compile_input &in;
	const state_offsets &off;
	const helper_table &h;
	assembler a;

	op ops[1024] = {};
	std::bitset<1024> decoded, is_start, scanned, is_return;
	std::vector<block> blocks;
	label block_label[1024];
	unsigned insns = 0;

	reg pin[32];
	uint32_t pinned_mask = 0, written = 0;
	std::vector<std::function<void()>> cold_code;
	label indirect_lookup = -1;
	label tails[tail_kinds], thunks[helper_kinds];
};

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

// The word index of a branch's target when it lies on this page, else -1.
int
target_in_page(const op &o, uint32_t vbase, unsigned i)
{
	if (o.kind == k_jr || o.kind == k_jalr)
		return -1;
	uint32_t t = o.kind == k_j || o.kind == k_jal ? ((vbase + 4 * i + 4) & 0xf0000000) | o.imm
						       : vbase + o.imm;
	return (t & ~0xfffu) == vbase ? int((t & 0xfff) >> 2) : -1;
}

uint32_t
branch_target(const op &o, uint32_t vbase, unsigned i)
{
	if (o.kind == k_j || o.kind == k_jal)
		return ((vbase + 4 * i + 4) & 0xf0000000) | o.imm;
	return vbase + o.imm;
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
				if (t < 0 || is_start[t] || starts >= max_region_blocks ||
				    insns >= max_region_insns || in.records[t].kind == k_decode)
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

// How a block ends: at the page's end, falling into another block, before an interpreter's
// instruction, after one that leaves the region by itself, or with a branch and its slot.
enum block_end { end_page, end_fall, end_step, end_self, end_branch };

unsigned
compiler::block_length(unsigned start, unsigned *end)
{
	for (unsigned j = start;; j++) {
		if (j >= 1024) {
			*end = end_page;
			return j - start;
		}
		if (j != start && is_start[j]) {
			*end = end_fall;
			return j - start;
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
	for (unsigned i = 0; i < 1024; i++)
		block_label[i] = -1;
	for (unsigned s : starts) {
		block b{s, 0, 0, a.new_label(), false};
		b.count = block_length(s, &b.end);
		b.spin = spin_candidate(b);
		block_label[s] = b.lab;
		blocks.push_back(b);
	}
}

// The eight guest registers used most get host registers.
void
compiler::choose_registers()
{
	unsigned count[32] = {};
	for (const block &b : blocks)
		for (unsigned i = b.start; i < b.start + b.count; i++) {
			reg_use u = uses(ops[i]);
			written |= u.writes;
			for (unsigned g = 1; g < 32; g++)
				count[g] += ((u.reads | u.writes) >> g) & 1;
		}
	for (unsigned g = 0; g < 32; g++)
		pin[g] = no_reg;
	unsigned order[31];
	for (unsigned g = 1; g < 32; g++)
		order[g - 1] = g;
	std::stable_sort(order, order + 31, [&](unsigned x, unsigned y) { return count[x] > count[y]; });
	for (unsigned k = 0; k < std::size(pinnable) && count[order[k]]; k++) {
		pin[order[k]] = pinnable[k];
		pinned_mask |= 1u << order[k];
	}
	written &= pinned_mask;
}

rm
compiler::src(unsigned g) const
{
	reg p = pinned(g);
	return p != no_reg ? rm(p) : rm(gm(g));
}

// The guest register's value in a host register: its own, or scratch.
reg
compiler::load(unsigned g, reg scratch)
{
	if (g == 0 || g >= 32) {
		a.mov(scratch, 0u);
		return scratch;
	}
	reg p = pinned(g);
	if (p != no_reg)
		return p;
	a.mov(scratch, gm(g));
	return scratch;
}

// The guest register's value in r itself.
void
compiler::load_into(reg r, unsigned g)
{
	reg v = load(g, r);
	if (v != r)
		a.mov(r, v);
}

void
compiler::def(unsigned g, reg v)
{
	if (g == 0 || g >= 32)
		return;
	reg p = pinned(g);
	if (p == v)
		return;
	if (p != no_reg)
		a.mov(p, v);
	else
		a.mov(gm(g), v);
}

// Guest register g = v, leaving the flags alone.
void
compiler::set_const(unsigned g, uint32_t v)
{
	if (g == 0 || g >= 32)
		return;
	reg p = pinned(g);
	if (p != no_reg)
		a.mov(p, v);
	else
		a.mov(gm(g), v);
}

void
compiler::move(unsigned d, unsigned s)
{
	if (d == 0 || d >= 32 || d == s)
		return;
	reg pd = pinned(d);
	if (pd != no_reg) {
		if (s == 0)
			a.mov(pd, 0u);
		else
			a.mov(pd, src(s));
		return;
	}
	if (s == 0) {
		a.mov(gm(d), 0u);
		return;
	}
	def(d, load(s, rax));
}

void
compiler::spill()
{
	for (unsigned g = 1; g < 32; g++)
		if (written >> g & 1)
			a.mov(gm(g), pin[g]);
}

void
compiler::reload_caller_saved()
{
	for (unsigned g = 1; g < 32; g++)
		if ((pinned_mask >> g & 1) && caller_saved(pin[g]))
			a.mov(pin[g], gm(g));
}

label
compiler::tail(tail_kind t)
{
	if (tails[t] < 0)
		tails[t] = a.new_label();
	return tails[t];
}

label
compiler::thunk(helper_kind k)
{
	if (thunks[k] < 0)
		thunks[k] = a.new_label();
	return thunks[k];
}

// Calls helper k for the instruction c with its arguments in ecx and edx; the result comes
// back in eax, the status in edx.
void
compiler::call(helper_kind k, const insn_ctx &c, unsigned kind)
{
	a.mov(mem{rbp, off.where_pc}, c.pc);
	a.mov(mem{rbp, off.where_info}, helpers::info(c.rem, c.in_delay, kind));
	a.call(thunk(k));
}

// After call(): jumps to the returned label when the status is not go_on.
label
compiler::status_check()
{
	label l = a.new_label();
	a.test(rdx, rdx);
	a.jcc(cc_ne, l);
	return l;
}

// The cold paths of a status: an exception exits; stop_after completes the instruction
// (its value into dst) and exits after it.
void
compiler::status_paths(label status, const insn_ctx &c, unsigned dst, bool has_value,
		       bool boundary)
{
	cold([=, this] {
		label exc = a.new_label();
		a.bind(status);
		a.alu(op_cmp, rdx, int32_t(raised));
		a.jcc(cc_e, exc);
		if (has_value)
			def(dst, rax);
		exit_after(c, boundary);
		a.bind(exc);
		exit_raised(c);
	});
}

void
compiler::emit_next_pc(const insn_ctx &c)
{
	mem pc{rbp, off.pc};
	switch (c.next) {
	case next_pc::sequential:
		a.mov(pc, c.pc + 4);
		break;
	case next_pc::fixed:
		a.mov(pc, c.taken);
		break;
	case next_pc::cond_saved:
		a.cmp8(mem{rbp, off.cond}, 0);
		a.mov(rax, c.fall);
		a.mov(rcx, c.taken);
		a.cmov(cc_ne, rax, rcx);
		a.mov(pc, rax);
		break;
	case next_pc::cond_live: {
		cond cc = compare(ops[c.branch]);
		a.mov(rax, c.fall);
		a.mov(rcx, c.taken);
		a.cmov(cc, rax, rcx);
		a.mov(pc, rax);
		break;
	}
	case next_pc::target_saved:
		a.mov(rax, mem{rbp, off.target});
		a.mov(pc, rax);
		break;
	}
}

// The block ends after this instruction: the limit moved, code was dropped, or the
// instruction passes the interpreter's boundary check (boundary). After a delay slot the
// interpreter goes on at the target as after any jump.
void
compiler::exit_after(const insn_ctx &c, bool boundary)
{
	emit_next_pc(c);
	if (c.rem)
		a.alu64(op_add, r15, int32_t(c.rem));
	a.jmp(tail(c.in_delay && !boundary ? t_lookup : t_stop));
}

// A helper took an exception at this instruction; the thunk wrote the registers back.
void
compiler::exit_raised(const insn_ctx &c)
{
	if (c.rem)
		a.alu64(op_add, r15, int32_t(c.rem));
	a.jmp(tail(t_exception));
}

void
compiler::raise_path(label l, unsigned code, const insn_ctx &c)
{
	cold([=, this] {
		a.bind(l);
		a.mov(rcx, code);
		call(h_raise, c);
		exit_raised(c);
	});
}

// Leaves the region for target, with the guest registers written back: straight into the
// target's code once the run loop has patched the jump, where that code stays valid (the
// same page, or kseg0/kseg1 in kernel mode); else through the jump cache.
void
compiler::exit_direct(uint32_t target)
{
	spill();
	bool same_page = (target & ~0xfffu) == in.vbase;
	bool unmapped = !in.user && target - 0x80000000u < 0x40000000u;
	if (!same_page && !unmapped) {
		a.mov(rax, target);
		a.jmp(indirect_lookup);
		return;
	}
	label site = a.new_label(), unchained = a.new_label();
	a.bind(site);
	a.jmp(unchained);
	cold([=, this] {
		a.bind(unchained);
		a.lea_rip64(rcx, site);
		a.mov64(mem{rbp, off.chain_site}, rcx);
		a.mov(mem{rbp, off.pc}, target);
		a.jmp(tail(t_chain));
	});
}

// Goes on at target: a block of the region, or out of it. After an instruction that ends at
// the interpreter's boundary (boundary), a spent budget ends the run there.
void
compiler::go_to(uint32_t target, bool boundary, const block *spin_block)
{
	if ((target & ~0xfffu) == in.vbase && !(target & 3)) {
		label l = block_label[(target & 0xfff) >> 2];
		if (l >= 0) {
			if (spin_block)
				spin_skip(*spin_block);
			a.jmp(l);
			return;
		}
	}
	if (boundary) {
		label spent = a.new_label();
		a.test64(r15, r15);
		a.jcc(cc_e, spent);
		cold([=, this] {
			a.bind(spent);
			a.mov(mem{rbp, off.pc}, target);
			a.jmp(tail(t_stop));
		});
	}
	exit_direct(target);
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
	a.mov(rdx, 0u);
	a.mov(rcx, b.count);
	a.div64(rcx);
	a.mov64(r15, rdx);
	a.bind(again);
}

// Emits the comparison of a conditional branch; returns the condition under which it is
// taken.
cond
compiler::compare(const op &o)
{
	if (two_sources(o.kind)) {
		bool eq = o.kind == k_beq || o.kind == k_beql;
		unsigned x = o.rs, y = o.rt;
		if (x == 0)
			std::swap(x, y);
		if (x == 0) {	// both $0
			a.alu(op_cmp, rax, rm(rax));
		} else if (y == 0) {
			if (pinned(x) != no_reg)
				a.test(pinned(x), pinned(x));
			else
				a.alu(op_cmp, gm(x), 0);
		} else {
			reg rx = load(x, rax);
			a.alu(op_cmp, rx, src(y));
		}
		return eq ? cc_e : cc_ne;
	}
	unsigned x = o.rs;
	if (x == 0) {
		a.mov(rax, 0u);
		a.test(rax, rax);
	} else if (pinned(x) != no_reg) {
		a.test(pinned(x), pinned(x));
	} else {
		a.alu(op_cmp, gm(x), 0);
	}
	switch (o.kind) {
	case k_bltz: case k_bltzl: case k_bltzal: case k_bltzall:
		return cc_l;
	case k_bgez: case k_bgezl: case k_bgezal: case k_bgezall:
		return cc_ge;
	case k_blez: case k_blezl:
		return cc_le;
	default:
		return cc_g;
	}
}

// rd = rs op rt.
void
compiler::alu3(alu_op aop, const op &o, bool commutative)
{
	unsigned d = o.rd, s = o.rs, t = o.rt;
	if (d == 0 || d >= 32)
		return;
	if (t == 0 && (aop == op_add || aop == op_sub || aop == op_or || aop == op_xor)) {
		move(d, s);
		return;
	}
	if (s == 0 && commutative && aop != op_and) {
		move(d, t);
		return;
	}
	reg pd = pinned(d);
	auto operand = [&](unsigned g, reg into) {
		if (g == 0)
			a.alu(aop, into, 0);
		else
			a.alu(aop, into, src(g));
	};
	if (pd != no_reg) {
		if (s == d) {
			operand(t, pd);
			return;
		}
		if (t == d) {
			if (commutative) {
				operand(s, pd);
				return;
			}
			load_into(rax, s);
			operand(t, rax);
			a.mov(pd, rax);
			return;
		}
		if (s == 0)
			a.mov(pd, 0u);
		else
			a.mov(pd, src(s));
		operand(t, pd);
		return;
	}
	load_into(rax, s);
	operand(t, rax);
	a.mov(gm(d), rax);
}

// d = s op imm.
void
compiler::alu_imm(alu_op aop, unsigned d, unsigned s, uint32_t imm)
{
	if (d == 0 || d >= 32)
		return;
	const bool no_op = imm == 0 && aop != op_and;
	reg pd = pinned(d);
	if (pd != no_reg) {
		if (s != d) {
			if (aop == op_add && pinned(s) != no_reg) {
				a.lea(pd, mem{pinned(s), int32_t(imm)});
				return;
			}
			if (s == 0)
				a.mov(pd, 0u);
			else
				a.mov(pd, src(s));
		}
		if (!no_op)
			a.alu(aop, pd, int32_t(imm));
		return;
	}
	if (s == d) {
		if (!no_op)
			a.alu(aop, gm(d), int32_t(imm));
		return;
	}
	load_into(rax, s);
	if (!no_op)
		a.alu(aop, rax, int32_t(imm));
	a.mov(gm(d), rax);
}

void
compiler::shift_const(shift_op sop, const op &o)
{
	unsigned d = o.rd;
	if (d == 0 || d >= 32)
		return;
	reg pd = pinned(d);
	reg w = pd != no_reg ? pd : rax;
	if (o.rt == 0)
		a.mov(w, 0u);
	else if (!(pd != no_reg && o.rt == d))
		a.mov(w, src(o.rt));
	if (o.imm)
		a.shift(sop, w, uint8_t(o.imm));
	if (w == rax)
		a.mov(gm(d), rax);
}

void
compiler::shift_var(shift_op sop, const op &o)
{
	unsigned d = o.rd;
	if (d == 0 || d >= 32)
		return;
	load_into(rcx, o.rs);
	load_into(rax, o.rt);
	a.shift_cl(sop, rax);
	def(d, rax);
}

void
compiler::set_less(const op &o, bool imm, bool is_unsigned)
{
	unsigned d = imm ? o.rt : o.rd;
	if (d == 0 || d >= 32)
		return;
	reg x = load(o.rs, rax);
	if (imm)
		a.alu(op_cmp, x, int32_t(o.imm));
	else if (o.rt == 0)
		a.alu(op_cmp, x, 0);
	else
		a.alu(op_cmp, x, src(o.rt));
	a.setcc(is_unsigned ? cc_b : cc_l, rax);
	a.movzx8(rax, rax);
	def(d, rax);
}

void
compiler::trap(const op &o, cond c, bool imm, const insn_ctx &ic)
{
	reg x = load(o.rs, rax);
	if (imm)
		a.alu(op_cmp, x, int32_t(o.imm));
	else if (o.rt == 0)
		a.alu(op_cmp, x, 0);
	else
		a.alu(op_cmp, x, src(o.rt));
	label l = a.new_label();
	a.jcc(c, l);
	raise_path(l, exc_tr, ic);
}

// add, sub, addi: the destination stays as it was when they trap.
void
compiler::overflow_op(alu_op aop, const op &o, bool imm, const insn_ctx &ic)
{
	load_into(rax, o.rs);
	if (imm)
		a.alu(aop, rax, int32_t(o.imm));
	else if (o.rt == 0)
		a.alu(aop, rax, 0);
	else
		a.alu(aop, rax, src(o.rt));
	label l = a.new_label();
	a.jcc(cc_o, l);
	raise_path(l, exc_ov, ic);
	def(imm ? o.rt : o.rd, rax);
}

// HI:LO = rs * rt (accumulate: +1 adds to HI:LO, -1 subtracts from it).
void
compiler::mult(const op &o, bool is_signed, int accumulate)
{
	auto operand = [&](reg into, unsigned g) {
		if (g == 0)
			a.mov(into, 0u);
		else if (is_signed)
			a.movsxd(into, src(g));
		else
			a.mov(into, src(g));
	};
	operand(rax, o.rs);
	operand(rcx, o.rt);
	a.imul64(rax, rcx);
	mem lo{rbp, off.lo}, hi{rbp, off.hi};
	if (accumulate) {
		a.mov(rdx, lo);
		a.mov(rcx, hi);
		a.shift64(sh_shl, rcx, 32);
		a.alu64(op_or, rdx, rm(rcx));
		if (accumulate > 0) {
			a.alu64(op_add, rax, rm(rdx));
		} else {
			a.alu64(op_sub, rdx, rm(rax));
			a.mov64(rax, rdx);
		}
	}
	a.mov(lo, rax);
	a.shift64(sh_shr, rax, 32);
	a.mov(hi, rax);
}

// Division by zero leaves LO = 0xffffffff and HI = the dividend; 0x80000000 / -1 gives LO =
// 0x80000000 and HI = 0 (the host would fault on both).
void
compiler::divide(const op &o, bool is_signed)
{
	mem lo{rbp, off.lo}, hi{rbp, off.hi};
	load_into(rcx, o.rt);
	load_into(rax, o.rs);
	label zero = a.new_label(), overflow = a.new_label(), done = a.new_label();
	a.test(rcx, rcx);
	a.jcc(cc_e, zero);
	if (is_signed) {
		label normal = a.new_label();
		a.alu(op_cmp, rcx, -1);
		a.jcc(cc_ne, normal);
		a.alu(op_cmp, rax, int32_t(0x80000000u));
		a.jcc(cc_e, overflow);
		a.bind(normal);
		a.cdq();
		a.idiv1(rcx);
	} else {
		a.mov(rdx, 0u);
		a.div1(rcx);
	}
	a.mov(lo, rax);
	a.mov(hi, rdx);
	a.bind(done);
	cold([=, this] {
		a.bind(zero);
		a.mov(lo, 0xffffffffu);
		a.mov(hi, rax);
		a.jmp(done);
		if (is_signed) {
			a.bind(overflow);
			a.mov(lo, rax);
			a.mov(hi, 0u);
			a.jmp(done);
		}
	});
	if (!is_signed)
		a.bind(overflow);
}

// clz/clo: 31 - the index of the highest set bit, 32 for none.
void
compiler::count_leading(const op &o, bool ones)
{
	if (o.rd == 0 || o.rd >= 32)
		return;
	reg v = load(o.rs, rcx);
	if (ones) {
		if (v != rcx)
			a.mov(rcx, v);
		a.not_(rcx);
		v = rcx;
	}
	a.mov(rdx, 0xffffffffu);
	a.bsr(rax, v);
	a.cmov(cc_e, rax, rdx);
	a.neg(rax);
	a.alu(op_add, rax, 31);
	def(o.rd, rax);
}

void
compiler::cond_move(const op &o, bool if_zero)
{
	unsigned d = o.rd;
	if (d == 0 || d >= 32)
		return;
	if (o.rt == 0) {
		if (if_zero)
			move(d, o.rs);
		return;
	}
	load_into(rax, o.rs);
	if (pinned(o.rt) != no_reg)
		a.test(pinned(o.rt), pinned(o.rt));
	else
		a.alu(op_cmp, gm(o.rt), 0);
	reg pd = pinned(d);
	if (pd != no_reg) {
		a.cmov(if_zero ? cc_e : cc_ne, pd, rax);
		return;
	}
	a.mov(rcx, gm(d));
	a.cmov(if_zero ? cc_e : cc_ne, rcx, rax);
	a.mov(gm(d), rcx);
}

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

void
compiler::load_op(const op &o, unsigned kind, const insn_ctx &c)
{
	static const unsigned sizes[] = {1, 1, 2, 2, 4};
	const unsigned size = sizes[kind];
	const unsigned d = o.rt, base = o.rs;
	const uint32_t imm = o.imm;
	label tlb = a.new_label(), slow = a.new_label(), back = a.new_label(), after = a.new_label();
	if (in.user) {
		address_ecx(base, imm);
		tlb_lookup(size, false, slow);
	} else {
		address_ecx(base, imm + 0x80000000u);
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
	cold([=, this] {
		if (!in.user) {
			a.bind(tlb);
			a.lea(rcx, mem{rcx, int32_t(0x80000000u)});
			tlb_lookup(size, false, slow);
			a.jmp(back);
		}
		a.bind(slow);
		address_ecx(base, imm);
		call(h_load, c, kind);
		label status = status_check();
		def(d, rax);
		a.jmp(after);
		status_paths(status, c, d, true);
	});
}

void
compiler::store_op(const op &o, unsigned size, const insn_ctx &c)
{
	const unsigned v = o.rt, base = o.rs;
	const uint32_t imm = o.imm;
	label tlb = a.new_label(), slow = a.new_label(), back = a.new_label(), after = a.new_label();
	if (in.user) {
		address_ecx(base, imm);
		tlb_lookup(size, true, slow);
	} else {
		address_ecx(base, imm + 0x80000000u);
		ram_check(size, tlb);
	}
	a.bind(back);
	a.mov(rdx, rcx);
	a.shift(sh_shr, rdx, 2);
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
	cold([=, this] {
		if (!in.user) {
			a.bind(tlb);
			a.lea(rcx, mem{rcx, int32_t(0x80000000u)});
			tlb_lookup(size, true, slow);
			a.jmp(back);
		}
		a.bind(slow);
		address_ecx(base, imm);
		load_into(rdx, v);
		call(h_store, c, size);
		label status = status_check();
		a.jmp(after);
		status_paths(status, c, 0, false);
	});
}

// The instructions done by a helper call in the hot path: mfc0, mtc0, cache, rdhwr, the
// unaligned loads and stores, ll and sc.
void
compiler::helper_op(const op &o, const insn_ctx &c)
{
	unsigned dst = 0, kind = 0;
	bool value = true, boundary = false;
	helper_kind hk = h_load;
	switch (o.kind) {
	case k_mfc0:
		a.mov(rcx, uint32_t(o.rd << 3 | o.imm));
		hk = h_mfc0;
		dst = o.rt;
		break;
	case k_mtc0:
		a.mov(rcx, uint32_t(o.rd << 3 | o.imm));
		load_into(rdx, o.rt);
		hk = h_mtc0;
		value = false;
		boundary = true;
		break;
	case k_rdhwr:
		a.mov(rcx, uint32_t(o.rd));
		hk = h_rdhwr;
		dst = o.rt;
		break;
	case k_cache:
		address_ecx(o.rs, o.imm);
		a.mov(rdx, uint32_t(o.rt));
		hk = h_cache;
		value = false;
		break;
	case k_lwl: case k_lwr:
		address_ecx(o.rs, o.imm);
		load_into(rdx, o.rt);
		hk = h_lwlr;
		kind = o.kind == k_lwl ? helpers::left : helpers::right;
		dst = o.rd;
		break;
	case k_swl: case k_swr:
		address_ecx(o.rs, o.imm);
		load_into(rdx, o.rt);
		hk = h_swlr;
		kind = o.kind == k_swl ? helpers::left : helpers::right;
		value = false;
		break;
	case k_ll:
		address_ecx(o.rs, o.imm);
		hk = h_ll;
		dst = o.rt;
		break;
	case k_sc:
		address_ecx(o.rs, o.imm);
		load_into(rdx, o.rt);
		hk = h_sc;
		dst = o.rd;
		break;
	}
	call(hk, c, kind);
	label status = status_check();
	if (value)
		def(dst, rax);
	status_paths(status, c, dst, value, boundary);
}

void
compiler::emit_insn(const op &o, const insn_ctx &c)
{
	switch (o.kind) {
	case k_nop: case k_synci:	// synci acts only with the strict instruction cache
		break;
	case k_sll: shift_const(sh_shl, o); break;
	case k_srl: shift_const(sh_shr, o); break;
	case k_sra: shift_const(sh_sar, o); break;
	case k_rotr: shift_const(sh_ror, o); break;
	case k_sllv: shift_var(sh_shl, o); break;
	case k_srlv: shift_var(sh_shr, o); break;
	case k_srav: shift_var(sh_sar, o); break;
	case k_rotrv: shift_var(sh_ror, o); break;
	case k_movz: cond_move(o, true); break;
	case k_movn: cond_move(o, false); break;
	case k_mfhi: case k_mflo:
		if (o.rd && o.rd < 32) {
			reg w = pinned(o.rd) != no_reg ? pinned(o.rd) : rax;
			a.mov(w, mem{rbp, o.kind == k_mfhi ? off.hi : off.lo});
			def(o.rd, w);
		}
		break;
	case k_mthi: case k_mtlo:
		a.mov(mem{rbp, o.kind == k_mthi ? off.hi : off.lo}, load(o.rs, rax));
		break;
	case k_mult: mult(o, true, 0); break;
	case k_multu: mult(o, false, 0); break;
	case k_madd: mult(o, true, 1); break;
	case k_maddu: mult(o, false, 1); break;
	case k_msub: mult(o, true, -1); break;
	case k_msubu: mult(o, false, -1); break;
	case k_div: divide(o, true); break;
	case k_divu: divide(o, false); break;
	case k_add: overflow_op(op_add, o, false, c); break;
	case k_sub: overflow_op(op_sub, o, false, c); break;
	case k_addi: overflow_op(op_add, o, true, c); break;
	case k_addu: alu3(op_add, o, true); break;
	case k_subu:
		if (o.rs == 0 && o.rd && o.rd < 32) {
			load_into(rax, o.rt);
			a.neg(rax);
			def(o.rd, rax);
		} else {
			alu3(op_sub, o, false);
		}
		break;
	case k_and_: alu3(op_and, o, true); break;
	case k_or_: alu3(op_or, o, true); break;
	case k_xor_: alu3(op_xor, o, true); break;
	case k_nor:
		if (o.rd && o.rd < 32) {
			load_into(rax, o.rs);
			if (o.rt)
				a.alu(op_or, rax, src(o.rt));
			a.not_(rax);
			def(o.rd, rax);
		}
		break;
	case k_slt: set_less(o, false, false); break;
	case k_sltu: set_less(o, false, true); break;
	case k_slti: set_less(o, true, false); break;
	case k_sltiu: set_less(o, true, true); break;
	case k_mul:
		if (o.rd && o.rd < 32) {
			load_into(rax, o.rs);
			if (o.rt)
				a.imul(rax, src(o.rt));
			else
				a.mov(rax, 0u);
			def(o.rd, rax);
		}
		break;
	case k_tge: trap(o, cc_ge, false, c); break;
	case k_tgeu: trap(o, cc_ae, false, c); break;
	case k_tlt: trap(o, cc_l, false, c); break;
	case k_tltu: trap(o, cc_b, false, c); break;
	case k_teq: trap(o, cc_e, false, c); break;
	case k_tne: trap(o, cc_ne, false, c); break;
	case k_tgei: trap(o, cc_ge, true, c); break;
	case k_tgeiu: trap(o, cc_ae, true, c); break;
	case k_tlti: trap(o, cc_l, true, c); break;
	case k_tltiu: trap(o, cc_b, true, c); break;
	case k_teqi: trap(o, cc_e, true, c); break;
	case k_tnei: trap(o, cc_ne, true, c); break;
	case k_addiu: alu_imm(op_add, o.rt, o.rs, o.imm); break;
	case k_andi: alu_imm(op_and, o.rt, o.rs, o.imm); break;
	case k_ori: alu_imm(op_or, o.rt, o.rs, o.imm); break;
	case k_xori: alu_imm(op_xor, o.rt, o.rs, o.imm); break;
	case k_li: set_const(o.rt, o.imm); break;
	case k_clz: count_leading(o, false); break;
	case k_clo: count_leading(o, true); break;
	case k_ext:
		if (o.rd && o.rd < 32) {
			unsigned lsb = o.imm & 0xff, size = o.imm >> 8;
			load_into(rax, o.rs);
			if (lsb)
				a.shift(sh_shr, rax, uint8_t(lsb));
			if (size < 32)
				a.alu(op_and, rax, int32_t((1u << size) - 1));
			def(o.rd, rax);
		}
		break;
	case k_ins:
		if (o.rd && o.rd < 32) {
			unsigned lsb = o.imm & 0xff, size = o.imm >> 8;
			uint32_t m = (size < 32 ? (1u << size) - 1 : 0xffffffffu) << lsb;
			load_into(rax, o.rs);
			if (lsb)
				a.shift(sh_shl, rax, uint8_t(lsb));
			a.alu(op_and, rax, int32_t(m));
			load_into(rcx, o.rt);
			a.alu(op_and, rcx, int32_t(~m));
			a.alu(op_or, rax, rm(rcx));
			def(o.rd, rax);
		}
		break;
	case k_wsbh: case k_seb: case k_seh:
		if (o.rd && o.rd < 32) {
			load_into(rax, o.rt);
			if (o.kind == k_wsbh) {
				a.bswap(rax);
				a.shift(sh_ror, rax, 16);
			} else if (o.kind == k_seb) {
				a.movsx8(rax, rax);
			} else {
				a.movsx16(rax, rax);
			}
			def(o.rd, rax);
		}
		break;
	case k_lb: load_op(o, helpers::lb, c); break;
	case k_lbu: load_op(o, helpers::lbu, c); break;
	case k_lh: load_op(o, helpers::lh, c); break;
	case k_lhu: load_op(o, helpers::lhu, c); break;
	case k_lw: load_op(o, helpers::lw, c); break;
	case k_sb: store_op(o, 1, c); break;
	case k_sh: store_op(o, 2, c); break;
	case k_sw: store_op(o, 4, c); break;
	case k_di: case k_ei: {
		// rt = Status; IE off or on. ei may make an interrupt pending: the run loop looks.
		mem status{rbp, off.status};
		if (o.rt && o.rt < 32) {
			reg w = pinned(o.rt) != no_reg ? pinned(o.rt) : rax;
			a.mov(w, status);
			def(o.rt, w);
		}
		if (o.kind == k_di) {
			a.alu(op_and, status, int32_t(~st_ie));
		} else {
			a.alu(op_or, status, int32_t(st_ie));
			exit_after(c, true);
		}
		break;
	}
	case k_mfc0: case k_mtc0: case k_rdhwr: case k_cache: case k_lwl: case k_lwr:
	case k_swl: case k_swr: case k_ll: case k_sc:
		helper_op(o, c);
		break;
	case k_syscall: case k_brk: case k_ri: case k_cpu1: case k_cpu2: case k_cpu3: {
		static const struct {
			uint8_t kind;
			uint32_t code;
		} raises[] = {{k_syscall, exc_sys}, {k_brk, exc_bp}, {k_ri, exc_ri},
			      {k_cpu1, exc_cpu | 1u << 8}, {k_cpu2, exc_cpu | 2u << 8},
			      {k_cpu3, exc_cpu | 3u << 8}};
		uint32_t code = 0;
		for (const auto &r : raises)
			if (r.kind == o.kind)
				code = r.code;
		a.mov(rcx, code);
		call(h_raise, c);
		exit_raised(c);
		break;
	}
	}
}

// A branch at i and its delay slot at i + 1, which end block b.
void
compiler::emit_branch(unsigned i, const block &b)
{
	const op &br = ops[i], &slot = ops[i + 1];
	const uint32_t pc = in.vbase + 4 * i, fall = pc + 8;
	const uint8_t k = br.kind;
	const bool boundary = ends_at_boundary(slot.kind);
	insn_ctx sc;
	sc.index = i + 1;
	sc.pc = pc + 4;
	sc.in_delay = true;

	if (k == k_jr || k == k_jalr) {
		mem target{rbp, off.target};
		a.mov(target, load(br.rs, rax));
		if (k == k_jalr)
			set_const(br.rd, fall);
		sc.next = next_pc::target_saved;
		emit_insn(slot, sc);
		if (boundary) {
			label spent = a.new_label();
			a.test64(r15, r15);
			a.jcc(cc_e, spent);
			cold([=, this] {
				a.bind(spent);
				a.mov(rax, target);
				a.mov(mem{rbp, off.pc}, rax);
				a.jmp(tail(t_stop));
			});
		}
		spill();
		a.mov(rax, target);
		a.jmp(indirect_lookup);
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
			go_to(fall, false);
			return;
		}
		sc.next = next_pc::fixed;
		sc.taken = always ? taken : fall;
		emit_insn(slot, sc);
		go_to(always ? taken : fall, boundary, always ? spin : nullptr);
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
		sc.next = next_pc::fixed;
		emit_insn(slot, sc);
		go_to(taken, boundary);
		a.bind(not_taken);
		a.alu64(op_add, r15, 1);	// the nullified slot does not run
		go_to(fall, false);
		return;
	}

	label t = a.new_label();
	if ((uses(slot).writes & sources) || link_hits) {
		cond cc = compare(br);
		a.setcc(cc, mem{rbp, off.cond});
		if (link)
			set_const(31, fall);
		sc.next = next_pc::cond_saved;
		emit_insn(slot, sc);
		a.cmp8(mem{rbp, off.cond}, 0);
		a.jcc(cc_ne, t);
	} else {
		if (link)
			set_const(31, fall);
		sc.next = next_pc::cond_live;
		emit_insn(slot, sc);
		a.jcc(compare(br), t);
	}
	go_to(fall, boundary);
	a.bind(t);
	go_to(taken, boundary, spin);
}



void
compiler::emit_block(const block &b, const block *next)
{
	a.bind(b.lab);
	const unsigned n = b.count;
	const uint32_t start_pc = in.vbase + 4 * b.start;
	if (n) {
		label budget = a.new_label();
		a.alu64(op_sub, r15, int32_t(n));
		a.jcc(cc_l, budget);
		cold([=, this] {
			a.bind(budget);
			a.alu64(op_add, r15, int32_t(n));
			a.mov(mem{rbp, off.pc}, start_pc);
			a.jmp(tail(t_budget));
		});
	}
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
	const unsigned body = b.end == end_branch ? n - 2 : n;
	for (unsigned k = 0; k < body; k++) {
		insn_ctx c;
		c.index = b.start + k;
		c.pc = in.vbase + 4 * c.index;
		c.rem = n - k - 1;
		emit_insn(ops[c.index], c);
	}
	const unsigned last = b.start + n;
	const bool boundary = body && ends_at_boundary(ops[b.start + body - 1].kind);
	switch (b.end) {
	case end_branch:
		emit_branch(last - 2, b);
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
		go_to(in.vbase + 0x1000, boundary);
		break;
	}
}

// An entry other than the region's first: the guest registers into their host registers,
// then the block at index. Entered with no budget left, it lets the run loop look the PC up.
void
compiler::emit_entry(unsigned index, compiled_region &out)
{
	const uint32_t pc = in.vbase + 4 * index;
	size_t at = a.size();
	label spent = a.new_label();
	a.nop5();
	a.test64(r15, r15);
	a.jcc(cc_e, spent);
	for (unsigned g = 1; g < 32; g++)
		if (pinned_mask >> g & 1)
			a.mov(pin[g], gm(g));
	a.jmp(block_label[index]);
	a.bind(spent);
	a.mov(mem{rbp, off.pc}, pc);
	a.jmp(tail(t_entry));
	size_t dropped = a.size();
	a.mov(mem{rbp, off.pc}, pc);
	a.mov(rax, uint32_t(exit_lookup));
	a.jmp_abs(h.epilogue);
	bool step_first = false;
	for (const block &b : blocks)
		if (b.start == index)
			step_first = b.count == 0;
	out.entries.push_back({index, at, dropped, step_first});
}

bool
compiler::run(compiled_region &out)
{
	for (label &l : tails)
		l = -1;
	for (label &l : thunks)
		l = -1;
	discover();
	form_blocks();
	choose_registers();
	for (const block &b : blocks)
		for (unsigned i = b.start; i < b.start + b.count; i++)
			out.words[i] = true;

	indirect_lookup = a.new_label();
	a.nop5();
	// Entered with no budget left (a jump from another region that ended the run exactly):
	// the run loop looks the PC up, as the interpreter would.
	{
		label spent = a.new_label();
		a.test64(r15, r15);
		a.jcc(cc_e, spent);
		cold([=, this] {
			a.bind(spent);
			a.mov(mem{rbp, off.pc}, in.vbase + 4 * in.entry);
			a.jmp(tail(t_entry));
		});
	}
	for (unsigned g = 1; g < 32; g++)
		if (pinned_mask >> g & 1)
			a.mov(pin[g], gm(g));
	for (size_t i = 0; i < blocks.size(); i++)
		emit_block(blocks[i], i + 1 < blocks.size() ? &blocks[i + 1] : nullptr);

	// The other entries, then cold code, which may add more of itself.
	for (const block &b : blocks)
		if (is_return[b.start] && b.start != in.entry)
			emit_entry(b.start, out);
	for (size_t i = 0; i < cold_code.size(); i++) {
		auto f = std::move(cold_code[i]);
		f();
	}

	// The jump cache lookup: eax = the target, the registers written back. The entry holds
	// while the fetch software TLB maps the target's page to the entry's page.
	a.bind(indirect_lookup);
	{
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

	// The exits' shared tails: the code they pass to the run loop, the registers written
	// back where the path there has not done it.
	static const struct {
		uint32_t code;
		bool spills;
	} tail_exit[tail_kinds] = {{exit_stop, true}, {exit_lookup, true}, {exit_exception, false},
				   {exit_budget, true}, {exit_step, false}, {exit_chain, false},
				   {exit_lookup, false}};
	for (unsigned t = 0; t < tail_kinds; t++) {
		if (tails[t] < 0)
			continue;
		a.bind(tails[t]);
		if (tail_exit[t].spills)
			spill();
		a.mov(rax, tail_exit[t].code);
		a.jmp_abs(h.epilogue);
	}

	// The helpers' thunks: the guest registers back into the state, the budget too, the
	// arguments from ecx and edx, and afterwards the host registers the call may clobber.
	static const uintptr_t helper_table::*const fns[helper_kinds] = {
		&helper_table::load, &helper_table::store, &helper_table::lwlr, &helper_table::swlr,
		&helper_table::ll, &helper_table::sc, &helper_table::mfc0, &helper_table::mtc0,
		&helper_table::cache, &helper_table::rdhwr, &helper_table::raise};
	for (unsigned k = 0; k < helper_kinds; k++) {
		if (thunks[k] < 0)
			continue;
		a.bind(thunks[k]);
		spill();
		a.mov64(mem{rbp, off.left}, r15);
		a.mov(rsi, rcx);
		a.mov64(rdi, rbp);
		a.mov64(rax, uint64_t(h.*fns[k]));
		a.call(rax);
		a.mov64(r15, mem{rbp, off.left});
		reload_caller_saved();
		a.ret();
	}

	// Where the first entry jumps once the region is dropped.
	out.entries.insert(out.entries.begin(), {in.entry, 0, a.size(), blocks[0].count == 0});
	a.mov(mem{rbp, off.pc}, in.vbase + 4 * in.entry);
	a.mov(rax, uint32_t(exit_lookup));
	a.jmp_abs(h.epilogue);

	if (!a.finish())
		return false;
	out.code = std::move(a.code);
	for (const auto &f : a.abs_fixups)
		out.abs_fixups.push_back({f.at, f.target});
	return true;
}

} // namespace

bool
compile_region(const compile_input &in, compiled_region &out)
{
	auto c = std::make_unique<compiler>(in);
	return c->run(out);
}

} // namespace board::cpu_impl
