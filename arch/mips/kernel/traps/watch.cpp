// Hardware watch registers: how many the core has, which of the instruction, read and write
// enables each implements, and which address-mask bits stick; a traced task's watch points
// loaded into them, and the hit bits read back after a watch exception.
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <kernel/sched/sched.h>

namespace kernel {

namespace {

constexpr unsigned watch_max = 8;
constexpr u32 watch_enables = 7;	// I, R, W in WatchLo bits 2, 1, 0
constexpr u32 watch_mask_bits = 0xff8;	// WatchHi mask, bits 3-11
constexpr u32 watch_more = 1u << 31;	// WatchHi: another pair follows

// mfc0/mtc0 name the select in the instruction, so each pair needs its own accessor.
#define WATCH_CASES(op) op(0) op(1) op(2) op(3) op(4) op(5) op(6) op(7)

u32
read_watchlo(unsigned n)
{
	switch (n) {
#define CASE(i) case i: return read_c0_register(18, i);
	WATCH_CASES(CASE)
#undef CASE
	}
	return 0;
}

void
write_watchlo(unsigned n, u32 v)
{
	switch (n) {
#define CASE(i) case i: write_c0_register(18, i, v); break;
	WATCH_CASES(CASE)
#undef CASE
	}
}

u32
read_watchhi(unsigned n)
{
	switch (n) {
#define CASE(i) case i: return read_c0_register(19, i);
	WATCH_CASES(CASE)
#undef CASE
	}
	return 0;
}

void
write_watchhi(unsigned n, u32 v)
{
	switch (n) {
#define CASE(i) case i: write_c0_register(19, i, v); break;
	WATCH_CASES(CASE)
#undef CASE
	}
}

} // namespace

void
watch_registers_probe(cpu_record &c)
{
	c.watch_reg_count = 0;
	for (unsigned n = 0; n < watch_max; n++) {
		write_watchlo(n, watch_enables);
		u32 enables = read_watchlo(n) & watch_enables;
		write_watchlo(n, 0);
		write_watchhi(n, watch_mask_bits);
		u32 hi = read_watchhi(n);
		c.watch_reg_masks[n] = u16(enables | (hi & watch_mask_bits));
		c.watch_reg_count = n + 1;
		if (!(hi & watch_more))
			break;
	}
	c.watch_reg_use_cnt = c.watch_reg_count < 4 ? c.watch_reg_count : 4;
}

namespace {

// The number of pairs a task's state holds; any other count is a broken probe.
unsigned
watch_pairs_in_use()
{
	const unsigned n = cpu_data[0].watch_reg_use_cnt;
	if (n < 1 || n > 4)
		__builtin_trap();
	return n;
}

} // namespace

void
watch_registers_install(const task_struct *task)
{
	// WatchHi: match every address space (G), and write ones to the three hit bits, which
	// clears them.
	constexpr u32 global_and_clear_hits = 0x40000007;
	const unsigned n = watch_pairs_in_use();
	for (unsigned i = 0; i < n; i++) {
		write_watchlo(i, task->thread.watch_lo[i]);
		write_watchhi(i, task->thread.watch_hi[i] | global_and_clear_hits);
	}
}

void
watch_registers_read()
{
	task_struct *task = get_current();
	const unsigned n = watch_pairs_in_use();
	for (unsigned i = 0; i < n; i++)
		task->thread.watch_hi[i] = u16(read_watchhi(i) & 0xfff);
	// A core with one pair may not set the hit bits: the pair's enables say what hit.
	if (n == 1 && !(task->thread.watch_hi[0] & watch_enables))
		task->thread.watch_hi[0] |= u16(task->thread.watch_lo[0] & watch_enables);
}

void
watch_registers_clear()
{
	for (unsigned n = 0; n < cpu_data[0].watch_reg_count; n++)
		write_watchlo(n, 0);
}

} // namespace kernel
