// The processor: a MIPS32 4KEc core (release 2 by default) with coprocessor 0, the 16-entry
// dual-page TLB and the count/compare timer.
//
// This header is the processor's whole public face: the board, the boot loader stand-in,
// the debugger stub and the tests use only what is declared public here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "../bus.h"
#include "../clock.h"

namespace board {

// Which core the board carries.
struct cpu_model {
	const char *name;
	uint32_t prid;	// 0x0001906c: company 1, implementation 0x90 (release 2)
	bool release2;	// EBase, IntCtl, HWREna, rdhwr, ext/ins/wsbh/seb/seh/rotr, di/ei
	bool fpu;	// coprocessor 1 (only on the 24kf profile)
	// Config1's cache fields (bits 7-24); 0 keeps the 16 KB 4-way caches with 16-byte lines.
	uint32_t config1_caches = 0;
};

extern const cpu_model cpu_4kec;	// release 2, PRId 0x0001906c, no FPU
extern const cpu_model cpu_4kec_r1;	// release 1, PRId implementation 0x84, no FPU
extern const cpu_model cpu_24kf;	// release 2 with an FPU, PRId 0x00019300
extern const cpu_model cpu_4kec_32k;	// the 4kec with 32 KB 2-way caches, 32-byte lines

// Looks a model up by its option name ("4kec", "4kec-r1"); nullptr if unknown.
const cpu_model *cpu_model_find(const char *name);

// Coprocessor-0 register numbers (register, select) that callers outside use.
namespace cp0 {
constexpr unsigned index = 0, random = 1, entrylo0 = 2, entrylo1 = 3, context = 4,
		   pagemask = 5, wired = 6, hwrena = 7, badvaddr = 8, count = 9, entryhi = 10,
		   compare = 11, status = 12, cause = 13, epc = 14, prid = 15, config = 16,
		   lladdr = 17, watchlo = 18, watchhi = 19, debug = 23, errorepc = 30;
}

// How the processor executes: by translating the guest's code into host code once (the
// default), or by the interpreter, which is the reference. Both give the same architectural
// state at the same instruction count; a run with an observer, a single step, watch
// registers armed or the strict instruction cache always interprets.
enum class cpu_engine { translator, interpreter };

// Looks an engine up by its option name ("translator", "interpreter"); false if unknown.
bool cpu_engine_find(const char *name, cpu_engine &out);

enum class stop_reason {
	limit,		// the clock reached the run's limit or clock.stop_at
	wait,		// a wait instruction with no interrupt pending
	breakpoint,	// the next instruction is at a debugger breakpoint
	step,		// run_one executed its one instruction
};

struct cpu_stats {
	uint64_t instructions = 0;
	uint64_t exceptions[32] = {};	// by ExcCode
	uint64_t tlb_refills = 0;	// TLB refill exceptions (ExcCode 2/3 through the +0x000 vector)
	uint64_t interrupts = 0;
};

// Watches execution as it happens, for the profiler. Without one the interpreter runs a
// variant that has no hooks at all.
class cpu_observer {
public:
	virtual ~cpu_observer() = default;
	// An instruction at pc starts (also one that then raises an exception).
	virtual void instruction(uint32_t pc) = 0;
	// A jump or branch that links was taken; its callee starts after the delay slot.
	virtual void call(uint32_t return_address) = 0;
	// A jump through a register that does not link (a return, or a computed jump).
	virtual void jump_register(uint32_t target) = 0;
	// An exception or interrupt was taken (refill: through the TLB refill vector).
	virtual void exception(unsigned code, bool refill) = 0;
	// eret goes on at target.
	virtual void exception_return(uint32_t target) = 0;
};

class cpu {
public:
	cpu(bus &b, clock &c, const cpu_model &model);
	~cpu();
	cpu(const cpu &) = delete;
	cpu &operator=(const cpu &) = delete;

	const cpu_model &model() const;

	// Cold reset: PC at the reset vector 0xbfc00000, Status with BEV and ERL set, Random
	// at the top, Wired 0, Config registers at their reset values.
	void reset();

	// Executes until clock.cycles >= until, clock.stop_at is reached, a wait instruction
	// finds nothing pending, or a breakpoint is hit. Interrupts are taken between
	// instructions. The processor advances clock.cycles by one per instruction.
	stop_reason run(uint64_t until);

	// Executes exactly one instruction (a branch and its delay slot count as two); for the
	// debugger. Breakpoints are not checked.
	stop_reason run_one();

	// True while the processor sits in a wait instruction; an enabled pending interrupt
	// ends the wait on the next run.
	bool waiting() const;

	// The count/compare timer's pending clock event, and whether its interrupt (IP7) is
	// unmasked in Status so that it can end a wait.
	clock::event_id timer_event() const;
	bool timer_can_wake() const;

	// Board interrupt inputs: hardware lines 0..5 are Cause.IP2..IP7. (The timer drives
	// IP7 itself as IntCtl.IPTI says.) Level-triggered.
	void set_irq_line(unsigned hw_line, bool level);

	// Register file, for the boot loader, the debugger and the tests.
	uint32_t gpr(unsigned i) const;
	void set_gpr(unsigned i, uint32_t value);	// writes to register 0 are ignored
	uint32_t hi() const;
	uint32_t lo() const;
	void set_hi(uint32_t v);
	void set_lo(uint32_t v);
	uint32_t pc() const;
	void set_pc(uint32_t pc);	// also cancels a pending delay slot and a wait
	uint32_t cp0_read(unsigned reg, unsigned sel = 0) const;
	void cp0_write(unsigned reg, unsigned sel, uint32_t value);	// as mtc0 would

	// Translates vaddr as a load in the current mode and ASID would, without raising an
	// exception or touching CP0. false when the access would fault.
	bool translate(uint32_t vaddr, bool write, uint32_t &paddr) const;

	// Debugger memory access through the current mapping (RAM and device windows);
	// false when any byte is unmapped. Writes drop decoded code.
	bool debug_read(uint32_t vaddr, void *dst, uint32_t len) const;
	bool debug_write(uint32_t vaddr, const void *src, uint32_t len);

	void breakpoint_add(uint32_t vaddr);
	void breakpoint_remove(uint32_t vaddr);

	const cpu_stats &stats() const;

	// The instruction cache as the 4KEc has it: a store does not reach code already
	// fetched until a CACHE instruction invalidates its line (an index invalidation of the
	// instruction cache drops all fetched code) or SYNCI does. Off: every store reaches
	// the code at once.
	void set_strict_icache(bool on);

	// Reports execution to observer from the next run on; nullptr stops the reports.
	void set_observer(cpu_observer *observer);

	void set_engine(cpu_engine e);
	cpu_engine engine() const;

	// The translator translates code entered this many times (default 8: most of a
	// start-up runs once, and is cheaper to interpret); 1 translates everything at once.
	void set_translate_after(unsigned entries);

	// Writes a line for every exception and interrupt taken from now on to f (nullptr:
	// none): the cycle, ExcCode, the address of the instruction, whether it sat in a delay
	// slot, and a digest of the general registers, HI and LO. Two runs of one program agree
	// line for line when they agree in state and timing.
	void set_exception_log(FILE *f);

	struct state;	// the model's internals, in the processor's own sources

private:
	std::unique_ptr<state> s;
};

} // namespace board
