// SysRq's dispatch as the console and /proc/sysrq-trigger reach it: the help list, the
// enable mask, the log-level keys and the key table's swap rules.
#include <asm/exception_frame.h>
#include <asm/thread_info.h>
#include <kernel/init/init_options.h>
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <kernel/tty/sysrq.h>
#include <lib/string.h>

namespace kernel {

namespace {

struct mask_guard {
	int saved_mask = sysrq_enabled;
	int saved_level = console_loglevel;
	~mask_guard()
	{
		sysrq_set_enable_mask(saved_mask);
		console_loglevel = saved_level;
	}
};

void
noop_handler(int)
{
}

const sysrq_action probe_action = {noop_handler, "probe(o)", "Probe", 0};

} // namespace

KTEST(sysrq, an_unknown_key_prints_each_help_text_once)
{
	u32 mark = ktest_log_mark();
	sysrq_dispatch('h', false);
	KTEST_EXPECT(ktest_logged_since(mark, "SysRq : HELP : loglevel(0-9) reboot(b) crash(c) "));
	KTEST_EXPECT(!ktest_logged_since(mark, "loglevel(0-9) loglevel(0-9)"));
	KTEST_EXPECT(ktest_logged_since(mark, "terminate-all-tasks(e) memory-full-oom-kill(f) "
						"kill-all-tasks(i) thaw-filesystems(j) "
						"show-memory-usage(m) nice-all-RT-tasks(n) poweroff(o) "
						"show-registers(p) show-all-timers(q) sync(s) "
						"show-task-states(t) unmount(u) show-blocked-tasks(w) "));
}

// A console key outside the mask is refused and leaves the level as it was; the trigger
// file's path (no mask check) and "1" (everything) are not refused.
KTEST(sysrq, the_enable_mask_refuses_console_keys_of_other_classes)
{
	mask_guard guard;
	sysrq_set_enable_mask(SYSRQ_ENABLE_SYNC);
	console_loglevel = 4;
	u32 mark = ktest_log_mark();
	handle_sysrq('b');
	KTEST_EXPECT(ktest_logged_since(mark, "SysRq : This sysrq operation is disabled."));
	KTEST_EXPECT_EQ(console_loglevel, 4);

	sysrq_set_enable_mask(0);
	mark = ktest_log_mark();
	handle_sysrq('h');
	KTEST_EXPECT(!ktest_logged_since(mark, "SysRq"));

	sysrq_set_enable_mask(1);
	mark = ktest_log_mark();
	handle_sysrq('3');
	KTEST_EXPECT(ktest_logged_since(mark, "SysRq : Changing Loglevel"));
	KTEST_EXPECT(ktest_logged_since(mark, "Loglevel set to 3"));
	KTEST_EXPECT_EQ(console_loglevel, 3);
}

KTEST(sysrq, a_held_slot_refuses_a_second_action)
{
	KTEST_EXPECT_EQ(register_sysrq_key('o', &probe_action), -1);
	KTEST_EXPECT_EQ(unregister_sysrq_key('d', &probe_action), -1);
	KTEST_EXPECT_EQ(register_sysrq_key('d', &probe_action), 0);
	KTEST_EXPECT_EQ(register_sysrq_key('d', &probe_action), -1);
	KTEST_EXPECT_EQ(unregister_sysrq_key('d', &probe_action), 0);
	KTEST_EXPECT_EQ(register_sysrq_key('#', &probe_action), 0);	// no slot: no effect
	KTEST_EXPECT_EQ(unregister_sysrq_key('#', &probe_action), -1);
}

// The option is a plain flag; its handler is not run here, since the other cases need the
// mask to count.
KTEST(sysrq, the_always_enabled_option_is_a_boot_option)
{
	const boot_option *found = nullptr;
	for (const boot_option *o = boot_option_table_begin(); o != boot_option_table_end(); o++)
		if (!strcmp(o->name, "sysrq_always_enabled"))
			found = o;
	KTEST_EXPECT(found != nullptr);
	KTEST_EXPECT(found && !found->early);
}

// The report keys print their action message, then their report.
KTEST(sysrq, report_keys_print_their_reports)
{
	const struct {
		int key;
		const char *message, *report;
	} cases[] = {
		{'m', "Show Memory", " per-cpu:"},
		{'t', "Show State", "  task                PC stack   pid father"},
		{'w', "Show Blocked State", "  task                PC stack   pid father"},
	};
	for (const auto &c : cases) {
		const u32 mark = ktest_log_mark();
		sysrq_dispatch(c.key, false);
		if (!ktest_logged_since(mark, c.message) || !ktest_logged_since(mark, c.report))
			ktest_fail(ktest_self, __FILE__, __LINE__, "key %c: no \"%s\" or \"%s\"", c.key,
				   c.message, c.report);
	}
}

// "p" shows the frame of the interrupt it came in through; from the trigger file, outside any
// interrupt, there is none and only the action's message is printed.
KTEST(sysrq, p_shows_the_interrupted_frame_when_there_is_one)
{
	const int saved_level = console_loglevel;
	thread_info *ti = current_thread_info();
	exception_frame *outer = ti->regs;
	exception_frame frame = {};
	frame.epc = 0x80001234;
	frame.regs[31] = 0x80005678;
	ti->regs = &frame;
	u32 mark = ktest_log_mark();
	sysrq_dispatch('p', false);
	ti->regs = outer;
	console_loglevel = saved_level;
	KTEST_EXPECT(ktest_logged_since(mark, "SysRq : Show Regs"));
	KTEST_EXPECT(ktest_logged_since(mark, "epc   : 80001234 "));
	KTEST_EXPECT(ktest_logged_since(mark, "ra    : 80005678 "));

	ti->regs = nullptr;
	mark = ktest_log_mark();
	sysrq_dispatch('p', false);
	ti->regs = outer;
	console_loglevel = saved_level;
	KTEST_EXPECT(ktest_logged_since(mark, "SysRq : Show Regs"));
	KTEST_EXPECT(!ktest_logged_since(mark, "epc   :"));
}

} // namespace kernel
