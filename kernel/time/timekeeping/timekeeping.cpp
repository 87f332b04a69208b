// Timekeeping: the published timekeeper and its work copy, the readers that interpolate
// from the clock source, the per-tick accumulation with NTP steering, setting and injecting
// time, suspend and resume, and the clock-source switch.
//
// Writers run with interrupts disabled and change the published timekeeper inside
// timekeeper_seq; wall_time_update computes on the work copy and holds the sequence only
// for the copy. Readers never block: they retry while the sequence is odd or moved.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/seqcount.h>
#include <kernel/module/module_ref.h>
#include <kernel/notifier.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/clocksource.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/string.h>

#include "clock_reading.h"
#include "sleep_time.h"

namespace kernel {

namespace {

// Keeps one accumulated counter reading and derives wall, monotonic, boot, TAI and raw time from
// it. Wall time is wall_sec plus wall_ns_shifted, and wall_to_mono is its counterweight: setting
// the clock or adding a leap second moves the two by opposite amounts, so monotonic time holds
// still. Changes end in timekeeping_publish, which works out the bases that readers add fresh
// counts to. The tick path advances tk_work and copies it over tk_published; the other writers
// change tk_published directly and pass TK_MIRROR, or the next tick would bring the old state
// back.
constexpr u64 NTP_INTERVAL_NS = 10000000;	// one tick
constexpr s64 KTIME_SEC_MAX = 9223372036;	// KTIME_MAX / 10^9
constexpr const char *TK_SOURCE = "kernel/time/timekeeping";

// Flags of timekeeping_publish.
constexpr unsigned TK_CLEAR_NTP = 0x1, TK_MIRROR = 0x2, TK_CLOCK_WAS_SET = 0x4;

timekeeper tk_published;
timekeeper tk_work;
seqcount timekeeper_seq;
// The published wall time as of its last change, as current_kernel_time returns it: every
// file time stamp reads it, so the shift and the normalising are done once per publish.
timespec tk_coarse_wall;

// Two copies of the reading part for ktime_get_mono_fast_ns, which may run inside a writer.
struct {
	seqcount seq;
	clock_reading copy[2];
} fast_mono_copy;

int timekeeping_is_suspended;
bool persistent_clock_present;
timespec64 suspend_wall_time;
timespec64 previous_suspend_delta;
notifier_block *timekeeping_change_chain;
bool wall_to_mono_warned;
bool adjust_warned;

bool
timespec64_valid(const timespec64 &ts)
{
	// The cast turns a negative nanosecond count into a huge one, so a single comparison checks
	// both ends of the range.
	return ts.tv_sec >= 0 && static_cast<unsigned long>(ts.tv_nsec) < NSEC_PER_SEC;
}

// Seconds and any nanosecond count (also negative or beyond a second), normalised. Readers
// add at most a second or so to a normalised fraction, so one step up or down is tried before
// the 64-bit division.
timespec64
timespec64_make(s64 sec, s64 nsec)
{
	if (nsec >= 0 && nsec < 2 * s64(NSEC_PER_SEC)) [[likely]] {
		if (nsec < s64(NSEC_PER_SEC))
			return {sec, long(nsec)};
		return {sec + 1, long(nsec - NSEC_PER_SEC)};
	}
	if (nsec < 0 && nsec >= -s64(NSEC_PER_SEC))
		return {sec - 1, long(nsec + NSEC_PER_SEC)};
	// The remainder carries the sign of nsec, so a negative one borrows a second: -1,500,000,000
	// divides into -1 and -500,000,000, which becomes -2 s and 500,000,000 ns.
	s32 rem;
	s64 carry = div_s64_rem(nsec, NSEC_PER_SEC, &rem);
	if (rem < 0) {
		rem += NSEC_PER_SEC;
		carry--;
	}
	return {sec + carry, rem};
}

timespec64
timespec64_sub(const timespec64 &a, const timespec64 &b)
{
	return timespec64_make(a.tv_sec - b.tv_sec, s64(a.tv_nsec) - b.tv_nsec);
}

ktime_t
timespec64_to_ktime(const timespec64 &ts)
{
	// Clamping at both ends keeps the product below inside a signed 64-bit count.
	if (ts.tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	if (ts.tv_sec <= -KTIME_SEC_MAX)
		return -KTIME_MAX;
	return ts.tv_sec * NSEC_PER_SEC + ts.tv_nsec;
}

timespec64
ktime_to_timespec64(ktime_t kt)
{
	return timespec64_make(0, kt);
}

// Before start-up binds the first clock there are no counts to add.
u64
clock_delta(const clock_reading &cr)
{
	if (!cr.read)
		return 0;
	// The masked unsigned difference survives a counter wrap: from 0xfffffff0 to 0x10 under a
	// 32-bit mask is 0x20 counts. It holds only while less than one full turn has passed since
	// last_count.
	return (cr.read(cr.clock) - cr.last_count) & cr.mask;
}

// Nanoseconds since the last accumulation, with the fraction below a nanosecond carried:
// (delta * adj_mult + wall_ns_shifted) >> shift less wall_ns. A narrow reading computes it in
// 32-bit halves: the 32x32->64 product plus the fraction cannot carry out of 64 bits, and
// (hi << 1) << (31 - shift) is hi's part of the low word for every shift below 32.
[[gnu::noinline]] u64 reading_counts_ns_wide(const clock_reading &cr);

[[gnu::always_inline]] inline u64
reading_counts_ns(const clock_reading &cr)
{
	if (cr.narrow) [[likely]] {
		const u32 count = u32(cr.read(cr.clock));
		const u32 delta = (count - u32(cr.last_count)) & u32(cr.mask);
		// Adding just the part below a nanosecond spares the subtraction of wall_ns. With shift 8
		// and wall_ns_shifted 1,000, wall_ns is 3 and the fraction 232; counts worth 100 give (100
		// + 232) >> 8 = 1, as does ((1,000 + 100) >> 8) - 3.
		const u64 sum = u64(delta) * cr.adj_mult + cr.wall_frac_shifted;
		const u32 lo = u32(sum), hi = u32(sum >> 32), shift = cr.shift;
		return u64(hi >> shift) << 32 | (lo >> shift) | ((hi << 1) << (31 - shift));
	}
	return reading_counts_ns_wide(cr);
}

u64
reading_counts_ns_wide(const clock_reading &cr)
{
	return ((clock_delta(cr) * cr.adj_mult + cr.wall_ns_shifted) >> cr.shift) - cr.wall_ns;
}

// Nanoseconds past the last whole wall second: the stored fraction plus the counts since.
[[gnu::always_inline]] inline u64
reading_ns(const clock_reading &cr)
{
	u64 counts_ns = reading_counts_ns(cr);
	return cr.wall_ns + counts_ns;
}

// Monotonic nanoseconds now. Out of line, so that its callers' retry loops keep only the
// sequence and the reading's address across it.
[[gnu::noinline]] ktime_t
reading_mono(const clock_reading &cr)
{
	u64 counts_ns = reading_counts_ns(cr);
	// mono_base already contains wall_ns, so only the nanoseconds of the new counts are added.
	return cr.mono_base + s64(counts_ns);
}

u64
reading_raw_ns(const timekeeper &tk)
{
	const clocksource *cs = tk.cr.clock;
	// The clock's own mult is used here, not adj_mult, which keeps NTP steering out of raw time.
	return cs ? (clock_delta(tk.cr) * cs->mult) >> cs->shift : 0;
}

void
warn_if_suspended(int line)
{
	if (timekeeping_is_suspended)
		warn_slowpath_null(TK_SOURCE, line);
}

// The fraction is below a second but for a moment inside an adjustment: the 64-bit division
// of the normalising step is paid only then.
[[gnu::noinline]] timespec64
tk_wall_normalised(u64 sec, u64 ns)
{
	return timespec64_make(s64(sec), s64(ns));
}

timespec64
tk_wall_now(const timekeeper &tk)
{
	// No counter is read: this is wall time as of the last accumulation. Writers that need the
	// present call timekeeper_catch_up first.
	const u64 ns = tk.cr.wall_ns_shifted >> tk.cr.shift;
	if (ns < u64(NSEC_PER_SEC)) [[likely]]
		return {s64(tk.wall_sec), long(ns)};
	return tk_wall_normalised(tk.wall_sec, ns);
}

void
timekeeper_setup_clock(timekeeper &tk, clocksource *clock)
{
	clocksource *old = tk.cr.clock;
	tk.cr.clock = clock;
	tk.cr.read = clock->read;
	tk.cr.mask = clock->mask;
	tk.cr.last_count = clock->read(clock);

	// The counts nearest to one tick, at least one. A 32,768 Hz clock with shift 10 has mult
	// 31,250,000: 10,240,000,000 / 31,250,000 = 327.68 rounds to 328 counts, worth 10,250,000,000
	// shifted nanoseconds, and interval_remainder holds the difference of -10,000,000.
	u64 counts = div_u64((NTP_INTERVAL_NS << clock->shift) + clock->mult / 2, clock->mult);
	if (!counts)
		counts = 1;
	tk.interval_counts = counts;
	tk.interval_ns_shifted = counts * clock->mult;
	tk.interval_remainder = static_cast<s64>((NTP_INTERVAL_NS << clock->shift) -
						 tk.interval_ns_shifted);
	tk.raw_interval_ns = static_cast<u32>((counts * clock->mult) >> clock->shift);

	// The wall fraction is stored in units of 2^-shift ns, so it is rescaled when the new clock
	// has another shift; otherwise the same number would mean a different time.
	if (old) {
		int shift_change = static_cast<int>(clock->shift) - static_cast<int>(old->shift);
		if (shift_change < 0)
			tk.cr.wall_ns_shifted >>= -shift_change;
		else
			tk.cr.wall_ns_shifted <<= shift_change;
	}
	tk.cr.shift = clock->shift;
	tk.ntp_error_acc = 0;
	// NTP errors carry 32 fractional bits; this is the further shift that takes a value in clock
	// units there.
	tk.ntp_error_shift_bits = 32 - clock->shift;
	tk.ntp_tick_scaled = (NTP_INTERVAL_NS << clock->shift) << tk.ntp_error_shift_bits;
	tk.cr.adj_mult = clock->mult;
	tk.error_step_applied = 0;
}

// Carries whole seconds out of the wall fraction without the NTP second step.
void
tk_normalize_wall(timekeeper &tk)
{
	u64 second = u64(NSEC_PER_SEC) << tk.cr.shift;
	while (tk.cr.wall_ns_shifted >= second) {
		tk.cr.wall_ns_shifted -= second;
		tk.wall_sec++;
	}
}

// Folds the counts up to now into wall and raw time at the current multiplier. Writers do this
// before they set the time or change the clock, so that no elapsed count is lost or valued with
// the new clock's factors.
void
timekeeper_catch_up(timekeeper &tk)
{
	u64 delta = clock_delta(tk.cr);
	tk.cr.last_count = (tk.cr.last_count + delta) & tk.cr.mask;
	tk.cr.wall_ns_shifted += delta * tk.cr.adj_mult;
	tk_normalize_wall(tk);
	u64 raw = (delta * tk.cr.clock->mult) >> tk.cr.clock->shift;
	tk.raw_elapsed = timespec64_make(tk.raw_elapsed.tv_sec, tk.raw_elapsed.tv_nsec + s64(raw));
}

void
timekeeper_set_wall_to_mono(timekeeper &tk, timespec64 wtm)
{
	// real_offset must equal the negated wall_to_mono on entry. A mismatch means one was changed
	// without the other, and it is reported once.
	ktime_t expected = -timespec64_to_ktime(tk.wall_to_mono);
	if (tk.real_offset != expected && !wall_to_mono_warned) {
		wall_to_mono_warned = true;
		warn_slowpath_null(TK_SOURCE, 109);
	}
	tk.wall_to_mono = wtm;
	tk.real_offset = -timespec64_to_ktime(wtm);
	tk.tai_ktime_offset = tk.real_offset + s64(tk.tai_seconds) * NSEC_PER_SEC;
}

void
fast_mono_update(const timekeeper &tk)
{
	// While the sequence is odd, readers take copy[1], so copy[0] can be rewritten; once it is
	// even again they take the fresh copy[0] and copy[1] can follow. A reader that interrupts this
	// function therefore finds the copy it is sent to whole, whichever half is in progress.
	seqcount_write_begin(&fast_mono_copy.seq);
	fast_mono_copy.copy[0] = tk.cr;
	seqcount_write_end(&fast_mono_copy.seq);
	fast_mono_copy.copy[1] = fast_mono_copy.copy[0];
}

void
timekeeping_publish(unsigned flags)
{
	timekeeper &tk = tk_published;
	if (flags & TK_CLEAR_NTP) {
		tk.ntp_error_acc = 0;
		ntp_reset_state();
	}
	// This has to come first: mono_base below uses the wall_ns derived here.
	clock_reading_derive(&tk.cr);
	tk.cr.mono_base = (s64(tk.wall_sec) + tk.wall_to_mono.tv_sec) * NSEC_PER_SEC +
			  tk.wall_to_mono.tv_nsec + s64(tk.cr.wall_ns);
	tk.raw_base = timespec64_to_ktime(tk.raw_elapsed);
	const timespec64 wall = tk_wall_now(tk);
	tk_coarse_wall = {static_cast<long>(wall.tv_sec), wall.tv_nsec};
	// The callbacks run while timekeeper_seq is odd, so they must work from the timekeeper they
	// are handed; reading the clock through tk_read would never finish.
	for (notifier_block *nb = timekeeping_change_chain; nb; nb = nb->next)
		nb->notifier_call(nb, (flags & TK_CLOCK_WAS_SET) ? 1 : 0, &tk);
	// The mirror is taken after the bases are derived, so tk_work receives them too.
	if (flags & TK_MIRROR)
		tk_work = tk;
	fast_mono_update(tk);
}

// Applies a leap second from the NTP step; true when one was applied.
bool
tk_leap_apply(timekeeper &tk, int leap)
{
	if (!leap)
		return false;
	// With leap = -1 wall_sec drops by one while wall_to_mono and tai_seconds each rise by one:
	// wall time repeats a second, and monotonic and TAI time run on.
	tk.wall_sec += leap;
	timekeeper_set_wall_to_mono(tk, timespec64_make(tk.wall_to_mono.tv_sec - leap,
							tk.wall_to_mono.tv_nsec));
	tk.tai_seconds -= leap;
	// Computed again because timekeeper_set_wall_to_mono still used the old tai_seconds.
	tk.tai_ktime_offset = tk.real_offset + s64(tk.tai_seconds) * NSEC_PER_SEC;
	return true;
}

// Carries whole seconds, running NTP's step for each new second; true when a leap second
// set the clock.
bool
tk_carry_seconds(timekeeper &tk)
{
	u64 second = u64(NSEC_PER_SEC) << tk.cr.shift;
	bool clock_set = false;
	while (tk.cr.wall_ns_shifted >= second) {
		tk.cr.wall_ns_shifted -= second;
		tk.wall_sec++;
		clock_set |= tk_leap_apply(tk, ntp_second_step(static_cast<unsigned long>(tk.wall_sec)));
	}
	return clock_set;
}

// Accumulates 2^shift intervals when that many have elapsed; returns the remaining offset.
u64
tk_accumulate_chunk(timekeeper &tk, u64 offset, int shift, bool *clock_set)
{
	u64 counts = tk.interval_counts << shift;
	if (offset < counts)
		return offset;
	offset -= counts;
	tk.cr.last_count = (tk.cr.last_count + counts) & tk.cr.mask;
	tk.cr.wall_ns_shifted += tk.interval_ns_shifted << shift;
	*clock_set |= tk_carry_seconds(tk);

	u64 raw = (u64(tk.raw_interval_ns) << shift) + u64(tk.raw_elapsed.tv_nsec);
	if (raw >= u64(NSEC_PER_SEC)) {
		u32 rem;
		tk.raw_elapsed.tv_sec += div_u64_rem(raw, NSEC_PER_SEC, &rem);
		raw = rem;
	}
	tk.raw_elapsed.tv_nsec = static_cast<long>(raw);

	// The error grows by what NTP wants 2^shift ticks to last and shrinks by what was credited.
	// interval_remainder is added to the credit so that rounding the interval to whole counts does
	// not itself register as error.
	tk.ntp_error_acc += static_cast<s64>(tk.ntp_tick_scaled << shift);
	tk.ntp_error_acc -= static_cast<s64>(
		(tk.interval_ns_shifted + static_cast<u64>(tk.interval_remainder))
		<< (tk.ntp_error_shift_bits + shift));
	return offset;
}

// Changes the multiplier by +-2^adj while keeping the present time where it is.
void
tk_apply_adjustment(timekeeper &tk, s64 offset, bool negative, int adj)
{
	s64 interval = static_cast<s64>(tk.interval_counts);
	s32 mult_adj = 1;
	if (negative) {
		mult_adj = -mult_adj;
		interval = -interval;
		offset = -offset;
	}
	mult_adj = static_cast<s32>(static_cast<u32>(mult_adj) << adj);
	interval = static_cast<s64>(static_cast<u64>(interval) << adj);
	offset = static_cast<s64>(static_cast<u64>(offset) << adj);

	// interval_ns_shifted must stay interval_counts times adj_mult, so both move together. The
	// offset counts still pending will be valued at the new multiplier, so wall time gives that
	// change back: with 500 pending counts, going from 1,000 to 1,001 adds 500 to their worth, and
	// 500 is subtracted here.
	tk.cr.adj_mult += mult_adj;
	tk.interval_ns_shifted += interval;
	tk.cr.wall_ns_shifted -= offset;
	tk.ntp_error_acc -= static_cast<s64>(static_cast<u64>(interval - offset)
					     << tk.ntp_error_shift_bits);
}

void
tk_frequency_adjust(timekeeper &tk, s64 offset)
{
	s64 interval = static_cast<s64>(tk.interval_counts);
	s64 xinterval = static_cast<s64>(tk.interval_ns_shifted);
	// The extra step of one that tk_steer may have applied is a passing correction, so it is left
	// out of the frequency comparison.
	if (tk.error_step_applied)
		xinterval -= interval;
	tk.ntp_tick_scaled = ntp_tick_length_get();
	s64 tick_error = static_cast<s64>(tk.ntp_tick_scaled >> tk.ntp_error_shift_bits);
	tick_error -= xinterval + tk.interval_remainder;
	// One step of the multiplier changes a tick by interval, so an error from zero to one interval
	// is as close as the frequency can get.
	if (tick_error >= 0 && tick_error <= interval)
		return;
	bool negative = tick_error < 0;
	if (negative)
		tick_error = -tick_error;
	// Halving finds a power of two, not the exact step. An error of 5 intervals gives adj = 3, a
	// step of +8; on the next update the error of -3 gives -4, and the remaining error of 1 is
	// within tolerance.
	int adj = 0;
	for (; tick_error > interval; adj++)
		tick_error >>= 1;
	tk_apply_adjustment(tk, offset, negative, adj);
}

void
tk_steer(timekeeper &tk, s64 offset)
{
	tk_frequency_adjust(tk, offset);
	// The remaining error is worked off by running one multiplier step fast while ntp_error_acc is
	// positive and dropping that step once it reaches zero or less. error_step_applied keeps the
	// step from being added or removed twice.
	if (!tk.error_step_applied && tk.ntp_error_acc > 0) {
		tk.error_step_applied = 1;
		tk_apply_adjustment(tk, offset, false, 0);
	} else if (tk.error_step_applied && tk.ntp_error_acc <= 0) {
		tk_apply_adjustment(tk, offset, true, 0);
		tk.error_step_applied = 0;
	}
	const clocksource *cs = tk.cr.clock;
	if (cs->max_adjust && tk.cr.adj_mult > cs->mult + cs->max_adjust && !adjust_warned) {
		adjust_warned = true;
		printk(KERN_WARNING "Adjusting %s more than 11%% (%ld vs %ld)\n", cs->name,
		       static_cast<long>(tk.cr.adj_mult),
		       static_cast<long>(cs->mult + cs->max_adjust));
	}
	// Taking the pending offset back can push the unsigned fraction below zero, where it would
	// read as an enormous time. It is set to zero, and the small jump forward is booked as error
	// to be steered away.
	if (static_cast<s64>(tk.cr.wall_ns_shifted) < 0) {
		s64 lost = -static_cast<s64>(tk.cr.wall_ns_shifted);
		tk.cr.wall_ns_shifted = 0;
		tk.ntp_error_acc += static_cast<s64>(static_cast<u64>(lost) << tk.ntp_error_shift_bits);
	}
}

int
ilog2_u64(u64 v)
{
	// v must not be zero, for which the builtin has no defined result.
	return 63 - __builtin_clzll(v);
}

// Wall time advanced by ts (whole seconds carried, no NTP step) and monotonic kept.
void
tk_wall_advance(timekeeper &tk, const timespec64 &ts)
{
	tk.wall_sec += ts.tv_sec;
	tk.cr.wall_ns_shifted += u64(ts.tv_nsec) << tk.cr.shift;
	tk_normalize_wall(tk);
	timekeeper_set_wall_to_mono(tk, timespec64_sub(tk.wall_to_mono, ts));
}

void
timekeeping_add_sleep(timekeeper &tk, const timespec64 &delta)
{
	if (!timespec64_valid(delta)) {
		printk(KERN_WARNING "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_wall_advance(tk, delta);
	// Wall time and boot_offset both gain the sleep, while monotonic time does not see it.
	tk.boot_offset += timespec64_to_ktime(delta);
	sleep_time_account(delta);
}

timespec64
persistent_clock_read64()
{
	timespec ts;
	persistent_clock_read(&ts);
	return {ts.tv_sec, ts.tv_nsec};
}

// Nanoseconds of a counter interval with the clock's own factors, in chunks small enough
// that the product cannot overflow.
u64
clocksource_counts_to_ns_safe(const clocksource *cs, u64 counts)
{
	// The largest count whose product with mult fits in 64 bits; longer intervals are converted in
	// whole multiples of it plus a rest.
	u64 max = div_u64(~u64(0), cs->mult);
	u64 ns = 0;
	if (counts > max) {
		u64 rem;
		u64 chunks = div64_u64_rem(counts, max, &rem);
		ns = chunks * ((max * cs->mult) >> cs->shift);
		counts = rem;
	}
	return ns + ((counts * cs->mult) >> cs->shift);
}

// Readers' retry loop over the published timekeeper.
template <typename Fn>
auto
tk_read(Fn fn)
{
	// fn can run several times, and on a record that is half written, so it may only compute a
	// value from it. A result counts only when the sequence did not move meanwhile.
	for (;;) {
		unsigned seq = seqcount_read_begin(&timekeeper_seq);
		auto value = fn(tk_published);
		if (!seqcount_read_retry(&timekeeper_seq, seq))
			return value;
	}
}

void
clocks_changed_tell()
{
	clocks_changed_notify();
}

} // namespace

void
clock_reading_derive(clock_reading *cr)
{
	cr->wall_ns = cr->wall_ns_shifted >> cr->shift;
	// A clock not yet bound is never narrow: that sends start-up readers to the wide path, whose
	// clock_delta tests for a null read.
	cr->narrow = cr->read && cr->mask <= 0xffffffffu && cr->shift < 32;
	cr->wall_frac_shifted =
		cr->narrow ? u32(cr->wall_ns_shifted - (cr->wall_ns << cr->shift)) : 0;
}

u64
clock_reading_wall_ns(const clock_reading &cr)
{
	return reading_ns(cr);
}

timekeeper *
timekeeper_published()
{
	return &tk_published;
}

void
timekeeper_seq_write_begin()
{
	seqcount_write_begin(&timekeeper_seq);
}

void
timekeeper_seq_write_end()
{
	seqcount_write_end(&timekeeper_seq);
}

ktime_t
ktime_get()
{
	warn_if_suspended(538);
	return tk_read([](const timekeeper &tk) { return reading_mono(tk.cr); });
}

ktime_t
ktime_get_with_offset(int which)
{
	warn_if_suspended(564);
	return tk_read([which](const timekeeper &tk) {
		ktime_t offset = which == TK_OFFS_BOOT ? tk.boot_offset
				 : which == TK_OFFS_TAI ? tk.tai_ktime_offset
							: tk.real_offset;
		return reading_mono(tk.cr) + offset;
	});
}

ktime_t
ktime_mono_to_any(ktime_t mono, int which)
{
	return tk_read([mono, which](const timekeeper &tk) {
		ktime_t offset = which == TK_OFFS_BOOT ? tk.boot_offset
				 : which == TK_OFFS_TAI ? tk.tai_ktime_offset
							: tk.real_offset;
		return mono + offset;
	});
}

ktime_t
ktime_get_raw()
{
	return tk_read([](const timekeeper &tk) { return tk.raw_base + s64(reading_raw_ns(tk)); });
}

void
ktime_get_ts64(timespec64 *ts)
{
	warn_if_suspended(634);
	*ts = tk_read([](const timekeeper &tk) {
		return timespec64_make(s64(tk.wall_sec) + tk.wall_to_mono.tv_sec,
				       s64(reading_ns(tk.cr)) + tk.wall_to_mono.tv_nsec);
	});
}

u64
ktime_get_mono_fast_ns()
{
	for (;;) {
		// The sequence is read raw, odd values included, since its low bit picks the copy. Waiting
		// for an even value would hang a caller that interrupted the writer. The fence stops the
		// compiler from reading the copy before the sequence.
		unsigned seq = fast_mono_copy.seq.sequence;
		__atomic_signal_fence(__ATOMIC_SEQ_CST);
		const clock_reading &cr = fast_mono_copy.copy[seq & 1];
		u64 now = u64(reading_mono(cr));
		if (!seqcount_read_retry(&fast_mono_copy.seq, seq))
			return now;
	}
}

int
__getnstimeofday64(timespec64 *ts)
{
	*ts = tk_read([](const timekeeper &tk) {
		return timespec64_make(s64(tk.wall_sec), s64(reading_ns(tk.cr)));
	});
	// The time is filled in even when -EAGAIN is returned.
	return timekeeping_is_suspended ? -EAGAIN : 0;
}

void
getnstimeofday64(timespec64 *ts)
{
	if (__getnstimeofday64(ts))
		warn_slowpath_null(TK_SOURCE, 527);
}

void
do_gettimeofday(timeval *tv)
{
	timespec64 now;
	getnstimeofday64(&now);
	tv->tv_sec = static_cast<long>(now.tv_sec);
	tv->tv_usec = now.tv_nsec / 1000;
}

void
getrawmonotonic(timespec *ts)
{
	timespec64 raw = tk_read([](const timekeeper &tk) {
		return timespec64_make(tk.raw_elapsed.tv_sec,
				       s64(tk.raw_elapsed.tv_nsec) + s64(reading_raw_ns(tk)));
	});
	ts->tv_sec = static_cast<long>(raw.tv_sec);
	ts->tv_nsec = raw.tv_nsec;
}

unsigned long
get_seconds()
{
	return static_cast<unsigned long>(tk_published.wall_sec);
}

timespec
current_kernel_time()
{
	for (;;) {
		const unsigned seq = seqcount_read_begin(&timekeeper_seq);
		const timespec now = tk_coarse_wall;
		if (!seqcount_read_retry(&timekeeper_seq, seq))
			return now;
	}
}

timespec
monotonic_coarse_get()
{
	timespec64 now = tk_read([](const timekeeper &tk) {
		timespec64 wall = tk_wall_now(tk);
		return timespec64_make(wall.tv_sec + tk.wall_to_mono.tv_sec,
				       s64(wall.tv_nsec) + tk.wall_to_mono.tv_nsec);
	});
	return {static_cast<long>(now.tv_sec), now.tv_nsec};
}

void
getboottime(timespec *ts)
{
	// Wall time less monotonic and sleep time is the moment of boot. At wall time 1,000 s, with
	// 300 s of monotonic time and 100 s asleep, this is 700 - 100 = 600.
	timespec64 boot = ktime_to_timespec64(tk_published.real_offset - tk_published.boot_offset);
	ts->tv_sec = static_cast<long>(boot.tv_sec);
	ts->tv_nsec = boot.tv_nsec;
}

ktime_t
timekeeping_offsets_at_tick(ktime_t *real, ktime_t *boot, ktime_t *tai)
{
	for (;;) {
		unsigned seq = seqcount_read_begin(&timekeeper_seq);
		const timekeeper &tk = tk_published;
		// The base dates from the last publish, with no counter read. The outputs are written on
		// every attempt, and only the values left on return belong together.
		ktime_t base = tk.cr.mono_base;
		*real = tk.real_offset;
		*boot = tk.boot_offset;
		*tai = tk.tai_ktime_offset;
		if (!seqcount_read_retry(&timekeeper_seq, seq))
			return base;
	}
}

ktime_t
timekeeping_offsets_now(ktime_t *real, ktime_t *boot, ktime_t *tai)
{
	for (;;) {
		unsigned seq = seqcount_read_begin(&timekeeper_seq);
		const timekeeper &tk = tk_published;
		ktime_t base = reading_mono(tk.cr);
		*real = tk.real_offset;
		*boot = tk.boot_offset;
		*tai = tk.tai_ktime_offset;
		if (!seqcount_read_retry(&timekeeper_seq, seq))
			return base;
	}
}

int
timekeeping_hres_capable()
{
	return tk_read([](const timekeeper &tk) {
		return tk.cr.clock ? int(tk.cr.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES) : 0;
	});
}

s32
timekeeping_tai_offset()
{
	return tk_read([](const timekeeper &tk) { return tk.tai_seconds; });
}

void
timekeeping_tai_offset_set_locked(s32 tai)
{
	lock_assert_held(&timekeeper_seq);
	tk_published.tai_seconds = tai;
	tk_published.tai_ktime_offset = tk_published.real_offset + s64(tai) * NSEC_PER_SEC;
	// The caller already holds the write section. Without TK_MIRROR the next wall_time_update
	// would restore the old TAI offset from tk_work.
	timekeeping_publish(TK_MIRROR | TK_CLOCK_WAS_SET);
}

void
wall_time_update()
{
	bool leap = false;
	{
		irq_guard irqs;
		if (timekeeping_is_suspended)
			return;
		timekeeper &tk = tk_work;
		u64 offset = clock_delta(tk.cr);
		if (offset < tk.interval_counts)
			return;

		// Long gaps are taken in shrinking powers of two, not tick by tick. For an interval of
		// 1,000 counts and an offset of 5,500 the shift starts at 12 - 9 = 3; 8,000 is too much,
		// 4,000 leaves 1,500, 2,000 is too much, and 1,000 leaves 500 for tk_steer.
		int shift = ilog2_u64(offset) - ilog2_u64(tk.interval_counts);
		if (shift < 0)
			shift = 0;
		// Keeps the tick length shifted by this much below 2^63, so that the signed error sum can
		// take it.
		int max_shift = 62 - ilog2_u64(ntp_tick_length_get());
		if (shift > max_shift)
			shift = max_shift;
		while (offset >= tk.interval_counts) {
			offset = tk_accumulate_chunk(tk, offset, shift, &leap);
			if (offset < tk.interval_counts << shift)
				shift--;
		}
		tk_steer(tk, static_cast<s64>(offset));
		// tk_steer may have moved the fraction over a second boundary, so seconds are carried once
		// more.
		leap |= tk_carry_seconds(tk);

		seqcount_write_guard section(&timekeeper_seq);
		// TK_MIRROR is not needed: tk_work is the source, and the accumulation does not use the
		// derived fields that it lacks.
		tk_published = tk;
		timekeeping_publish(leap ? TK_CLOCK_WAS_SET : 0);
	}
	if (leap)
		clocks_changed_later();
}

int
do_settimeofday(const timespec64 *ts)
{
	if (!timespec64_valid(*ts))
		return -EINVAL;
	{
		irq_guard irqs;
		// Declared after the interrupt guard and so released before it. If interrupts came back
		// while the sequence was odd, a reader in a handler would spin on this writer forever.
		seqcount_write_guard section(&timekeeper_seq);
		timekeeper &tk = tk_published;
		timekeeper_catch_up(tk);
		timespec64 delta = timespec64_sub(*ts, tk_wall_now(tk));
		// Monotonic time stays put: with wall 100 s and wall_to_mono -90 s, setting 160 s gives a
		// delta of 60 and a wall_to_mono of -150 s, still 10 s together.
		timekeeper_set_wall_to_mono(tk, timespec64_sub(tk.wall_to_mono, delta));
		tk.wall_sec = static_cast<u64>(ts->tv_sec);
		tk.cr.wall_ns_shifted = u64(ts->tv_nsec) << tk.cr.shift;
		timekeeping_publish(TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	}
	clocks_changed_tell();
	return 0;
}

int
timekeeping_inject_offset(const timespec *ts)
{
	// The fraction may not be negative, so a step back puts its sign in the seconds: -0.25 s is
	// passed as -1 s and 750,000,000 ns.
	if (static_cast<unsigned long>(ts->tv_nsec) >= static_cast<unsigned long>(NSEC_PER_SEC))
		return -EINVAL;
	int rc = 0;
	{
		irq_guard irqs;
		seqcount_write_guard section(&timekeeper_seq);
		timekeeper &tk = tk_published;
		timekeeper_catch_up(tk);
		timespec64 delta = {ts->tv_sec, ts->tv_nsec};
		timespec64 wall = tk_wall_now(tk);
		timespec64 moved = timespec64_make(wall.tv_sec + delta.tv_sec,
						   s64(wall.tv_nsec) + delta.tv_nsec);
		if (moved.tv_sec < 0 || moved.tv_sec > KTIME_SEC_MAX)
			rc = -EINVAL;
		else
			tk_wall_advance(tk, delta);
		// Published even when the offset is refused, because timekeeper_catch_up has already moved
		// last_count. Readers would otherwise add the newer, smaller delta to the older bases and
		// see time go back.
		timekeeping_publish(TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	}
	clocks_changed_tell();
	return rc;
}

int
timekeeping_switch_clocksource(clocksource *cs)
{
	if (tk_published.cr.clock == cs)
		return 0;
	{
		irq_guard irqs;
		seqcount_write_guard section(&timekeeper_seq);
		timekeeper &tk = tk_published;
		timekeeper_catch_up(tk);
		// The new clock's module is pinned before its enable is called, and the old clock is
		// disabled and released only after the new one is in place. If enable fails, the reference
		// is returned and the old clock keeps running.
		if (try_module_get(cs->owner)) {
			if (!cs->enable || !cs->enable(cs)) {
				clocksource *old = tk.cr.clock;
				timekeeper_setup_clock(tk, cs);
				if (old->disable)
					old->disable(old);
				module_put(old->owner);
			} else {
				module_put(cs->owner);
			}
		}
		timekeeping_publish(TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	}
	tick_clock_change_note();
	// A failed pin or enable shows only here, by the clock that is still in use.
	return tk_published.cr.clock == cs ? 0 : -1;
}

int
timekeeping_on_suspend()
{
	suspend_wall_time = persistent_clock_read64();
	if (suspend_wall_time.tv_sec || suspend_wall_time.tv_nsec)
		persistent_clock_present = true;
	{
		irq_guard irqs;
		seqcount_write_guard section(&timekeeper_seq);
		timekeeper &tk = tk_published;
		timekeeper_catch_up(tk);
		timekeeping_is_suspended = 1;
		timespec64 delta = timespec64_sub(tk_wall_now(tk), suspend_wall_time);
		timespec64 dd = timespec64_sub(delta, previous_suspend_delta);
		// Differences from the last suspend of at least -1 s and below 2 s are treated as clock
		// granularity and added to the suspend time, so they do not build up over many cycles. If
		// wall time led by 0.3 s last time and by 0.8 s now, 0.5 s is added and the lead is 0.3 s
		// again. Larger ones start a new reference.
		if (dd.tv_sec >= 2 || dd.tv_sec <= -2) {
			previous_suspend_delta = delta;
		} else {
			suspend_wall_time = timespec64_make(suspend_wall_time.tv_sec + dd.tv_sec,
							    s64(suspend_wall_time.tv_nsec) + dd.tv_nsec);
		}
		timekeeping_publish(TK_MIRROR);
	}
	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, nullptr);
	clocksources_suspend_all();
	clockevents_suspend_all();
	return 0;
}

void
timekeeping_on_resume()
{
	timespec64 now_pc = persistent_clock_read64();
	clockevents_resume_all();
	clocksources_resume_all();
	{
		irq_guard irqs;
		seqcount_write_guard section(&timekeeper_seq);
		timekeeper &tk = tk_published;
		clocksource *cs = tk.cr.clock;
		u64 count = cs->read(cs);
		timespec64 sleep = {0, 0};
		bool slept = false;
		// A counter that ran through the sleep measures it best. It is trusted only if it stands
		// above last_count; otherwise the persistent clock decides, and if that has not advanced
		// either, no sleep is added.
		if ((cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP) && count > tk.cr.last_count) {
			u64 ns = clocksource_counts_to_ns_safe(cs, (count - tk.cr.last_count) & tk.cr.mask);
			sleep = timespec64_make(0, static_cast<s64>(ns));
			slept = true;
		} else if (now_pc.tv_sec > suspend_wall_time.tv_sec ||
			   (now_pc.tv_sec == suspend_wall_time.tv_sec &&
			    now_pc.tv_nsec > suspend_wall_time.tv_nsec)) {
			sleep = timespec64_sub(now_pc, suspend_wall_time);
			slept = true;
		}
		if (slept)
			timekeeping_add_sleep(tk, sleep);
		// The sleep is accounted for by now, so counting restarts here. With the old last_count a
		// counter that kept running would add the sleep twice, and one that was reset would show a
		// huge masked delta.
		tk.cr.last_count = count;
		tk.ntp_error_acc = 0;
		timekeeping_is_suspended = 0;
		timekeeping_publish(TK_MIRROR | TK_CLOCK_WAS_SET);
	}
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
	hrtimers_resume();
}

int
pvclock_gtod_register_notifier(notifier_block *nb)
{
	irq_guard irqs;
	notifier_block **link = &timekeeping_change_chain;
	// The chain runs from high to low priority, and equal priorities keep their order of
	// registration.
	while (*link && (*link)->priority >= nb->priority)
		link = &(*link)->next;
	nb->next = *link;
	*link = nb;
	// The new listener gets the current state at once, flagged as a clock change, rather than
	// waiting for the next publish.
	nb->notifier_call(nb, 1, &tk_published);
	return 0;
}

int
pvclock_gtod_unregister_notifier(notifier_block *nb)
{
	irq_guard irqs;
	for (notifier_block **link = &timekeeping_change_chain; *link; link = &(*link)->next) {
		if (*link == nb) {
			*link = nb->next;
			return 0;
		}
	}
	return -ENOENT;
}

void
persistent_clock_read(timespec *ts)
{
	// Zero is the value that start-up and suspend take to mean no persistent clock.
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

void
boot_clock_read(timespec *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

__init void
timekeeping_boot_init()
{
	timespec64 now = persistent_clock_read64();
	if (!timespec64_valid(now)) {
		printk(KERN_WARNING "WARNING: Persistent clock returned invalid value!\n"
				    "         Check your CMOS/BIOS settings.\n");
		now = {0, 0};
	} else if (now.tv_sec || now.tv_nsec) {
		persistent_clock_present = true;
	}
	timespec boot_raw;
	boot_clock_read(&boot_raw);
	timespec64 boot = {boot_raw.tv_sec, boot_raw.tv_nsec};
	if (!timespec64_valid(boot)) {
		printk(KERN_WARNING "WARNING: Boot clock returned invalid value!\n"
				    "         Check your CMOS/BIOS settings.\n");
		boot = {0, 0};
	}

	irq_guard irqs;
	seqcount_write_guard section(&timekeeper_seq);
	timekeeper &tk = tk_published;
	ntp_reset_state();
	clocksource *clock = clocksource_default();
	if (clock->enable)
		clock->enable(clock);
	timekeeper_setup_clock(tk, clock);
	tk.wall_sec = static_cast<u64>(now.tv_sec);
	tk.cr.wall_ns_shifted = u64(now.tv_nsec) << tk.cr.shift;
	tk.raw_elapsed = {0, 0};
	tk.raw_base = 0;
	// Without a boot time the present wall time stands in for it, so wall_to_mono cancels wall
	// time and the monotonic clock starts at zero.
	if (!boot.tv_sec && !boot.tv_nsec)
		boot = tk_wall_now(tk);
	timekeeper_set_wall_to_mono(tk, timespec64_make(-boot.tv_sec, -s64(boot.tv_nsec)));
	// This first mirror fills tk_work with the clock and its interval, which wall_time_update
	// needs before it can accumulate.
	timekeeping_publish(TK_MIRROR);
}

} // namespace kernel
