// The translator: guest code as x86-64 host code, made once per region and run until the
// budget, an exception, an instruction it leaves to the interpreter, or a change of the
// limit ends it. The interpreter stays the reference: whatever the translated code does
// must leave the processor as the interpreter would, at the same instruction count.
//
// Layers:
//   x86.cpp         the assembler
//   compile.cpp     one region: its blocks found by following the branches inside one
//                   page from an entry, and their code
//   helpers.cpp     what the code calls for everything that is not the fast path
//   translator.cpp  the code buffer, the regions by PC and page, chaining and dropping
//   run.cpp         the run loop that enters the code and hands over to the interpreter
//
// Translated code runs on the host stack of translator::enter with these registers:
//   rbp  the processor's state (cpu::state); every field it touches is at a fixed offset
//   r15  jit_frame::left, the budget; each block subtracts its length at its start
//   r13  the host address of RAM (physical 0)     r12  the code map (a byte per RAM word)
//   rbx, r14, rsi, rdi, r8-r11  guest registers, chosen per region
//   rax, rcx, rdx  scratch
// A region keeps its chosen guest registers in host registers from its entry to its exits;
// every exit, and every call of a helper, writes those it may have changed back first.
#pragma once

#include <bitset>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "../state.h"

namespace board::cpu_impl {

// Why translated code returned to the run loop; the PC is in cpu::state::pc.
enum jit_exit : uint32_t {
	exit_lookup,	// go on at the PC
	exit_chain,	// the same, and patch the jump at jit_frame::chain_site to its code
	exit_budget,	// the block at the PC is longer than the budget left
	exit_step,	// the instruction at the PC is the interpreter's
	exit_exception,	// an exception was taken: the PC is its vector
	exit_stop,	// the limit came before the end of the block: the PC is the next one
};

// How the PC after an instruction is found, when a helper ends the block after it.
enum next_pc : uint8_t {
	next_sequential,	// the instruction's own PC + 4
	next_fixed,		// taken: the target of the jump whose delay slot it is
	next_cond_saved,	// taken or fall, as jit_frame::cond says
	next_cond_live,		// taken or fall, by the branch's condition on the registers
	next_target_saved,	// jit_frame::target
};

// A call of a helper from translated code: what the helper needs to know of the calling
// instruction, and how the region goes on when the helper ends the block. The region keeps
// one beside its code for each call.
struct jit_site {
	uintptr_t fn;		// the helper
	uint32_t pc;		// the calling instruction
	uint16_t rem;		// instructions of its block after it
	uint8_t kind;		// the helper's: the size of a store, the form of a load
	uint8_t dst;		// where the value goes (0 or the sink: nowhere)
	bool in_delay;
	bool boundary;		// the instruction passes the interpreter's boundary check
	uint8_t next;		// next_pc
	uint8_t unused = 0;
	uint32_t taken, fall;
	op branch;		// the branch whose delay slot it is, for next_cond_live
};
static_assert(sizeof(jit_site) % 8 == 0, "sites follow each other in the table, aligned");
static_assert(offsetof(jit_site, fn) == 0, "a thunk calls through a site's first word");

// A helper's result: the value in rax; in rdx 0 to go on, else the exit code + 1, with the
// PC and the budget as the exit leaves them.
struct helper_result {
	uint64_t value;
	uint64_t exit;
};

// The places of the fields translated code uses, relative to cpu::state.
struct state_offsets {
	int32_t r, hi, lo, pc, status, left, target, cond, chain_site, volatile_read, where;
	int32_t spin;
	int32_t stlb_data[2];	// kernel, user: soft_tlb::data
	int32_t stlb_fetch[2];	// soft_tlb::fetch
	int32_t jump_cache[2];
};

// The helpers (helpers.cpp) and the translator's shared code: the exit, the exit a helper's
// status asks for, and the kernel's software-TLB lookups by size (1, 2, 4) for loads and
// stores: ecx = kseg0 address less its base in, the physical address out, ZF set on a hit.
struct helper_table {
	uintptr_t load, store, lwlr, swlr, ll, sc, mfc0, mtc0, cache, rdhwr, raise;
	uintptr_t epilogue, exit_status;
	uintptr_t tlb_lookup[2][3];
};

struct region;

// A place where translated code is entered: the start of a region, a block of it that a call
// returns to, or any other of its blocks that code outside jumps to.
struct jit_entry {
	uint32_t pc;		// virtual address
	bool step_first;	// its first instruction is the interpreter's
	uint8_t *code;
	uint8_t *dropped;	// where the entry jumps once the region is dropped
	region *owner;
};

// A block of a region: where it starts in the page and in the code.
struct block_place {
	uint16_t index;
	bool step_first;
	uint32_t offset;
};

// Translated code of the words of one page reached from one PC, in one mode. The code holds
// the page's virtual address (in link addresses, branch targets, exception PCs): a page
// mapped at two addresses has a region for each.
struct region {
	uint32_t vbase;		// virtual address of the page
	uint32_t ppn;		// physical page
	bool user;		// translated for user mode
	bool valid = true;
	std::bitset<1024> words;	// the words of the page it translated
	uint8_t *code = nullptr;
	std::vector<block_place> blocks;	// by index
	uint8_t pin[32];		// the host register of each guest register, or x86::no_reg
	std::deque<jit_entry> entries;	// the first is the one it was made from
};

// The code of one region before it has its place, from compile_region.
struct compiled_region {
	std::vector<uint8_t> code;
	struct fixup {
		size_t at;
		uintptr_t target;
	};
	std::vector<fixup> abs_fixups;	// rel32 fields aiming at absolute addresses
	struct entry {
		unsigned index;		// word index of its PC
		size_t code, dropped;	// offsets of the entry and of its stub once dropped
		bool step_first;
	};
	std::vector<entry> entries;
	std::vector<block_place> blocks;
	uint8_t pin[32];
	std::bitset<1024> words;
};

struct compile_input {
	const uint8_t *page;	// the page's words
	const std::bitset<1024> *other_blocks;	// where blocks of other regions start
	uint32_t vbase;		// its virtual address
	unsigned entry;		// the entry's word index
	bool user;
	bool r2, fpu;		// the model's instruction set
	bool bmi2;		// the host has BMI2 (rorx)
	uint32_t ram_bytes;	// RAM the fast paths reach (whole pages)
	const state_offsets *off;
	const helper_table *helpers;
};

// Translates a region; false when its code could not be made (then nothing is run).
bool compile_region(const compile_input &in, compiled_region &out);

// Helpers (helpers.cpp), called by translated code with the state and two arguments; the
// calling instruction's site is in jit_frame::where.
namespace helpers {
enum load_kind : unsigned { lb, lbu, lh, lhu, lw };
enum lr_kind : unsigned { left, right };
helper_result load(cpu::state *s, uint32_t va, uint32_t);
helper_result store(cpu::state *s, uint32_t va, uint32_t value);
helper_result lwlr(cpu::state *s, uint32_t va, uint32_t old);
helper_result swlr(cpu::state *s, uint32_t va, uint32_t value);
helper_result ll(cpu::state *s, uint32_t va, uint32_t);
helper_result sc(cpu::state *s, uint32_t va, uint32_t value);
helper_result mfc0(cpu::state *s, uint32_t reg_sel, uint32_t);
helper_result mtc0(cpu::state *s, uint32_t reg_sel, uint32_t value);
helper_result cache(cpu::state *s, uint32_t va, uint32_t operation);
helper_result rdhwr(cpu::state *s, uint32_t hwreg, uint32_t);
helper_result raise(cpu::state *s, uint32_t code_ce, uint32_t);
} // namespace helpers

class translator {
public:
	explicit translator(cpu::state &s);
	~translator();
	translator(const translator &) = delete;
	translator &operator=(const translator &) = delete;

	// The entry at pc on page p in the given mode, made now when a region has a block
	// there; nullptr if none.
	jit_entry *find(uint32_t pc, const code_page *p, bool user);

	// Counts an entry at pc that found no region; true once pc is worth translating.
	bool warm(uint32_t pc, bool user);

	// Translates the region entered at pc on page p (where find() found nothing); its entry,
	// or nullptr when no code can be made (the interpreter runs it).
	jit_entry *translate(uint32_t pc, code_page *p, bool user);

	// Runs translated code from e; the exit code.
	uint32_t enter(const jit_entry *e);

	// Aims the exit jump at site (a chain_site) at e.
	void chain(uintptr_t site, const jit_entry *e);

	// Makes an indirect jump to e's PC in its mode find it without the run loop.
	void remember_jump(const jit_entry *e);

	// Words [first, last] of page ppn changed: drops the regions made from them. True when
	// some region was dropped.
	bool code_dropped(uint32_t ppn, unsigned first, unsigned last);

	// Drops every region (the debugger's breakpoints changed, or the code buffer is full).
	void flush();
	uint64_t flushes() const { return flush_count; }

private:
	void make_stubs();
	void drop(region *r);
	uint8_t *place(const compiled_region &c);
	jit_entry *add_entry(region *r, const block_place &b, uint32_t pc);
	jit_entry *block_entry(uint32_t pc, uint32_t ppn, bool user);
	void forget_recent(const region *r);
	uint8_t *place_code(const std::vector<uint8_t> &code,
			    const std::vector<compiled_region::fixup> &fixups);

	cpu::state &s;
	state_offsets off{};
	helper_table helper{};
	uint8_t *buffer = nullptr;	// executable, buffer_size bytes
	size_t used = 0, stubs_end = 0;
	uint64_t flush_count = 0;
	using enter_fn = uint32_t (*)(cpu::state *, const void *);
	enter_fn enter_stub = nullptr;
	std::unordered_map<uint64_t, jit_entry *> by_key;	// pc, page and mode
	std::vector<std::vector<region *>> by_page;
	std::vector<std::unique_ptr<region>> all;
	uint8_t entries[4096] = {};	// entries without a region, by a hash of PC and mode
	// The entries found last, by PC: the run loop looks one up at every turn.
	// A free slot has a key no lookup has (a misaligned PC).
	struct recent_entry {
		uint64_t key = 1;
		jit_entry *e = nullptr;
	};
	recent_entry recent[1024];
};

} // namespace board::cpu_impl
