// Clock sources: free-running counters that timekeeping reads to interpolate time between
// ticks. The registry keeps them in rating order and chooses the one timekeeping uses: the
// best rated, or the one the user names. Registration, selection and the sysfs texts run in
// process context under the registry's mutex.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct module;

// Flags.
constexpr unsigned long CLOCK_SOURCE_IS_CONTINUOUS = 0x01;
constexpr unsigned long CLOCK_SOURCE_VALID_FOR_HRES = 0x20;	// set by the registry
constexpr unsigned long CLOCK_SOURCE_SUSPEND_NONSTOP = 0x80;

constexpr u64
clocksource_mask(unsigned bits)
{
	return bits < 64 ? (u64(1) << bits) - 1 : ~u64(0);
}

// The provider owns the record. read is required; the others may be null.
struct clocksource {
	u64 (*read)(clocksource *cs);
	u64 mask;
	u32 mult;		// ns = (counts * mult) >> shift
	u32 shift;
	u64 max_idle_time_ns;	// longest the counter may go unread
	u32 max_adjust;		// largest change of mult NTP may make: 11% of mult
	const char *name;
	list_link list;		// in the registry; points to itself when not listed
	int rating;
	int (*enable)(clocksource *cs);	// non-zero refuses activation
	void (*disable)(clocksource *cs);
	unsigned long flags;
	void (*suspend)(clocksource *cs);
	void (*resume)(clocksource *cs);
	module *owner;		// pinned while the clock source is active
};

// Computes the factors from frequency / scale counts per second, then registers; 0.
int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq);
inline int
clocksource_register_hz(clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}
// Registers a clock source whose mult and shift are preset; 0.
int clocksource_register(clocksource *cs);
// Recomputes mult, shift, max_adjust and max_idle_time_ns from the frequency.
void __clocksource_updatefreq_scale(clocksource *cs, u32 scale, u32 freq);
void clocksource_change_rating(clocksource *cs, int rating);
// 0, or -EBUSY when it is active and nothing can replace it.
[[nodiscard]] int clocksource_unregister(clocksource *cs);

// (value * mult) >> shift converts a quantity in units of from per second into units of to
// per second, without overflow for up to max_seconds' worth.
void clock_scale_factors_compute(u32 *mult, u32 *shift, u32 from, u32 to, u32 max_seconds);
// Nanoseconds of the longest count interval that converts without overflow under the
// largest NTP adjustment.
u64 clocksource_max_cycles_ns(u32 mult, u32 shift, u32 max_adjust, u64 mask);

// The selection; callers hold the registry mutex.
void clocksource_select_best(bool skip_current);
// Opens the selection (at the file-system init level); 0.
int clocksource_boot_done();
void clocksources_suspend_all();
void clocksources_resume_all();
// The "jiffies" clock source, timekeeping's start-up clock.
clocksource *clocksource_default();
// The clock source last switched to.
clocksource *clocksource_active();

// The texts of the "clocksource" sysfs device's files: a show fills buf (one page) and
// returns its length; a store returns count or a negative error.
[[nodiscard]] ssize_t current_clocksource_show(char *buf);
[[nodiscard]] ssize_t current_clocksource_store(const char *buf, size_t count);
[[nodiscard]] ssize_t available_clocksource_show(char *buf);
[[nodiscard]] ssize_t unbind_clocksource_store(const char *buf, size_t count);
// Copies a written clock name (1 to 31 bytes, one trailing newline dropped) into dst[32];
// the length, or -EINVAL.
[[nodiscard]] ssize_t sysfs_clock_name_get(char *dst, const char *buf, size_t count);

// A counter with its conversion, for timecounter users.
struct cycle_counter {
	u64 (*read)(const cycle_counter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const cycle_counter *cc;
	u64 cycle_last;
	u64 nsec;
};

void timecounter_init(timecounter *tc, const cycle_counter *cc, u64 start_ns);
// Advances to the counter's present value and returns the nanoseconds.
u64 timecounter_read(timecounter *tc);
// The time of a count near the last read one (before or after it); stores nothing.
u64 timecounter_cyc2time(const timecounter *tc, u64 count);

} // namespace kernel
