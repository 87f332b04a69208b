// The profiler: instructions counted per function and per call stack, written as collapsed
// stacks ("main;f;g 120" a line) and as a flat list per function.
//
// Stacks follow the processor: a taken linking jump or branch pushes a frame for its callee
// (entered after the delay slot); a jump through a register to the return address of a frame
// on the stack pops back to it; an exception or interrupt pushes a frame of its own
// ("[syscall]", "[interrupt]", "[tlb refill]", ...) and eret pops it. The innermost frame is
// always the function holding the PC, so that tail calls and jumps into another function
// show where the time goes.
//
// Kernel addresses are named from the kernel's symbols. User addresses are named from the
// program the current address space runs: a user program's ELF file is given by the path
// the kernel executes it under, and an address space is bound to it when, after a system
// call execve of that path, execution enters the file's entry point in user mode (or, for a
// program the kernel starts itself, when it enters the entry point of only that program).
//
// The window: from the first instruction at `from` (the start if none) up to the first at
// `until`; with `from` and no `until`, until the function entered at `from` returns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu/cpu.h"
#include "symbols.h"

namespace board::profile {

// Where a window starts or ends: a kernel symbol's name or an address.
std::optional<uint32_t> resolve_place(const symbol_table &kernel, const std::string &place);

class profiler : public cpu_observer {
public:
	explicit profiler(symbol_table kernel);

	// The processor it watches, whose registers and memory it reads (the execve path, the
	// address space); a fresh one after each boot.
	void attach(const cpu &core);
	const symbol_table &kernel_symbols() const { return kernel; }

	// A user program, by the path the kernel executes it under.
	void add_program(const std::string &guest_path, symbol_table symbols);
	void set_window(std::optional<uint32_t> from, std::optional<uint32_t> until);

	void instruction(uint32_t pc) override;
	void call(uint32_t return_address) override;
	void jump_register(uint32_t target) override;
	void exception(unsigned code, bool refill) override;
	void exception_return(uint32_t target) override;

	uint64_t total() const { return counted; }
	// The collapsed stacks, one "frame;frame;... count" a line, sorted.
	std::string collapsed() const;
	// Self counts per function, largest first: "count name" a line.
	std::string flat() const;

private:
	struct frame {
		uint32_t node;		// the stack up to and with this frame
		uint32_t ret;		// the return address that pops it (0: none)
		bool exception;		// an exception's frame: only eret pops it
		unsigned space;		// the ASID it was pushed in, or kernel_space
	};
	struct node {
		uint32_t parent;
		uint32_t label;
		uint64_t self = 0;
	};
	// A jump whose delay slot or target comes next.
	enum class jump { none, call_delay_slot, call, return_delay_slot, ret };

	uint32_t label_for(uint32_t pc);
	uint32_t label_named(const std::string &name);
	uint32_t child(uint32_t parent, uint32_t label);
	void start(uint32_t pc);
	void push(uint32_t ret, uint32_t pc);
	void place_leaf(uint32_t pc);
	void pop_to(uint32_t target);
	size_t last_exception() const;
	void note_execve();
	const symbol_table *program_entered(uint32_t target) const;
	std::string stack_of(uint32_t node) const;

	const cpu *core = nullptr;
	symbol_table kernel;
	std::map<std::string, symbol_table> programs;	// by guest path
	std::unordered_map<unsigned, const symbol_table *> spaces;	// ASID -> program
	const symbol_table *pending_exec = nullptr;	// execve'd, its entry not yet reached
	const symbol_table *user = nullptr;		// the program of the current space

	std::optional<uint32_t> from, until;
	bool active = false, ended = false;
	uint32_t window_return = 0;	// with from and no until: the return that ends it

	std::vector<std::string> labels;
	std::unordered_map<std::string, uint32_t> label_ids;
	std::vector<node> nodes;	// node 0 is the root, above every stack
	std::unordered_map<uint64_t, uint32_t> children;
	std::vector<frame> frames;
	uint32_t leaf_lo = 1, leaf_hi = 0;	// the innermost frame's function covers these
	jump pending = jump::none;
	uint32_t jump_address = 0;	// the call's return address, the return's target
	uint64_t counted = 0;
};

} // namespace board::profile
