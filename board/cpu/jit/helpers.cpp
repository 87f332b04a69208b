// What translated code calls: the slow paths of memory access and the instructions it does
// not do itself, each exactly as the interpreter does them.
//
// A helper first brings the clock to the instruction that called it, as the interpreter's
// SYNC does: the block has already taken its whole length from the budget, so the clock is
// limit - (left + the block's instructions after this one). After the slow path it cuts the
// limit as RELOAD does when a device posted an earlier event or raised an interrupt line;
// when that limit falls inside the rest of the block, or the call dropped translated code,
// the block must end after this instruction (stop_after).
#include <algorithm>

#include "translator.h"

namespace board::cpu_impl::helpers {

namespace {

unsigned rem_of(uint32_t info) { return info & 0x7ff; }
bool delay_of(uint32_t info) { return info & 0x800; }
unsigned kind_of(uint32_t info) { return info >> 12; }

helper_result
result(uint32_t status, uint32_t value = 0)
{
	return {value, status};
}

uint32_t
sync(cpu::state &s)
{
	const uint32_t info = s.jit.where_info;
	s.clk.cycles = s.jit.limit - uint64_t(s.jit.left + rem_of(info));
	s.jit.code_changed = false;
	return info;
}

uint32_t
reload(cpu::state &s, uint32_t info)
{
	const int64_t rem = rem_of(info);
	int64_t interp_left = s.jit.left + rem;
	uint64_t now = s.jit.limit - uint64_t(interp_left);
	uint64_t l2 = std::min(s.jit.until, s.clk.stop_at);
	if (l2 < s.jit.limit) {
		s.jit.limit = std::max(l2, now);
		s.jit.left = int64_t(s.jit.limit - now) - rem;
	}
	return s.jit.left < 0 || s.jit.code_changed ? stop_after : go_on;
}

// The interpreter's SLOW(): the call with the clock current, then the limit.
template <typename F>
helper_result
slow(cpu::state &s, F call)
{
	uint32_t info = sync(s);
	uint32_t v = 0;
	bool ok = call(v, info);
	uint32_t st = reload(s, info);
	return ok ? result(st, v) : result(raised);
}

} // namespace

helper_result
load(cpu::state *s, uint32_t va, uint32_t)
{
	static const unsigned sizes[] = {1, 1, 2, 2, 4};
	return slow(*s, [&](uint32_t &v, uint32_t info) {
		unsigned kind = kind_of(info);
		if (!s->load(va, sizes[kind], v, s->jit.where_pc, delay_of(info)))
			return false;
		// A polling loop may skip ahead only over reads that cannot change.
		if ((s->last_pa >> 12) >= s->ram_pages && !s->b.read_is_stable(s->last_pa))
			s->jit.volatile_read = true;
		switch (kind) {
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
	return slow(*s, [&](uint32_t &, uint32_t info) {
		return s->store(va, kind_of(info), value, s->jit.where_pc, delay_of(info));
	});
}

// lwl/lwr merge the aligned word holding va into old (little-endian, see execute_ops.inc).
helper_result
lwlr(cpu::state *s, uint32_t va, uint32_t old)
{
	return slow(*s, [&](uint32_t &v, uint32_t info) {
		uint32_t m;
		if (!s->load_word_of(va, m, s->jit.where_pc, delay_of(info)))
			return false;
		if (kind_of(info) == left) {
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
	return slow(*s, [&](uint32_t &, uint32_t info) {
		unsigned b = va & 3;
		uint32_t pc = s->jit.where_pc;
		if (kind_of(info) == left)
			return s->store_lanes(va, value >> (8 * (3 - b)), (2u << b) - 1, pc,
					      delay_of(info));
		return s->store_lanes(va, value << (8 * b), 0xfu & ~((1u << b) - 1), pc,
				      delay_of(info));
	});
}

helper_result
ll(cpu::state *s, uint32_t va, uint32_t)
{
	return slow(*s, [&](uint32_t &v, uint32_t info) {
		return s->load_linked(va, v, s->jit.where_pc, delay_of(info));
	});
}

helper_result
sc(cpu::state *s, uint32_t va, uint32_t value)
{
	return slow(*s, [&](uint32_t &v, uint32_t info) {
		int ok = s->store_conditional(va, value, s->jit.where_pc, delay_of(info));
		v = uint32_t(ok);
		return ok >= 0;
	});
}

// Translated only in kernel mode, where coprocessor 0 is always usable.
helper_result
mfc0(cpu::state *s, uint32_t reg_sel, uint32_t)
{
	sync(*s);
	return result(go_on, s->cp0_read(reg_sel >> 3, reg_sel & 7));
}

// mtc0 continues through the interpreter's boundary check; the block goes on only after
// the registers that leave the mode, the mapping, the watch registers and the pending
// interrupts as they were.
helper_result
mtc0(cpu::state *s, uint32_t reg_sel, uint32_t value)
{
	uint32_t info = sync(*s);
	s->cp0_write(reg_sel >> 3, reg_sel & 7, value);
	uint32_t st = reload(*s, info);
	switch (reg_sel >> 3) {
	case cp0::status:
	case cp0::cause:
	case cp0::entryhi:
	case cp0::watchlo:
	case cp0::watchhi:
		st = stop_after;
		break;
	}
	return result(st);
}

helper_result
cache(cpu::state *s, uint32_t va, uint32_t operation)
{
	return slow(*s, [&](uint32_t &, uint32_t info) {
		return s->cache_op(va, operation, s->jit.where_pc, delay_of(info));
	});
}

// rdhwr: 0 CPUNum, 1 SYNCI_Step, 2 CC, 3 CCRes; user mode needs HWREna or CU0.
helper_result
rdhwr(cpu::state *s, uint32_t n, uint32_t)
{
	uint32_t info = sync(*s);
	if (n > 3 || (s->user_mode && !(s->status & st_cu0) && !(s->hwrena & (1u << n)))) {
		s->exception(exc_ri, s->jit.where_pc, delay_of(info));
		return result(raised);
	}
	static const uint32_t fixed[] = {0, 16, 0, 2};
	uint32_t v = n == 0 ? s->ebase & 0x3ff : n == 2 ? s->count_now() : fixed[n];
	return result(go_on, v);
}

// An exception the instruction raises by itself: code in bits 0-7, Cause.CE in bits 8-9.
helper_result
raise(cpu::state *s, uint32_t code_ce, uint32_t)
{
	uint32_t info = sync(*s);
	s->exception(code_ce & 0xff, s->jit.where_pc, delay_of(info), false, code_ce >> 8);
	return result(raised);
}

} // namespace board::cpu_impl::helpers
