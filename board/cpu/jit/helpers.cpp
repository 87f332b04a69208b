// What translated code calls: the slow paths of memory access and the instructions it does
// not do itself, each exactly as the interpreter does them.
//
// A helper first brings the clock to the instruction that called it, as the interpreter's
// SYNC does: the block has already taken its whole length from the budget, so the clock is
// limit - (left + the block's instructions after this one). After the slow path it cuts the
// limit as RELOAD does when a device posted an earlier event or raised an interrupt line.
// When that limit falls inside the rest of the block, or the call dropped translated code,
// or the instruction passes the interpreter's boundary check in a way the region cannot
// follow, the block ends after the instruction: the helper stores its value, sets the PC
// and gives the block's remaining instructions back to the budget, and the region exits. So
// does an exception, with the PC at its vector.
#include <algorithm>

#include "translator.h"

namespace board::cpu_impl::helpers {

namespace {

const jit_site &
site_of(const cpu::state &s)
{
	return *static_cast<const jit_site *>(s.jit.where);
}

void
sync(cpu::state &s)
{
	s.clk.cycles = s.jit.limit - uint64_t(s.jit.left + site_of(s).rem);
	s.jit.code_changed = false;
}

// RELOAD: true when the block must end after this instruction.
bool
reload(cpu::state &s)
{
	const int64_t rem = site_of(s).rem;
	int64_t interp_left = s.jit.left + rem;
	uint64_t now = s.jit.limit - uint64_t(interp_left);
	uint64_t l2 = std::min(s.jit.until, s.clk.stop_at);
	if (l2 < s.jit.limit) {
		s.jit.limit = std::max(l2, now);
		s.jit.left = int64_t(s.jit.limit - now) - rem;
	}
	return s.jit.left < 0 || s.jit.code_changed;
}

bool
branch_taken(const cpu::state &s, const op &b)
{
	int32_t x = int32_t(s.r[b.rs]), y = int32_t(s.r[b.rt]);
	switch (b.kind) {
	case k_beq:
		return x == y;
	case k_bne:
		return x != y;
	case k_blez:
		return x <= 0;
	case k_bgtz:
		return x > 0;
	case k_bltz:
	case k_bltzal:
		return x < 0;
	default:	// bgez, bgezal
		return x >= 0;
	}
}

uint32_t
next_pc_of(const cpu::state &s, const jit_site &site)
{
	switch (site.next) {
	case next_sequential:
		return site.pc + 4;
	case next_fixed:
		return site.taken;
	case next_cond_saved:
		return s.jit.cond ? site.taken : site.fall;
	case next_cond_live:
		return branch_taken(s, site.branch) ? site.taken : site.fall;
	default:
		return s.jit.target;
	}
}

helper_result
go_on(uint32_t value = 0)
{
	return {value, 0};
}

// An exception was taken at the instruction: the PC is its vector.
helper_result
raised(cpu::state &s)
{
	s.jit.left += site_of(s).rem;
	return {0, exit_exception + 1};
}

// The block ends after the instruction, whose value is value. After a delay slot the
// interpreter goes on at the target as after any jump, unless it passed its boundary check.
helper_result
stop_after(cpu::state &s, uint32_t value)
{
	const jit_site &site = site_of(s);
	if (site.dst && site.dst < 32)
		s.r[site.dst] = value;
	s.pc = next_pc_of(s, site);
	s.jit.left += site.rem;
	return {0, (site.in_delay && !site.boundary ? exit_lookup : exit_stop) + 1u};
}

// The interpreter's SLOW(): the call with the clock current, then the limit.
template <typename F>
helper_result
slow(cpu::state &s, F call)
{
	sync(s);
	uint32_t v = 0;
	bool ok = call(v);
	bool stop = reload(s);
	if (!ok)
		return raised(s);
	return stop ? stop_after(s, v) : go_on(v);
}

} // namespace

helper_result
load(cpu::state *s, uint32_t va, uint32_t)
{
	static const unsigned sizes[] = {1, 1, 2, 2, 4};
	const jit_site &site = site_of(*s);
	return slow(*s, [&](uint32_t &v) {
		if (!s->load(va, sizes[site.kind], v, site.pc, site.in_delay))
			return false;
		// A polling loop may skip ahead only over reads that cannot change.
		if ((s->last_pa >> 12) >= s->ram_pages && !s->b.read_is_stable(s->last_pa))
			s->jit.volatile_read = true;
		switch (site.kind) {
		case lb:
			v = uint32_t(int32_t(int8_t(v)));
			break;
		case lh:
			v = uint32_t(int32_t(int16_t(v)));
			break;
		case lbu:
			v &= 0xff;
			break;
		case lhu:
			v &= 0xffff;
			break;
		}
		return true;
	});
}

helper_result
store(cpu::state *s, uint32_t va, uint32_t value)
{
	const jit_site &site = site_of(*s);
	return slow(*s, [&](uint32_t &) {
		return s->store(va, site.kind, value, site.pc, site.in_delay);
	});
}

// lwl/lwr merge the aligned word holding va into old (little-endian, see execute_ops.inc).
helper_result
lwlr(cpu::state *s, uint32_t va, uint32_t old)
{
	const jit_site &site = site_of(*s);
	return slow(*s, [&](uint32_t &v) {
		uint32_t m;
		if (!s->load_word_of(va, m, site.pc, site.in_delay))
			return false;
		if (site.kind == left) {
			unsigned sh = 8 * (3 - (va & 3));
			v = (m << sh) | (old & ((1u << sh) - 1));
		} else {
			unsigned sh = 8 * (va & 3);
			v = (m >> sh) | (old & ~(0xffffffffu >> sh));
		}
		return true;
	});
}

helper_result
swlr(cpu::state *s, uint32_t va, uint32_t value)
{
	const jit_site &site = site_of(*s);
	return slow(*s, [&](uint32_t &) {
		unsigned b = va & 3;
		if (site.kind == left)
			return s->store_lanes(va, value >> (8 * (3 - b)), (2u << b) - 1, site.pc,
					      site.in_delay);
		return s->store_lanes(va, value << (8 * b), 0xfu & ~((1u << b) - 1), site.pc,
				      site.in_delay);
	});
}

helper_result
ll(cpu::state *s, uint32_t va, uint32_t)
{
	const jit_site &site = site_of(*s);
	return slow(*s, [&](uint32_t &v) { return s->load_linked(va, v, site.pc, site.in_delay); });
}

helper_result
sc(cpu::state *s, uint32_t va, uint32_t value)
{
	const jit_site &site = site_of(*s);
	return slow(*s, [&](uint32_t &v) {
		int ok = s->store_conditional(va, value, site.pc, site.in_delay);
		v = uint32_t(ok);
		return ok >= 0;
	});
}

// Translated only in kernel mode, where coprocessor 0 is always usable.
helper_result
mfc0(cpu::state *s, uint32_t reg_sel, uint32_t)
{
	sync(*s);
	return go_on(s->cp0_read(reg_sel >> 3, reg_sel & 7));
}

// mtc0 passes the interpreter's boundary check; the block goes on after the registers that
// leave the mode, the mapping, the watch registers and the pending interrupts as they were.
helper_result
mtc0(cpu::state *s, uint32_t reg_sel, uint32_t value)
{
	sync(*s);
	s->cp0_write(reg_sel >> 3, reg_sel & 7, value);
	bool stop = reload(*s);
	switch (reg_sel >> 3) {
	case cp0::status:
	case cp0::cause:
	case cp0::entryhi:
	case cp0::watchlo:
	case cp0::watchhi:
		stop = true;
		break;
	}
	return stop ? stop_after(*s, 0) : go_on();
}

helper_result
cache(cpu::state *s, uint32_t va, uint32_t operation)
{
	const jit_site &site = site_of(*s);
	return slow(*s, [&](uint32_t &) {
		return s->cache_op(va, operation, site.pc, site.in_delay);
	});
}

// rdhwr: 0 CPUNum, 1 SYNCI_Step, 2 CC, 3 CCRes; user mode needs HWREna or CU0.
helper_result
rdhwr(cpu::state *s, uint32_t n, uint32_t)
{
	const jit_site &site = site_of(*s);
	sync(*s);
	if (n > 3 || (s->user_mode && !(s->status & st_cu0) && !(s->hwrena & (1u << n)))) {
		s->exception(exc_ri, site.pc, site.in_delay);
		return raised(*s);
	}
	static const uint32_t fixed[] = {0, 16, 0, 2};
	return go_on(n == 0 ? s->ebase & 0x3ff : n == 2 ? s->count_now() : fixed[n]);
}

// An exception the instruction raises by itself: code in bits 0-7, Cause.CE in bits 8-9.
helper_result
raise(cpu::state *s, uint32_t code_ce, uint32_t)
{
	const jit_site &site = site_of(*s);
	sync(*s);
	s->exception(code_ce & 0xff, site.pc, site.in_delay, false, code_ce >> 8);
	return raised(*s);
}

} // namespace board::cpu_impl::helpers
