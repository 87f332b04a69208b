// Coprocessor 0: register reads and writes with their masks and side effects, the
// count/compare timer and the interrupt inputs.
//
// Write masks (bits not listed read back as their fixed value):
//   Index     bits 0-3; P (31) is set and cleared only by tlbp.
//   EntryLo   bits 0-25 (G, V, D, C, PFN 6-25).     Context  PTEBase 23-31.
//   PageMask  bits 13-28, and only the legal masks 4K..16M; any other value is ignored.
//   Wired     bits 0-3; a write restarts Random at 15.   HWREna (r2) bits 0-3.
//   EntryHi   VPN2 13-31, ASID 0-7.
//   Status    CU0, RP, BEV, IM, UM (4), ERL, EXL, IE; TS, SR and NMI can only be cleared.
//             CU1 and FR too with an FPU. CU1-3 (when there is no coprocessor), RE (no
//             reverse endian), FR (no FPU), MX, KSU bit 3 (no supervisor mode) read as zero.
//   Cause     IV, DC (r2), IP0-IP1; WP can only be cleared. IP2-IP7 and TI (r2) are inputs.
//   IntCtl    (r2) VS 5-9; IPTI = IPPCI = 7 fixed.   SRSCtl, SRSMap: 0 (one register set).
//   EBase     (r2) bits 12-29; 31-30 read 10, CPUNum 0.   Config  K0 (0-2).
//   WatchHi   G, ASID, mask 3-11; the I/R/W status bits 0-2 are write-one-to-clear.
// LLAddr, Debug, DEPC, ErrCtl, TagLo/DataLo/TagHi/DataHi, ErrorEPC and DESAVE are plain
// storage. Registers this core does not have read as 0 and ignore writes.
//
// Timer: Count advances at half the processor clock, i.e. every second cycle, so Count =
// value written + (cycles since the write) / 2. Reaching Compare raises Cause.TI, which
// drives IP7 (IntCtl.IPTI = 7). The moment is computed on every write of Count, Compare or
// Cause.DC and posted as one clock event, so the board's wait skip-ahead lands on it.
#include "state.h"

namespace board {

using namespace cpu_impl;

namespace {

constexpr uint32_t status_writable = st_cu0 | st_rp | st_bev | st_im | st_um | st_erl |
				     st_exl | st_ie;
constexpr uint32_t status_clearable = st_ts | st_sr | st_nmi;

constexpr uint32_t config1_value = 1u << 31	// M: Config2 follows
	| 15u << 25				// MMU size - 1: 16 entries
	| 2u << 22 | 3u << 19 | 3u << 16	// I-cache: 256 sets, 16-byte lines, 4 ways
	| 2u << 13 | 3u << 10 | 3u << 7		// D-cache: the same
	| 1u << 3				// WR: watch registers
	| 1u << 1;				// EP: EJTAG

bool
legal_pagemask(uint32_t m)
{
	switch (m) {
	case 0x0000000:
	case 0x0006000:
	case 0x001e000:
	case 0x007e000:
	case 0x01fe000:
	case 0x07fe000:
	case 0x1ffe000:
		return true;
	}
	return false;
}

} // namespace

uint32_t
cpu::state::ip_bits() const
{
	return (cause & ca_ip_sw) | uint32_t(hw_lines) << 10 | (timer_pending ? 0x8000u : 0);
}

uint32_t
cpu::state::count_now() const
{
	if (cause & ca_dc)
		return count_value;
	return count_value + uint32_t((clk.cycles - count_cycle) >> 1);
}

// Posts the clock event for the cycle at which Count next becomes equal to Compare.
void
cpu::state::timer_reschedule()
{
	if (timer_event) {
		clk.cancel(timer_event);
		timer_event = 0;
	}
	if (cause & ca_dc)
		return;
	uint64_t ticks = (clk.cycles - count_cycle) >> 1;
	uint32_t d = compare - (count_value + uint32_t(ticks));
	uint64_t dist = d ? d : uint64_t(1) << 32;
	timer_event = clk.schedule(count_cycle + 2 * (ticks + dist), [this] { timer_fire(); });
}

void
cpu::state::timer_fire()
{
	timer_event = 0;
	timer_pending = true;
	timer_reschedule();
}

void
cpu::state::set_irq_line(unsigned line, bool level)
{
	if (line > 5)
		return;
	uint8_t bit = uint8_t(1u << line);
	uint8_t now = level ? hw_lines | bit : hw_lines & ~bit;
	if (now == hw_lines)
		return;
	hw_lines = now;
	// A rising line may end a wait or be taken: leave the run loop at the next boundary.
	if (level && clk.stop_at > clk.cycles)
		clk.stop_at = clk.cycles;
}

uint32_t
cpu::state::cp0_read(unsigned reg, unsigned sel) const
{
	switch (reg << 3 | sel) {
	case 0 << 3:
		return index;
	case 1 << 3:
		return random();
	case 2 << 3:
		return entrylo0;
	case 3 << 3:
		return entrylo1;
	case 4 << 3:
		return context;
	case 5 << 3:
		return pagemask;
	case 6 << 3:
		return wired;
	case 7 << 3:
		return r2 ? hwrena : 0;
	case 8 << 3:
		return badvaddr;
	case 9 << 3:
		return count_now();
	case 10 << 3:
		return entryhi;
	case 11 << 3:
		return compare;
	case 12 << 3:
		return status;
	case 12 << 3 | 1:
		return r2 ? (7u << 29 | 7u << 26 | intctl) : 0;
	case 13 << 3:	// TI is a release 2 addition; release 1 shows the timer in IP7 only
		return cause | ip_bits() | (timer_pending && r2 ? ca_ti : 0);
	case 14 << 3:
		return epc;
	case 15 << 3:
		return model.prid;
	case 15 << 3 | 1:
		return r2 ? ebase : 0;
	case 16 << 3:
		return config0;
	case 16 << 3 | 1:
		return (model.config1_caches ? (config1_value & ~0x01ffff80u) | model.config1_caches
					     : config1_value) |
		       (model.fpu ? 1u : 0u);	// FP
	case 16 << 3 | 2:
		return 1u << 31;
	case 16 << 3 | 3:
		return r2 ? 1u << 5 : 0;	// VInt
	case 17 << 3:
		return lladdr;
	case 18 << 3:
		return watchlo;
	case 19 << 3:
		return watchhi;
	case 23 << 3:
		return debug;
	case 24 << 3:
		return depc;
	case 26 << 3:
		return errctl;
	case 28 << 3:
		return taglo;
	case 28 << 3 | 1:
		return datalo;
	case 29 << 3:
		return taghi;
	case 29 << 3 | 1:
		return datahi;
	case 30 << 3:
		return errorepc;
	case 31 << 3:
		return desave;
	}
	return 0;
}

void
cpu::state::cp0_write(unsigned reg, unsigned sel, uint32_t v)
{
	switch (reg << 3 | sel) {
	case 0 << 3:
		index = (index & 0x80000000) | (v & 15);
		break;
	case 2 << 3:
		entrylo0 = v & 0x03ffffff;
		break;
	case 3 << 3:
		entrylo1 = v & 0x03ffffff;
		break;
	case 4 << 3:
		context = (context & 0x007ffff0) | (v & 0xff800000);
		break;
	case 5 << 3:
		if (legal_pagemask(v & 0x01ffe000))
			pagemask = v & 0x01ffe000;
		break;
	case 6 << 3:
		wired = v & 15;
		random_cycle = clk.cycles;
		break;
	case 7 << 3:
		if (r2)
			hwrena = v & 0xf;
		break;
	case 9 << 3:
		count_value = v;
		count_cycle = clk.cycles;
		timer_reschedule();
		break;
	case 10 << 3: {
		uint32_t n = v & 0xffffe0ff;
		if ((n ^ entryhi) & 0xff)
			flush_soft_tlbs();
		entryhi = n;
		break;
	}
	case 11 << 3:
		compare = v;
		timer_pending = false;
		timer_reschedule();
		break;
	case 12 << 3: {
		// With an FPU, CU1 and FR (64-bit registers, FIR.F64) are writable too.
		uint32_t w = status_writable | (model.fpu ? st_cu1 | st_fr : 0);
		status = (status & ~w & ~(status_clearable & ~v)) | (v & w);
		mode_changed();
		break;
	}
	case 12 << 3 | 1:
		if (r2)
			intctl = v & 0x3e0;
		break;
	case 13 << 3: {
		// DC (stopping Count) is a release 2 addition too.
		uint32_t w = ca_iv | ca_ip_sw | (r2 ? ca_dc : 0);
		uint32_t old = cause;
		if (!(old & ca_dc) && (v & ca_dc))
			count_value = count_now();	// freeze
		cause = (cause & ~w & ~(ca_wp & ~v)) | (v & w);
		if ((old ^ cause) & ca_dc) {
			if (!(cause & ca_dc))
				count_cycle = clk.cycles;	// resume from the frozen value
			timer_reschedule();
		}
		break;
	}
	case 14 << 3:
		epc = v;
		break;
	case 15 << 3 | 1:
		if (r2)
			ebase = (ebase & ~0x3ffff000u) | (v & 0x3ffff000);
		break;
	case 16 << 3:
		config0 = (config0 & ~7u) | (v & 7);
		break;
	case 17 << 3:
		lladdr = v;
		break;
	case 18 << 3:
		watchlo = v;
		watch_data = watchlo & 3;
		watch_fetch = watchlo & 4;
		flush_soft_tlbs();
		break;
	case 19 << 3:
		watchhi = (watchhi & 7 & ~(v & 7)) | (v & 0x40ff0ff8);
		flush_soft_tlbs();
		break;
	case 23 << 3:
		debug = v;
		break;
	case 24 << 3:
		depc = v;
		break;
	case 26 << 3:
		errctl = v;
		break;
	case 28 << 3:
		taglo = v;
		break;
	case 28 << 3 | 1:
		datalo = v;
		break;
	case 29 << 3:
		taghi = v;
		break;
	case 29 << 3 | 1:
		datahi = v;
		break;
	case 30 << 3:
		errorepc = v;
		break;
	case 31 << 3:
		desave = v;
		break;
	}
}

} // namespace board
