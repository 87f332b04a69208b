// panic, warnings, taint and the panic path's boot options.
#include <gtest/gtest.h>

#include <string>

#include <kernel/cpumask.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/console.h>
#include <kernel/printk/kmsg_dump.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>

#include "log_ring.h"
#include "log_fixture.h"

namespace {

// Runs the panic, warning, taint and boot option code and checks it by the text a recording
// console captured, the ring and the values the doubles collected. The fixture resets the shared
// state, registers its console and empties the captured text, so what registration itself prints
// stays out of the comparisons. A panic does not return here: the board's stop throws
// board_stopped, and run_panic turns that into a status. Kernel globals outlive a test, so tests
// assign the settings they depend on first.
class panic_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		printk_fixture::reset();
		kernel::register_console(&con.con);
		con.out.clear();
	}
	void TearDown() override { printk_fixture::reset(); }

	// Runs panic to the board's stop; returns the status it stopped with.
	int run_panic()
	{
		try {
			kernel::panic("bad %s", "thing");
		} catch (const host_double::board_stopped &stop) {
			return stop.status;
		}
		// Reached only when panic returns normally, which the status checks in the tests then
		// report.
		return -1;
	}

	recording_console con{"cap", 0};
};

TEST_F(panic_test, panic_prints_dumps_counts_down_and_stops_the_board)
{
	// Starting at 4 shows that the 15 expected below was set by panic itself.
	kernel::console_loglevel = 4;
	EXPECT_EQ(run_panic(), kernel::PANIC_EXIT_STATUS);
	EXPECT_EQ(con.out, "Kernel panic - not syncing: bad thing\nRebooting in 1 seconds..\n");
	EXPECT_EQ(host_double::dump_reasons, std::vector<int>({kernel::KMSG_DUMP_PANIC}));
	// The single second of countdown is busy waited: 1 s is 1000000 microseconds in total.
	EXPECT_EQ(host_double::udelay_us, 1000000u);
	EXPECT_EQ(kernel::console_loglevel, 15);
	EXPECT_EQ(kernel::oops_in_progress, 0);
}

TEST_F(panic_test, panic_without_restart_prints_the_end_line)
{
	kernel::panic_reboot_seconds = 0;
	EXPECT_EQ(run_panic(), kernel::PANIC_EXIT_STATUS);
	EXPECT_EQ(con.out, "Kernel panic - not syncing: bad thing\n"
		"---[ end Kernel panic - not syncing: bad thing\n");
	EXPECT_EQ(host_double::udelay_us, 0u);

	// A negative time restarts at once.
	printk_fixture::reset();
	kernel::panic_reboot_seconds = -1;
	EXPECT_EQ(run_panic(), kernel::PANIC_EXIT_STATUS);
	// One record is the panic line alone: neither a countdown line nor an end line was logged.
	EXPECT_EQ(ring_records().size(), 1u);
}

TEST_F(panic_test, blink_hook_runs_while_counting_down)
{
	// Static because a lambda without captures is needed to convert to a plain function pointer.
	// The value survives a repeated run, hence the assignment below.
	static int blinks;
	blinks = 0;
	kernel::panic_blink_hook = [](int) -> long {
		blinks++;
		return 0;
	};
	run_panic();
	EXPECT_EQ(blinks, 5);	// every 200 ms of one second
}

TEST_F(panic_test, warning_prints_the_report_and_taints)
{
	host_double::pid = 7;
	kernel::warn_slowpath_null("kernel/fork", 12);
	std::string first = con.out;
	// rfind with position 0 can match only at the start, so this is a prefix test. It stops after
	// "0x" because the address that follows depends on the build.
	EXPECT_EQ(first.rfind("------------[ cut here ]------------\n"
		"WARNING: CPU: 0 PID: 7 at kernel/fork:12 0x", 0), 0u) << first;
	EXPECT_NE(first.find("()\nModules linked in:\nCall Trace:\n---[ end trace "), std::string::npos)
		<< first;
	EXPECT_EQ(host_double::dump_stack_calls, 1);
	EXPECT_TRUE(kernel::test_taint(kernel::TAINT_WARN));

	con.out.clear();
	kernel::warn_slowpath_fmt("lib/x", 3, "odd value %d\n", 5);
	EXPECT_NE(con.out.find("()\nodd value 5\nModules linked in:"), std::string::npos) << con.out;

	// Successive end markers count up by one.
	auto id_of = [](const std::string &text) {
		// The marker text is 15 characters long and the id follows it as 16 hexadecimal digits.
		size_t at = text.find("---[ end trace ");
		return std::stoull(text.substr(at + 15, 16), nullptr, 16);
	};
	EXPECT_EQ(id_of(con.out), id_of(first) + 1);
}

TEST_F(panic_test, taint_string_shows_one_column_per_flag)
{
	// Taint is never cleared, so only the warning bit (set by other tests too) is used.
	kernel::add_taint(kernel::TAINT_WARN, kernel::LOCKDEP_STILL_OK);
	EXPECT_TRUE(host_double::debug_locks);
	EXPECT_STREQ(kernel::taint_string(), "Tainted:         W     ");

	// The warning bit is already set, so what this call adds is turning lock debugging off and
	// saying so.
	kernel::add_taint(kernel::TAINT_WARN, kernel::LOCKDEP_NOW_UNRELIABLE);
	EXPECT_FALSE(host_double::debug_locks);
	EXPECT_NE(con.out.find("Disabling lock debugging due to kernel taint\n"), std::string::npos);
}

TEST_F(panic_test, boot_options_of_the_panic_path)
{
	kernel::panic_on_oops = 0;
	char other[] = "continue";
	EXPECT_EQ(kernel::oops_setup(other), 0);
	EXPECT_EQ(kernel::panic_on_oops, 0);
	char panic_value[] = "panic";
	EXPECT_EQ(kernel::oops_setup(panic_value), 0);
	EXPECT_EQ(kernel::panic_on_oops, 1);
	EXPECT_EQ(kernel::oops_setup(nullptr), -22);

	// Options are separated by commas. An "s" followed by a number, also as "smp3" or "s0x1",
	// picks the CPU and leaves the mode at the preset cold; a bare "s" selects soft.
	struct {
		const char *value;
		kernel::reboot_mode_value mode;
		int cpu;
		char type;
		bool force;
	} cases[] = {
		{"s2", kernel::REBOOT_COLD, 2, 'a', false},
		{"s", kernel::REBOOT_SOFT, 0, 'a', false},
		{"w,f", kernel::REBOOT_WARM, 0, 'a', true},
		{"smp3,h,t", kernel::REBOOT_HARD, 3, 't', false},
		{"s0x1,g", kernel::REBOOT_GPIO, 1, 'a', false},
	};
	for (const auto &c : cases) {
		kernel::reboot_mode = kernel::REBOOT_COLD;
		kernel::reboot_cpu = 0;
		kernel::reboot_type = 'a';
		kernel::reboot_force = false;
		kernel::reboot_default = true;
		// reboot_setup takes a mutable string, so each case passes its own copy rather than the
		// literal.
		std::string value = c.value;
		EXPECT_EQ(kernel::reboot_setup(value.data()), 1) << c.value;
		EXPECT_EQ(kernel::reboot_mode, c.mode) << c.value;
		EXPECT_EQ(kernel::reboot_cpu, c.cpu) << c.value;
		EXPECT_EQ(kernel::reboot_type, c.type) << c.value;
		EXPECT_EQ(kernel::reboot_force, c.force) << c.value;
		EXPECT_FALSE(kernel::reboot_default) << c.value;
	}
	// Digits followed by other characters are refused as a whole instead of being read as CPU 9.
	char bad[] = "s9z";
	EXPECT_EQ(kernel::reboot_setup(bad), -22);
}

TEST_F(panic_test, cpu_masks)
{
	kernel::cpu_mask_set_online(0, true);
	EXPECT_EQ(kernel::cpu_online_bits & 1, 1u);
	EXPECT_EQ(kernel::cpu_active_bits & 1, 1u);
	kernel::cpu_mask_set_online(0, false);
	EXPECT_EQ(kernel::cpu_online_bits & 1, 0u);
	// Going offline clears only the online bit; the active bit that going online had set stays.
	EXPECT_EQ(kernel::cpu_active_bits & 1, 1u);
}

} // namespace
