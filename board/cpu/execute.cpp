// The interpreter loop: threaded dispatch (computed goto) over predecoded pages.
//
// State kept in locals while running: ip (the record being executed), ops/vbase/vtag/page
// (the page it lies in: its records, its virtual base, the tag for same-page branches, the
// code page), pcv (the virtual PC where ip is not meaningful), target (a branch target) and
// the cycle budget: `left` instructions may still start before `limit`, so the clock is
// limit - left. The clock field is brought up to date (SYNC) before anything that can look
// at it (devices, Count, Random) and the budget is cut (RELOAD) when a device or the timer
// lowered clock.stop_at.
//
// Sequential instructions step ip; the sentinel record behind each page, and the second
// record of the scratch page, send the PC through `lookup` again. A branch computes its
// target, then executes its delay slot through the second copy of the instruction bodies,
// whose NEXT goes to `delay_done`; that takes the target, staying in the page when it can.
// Instructions in a delay slot know it statically, so an exception there sets Cause.BD and
// EPC to the branch. When the budget ends between a branch and its delay slot, the delay
// slot stays pending (delay_pending, delay_target) and is executed first by the next run;
// interrupts are not taken between a branch and its delay slot.
//
// `boundary` is the slow point between two instructions: the run's limits, wait, and
// interrupts. Every instruction that can change Status, Cause, the mapping, the timer or
// the PC in a way the loop must notice continues through it.
//
// Cycles: one per instruction started (an instruction that raises an exception has used
// its cycle), and one per faulting fetch, so that a fetch exception loop still advances time.
#include <algorithm>
#include <climits>
#include <cstring>

#include "state.h"

namespace board {

using namespace cpu_impl;

namespace {

inline uint32_t
rotr32(uint32_t x, unsigned n)
{
	return n ? (x >> n) | (x << (32 - n)) : x;
}

} // namespace

stop_reason
cpu::state::run(uint64_t until, bool single)
{
	if (observer)
		return run_loop<true>(until, single);
	if (single || engine != cpu_engine::translator)
		return run_loop<false>(until, single);
	return jit_run(until);
}

// Observed: every instruction, linking jump, jump through a register, exception and eret is
// reported to the observer; the other variant has no trace of the hooks.
template <bool Observed>
stop_reason
cpu::state::run_loop(uint64_t until, bool single)
{
#define OP_LABEL_N(n) &&n_##n,
#define OP_LABEL_D(n) &&d_##n,
	static void *const ntbl[] = {CPU_OP_LIST(OP_LABEL_N)};
	static void *const dtbl[] = {CPU_OP_LIST(OP_LABEL_D)};
#undef OP_LABEL_N
#undef OP_LABEL_D

	const uint64_t start = clk.cycles;
	uint32_t *const R = r;
	const soft_tlb *ST = cur;
	op *ip = nullptr, *ops = nullptr;
	uint32_t vbase = 0, vtag = stlb_invalid;
	code_page *page = nullptr;
	uint32_t pcv = pc, target = 0;
	uint64_t limit;
	int64_t left;
	stop_reason why = stop_reason::limit;
	bool skip_bp = bp_stopped || single;	// resume over the breakpoint we stopped at
	bool bp_off = single;
	bool in_slot = false;
	fetch_result fr;

	fetch_faults = 0;
	bp_stopped = false;
	if (single)
		until = clk.cycles + 1;
	if (waiting) {
		if (!(ip_bits() & status & st_im))
			return stop_reason::wait;
		waiting = false;
	}
	limit = single ? until : std::min(until, clk.stop_at);
	if (clk.cycles >= limit)
		return stop_reason::limit;
	if (!delay_pending && async_pending()) {
		take_async(pcv);
		pcv = pc;
	} else if (delay_pending && async_pending()) {
		// An interrupt cannot be taken in a delay slot: run the slot alone, then look again.
		limit = clk.cycles + 1;
	}
	left = int64_t(limit - clk.cycles);
	if (delay_pending) {
		delay_pending = false;
		target = delay_target;
		goto lookup_delay;
	}
	goto lookup;

#define PC() (vbase + uint32_t((ip - ops) << 2))
#define SYNC() (clk.cycles = limit - uint64_t(left))
#define RELOAD()                                                                           \
	do {                                                                               \
		uint64_t now_ = limit - uint64_t(left);                                    \
		uint64_t l2_ = single ? until : std::min(until, clk.stop_at);              \
		if (l2_ < limit) {                                                         \
			limit = l2_ > now_ ? l2_ : now_;                                   \
			left = int64_t(limit - now_);                                      \
		}                                                                          \
	} while (0)
#define OBSERVE_START()                                                                    \
	do {                                                                               \
		if constexpr (Observed)                                                    \
			if (ip->kind != k_refetch)                                         \
				observer->instruction(PC());                               \
	} while (0)
#define OBSERVE_CALL()                                                                     \
	do {                                                                               \
		if constexpr (Observed)                                                    \
			observer->call(PC() + 8);                                          \
	} while (0)
#define OBSERVE_JUMP(to)                                                                   \
	do {                                                                               \
		if constexpr (Observed)                                                    \
			observer->jump_register(to);                                       \
	} while (0)
#define DISPATCH()                                                                         \
	do {                                                                               \
		if (__builtin_expect(--left < 0, 0))                                       \
			goto budget;                                                       \
		OBSERVE_START();                                                           \
		goto *ntbl[ip->kind];                                                      \
	} while (0)
#define DDISPATCH()                                                                        \
	do {                                                                               \
		if (__builtin_expect(--left < 0, 0)) {                                     \
			left = 0;                                                          \
			pcv = PC();                                                        \
			delay_pending = true;                                              \
			delay_target = target;                                             \
			goto boundary;                                                     \
		}                                                                          \
		OBSERVE_START();                                                           \
		goto *dtbl[ip->kind];                                                      \
	} while (0)
#define SLOW(expr)                                                                         \
	do {                                                                               \
		SYNC();                                                                    \
		bool ok_ = (expr);                                                         \
		RELOAD();                                                                  \
		if (!ok_)                                                                  \
			goto exc;                                                          \
	} while (0)
#define CAT2(a, b) a##b
#define CAT(a, b) CAT2(a, b)
#define OP(name) CAT(PFX, name) :
#define RAISE(code)                                                                        \
	do {                                                                               \
		SYNC();                                                                    \
		exception((code), PC(), IN_DELAY);                                         \
		goto exc;                                                                  \
	} while (0)
#define RAISE_CE(n)                                                                        \
	do {                                                                               \
		SYNC();                                                                    \
		exception(exc_cpu, PC(), IN_DELAY, false, (n));                            \
		goto exc;                                                                  \
	} while (0)

	// Ordinary instructions.
#define PFX n_
#define IN_DELAY 0
#define NEXT                                                                               \
	do {                                                                               \
		++ip;                                                                      \
		DISPATCH();                                                                \
	} while (0)
#define CHECK                                                                              \
	do {                                                                               \
		pcv = PC() + 4;                                                            \
		goto boundary;                                                             \
	} while (0)
#define NO_DELAY_SLOT() ((void)0)
#include "execute_ops.inc"
#undef PFX
#undef IN_DELAY
#undef NEXT
#undef CHECK
#undef NO_DELAY_SLOT

	// Instructions in a delay slot. Branches, eret and wait there are reserved instructions
	// (the architecture leaves them unpredictable).
#define PFX d_
#define IN_DELAY 1
#define NEXT goto delay_done
#define CHECK                                                                              \
	do {                                                                               \
		pcv = target;                                                              \
		goto boundary;                                                             \
	} while (0)
#define NO_DELAY_SLOT() RAISE(exc_ri)
#include "execute_ops.inc"
#undef PFX
#undef IN_DELAY
#undef NEXT
#undef CHECK
#undef NO_DELAY_SLOT

do_delay:
	++ip;
	DDISPATCH();

delay_done:
	if ((target & 0xfffff003) == vtag) {
		ip = ops + ((target >> 2) & 1023);
		DISPATCH();
	}
	pcv = target;
	goto lookup;

exc:
	// An exception was raised; pc is its vector.
	pcv = pc;
	goto lookup;

// pcv's page: found in the fetch software TLB, or by fetch_slow, for an ordinary instruction
// or a delay slot (in_slot).
#define FIND_PAGE(dispatch)                                                                \
	do {                                                                               \
		ST = cur;                                                                  \
		const ftlb_entry &fe = cur->fetch[soft_tlb::slot(pcv)];                    \
		if (__builtin_expect(fe.tag == (pcv & 0xfffff003), 1)) {                   \
			page = fe.page;                                                    \
			ops = page->ops;                                                   \
			vbase = vtag = fe.tag;                                             \
			ip = ops + ((pcv >> 2) & 1023);                                    \
			skip_bp = bp_off;                                                  \
			dispatch();                                                        \
		}                                                                          \
	} while (0)

lookup:
	FIND_PAGE(DISPATCH);
	in_slot = false;
	goto fetch;

lookup_delay:
	FIND_PAGE(DDISPATCH);
	in_slot = true;
	goto fetch;

fetch:
	SYNC();
	fr = fetch_slow(pcv, in_slot, skip_bp);
	skip_bp = bp_off;
	RELOAD();
	if (fr == fetch_result::page || fr == fetch_result::scratch) {
		ops = cur_ops;
		vbase = cur_vbase;
		vtag = cur_vtag;
		page = cur_page;
		ip = fetch_ip;
		if (in_slot)
			DDISPATCH();
		DISPATCH();
	}
	if (fr == fetch_result::breakpoint) {
		pc = pcv;
		if (in_slot) {
			delay_pending = true;
			delay_target = target;
		}
		bp_stopped = true;
		why = stop_reason::breakpoint;
		goto out;
	}
	goto fetch_fault;

fetch_fault:
	// The fetch raised an exception (pc is its vector); it costs a cycle, unless the
	// budget is spent.
	fetch_faults++;
	pcv = pc;
	if (--left < 0) {
		left = 0;
		fetch_faults_uncharged++;
		goto boundary;
	}
	goto lookup;

budget:
	left = 0;
	pcv = PC();
	goto boundary;

boundary:
	// Between instructions: pcv is the next one (a delay slot when delay_pending).
	SYNC();
	if (single && clk.cycles > start) {
		why = stop_reason::step;
		goto save;
	}
	if (waiting) {
		if (!(ip_bits() & status & st_im)) {
			why = stop_reason::wait;
			goto save;
		}
		waiting = false;
	}
	if (clk.cycles >= until || (!single && clk.cycles >= clk.stop_at)) {
		why = stop_reason::limit;
		goto save;
	}
	limit = single ? until : std::min(until, clk.stop_at);
	if (!delay_pending && async_pending()) {
		take_async(pcv);
		pcv = pc;
	} else if (delay_pending && async_pending()) {
		limit = clk.cycles + 1;
	}
	left = int64_t(limit - clk.cycles);
	if (delay_pending) {
		delay_pending = false;
		target = delay_target;
		goto lookup_delay;
	}
	goto lookup;

save:
	pc = pcv;
out:
	SYNC();
	stats.instructions += clk.cycles - start - fetch_faults;
	return why;

#undef OBSERVE_START
#undef OBSERVE_CALL
#undef OBSERVE_JUMP
#undef PC
#undef SYNC
#undef RELOAD
#undef DISPATCH
#undef DDISPATCH
#undef FIND_PAGE
#undef SLOW
#undef CAT2
#undef CAT
#undef OP
#undef RAISE
#undef RAISE_CE
}

template stop_reason cpu::state::run_loop<false>(uint64_t, bool);
template stop_reason cpu::state::run_loop<true>(uint64_t, bool);

} // namespace board
