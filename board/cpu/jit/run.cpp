// The translator's run loop: it enters translated code while nothing needs the interpreter,
// and hands over to the interpreter where something does.
//
// Why this equals one run of the interpreter: the interpreter takes interrupts only at its
// boundaries, the run's start and after the instructions that continue through CHECK. In
// between, no interrupt can become pending without the run being cut (a device raising a
// line lowers clock.stop_at to now, events run only between runs, and Status and Cause
// change only through CHECK instructions and exceptions, which set EXL). So the loop may
// look for an interrupt at any point, as long as it first returns when the limit is reached,
// and a run split into pieces at the same instructions ends the same. The pieces:
//   - the interpreter for one instruction: the interpreter's own instructions, a pending
//     delay slot, a wait, an interrupt to take, a breakpoint to step over, Status.ERL, and a
//     PC whose page the fetch software TLB does not map (the interpreter's fetch maps it, or
//     takes the exception);
//   - the interpreter for one basic block of code that has not run often enough to be worth
//     translating;
//   - translated code, which runs whole blocks while the budget lasts; the block the budget
//     does not cover is the interpreter's, to the exact end of the run.
#include <algorithm>
#include <cstring>

#include "translator.h"

namespace board {

using namespace cpu_impl;

namespace {

constexpr unsigned max_interpreted_block = 64;

bool
ends_block(uint8_t k)
{
	switch (k) {
	case k_jr: case k_jalr: case k_bltz: case k_bgez: case k_bltzl: case k_bgezl:
	case k_bltzal: case k_bgezal: case k_bltzall: case k_bgezall: case k_j: case k_jal:
	case k_b: case k_beq: case k_bne: case k_blez: case k_bgtz: case k_beql: case k_bnel:
	case k_blezl: case k_bgtzl: case k_bc1f: case k_bc1t: case k_bc1fl: case k_bc1tl:
		return true;
	}
	return false;
}

} // namespace

bool
cpu::state::jit_usable() const
{
	return engine == cpu_engine::translator && !strict_icache && !watch_data && !watch_fetch;
}

// n instructions by the interpreter (fewer when the run ends first). Its budget ends there,
// where the run's does not: a fetch that faults right at that end (the next instruction's,
// after a jump to another page) would cost no cycle, as at the end of a run, while inside
// the run it costs one. So that cycle is charged here, and the instruction the interpreter
// took off its count for the fault is counted again; not when the interpreter would have
// ended its budget there itself, running a delay slot alone before an interrupt.
stop_reason
cpu::state::jit_interpret(uint64_t until, unsigned n)
{
	const uint64_t uncharged = fetch_faults_uncharged, end = clk.cycles + n;
	const bool slot_alone = delay_pending && async_pending();
	stop_reason why = run_loop<false>(std::min(until, end), false);
	if (fetch_faults_uncharged != uncharged && !slot_alone &&
	    std::min(until, clk.stop_at) > end) {
		clk.cycles++;
		stats.instructions++;
	}
	return why;
}

// The run ends where the interpreter would look the PC up (after an exception, or a jump that
// left the page): the interpreter still fetches there. A fault is taken without its cycle (and
// the run counts one instruction less, as the interpreter's count takes faults off), and a
// breakpoint stops the run.
stop_reason
cpu::state::jit_fetch_at_end()
{
	const ftlb_entry &fe = cur->fetch[soft_tlb::slot(pc)];
	if (fe.tag == (pc & 0xfffff003))
		return stop_reason::limit;
	fetch_result fr = fetch_slow(pc, false, false);
	if (fr == fetch_result::breakpoint) {
		bp_stopped = true;
		return stop_reason::breakpoint;
	}
	if (fr == fetch_result::exception) {
		fetch_faults_uncharged++;
		stats.instructions--;
	}
	return stop_reason::limit;
}

// The basic block at pc on page p, to the delay slot of its first branch.
unsigned
cpu::state::jit_block_length(const code_page *p, uint32_t va) const
{
	const unsigned first = (va >> 2) & 1023;
	for (unsigned i = first; i < 1024 && i - first < max_interpreted_block; i++) {
		uint8_t k = p->ops[i].kind;
		if (k == k_decode) {
			uint32_t w;
			std::memcpy(&w, p->ram + 4 * i, 4);
			k = decode(w, i, r2, model.fpu).kind;
		}
		if (ends_block(k))
			return i - first + 2;
	}
	return std::min(1024 - first, max_interpreted_block);
}

void
cpu::state::translator_code_dropped(uint32_t ppn, unsigned first, unsigned last)
{
	if (translator->code_dropped(ppn, first, last))
		jit.code_changed = true;
}

void
cpu::state::translator_flush()
{
	if (translator)
		translator->flush();
}

// The entry for the PC when it is translated, or has run often enough to be.
jit_entry *
cpu::state::jit_region()
{
	const ftlb_entry &fe = cur->fetch[soft_tlb::slot(pc)];
	if (fe.tag != (pc & 0xfffff003))
		return nullptr;
	jit_entry *r = translator->find(pc, fe.page, user_mode);
	if (!r && translator->warm(pc, user_mode))
		r = translator->translate(pc, fe.page, user_mode);
	return r;
}

stop_reason
cpu::state::jit_run(uint64_t until)
{
	if (!translator)
		translator = std::make_unique<cpu_impl::translator>(*this);
	for (;;) {
		if (!jit_usable())
			return run_loop<false>(until, false);
		unsigned interpret = 0;
		jit_entry *rg = nullptr;
		if (waiting || delay_pending || bp_stopped || (status & st_erl) || async_pending()) {
			interpret = 1;
		} else {
			const uint64_t limit = std::min(until, clk.stop_at);
			if (clk.cycles >= limit)
				return stop_reason::limit;
			rg = jit_region();
			if (!rg) {
				const ftlb_entry &fe = cur->fetch[soft_tlb::slot(pc)];
				interpret = fe.tag == (pc & 0xfffff003) ? jit_block_length(fe.page, pc)
									: 1;
			} else if (rg->step_first) {
				interpret = 1;
			} else {
				translator->remember_jump(rg);
				jit.limit = limit;
				jit.until = until;
				jit.left = int64_t(limit - clk.cycles);
			}
		}
		if (interpret) {
			stop_reason why = jit_interpret(until, interpret);
			if (why != stop_reason::limit)
				return why;
			if (clk.cycles >= until || clk.cycles >= clk.stop_at)
				return stop_reason::limit;
			continue;
		}

		const uint64_t before = clk.cycles;
		uint32_t exit = translator->enter(rg);
		clk.cycles = jit.limit - uint64_t(jit.left);
		stats.instructions += clk.cycles - before;
		if (exit == exit_budget)
			return run_loop<false>(until, false);
		if (clk.cycles >= std::min(until, clk.stop_at) &&
		    (exit == exit_exception || exit == exit_lookup || exit == exit_chain))
			return jit_fetch_at_end();
		if (exit == exit_step) {
			stop_reason why = jit_interpret(until, 1);
			if (why != stop_reason::limit)
				return why;
			if (clk.cycles >= until || clk.cycles >= clk.stop_at)
				return stop_reason::limit;
		} else if (exit == exit_chain) {
			// Not when making the target emptied the buffer the jump was in.
			uint64_t flushes = translator->flushes();
			jit_entry *to = jit_region();
			if (to && translator->flushes() == flushes)
				translator->chain(jit.chain_site, to);
		}
	}
}

} // namespace board
