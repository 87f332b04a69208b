// The region compiler's own declarations, shared by its sources and by nothing else:
//   compile.cpp            the region: its blocks, its entries, the code around them
//                          (tails, the helpers' thunk, the site table)
//   compile_registers.cpp  the guest registers in host registers
//   compile_ops.cpp        the instructions done in registers
//   compile_memory.cpp     loads, stores and the instructions done by helpers
//   compile_branch.cpp     branches, delay slots, exits, polling loops
#pragma once

#include <bitset>
#include <vector>

#include "translator.h"
#include "x86.h"

namespace board::cpu_impl {

using namespace x86;

// plain: translated in line or with a helper; exits: translated, and leaves the region after
// itself.
enum class cls { plain, branch, raise, exits, step };

cls classify(uint8_t k, bool user);
bool is_likely(uint8_t k);
bool links_ra(uint8_t k);
bool is_call(uint8_t k);
bool two_sources(uint8_t k);
bool ends_at_boundary(uint8_t k);
bool spin_safe(uint8_t k);
bool leaves_rdx(uint8_t k);
bool register_only(uint8_t k);
cond compare_zero_cond(uint8_t k);

// The guest registers an operation reads and writes (as bit masks; $0 and the sink left out).
struct reg_use {
	uint32_t reads = 0, writes = 0;
};
reg_use uses(const op &o);

// The word index of a branch's target when it lies on the page at vbase, else -1; and the
// target itself.
int target_in_page(const op &o, uint32_t vbase, unsigned i);
uint32_t branch_target(const op &o, uint32_t vbase, unsigned i);

// An instruction being translated.
struct insn_ctx {
	unsigned index = 0;	// word index in the page
	uint32_t pc = 0;
	bool in_delay = false;
	unsigned rem = 0;	// instructions of the block after this one
	uint8_t next = next_sequential;	// how an exit after it finds the next PC
	uint32_t taken = 0, fall = 0;	// next_fixed uses taken
	unsigned branch = 0;		// the branch's index, for next_cond_live
};

// How a block ends: at the page's end, falling into another block, before an interpreter's
// instruction, after one that leaves the region by itself, or with a branch and its slot.
enum block_end { end_page, end_fall, end_step, end_self, end_branch };

enum tail_kind { t_stop, t_lookup, t_budget, t_step, t_chain, tail_kinds };

// The code every entry starts with (ZF: the budget is spent), and the exit that lets the run
// loop look a PC up; the translator makes entries of its own with them.
void emit_entry_code(assembler &a, const state_offsets &off, const reg pin[32], uint32_t pinned);
void emit_lookup_exit(assembler &a, const state_offsets &off, const helper_table &h, uint32_t pc);

constexpr unsigned max_region_insns = 512, max_region_blocks = 64;
constexpr unsigned max_spin_insns = 16;

class compiler {
public:
	explicit compiler(const compile_input &in) : in(in), off(*in.off), h(*in.helpers) {}
	bool run(compiled_region &out);

private:
	struct block {
		unsigned start, count;	// words [start, start + count), the delay slot included
		unsigned end;		// block_end
		label lab;		// its budget check
		label body;		// past the check
		bool spin;		// a polling loop
		int next = -1;		// the block it always goes on to (in blocks), or -1
		int fall = -1;		// else the one a conditional branch falls through to
		bool covers_next = false;	// its check takes the next block's length too
		bool check_aside = false;	// the block before covers it: its check is cold
	};

	// compile.cpp: the region.
	const op &at(unsigned i);
	cls kind_class(unsigned i) { return classify(at(i).kind, in.user); }
	bool slot_ok(unsigned i);
	void discover();
	unsigned block_length(unsigned start, unsigned *end, bool copy_tails);
	void form_blocks();
	void lay_out();
	void cover_followers();
	static label fall_label(const block *next);
	bool spin_candidate(const block &b);
	std::vector<std::vector<int>> successors() const;
	void nest_loops(uint64_t set, std::vector<uint64_t> succ, std::vector<unsigned> &depth) const;
	std::vector<unsigned> loop_depths() const;
	void choose_registers();
	void emit_block(const block &b, const block *next);
	void emit_entry(unsigned index, compiled_region &out);
	void emit_shared();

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
	void call(uintptr_t fn, const insn_ctx &c, unsigned kind = 0, unsigned dst = 0,
		  bool boundary = false);
	void emit_next_pc(const insn_ctx &c);
	void exit_after(const insn_ctx &c, bool boundary);
	void exit_direct(uint32_t target);
	void go_to(uint32_t target, bool boundary, const block *spin_block = nullptr,
		   const block *next = nullptr);
	void stop_if_spent(uint32_t target, bool indirect);
	label internal(uint32_t target) const;
	label lookup_label();
	void raise_path(label l, unsigned code, const insn_ctx &c);

	// compile_ops.cpp
	void emit_insn(const op &o, const insn_ctx &c);
	cond compare(const op &o);
	void alu3(alu_op aop, const op &o, bool commutative);
	void alu_imm(alu_op aop, unsigned d, unsigned s, uint32_t imm);
	void shift_const(shift_op sop, const op &o);
	bool shift_right_masked(const op &o, const insn_ctx &c);
	void shift_var(shift_op sop, const op &o);
	void set_less(const op &o, bool imm, bool is_unsigned);
	void with_second(alu_op aop, reg x, const op &o, bool imm);
	void trap(const op &o, cond c, bool imm, const insn_ctx &ic);
	void overflow_op(alu_op aop, const op &o, bool imm, const insn_ctx &ic);
	void mult(const op &o, bool is_signed, int accumulate);
	void divide(const op &o, bool is_signed);
	void count_leading(const op &o, bool ones);
	void cond_move(const op &o, bool if_zero);
	void bit_field(const op &o);
	void status_op(const op &o, const insn_ctx &c);

	// compile_memory.cpp
	void address_ecx(unsigned base, uint32_t offset);
	void tlb_lookup(unsigned size, bool store, label miss);
	void ram_check(unsigned size, label tlb);
	void kernel_tlb_path(label tlb, label slow, unsigned size, bool store);
	mem fast_operand(unsigned base, uint32_t offset, reg loaded_base) const;
	reg address_check(unsigned base, uint32_t offset, unsigned size, bool store, label tlb,
			  label slow);
	void load_value(unsigned kind, unsigned d, const mem &m);
	void store_value(unsigned size, unsigned v, const mem &m);
	void code_map_check(label slow);
	void word_index(bool kseg0_form);
	bool leaves_word_index(const op &o) const;
	void load_op(const op &o, unsigned kind, const insn_ctx &c);
	void store_op(const op &o, unsigned size, const insn_ctx &c);
	void helper_op(const op &o, const insn_ctx &c);

	// compile_branch.cpp
	const op *masked_test(const block &b) const;
	void emit_branch(unsigned i, const block &b, const block *next, const op *mask);
	void spin_skip(const block &b);
	void leave_indirect(bool boundary);

	const compile_input &in;
	const state_offsets &off;
	const helper_table &h;
	assembler a;

	op ops[1024] = {};
	std::bitset<1024> decoded, is_start, scanned, is_return;
	std::vector<block> blocks;
	label block_label[1024];
	int block_at[1024];	// index in blocks of the block starting at a word, or -1
	unsigned insns = 0;

	reg pin[32];
	uint32_t pinned_mask = 0, written = 0;
	label indirect_lookup = -1, thunk = -1, tails[tail_kinds];
	struct pending_site {
		label lab;
		jit_site site;
	};
	std::vector<pending_site> sites;
	const block *cur_block = nullptr;	// the block being emitted
	// The word a load just found to be aligned kseg0 RAM, its index left in edx (after the
	// load's slow path an index whose code map byte is set): a store to the same word needs
	// only the code map.
	struct word_check {
		unsigned base = 0;	// none: 0
		uint32_t offset = 0;
	} checked;
};

} // namespace board::cpu_impl
