// The processor object: construction, cold reset, register access for the board, the boot
// loader and the debugger, breakpoints and debugger memory access.
#include <algorithm>
#include <cstring>

#include "jit/translator.h"
#include "state.h"

namespace board {

using namespace cpu_impl;

cpu::state::state(bus &bus_, clock &c, const cpu_model &m)
	: b(bus_), clk(c), model(m), r2(m.release2)
{
	ram_pages = b.ram_size() >> 12;
	pages.resize(ram_pages);
	code_words.assign(size_t(ram_pages) * 1024 + 1, 0);
	code_words.back() = 1;	// a guard: translated stores sent to it take the slow path
	ram_base = uintptr_t(b.ram_ptr(0));
	flush_soft_tlbs();
}

cpu::state::~state() = default;

bool
cpu_engine_find(const char *name, cpu_engine &out)
{
	const std::string n = name;
	if (n == "translator")
		out = cpu_engine::translator;
	else if (n == "interpreter")
		out = cpu_engine::interpreter;
	else
		return false;
	return true;
}

// Cold reset. The TLB is filled with distinct entries in kseg0, where nothing is mapped, so
// that no entry matches an access and no write can collide with a reset value.
void
cpu::state::reset()
{
	std::memset(r, 0, sizeof r);
	hi = lo = 0;
	pc = 0xbfc00000;
	delay_pending = false;
	waiting = false;
	llbit = false;

	index = entrylo0 = entrylo1 = context = pagemask = wired = 0;
	hwrena = badvaddr = entryhi = compare = 0;
	status = st_bev | st_erl;
	cause = 0;
	epc = errorepc = 0;
	ebase = 0x80000000;
	intctl = 0;
	config0 = 1u << 31 | (r2 ? 1u << 10 : 0) | 1u << 7 | 2;	// M, AR, MT = TLB, K0 = 2
	lladdr = 0;
	watchlo = watchhi = 0;
	watch_data = watch_fetch = false;
	debug = depc = desave = errctl = taglo = datalo = taghi = datahi = 0;
	count_value = 0;
	count_cycle = random_cycle = clk.cycles;
	timer_pending = false;
	fpu.reset();
	for (unsigned i = 0; i < 16; i++)
		tlb[i] = tlb_entry{0x80000000 + (i << 13), 0, 0, false, {0, 0}};

	flush_soft_tlbs();
	tables_erl = true;
	mode_changed();
	timer_reschedule();
	bp_stopped = false;
}

cpu::cpu(bus &b, clock &c, const cpu_model &model) : s(std::make_unique<state>(b, c, model))
{
	b.on_ram_write = [st = s.get()](uint32_t paddr, uint32_t len) { st->invalidate(paddr, len); };
	s->reset();
}

cpu::~cpu()
{
	if (s->timer_event)
		s->clk.cancel(s->timer_event);
	s->b.on_ram_write = nullptr;
}

const cpu_model &
cpu::model() const
{
	return s->model;
}

void
cpu::reset()
{
	s->reset();
}

stop_reason
cpu::run(uint64_t until)
{
	return s->run(until, false);
}

stop_reason
cpu::run_one()
{
	return s->run(0, true);
}

bool
cpu::waiting() const
{
	return s->waiting;
}

clock::event_id
cpu::timer_event() const
{
	return s->timer_event;
}

bool
cpu::timer_can_wake() const
{
	return s->status & (1u << 15);	// Status.IM7
}

void
cpu::set_irq_line(unsigned hw_line, bool level)
{
	s->set_irq_line(hw_line, level);
}

uint32_t
cpu::gpr(unsigned i) const
{
	return i < 32 ? s->r[i] : 0;
}

void
cpu::set_gpr(unsigned i, uint32_t value)
{
	if (i != 0 && i < 32)
		s->r[i] = value;
}

uint32_t
cpu::hi() const
{
	return s->hi;
}

uint32_t
cpu::lo() const
{
	return s->lo;
}

void
cpu::set_hi(uint32_t v)
{
	s->hi = v;
}

void
cpu::set_lo(uint32_t v)
{
	s->lo = v;
}

uint32_t
cpu::pc() const
{
	return s->pc;
}

void
cpu::set_pc(uint32_t pc)
{
	s->pc = pc;
	s->delay_pending = false;
	s->waiting = false;
	s->bp_stopped = false;
}

uint32_t
cpu::cp0_read(unsigned reg, unsigned sel) const
{
	return s->cp0_read(reg, sel);
}

void
cpu::cp0_write(unsigned reg, unsigned sel, uint32_t value)
{
	s->cp0_write(reg, sel, value);
}

bool
cpu::translate(uint32_t vaddr, bool write, uint32_t &paddr) const
{
	bool writable;
	return s->translate(vaddr, write ? access::store : access::load, paddr, writable) ==
	       xlate::ok;
}

// Debugger memory: page by page through the current mapping; RAM in blocks, device windows
// in aligned words where possible, else bytes.
bool
cpu::debug_read(uint32_t vaddr, void *dst, uint32_t len) const
{
	auto *out = static_cast<uint8_t *>(dst);
	while (len) {
		uint32_t n = std::min<uint32_t>(len, 0x1000 - (vaddr & 0xfff));
		uint32_t pa;
		if (!translate(vaddr, false, pa))
			return false;
		if (!s->b.read_block(pa, out, n)) {
			for (uint32_t i = 0; i < n;) {
				uint32_t v;
				unsigned size = ((pa + i) & 3) == 0 && n - i >= 4 ? 4 : 1;
				if (!s->b.read(pa + i, size, v))
					return false;
				std::memcpy(out + i, &v, size);
				i += size;
			}
		}
		vaddr += n;
		out += n;
		len -= n;
	}
	return true;
}

bool
cpu::debug_write(uint32_t vaddr, const void *src, uint32_t len)
{
	auto *in = static_cast<const uint8_t *>(src);
	while (len) {
		uint32_t n = std::min<uint32_t>(len, 0x1000 - (vaddr & 0xfff));
		uint32_t pa;
		if (!translate(vaddr, false, pa))
			return false;
		if (!s->b.write_block(pa, in, n)) {
			for (uint32_t i = 0; i < n;) {
				uint32_t v = 0;
				unsigned size = ((pa + i) & 3) == 0 && n - i >= 4 ? 4 : 1;
				std::memcpy(&v, in + i, size);
				if (!s->b.write(pa + i, v, size))
					return false;
				i += size;
			}
		}
		vaddr += n;
		in += n;
		len -= n;
	}
	return true;
}

// A page holding a breakpoint runs one instruction at a time through the slow fetch, which
// checks the breakpoint set; pages without one keep running decoded.
void
cpu::breakpoint_add(uint32_t vaddr)
{
	if (s->breakpoints.insert(vaddr).second) {
		s->breakpoint_pages[vaddr & ~0xfffu]++;
		s->flush_soft_tlbs();
		s->translator_flush();
	}
}

void
cpu::breakpoint_remove(uint32_t vaddr)
{
	if (s->breakpoints.erase(vaddr)) {
		auto it = s->breakpoint_pages.find(vaddr & ~0xfffu);
		if (it != s->breakpoint_pages.end() && --it->second == 0)
			s->breakpoint_pages.erase(it);
		s->flush_soft_tlbs();
		s->translator_flush();
	}
}

void
cpu::set_strict_icache(bool on)
{
	s->strict_icache = on;
}

void
cpu::set_observer(cpu_observer *observer)
{
	s->observer = observer;
}

void
cpu::set_engine(cpu_engine e)
{
	s->engine = e;
}

cpu_engine
cpu::engine() const
{
	return s->engine;
}

void
cpu::set_translate_after(unsigned entries)
{
	s->translate_after = std::clamp(entries, 1u, 255u);
}

void
cpu::set_exception_log(FILE *f)
{
	s->exception_log = f;
}

const cpu_stats &
cpu::stats() const
{
	return s->stats;
}

} // namespace board
