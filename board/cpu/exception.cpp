// Exception entry, the vectors, asynchronous events (interrupts, deferred watch) and eret.
//
// Entry rules (MIPS32 privileged architecture, as the kernel's entry code relies on them):
// when Status.EXL is clear, EPC gets the faulting instruction, or the branch before it with
// Cause.BD set when it sits in a delay slot; when EXL is already set, EPC and BD are left
// alone and a TLB miss goes to the general vector instead of the refill vector. ExcCode is
// written, Cause.CE gets the coprocessor number for coprocessor-unusable exceptions (0
// otherwise), EXL is set, so the processor runs in kernel mode with interrupts masked.
//
// Vector base: 0xbfc00200 when Status.BEV is set; otherwise EBase (release 2) or 0x80000000
// (release 1). Offsets: +0x000 TLB refill with EXL clear, +0x180 everything else, except
// interrupts with Cause.IV set, which go to +0x200; on release 2 with IntCtl.VS non-zero
// (and BEV clear) interrupts are vectored: +0x200 + vector number * VS * 32, the vector
// number being the highest pending enabled line.
#include "state.h"

namespace board {

using namespace cpu_impl;

namespace {

// FNV-1a over the general registers, HI and LO.
uint64_t
register_digest(const uint32_t *r, uint32_t hi, uint32_t lo)
{
	uint64_t h = 0xcbf29ce484222325u;
	auto mix = [&](uint32_t v) {
		for (int i = 0; i < 4; i++)
			h = (h ^ ((v >> (8 * i)) & 0xff)) * 0x100000001b3u;
	};
	for (unsigned i = 0; i < 32; i++)
		mix(r[i]);
	mix(hi);
	mix(lo);
	return h;
}

} // namespace

void
cpu::state::exception(unsigned code, uint32_t at, bool in_delay, bool refill, unsigned ce)
{
	if (exception_log)
		std::fprintf(exception_log, "%llu %u %08x %d %016llx\n",
			     (unsigned long long)clk.cycles, code, at, in_delay ? 1 : 0,
			     (unsigned long long)register_digest(r, hi, lo));
	bool exl = status & st_exl;
	if (!exl) {
		epc = in_delay ? at - 4 : at;
		cause = in_delay ? cause | ca_bd : cause & ~ca_bd;
	}
	cause = (cause & ~(ca_exc | ca_ce)) | code << 2 | (ce & 3) << 28;
	status |= st_exl;

	uint32_t base;
	if (status & st_bev)
		base = 0xbfc00200;
	else
		base = r2 ? (ebase & 0xfffff000) : 0x80000000;

	uint32_t offset = 0x180;
	if (refill && !exl) {
		offset = 0;
		stats.tlb_refills++;
	} else if (code == exc_int) {
		stats.interrupts++;
		if (cause & ca_iv) {
			offset = 0x200;
			unsigned vs = (intctl >> 5) & 0x1f;
			if (r2 && vs && !(status & st_bev)) {
				uint32_t pending = (ip_bits() & status & st_im) >> 8;
				unsigned vec = pending ? 31 - __builtin_clz(pending) : 0;
				offset += vec * vs * 32;
			}
		}
	}
	stats.exceptions[code & 31]++;
	pc = base + offset;
	delay_pending = false;
	waiting = false;
	mode_changed();
	if (observer)
		observer->exception(code, offset == 0);
}

void
cpu::state::address_error(uint32_t vaddr, bool store, uint32_t at, bool in_delay)
{
	badvaddr = vaddr;
	exception(store ? exc_ades : exc_adel, at, in_delay);
}

void
cpu::state::tlb_exception(xlate why, uint32_t vaddr, access a, uint32_t at, bool in_delay)
{
	bool store = a == access::store;
	if (why == xlate::address_error) {
		address_error(vaddr, store, at, in_delay);
		return;
	}
	badvaddr = vaddr;
	context = (context & 0xff800000) | ((vaddr >> 9) & 0x007ffff0);
	entryhi = (vaddr & 0xffffe000) | (entryhi & 0xff);
	unsigned code = why == xlate::modified ? exc_mod : store ? exc_tlbs : exc_tlbl;
	exception(code, at, in_delay, why == xlate::refill);
}

// An enabled interrupt, or a deferred watch exception that may now be taken.
bool
cpu::state::async_pending() const
{
	if (status & (st_exl | st_erl))
		return false;
	if ((status & st_ie) && (ip_bits() & status & st_im))
		return true;
	return cause & ca_wp;
}

void
cpu::state::take_async(uint32_t at)
{
	if ((status & st_ie) && (ip_bits() & status & st_im))
		exception(exc_int, at, false);
	else
		exception(exc_watch, at, false);
}

// eret: back to ErrorEPC when ERL is set (clearing ERL), else to EPC (clearing EXL). It
// clears the LL bit, so an sc after an exception fails. There is no delay slot.
void
cpu::state::eret()
{
	if (status & st_erl) {
		pc = errorepc;
		status &= ~st_erl;
	} else {
		pc = epc;
		status &= ~st_exl;
	}
	llbit = false;
	mode_changed();
	if (observer)
		observer->exception_return(pc);
}

// Re-derives the mode after Status changed and picks the software TLB of that mode. Both
// tables hold translations made under one value of ERL (which unmaps kuseg); when ERL
// toggles they are flushed.
void
cpu::state::mode_changed()
{
	user_mode = (status & (st_um | st_exl | st_erl)) == st_um;
	cur = user_mode ? &stlb_user : &stlb_kernel;
	bool erl = status & st_erl;
	if (erl != tables_erl) {
		flush_soft_tlbs();
		tables_erl = erl;
	}
}

} // namespace board
