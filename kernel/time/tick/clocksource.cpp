// The clock-source registry: conversion factors, the list in rating order, the choice of
// the clock timekeeping uses and the texts of the "clocksource" sysfs files.
//
// Lock: clocksource_list_mutex guards the list, the active clock, the override and the
// selection's opening; the switch itself runs inside timekeeping with interrupts disabled.
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/clocksource.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Registration works out a clock's conversion factors and idle limit, links it into a list kept in
// descending rating, and then asks for a new selection. Rating changes, sysfs writes and unbinding
// end in the same selection routine, which expects its caller to hold the mutex. Until the boot
// initcall opens selection, clocks are only collected. The active pointer moves only after
// timekeeping has accepted the new clock, so a refused switch leaves the old one in use.
constexpr size_t CS_NAME_LEN = 32;
constexpr size_t SYSFS_PAGE = 4096;

mutex clocksource_list_mutex = MUTEX_INITIALIZER(clocksource_list_mutex);
list_link registered_clocksources = {&registered_clocksources, &registered_clocksources};
clocksource *active_clocksource;
char clocksource_override[CS_NAME_LEN];
int clocksource_selection_open;
bool preset_overflow_warned;

// The argument must not be zero, because __builtin_clzll(0) is undefined; the caller tests its sum
// first. For example, 0x300 gives 9.
int
ilog2_u64(u64 v)
{
	return 63 - __builtin_clzll(v);
}

bool
tick_is_oneshot()
{
	irq_guard irqs;
	return tick_oneshot_active();
}

// Steps past each entry rated at least as high and inserts before the first lower one, so equal
// ratings stay in insertion order. Adding a 300 to 400, 300, 100 puts it after the existing 300.
// An empty list leaves the head as the insertion point.
void
clocksource_enqueue(clocksource *cs)
{
	list_link *after = &registered_clocksources;
	for (list_link *pos = registered_clocksources.next; pos != &registered_clocksources;
	     pos = pos->next) {
		if (list_entry(pos, clocksource, list)->rating < cs->rating)
			break;
		after = pos;
	}
	list_add(&cs->list, after);
}

// Keeps an eighth of the computed span as margin: 8000 ns becomes 7000 ns.
void
clocksource_max_idle_set(clocksource *cs)
{
	u64 ns = clocksource_max_cycles_ns(cs->mult, cs->shift, cs->max_adjust, cs->mask);
	cs->max_idle_time_ns = ns - (ns >> 3);
}

__init int
clocksource_register_common(clocksource *cs)
{
	mutex_guard guard(&clocksource_list_mutex);
	// A second registration of a listed clock would corrupt the list.
	if (cs->list.next && cs->list.next != &cs->list)
		return -EBUSY;
	clocksource_enqueue(cs);
	// The flag has to be set before the selection below, which passes over clocks without it while
	// the tick is in one-shot mode.
	if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	clocksource_select_best(false);
	return 0;
}

// In one-shot mode only clocks valid for high resolution qualify. Unbinding sets skip_current so
// that the clock being removed cannot be chosen again.
bool
clocksource_candidate(clocksource *cs, bool skip_current, bool oneshot)
{
	if (skip_current && cs == active_clocksource)
		return false;
	return !oneshot || (cs->flags & CLOCK_SOURCE_VALID_FOR_HRES);
}

// Runs with the mutex held. Timekeeping is moved to another clock before the entry is unlinked; if
// no other clock can take over, the entry stays listed and the result is -EBUSY.
int
clocksource_unbind_one(clocksource *cs)
{
	if (cs == active_clocksource) {
		clocksource_select_best(true);
		if (cs == active_clocksource)
			return -EBUSY;
	}
	list_del(&cs->list);
	// A self-linked entry counts as unlisted, so a repeated unregister returns 0 and a later
	// registration is accepted.
	list_init(&cs->list);
	return 0;
}

// The name need not belong to a listed clock. It is kept, cut to 31 characters, and compared at
// each selection, so it can also match a clock registered later.
void
clocksource_override_set(const char *name)
{
	strlcpy(clocksource_override, name, CS_NAME_LEN);
}

int
clocksource_setup(char *text)
{
	mutex_guard guard(&clocksource_list_mutex);
	clocksource_override_set(text);
	return 1;
}
boot_option_register(clocksource, "clocksource=", clocksource_setup);

__init int
clock_setup(char *text)
{
	if (!strcmp(text, "pmtmr")) {
		printk("Warning: clock=pmtmr is deprecated. Use clocksource=acpi_pm.\n");
		return clocksource_setup(const_cast<char *>("acpi_pm"));
	}
	printk("Warning! clock= boot option is deprecated. Use clocksource=xyz\n");
	return clocksource_setup(text);
}
boot_option_register(clock, "clock=", clock_setup);

} // namespace

// Finds factors for to_units = (count * mult) >> shift that keep the product within 64 bits for
// max_seconds of counts. From 100 MHz to nanoseconds over 42 s the result is shift 28 and mult
// 2684354560, which is 10 << 28.
void
clock_scale_factors_compute(u32 *mult, u32 *shift, u32 from, u32 to, u32 max_seconds)
{
	u32 acc = 32;
	// Every bit by which the largest count exceeds 32 bits is taken from the width allowed for
	// mult. At 100 MHz, 600 s is 60000000000 counts; shifted right by 32 that is 13, four bits, so
	// mult may have 28.
	for (u64 t = (static_cast<u64>(max_seconds) * from) >> 32; t; t >>= 1)
		acc--;
	u64 t = 0;
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		// Shifts are tried from the largest down, so the first mult that fits is the most precise.
		// Adding from / 2 rounds to nearest.
		t = div_u64((static_cast<u64>(to) << sft) + from / 2, from);
		if (!(t >> acc))
			break;
	}
	*mult = static_cast<u32>(t);
	*shift = sft;
}

u64
clocksource_max_cycles_ns(u32 mult, u32 shift, u32 max_adjust, u64 mask)
{
	u64 sum = static_cast<u64>(mult) + max_adjust;
	// Picks a power of two whose product with the largest adjusted mult stays below 2^63. A sum of
	// 2841600000 has its top bit at 31, giving 2^31 cycles.
	u64 max_cycles = sum ? u64(1) << (63 - (ilog2_u64(sum) + 1)) : u64(1) << 63;
	if (max_cycles > mask)
		max_cycles = mask;
	// The smallest adjusted mult is used here, so the limit holds even when the clock has been
	// slowed by the full adjustment.
	return (max_cycles * (mult - max_adjust)) >> shift;
}

__init void
__clocksource_updatefreq_scale(clocksource *cs, u32 scale, u32 freq)
{
	// The conversion range is the time the counter needs for seven eighths of its span: a 32-bit
	// counter at 100 MHz gives 37 s. It is at least 1 s, and counters wider than 32 bits are
	// capped at 600 s, since a longer range would cost mult precision.
	u64 sec = div_u64(div_u64(cs->mask - (cs->mask >> 3), freq), scale);
	if (!sec)
		sec = 1;
	else if (sec > 600 && cs->mask > 0xffffffffull)
		sec = 600;
	// freq is in units of scale Hz, so the target unit shrinks and the range grows by the same
	// factor. With scale 1000, freq is in kHz and the target is 1000000 ns per millisecond.
	clock_scale_factors_compute(&cs->mult, &cs->shift, freq, 1000000000u / scale,
				    static_cast<u32>(sec * scale));
	cs->max_adjust = static_cast<u32>(div_u64(static_cast<u64>(cs->mult) * 11, 100));
	// Halving mult and lowering shift together keeps the ratio, at the cost of one bit, until mult
	// plus 11% fits in 32 bits. A mult of 4000000000 would reach 4440000000, so it becomes
	// 2000000000.
	while (static_cast<u64>(cs->mult) + cs->max_adjust > 0xffffffffull ||
	       cs->mult < cs->max_adjust) {
		cs->mult >>= 1;
		cs->shift--;
		cs->max_adjust = static_cast<u32>(div_u64(static_cast<u64>(cs->mult) * 11, 100));
	}
	clocksource_max_idle_set(cs);
}

__init int
__clocksource_register_scale(clocksource *cs, u32 scale, u32 freq)
{
	__clocksource_updatefreq_scale(cs, scale, freq);
	return clocksource_register_common(cs);
}

// Takes mult and shift as the caller preset them. An 11% overflow is therefore only warned about,
// once for all clocks, and registration goes on.
__init int
clocksource_register(clocksource *cs)
{
	cs->max_adjust = static_cast<u32>(div_u64(static_cast<u64>(cs->mult) * 11, 100));
	if (static_cast<u64>(cs->mult) + cs->max_adjust > 0xffffffffull && !preset_overflow_warned) {
		preset_overflow_warned = true;
		warn_slowpath_fmt("kernel/time/clocksource", 0,
				  "Clocksource %s might overflow on 11%% adjustment\n", cs->name);
	}
	clocksource_max_idle_set(cs);
	return clocksource_register_common(cs);
}

// The caller holds clocksource_list_mutex. Because the list is sorted, the first acceptable entry
// is the best rated; a second pass lets the override name replace it, whatever its rating.
void
clocksource_select_best(bool skip_current)
{
	bool oneshot = tick_is_oneshot();
	if (!clocksource_selection_open || list_empty(&registered_clocksources))
		return;
	clocksource *best = nullptr;
	clocksource *cs;
	list_for_each_entry(cs, &registered_clocksources, list) {
		if (clocksource_candidate(cs, skip_current, oneshot)) {
			best = cs;
			break;
		}
	}
	if (!best)
		return;
	list_for_each_entry(cs, &registered_clocksources, list) {
		if (skip_current && cs == active_clocksource)
			continue;
		if (strcmp(cs->name, clocksource_override))
			continue;
		if ((cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) || !oneshot) {
			best = cs;
		} else {
			printk(KERN_WARNING "Override clocksource %s is not HRT compatible. "
					    "Cannot switch while in HRT/NOHZ mode\n", cs->name);
			// The unusable override is dropped, so the best-rated clock found above stands and
			// later selections do not repeat the warning.
			clocksource_override[0] = '\0';
		}
		break;
	}
	if (best != active_clocksource && !timekeeping_switch_clocksource(best)) {
		printk(KERN_INFO "Switched to clocksource %s\n", best->name);
		active_clocksource = best;
	}
}

int
clocksource_boot_done()
{
	mutex_guard guard(&clocksource_list_mutex);
	// The default clock is recorded before the first selection, so that selection has a current
	// clock to compare with.
	if (!clocksource_selection_open)
		active_clocksource = clocksource_default();
	clocksource_selection_open = 1;
	clocksource_select_best(false);
	return 0;
}
fs_initcall(clocksource_boot_done);

clocksource *
clocksource_active()
{
	return active_clocksource;
}

void
clocksource_change_rating(clocksource *cs, int rating)
{
	mutex_guard guard(&clocksource_list_mutex);
	// The entry must be listed. It is taken out and inserted again because selection relies on the
	// list order.
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
	clocksource_select_best(false);
}

int
clocksource_unregister(clocksource *cs)
{
	mutex_guard guard(&clocksource_list_mutex);
	// A zeroed entry that was never registered has a null link, which list_empty alone would not
	// recognise as unlisted.
	if (!cs->list.next || list_empty(&cs->list))
		return 0;
	return clocksource_unbind_one(cs);
}

void
clocksources_suspend_all()
{
	clocksource *cs;
	list_for_each_entry_reverse(cs, &registered_clocksources, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void
clocksources_resume_all()
{
	clocksource *cs;
	list_for_each_entry(cs, &registered_clocksources, list)
		if (cs->resume)
			cs->resume(cs);
}

// Copies a name without its one trailing newline and returns its length; dst must hold CS_NAME_LEN
// bytes. The limit applies to count with the newline included, so "ktest-low\n" with count 10
// gives 9, while a count of 32 is refused.
ssize_t
sysfs_clock_name_get(char *dst, const char *buf, size_t count)
{
	size_t len = count;
	if (len && buf[len - 1] == '\n')
		len--;
	if (!len || count >= CS_NAME_LEN)
		return -EINVAL;
	memcpy(dst, buf, len);
	dst[len] = '\0';
	return static_cast<ssize_t>(len);
}

ssize_t
current_clocksource_show(char *buf)
{
	mutex_guard guard(&clocksource_list_mutex);
	const char *name = active_clocksource ? active_clocksource->name : "";
	return scnprintf(buf, SYSFS_PAGE, "%s\n", name);
}

ssize_t
current_clocksource_store(const char *buf, size_t count)
{
	mutex_guard guard(&clocksource_list_mutex);
	char name[CS_NAME_LEN];
	ssize_t rc = sysfs_clock_name_get(name, buf, count);
	if (rc < 0)
		return rc;
	// A name that matches no clock is still accepted; selection then falls back to the best-rated
	// one.
	clocksource_override_set(name);
	clocksource_select_best(false);
	return static_cast<ssize_t>(count);
}

ssize_t
available_clocksource_show(char *buf)
{
	mutex_guard guard(&clocksource_list_mutex);
	bool oneshot = tick_is_oneshot();
	ssize_t len = 0;
	clocksource *cs;
	list_for_each_entry(cs, &registered_clocksources, list) {
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		// Two bytes are held back so that the final newline and its terminator fit even when the
		// names fill the page.
		len += scnprintf(buf + len, SYSFS_PAGE - 2 - len, "%s ", cs->name);
	}
	len += scnprintf(buf + len, SYSFS_PAGE - len, "\n");
	return len;
}

ssize_t
unbind_clocksource_store(const char *buf, size_t count)
{
	char name[CS_NAME_LEN];
	ssize_t rc = sysfs_clock_name_get(name, buf, count);
	if (rc < 0)
		return rc;
	mutex_guard guard(&clocksource_list_mutex);
	rc = -ENODEV;
	clocksource *cs;
	list_for_each_entry(cs, &registered_clocksources, list) {
		if (!strcmp(cs->name, name)) {
			rc = clocksource_unbind_one(cs);
			// The walk must stop here, since a removed entry links to itself.
			break;
		}
	}
	return rc ? rc : static_cast<ssize_t>(count);
}

} // namespace kernel
