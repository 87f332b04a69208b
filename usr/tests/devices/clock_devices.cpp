// The clock devices' files as a program sees them, on sysfs and debugfs mounts of its own:
// the clock source timekeeping uses and the ones it may use (the tick runs in one-shot
// mode, so only the count register qualifies), the tick device, the tables of good and bad
// writes to their choose and unbind files with the errors each gives, the "alarmtimer"
// platform device bound to its driver, and the sleep-time histogram. One line per case and
// the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *SYS = "/sys-clock_devices";
constexpr const char *DEBUG = "/debug-clock_devices";

const char *
path(const char *root, const char *name)
{
	static char paths[2][160];
	static int which;
	char *out = paths[which ^= 1];
	text_append(text_append(text_append(out, root), "/"), name);
	return out;
}

const char *
clocksource_file(const char *name)
{
	static char out[160];
	text_append(text_append(out, path(SYS, "devices/system/clocksource/clocksource0/")), name);
	return out;
}

const char *
clockevent_file(const char *name)
{
	static char out[160];
	text_append(text_append(out, path(SYS, "devices/system/clockevents/clockevent0/")), name);
	return out;
}

constexpr const char *NAME_32 = "a-clock-name-of-thirty-two-bytes";

struct write_case {
	const char *name;
	const char *text;
	long result;
};

void
writes_check(const char *file, const write_case *cases, unsigned count)
{
	for (unsigned i = 0; i < count; i++)
		check_eq(cases[i].name, write_file(file, cases[i].text), cases[i].result);
}

void
clock_sources()
{
	check_file_text("timekeeping_runs_on_the_count_register",
			clocksource_file("current_clocksource"), "MIPS\n");
	check_file_text("in_one_shot_mode_only_the_count_register_is_available",
			clocksource_file("available_clocksource"), "MIPS \n");
	static const write_case choose[] = {
		{"choosing_a_lone_newline_is_einval", "\n", -EINVAL},
		{"choosing_a_32_byte_name_is_einval", NAME_32, -EINVAL},
		{"choosing_jiffies_is_taken", "jiffies\n", 8},
		{"choosing_an_unknown_clock_is_taken", "nosuch", 6},
		{"choosing_the_count_register_is_taken", "MIPS", 4},
	};
	writes_check(clocksource_file("current_clocksource"), choose, sizeof choose / sizeof choose[0]);
	// jiffies cannot serve one-shot mode: the override is dropped with a warning.
	check_file_text("and_the_count_register_stays", clocksource_file("current_clocksource"),
			"MIPS\n");
	static const write_case unbind[] = {
		{"unbinding_a_lone_newline_is_einval", "\n", -EINVAL},
		{"unbinding_a_32_byte_name_is_einval", NAME_32, -EINVAL},
		{"unbinding_an_unknown_clock_is_enodev", "nosuch\n", -ENODEV},
		{"unbinding_the_only_usable_clock_is_ebusy", "MIPS\n", -EBUSY},
	};
	writes_check(clocksource_file("unbind_clocksource"), unbind, sizeof unbind / sizeof unbind[0]);
	check_file_text("nothing_was_unbound", clocksource_file("available_clocksource"),
			"MIPS \n");
}

void
clock_events()
{
	check_file_text("the_tick_device_is_the_count_compare_timer",
			clockevent_file("current_device"), "MIPS\n");
	static const write_case unbind[] = {
		{"unbinding_a_lone_newline_is_einval", "\n", -EINVAL},
		{"unbinding_a_32_byte_name_is_einval", NAME_32, -EINVAL},
		{"unbinding_an_unknown_device_is_enodev", "nosuch\n", -ENODEV},
		{"unbinding_the_tick_device_without_a_replacement_is_ebusy", "MIPS\n", -EBUSY},
	};
	writes_check(clockevent_file("unbind_device"), unbind, sizeof unbind / sizeof unbind[0]);
	check_file_text("the_tick_device_stays", clockevent_file("current_device"), "MIPS\n");
}

void
alarm_timer_device()
{
	char target[160] = {};
	const long n = sys_readlink(path(SYS, "bus/platform/devices/alarmtimer/driver"), target,
				    sizeof target - 1);
	check("alarmtimer_is_bound_to_its_driver",
	      n > 0 && text_find(target, "bus/platform/drivers/alarmtimer") != nullptr, target);
	check_file_text("alarmtimer_has_its_modalias",
			path(SYS, "bus/platform/devices/alarmtimer/modalias"), "platform:alarmtimer\n");
}

// The header, then "%10u - %-10u %4u" for each bin that counted a sleep.
void
sleep_time()
{
	user_stat64 st = {};
	check_eq("sleep_time_is_read_only",
		 sys_stat64(path(DEBUG, "sleep_time"), &st) == 0 ? long(st.mode) : -1,
		 long(S_IFREG | 0444));
	static char text[2048];
	(void)read_file(path(DEBUG, "sleep_time"), text, sizeof text);
	const char *header = "      time (secs)        count\n------------------------------\n";
	bool ok = starts_with(text, header);
	for (const char *line = text + text_length(header); ok && *line;) {
		const char *end = text_find(line, "\n");
		ok = end && end - line == 28 && line[10] == ' ' && line[11] == '-';
		line = end ? end + 1 : line;
	}
	check("sleep_time_shows_its_histogram", ok, text);
}

} // namespace

int
main()
{
	if (sys_mkdir(SYS, 0755) != 0 || sys_mount("sysfs", SYS, "sysfs", 0, 0) != 0 ||
	    sys_mkdir(DEBUG, 0755) != 0 || sys_mount("none", DEBUG, "debugfs", 0, 0) != 0) {
		check("mounts", false, "cannot mount sysfs and debugfs");
		return check_summary();
	}
	clock_sources();
	clock_events();
	alarm_timer_device();
	sleep_time();
	(void)sys_umount2(DEBUG, 0);
	(void)sys_umount2(SYS, 0);
	return check_summary();
}
