// The NTP clock discipline's kernel side: the state adjtimex sets, the length of each tick
// that timekeeping accumulates, the per-second slew and the leap-second state machine.
//
// Units: one NTP interval is one tick (100 per second); lengths are nanoseconds << 32.
// Every variable here changes only with interrupts disabled: the per-second step runs in
// the tick's accumulation, the adjtimex core under the timekeeper's sequence counter.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/text/kstrtox.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

// Turns the adjtimex settings into one number, ntp_tick_length_scaled, which ntp_tick_length_get
// hands out as the length of a tick. ntp_frequency_update computes its steady part from tick
// length, boot adjustment and frequency; ntp_second_step restarts from that base each second and
// adds a share of time_offset and of adjtime_remaining. timekeeping_adjtimex validates a request,
// applies a clock step, then runs ntp_adjtimex_core, which changes the state and fills the record
// with the result.
constexpr int NTP_SCALE_SHIFT = 32;
constexpr long NTP_INTERVAL_FREQ = 100;
constexpr long NTP_PHASE_LIMIT = 16000000;	// us
constexpr s64 MAXPHASE = 500000000;		// ns
constexpr s64 MAXFREQ_SCALED = s64(500000) << NTP_SCALE_SHIFT;
constexpr s64 PPM_SCALE = s64(1000) << 16;
// The + 1 matters when a frequency is read back: with 34359738, a setting of 65536 (1 ppm) would
// return as 65535.
constexpr s64 PPM_SCALE_INV = 34359739;		// 2^51 / PPM_SCALE + 1
constexpr int PPM_SCALE_INV_SHIFT = 19;
constexpr long MAXTC = 10;
constexpr long MAX_TICKADJ = 500;		// us per second, single-shot slew
constexpr long SHIFT_PLL = 2;
constexpr long SHIFT_FLL = 2;
constexpr long MINSEC = 256;
constexpr long MAXSEC = 2048;
constexpr long TICK_US = 10000;

int time_state = TIME_OK;
int time_status = STA_UNSYNC;
s64 time_offset;
long time_constant = 2;
long time_maxerror = NTP_PHASE_LIMIT;
long time_esterror = NTP_PHASE_LIMIT;
s64 time_freq;
long time_reftime;
long adjtime_remaining;
s64 ntp_tick_adj;
unsigned long tick_length_us = TICK_US;
unsigned long tick_ns;
u64 ntp_tick_length_base;
u64 ntp_tick_length_scaled;

// Arithmetic shift that rounds toward zero for negative values.
s64
shift_right(s64 value, int shift)
{
	// A plain >> rounds down, so a negative offset would never decay past -1. Here -5 shifted by 1
	// gives -2, not -3.
	return value < 0 ? -static_cast<s64>(static_cast<u64>(-value) >> shift)
			 : static_cast<s64>(static_cast<u64>(value) >> shift);
}

s64
clamp_s64(s64 value, s64 low, s64 high)
{
	return value < low ? low : value > high ? high : value;
}

bool
caller_may_set_time()
{
	return task_has_capability_noaudit(get_current(), CAP_SYS_TIME);
}

s64
ntp_offset_fll(s64 offset, long secs)
{
	time_status &= ~STA_MODE;
	// The frequency-locked term needs at least 256 s between updates, and more than 2048 s unless
	// STA_FLL asks for it. The lower bound also keeps a zero secs away from the division.
	if (secs < MINSEC || (!(time_status & STA_FLL) && secs <= MAXSEC))
		return 0;
	time_status |= STA_MODE;
	return div64_s64(offset * (s64(1) << (NTP_SCALE_SHIFT - SHIFT_FLL)), secs);
}

void
ntp_offset_update(long offset)
{
	s64 ns = offset;
	if (!(time_status & STA_NANO))
		ns *= 1000;
	ns = clamp_s64(ns, -MAXPHASE, MAXPHASE);

	long now = static_cast<long>(get_seconds());
	// With the frequency held, zero seconds make both terms below zero, so time_freq stays put
	// while the phase offset is still taken.
	long secs = (time_status & STA_FREQHOLD) ? 0 : now - time_reftime;
	time_reftime = now;

	s64 freq_adj = ntp_offset_fll(ns, secs);
	long pll_limit = 1L << (SHIFT_PLL + 1 + time_constant);
	if (secs > pll_limit)
		secs = pll_limit;
	// The exponent is 32 - 2 * (4 + time_constant). It is 4 at MAXTC and would turn negative at
	// 13, so time_constant must stay clamped.
	freq_adj += ns * secs * (s64(1) << (NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + time_constant)));
	time_freq = clamp_s64(freq_adj + time_freq, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	// Stored as a share per tick: an offset of 1.6 ms becomes 16000 ns << 32, and 100 ticks carry
	// the whole.
	time_offset = div_s64(ns * (s64(1) << NTP_SCALE_SHIFT), NTP_INTERVAL_FREQ);
}

void
ntp_status_apply(int status)
{
	// Leaving PLL mode also drops the STA_RONLY bits, which the merge below would otherwise carry
	// over.
	if ((time_status & STA_PLL) && !(status & STA_PLL)) {
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
	}
	// Starts the interval at the moment PLL mode begins, so the first offset is not weighed over
	// the time before it.
	if (!(time_status & STA_PLL) && (status & STA_PLL))
		time_reftime = static_cast<long>(get_seconds());
	time_status = (time_status & STA_RONLY) | (status & ~STA_RONLY);
}

void
ntp_modes_apply(timex *txc, s32 *tai)
{
	// The order counts: status and units come first, since the time constant and the offset are
	// read by them, and the constant precedes the offset that uses it. If both unit flags are set,
	// ADJ_MICRO wins.
	if (txc->modes & ADJ_STATUS)
		ntp_status_apply(txc->status);
	if (txc->modes & ADJ_NANO)
		time_status |= STA_NANO;
	if (txc->modes & ADJ_MICRO)
		time_status &= ~STA_NANO;
	if (txc->modes & ADJ_FREQUENCY)
		time_freq = clamp_s64(s64(txc->freq) * PPM_SCALE, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	if (txc->modes & ADJ_MAXERROR)
		time_maxerror = txc->maxerror;
	if (txc->modes & ADJ_ESTERROR)
		time_esterror = txc->esterror;
	if (txc->modes & ADJ_TIMECONST) {
		long constant = txc->constant;
		// In microsecond mode a constant of 2 is kept as 6, and 8 becomes 12 and is clamped to 10.
		if (!(time_status & STA_NANO))
			constant += 4;
		time_constant = constant < 0 ? 0 : constant > MAXTC ? MAXTC : constant;
	}
	if ((txc->modes & ADJ_TAI) && txc->constant > 0)
		*tai = static_cast<s32>(txc->constant);
	if ((txc->modes & ADJ_OFFSET) && (time_status & STA_PLL))
		ntp_offset_update(txc->offset);
	if (txc->modes & ADJ_TICK)
		tick_length_us = static_cast<unsigned long>(txc->tick);
	if (txc->modes & (ADJ_TICK | ADJ_FREQUENCY | ADJ_OFFSET))
		ntp_frequency_update();
}

__init int
ntp_tick_adj_setup(char *text)
{
	long value;
	int rc = kstrtol(text, 0, &value);
	if (rc)
		return rc;
	// Nanoseconds per second, in the scale of the sum in ntp_frequency_update, which picks it up
	// on its next run.
	ntp_tick_adj = s64(value) << NTP_SCALE_SHIFT;
	return 1;
}
boot_option_register(ntp_tick_adj, "ntp_tick_adj=", ntp_tick_adj_setup);

} // namespace

void
ntp_frequency_update()
{
	u64 second = (u64(tick_length_us) * 1000 * NTP_INTERVAL_FREQ) << NTP_SCALE_SHIFT;
	// Negative adjustments wrap in u64 and so subtract correctly.
	second += static_cast<u64>(ntp_tick_adj);
	second += static_cast<u64>(time_freq);
	u64 base = div_u64(second, NTP_INTERVAL_FREQ);
	tick_ns = static_cast<unsigned long>(base >> NTP_SCALE_SHIFT);
	// Only the change of base is added, so the slew already chosen for the current second
	// survives.
	ntp_tick_length_scaled += base - ntp_tick_length_base;
	ntp_tick_length_base = base;
}

void
ntp_reset_state()
{
	adjtime_remaining = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;
	ntp_frequency_update();
	// Unlike a frequency update, a reset discards the running slew too; time_freq and
	// tick_length_us are kept.
	ntp_tick_length_scaled = ntp_tick_length_base;
	time_offset = 0;
}

void
ntp_boot_init()
{
	ntp_reset_state();
}

u64
ntp_tick_length_get()
{
	return ntp_tick_length_scaled;
}

int
ntp_second_step(unsigned long secs)
{
	int leap = 0;
	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS)
			time_state = TIME_INS;
		else if (time_status & STA_DEL)
			time_state = TIME_DEL;
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			time_state = TIME_OK;
		} else if (secs % 86400 == 0) {
			// At secs = 86400 the -1 repeats the last second of the day.
			leap = -1;
			time_state = TIME_OOP;
			printk(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			time_state = TIME_OK;
		} else if ((secs + 1) % 86400 == 0) {
			// At secs = 86399 the 1 skips 23:59:59.
			leap = 1;
			time_state = TIME_WAIT;
			printk(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		// Holds here until both request flags are cleared; otherwise a flag left set would arm
		// another leap for the next midnight.
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	}

	// The error bound grows 500 us a second: from 0 it reaches the limit after 32000 steps, and
	// the next one marks the clock unsynchronised.
	time_maxerror += MAX_TICKADJ;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	ntp_tick_length_scaled = ntp_tick_length_base;
	// With time_constant 2 the shift is 4, so a sixteenth of what remains is worked off each
	// second.
	s64 delta = shift_right(time_offset, static_cast<int>(SHIFT_PLL + time_constant));
	time_offset -= delta;
	ntp_tick_length_scaled += static_cast<u64>(delta);

	s64 slew_ns;
	// A remainder of 1200 us takes three seconds, at 5000, 5000 and 2000 ns per tick.
	if (adjtime_remaining > MAX_TICKADJ) {
		adjtime_remaining -= MAX_TICKADJ;
		slew_ns = MAX_TICKADJ * NSEC_PER_USEC / NTP_INTERVAL_FREQ;
	} else if (adjtime_remaining < -MAX_TICKADJ) {
		adjtime_remaining += MAX_TICKADJ;
		slew_ns = -MAX_TICKADJ * NSEC_PER_USEC / NTP_INTERVAL_FREQ;
	} else {
		slew_ns = s64(adjtime_remaining) * NSEC_PER_USEC / NTP_INTERVAL_FREQ;
		adjtime_remaining = 0;
	}
	ntp_tick_length_scaled += static_cast<u64>(slew_ns * (s64(1) << NTP_SCALE_SHIFT));
	return leap;
}

int
ntp_timex_validate(const timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		if (!(txc->modes & ADJ_OFFSET_SINGLESHOT & ~ADJ_ADJTIME))
			return -EINVAL;
		// In an adjtime request the ADJ_NANO bit marks a pure query: it needs no capability, and
		// ntp_adjtimex_core leaves adjtime_remaining alone.
		if (!(txc->modes & ADJ_NANO) && !caller_may_set_time())
			return -EPERM;
	} else {
		if (txc->modes && !caller_may_set_time())
			return -EPERM;
		if ((txc->modes & ADJ_TICK) &&
		    (txc->tick < 900000 / 100 || txc->tick > 1100000 / 100))
			return -EINVAL;
	}
	// Tested apart because an adjtime query gets this far without a capability check.
	if ((txc->modes & ADJ_SETOFFSET) && !caller_may_set_time())
		return -EPERM;
	return 0;
}

int
ntp_adjtimex_core(timex *txc, const timespec64 *ts, s32 *tai)
{
	if (txc->modes & ADJ_ADJTIME) {
		long save = adjtime_remaining;
		if (!(txc->modes & ADJ_NANO)) {
			adjtime_remaining = txc->offset;
			ntp_frequency_update();
		}
		txc->offset = save;
	} else {
		if (txc->modes)
			ntp_modes_apply(txc, tai);
		s64 offset = shift_right(time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
		if (!(time_status & STA_NANO))
			offset /= 1000;
		txc->offset = static_cast<long>(offset);
	}

	int result = time_state;
	if (time_status & (STA_UNSYNC | STA_CLOCKERR))
		result = TIME_ERROR;

	// Undoes the PPM_SCALE multiplication without a division: 1000 ns << 32 comes back as 65536.
	txc->freq = static_cast<long>(
		shift_right((time_freq >> PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV, NTP_SCALE_SHIFT));
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = static_cast<long>(MAXFREQ_SCALED / PPM_SCALE);
	txc->tick = static_cast<long>(tick_length_us);
	txc->tai = *tai;
	txc->ppsfreq = txc->jitter = txc->stabil = 0;
	txc->jitcnt = txc->calcnt = txc->errcnt = txc->stbcnt = 0;
	txc->shift = 0;
	txc->time.tv_sec = static_cast<long>(ts->tv_sec);
	txc->time.tv_usec = (time_status & STA_NANO) ? ts->tv_nsec : ts->tv_nsec / 1000;
	return result;
}

int
timekeeping_adjtimex(timex *txc)
{
	int rc = ntp_timex_validate(txc);
	if (rc)
		return rc;
	// Stepped before the time is read, so the record returned shows the new time.
	if (txc->modes & ADJ_SETOFFSET) {
		timespec delta = {txc->time.tv_sec, txc->time.tv_usec};
		if (!(txc->modes & ADJ_NANO))
			delta.tv_nsec *= 1000;
		rc = timekeeping_inject_offset(&delta);
		if (rc < 0)
			return rc;
	}
	timespec64 now;
	getnstimeofday64(&now);

	s32 tai_before;
	s32 tai;
	{
		// Keeps this processor's tick from running ntp_second_step on half-changed state. The
		// notification waits until the sequence is closed and interrupts are restored.
		irq_guard irqs;
		timekeeper_seq_write_begin();
		tai_before = tai = timekeeper_published()->tai_seconds;
		rc = ntp_adjtimex_core(txc, &now, &tai);
		if (tai != tai_before)
			timekeeping_tai_offset_set_locked(tai);
		timekeeper_seq_write_end();
	}
	if (tai != tai_before)
		clocks_changed_notify();
	ntp_rtc_sync_kick();
	return rc;
}

bool persistent_clock_local;

// The battery-backed clock is written every 11 minutes from a delayed work item once the
// clock is synchronised; there is no delayed work yet and this board has no such clock
// (its update hook does nothing), so a kick has nothing to start.
void
ntp_rtc_sync_kick()
{
}

int
ntp_time_state()
{
	// The raw state; adjtimex reports TIME_ERROR instead while the clock is unsynchronised.
	return time_state;
}

int
ntp_time_status()
{
	return time_status;
}

long
ntp_adjtime_remaining()
{
	return adjtime_remaining;
}

s64
ntp_tick_adj_get()
{
	return ntp_tick_adj;
}

} // namespace kernel
