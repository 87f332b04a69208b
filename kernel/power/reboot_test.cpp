// reboot(2)'s checks: the right to reboot first, then both magic numbers and the command;
// only the commands that return (the ctrl-alt-del switch, a bad argument) are run here.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/string.h>
#include <kernel/reboot.h>
#include <ktest/cred_scope_test.h>
#include <uapi/capability.h>
#include <uapi/reboot.h>

namespace kernel {

namespace {

const user_ptr<const char> unmapped(0x7fff0000);

struct refused_call {
	u32 magic1, magic2, command;
};

const refused_call bad_calls[] = {
	{0, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON},
	{REBOOT_MAGIC1 + 1, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON},
	{REBOOT_MAGIC1, 0x12345678, REBOOT_CMD_CAD_ON},
	{REBOOT_MAGIC1, REBOOT_MAGIC1, REBOOT_CMD_CAD_ON},
	{REBOOT_MAGIC1, REBOOT_MAGIC2, 0x11111111},
};

const u32 second_magics[] = {REBOOT_MAGIC2, REBOOT_MAGIC2A, REBOOT_MAGIC2B, REBOOT_MAGIC2C};

} // namespace

KTEST(reboot, bad_magic_numbers_and_commands_are_einval)
{
	const int before = ctrl_alt_del_restarts;
	for (const refused_call &c : bad_calls)
		KTEST_EXPECT_EQ(reboot_sys_call(c.magic1, c.magic2, c.command, {}), long(-EINVAL));
	KTEST_EXPECT_EQ(ctrl_alt_del_restarts, before);
	// Each of the four second magic numbers is accepted.
	for (u32 magic2 : second_magics) {
		KTEST_EXPECT_EQ(reboot_sys_call(REBOOT_MAGIC1, magic2, REBOOT_CMD_CAD_OFF, {}), 0l);
		KTEST_EXPECT_EQ(ctrl_alt_del_restarts, 0);
		KTEST_EXPECT_EQ(reboot_sys_call(REBOOT_MAGIC1, magic2, REBOOT_CMD_CAD_ON, {}), 0l);
		KTEST_EXPECT_EQ(ctrl_alt_del_restarts, 1);
	}
	// A restart whose command text cannot be read does not restart.
	KTEST_EXPECT_EQ(reboot_sys_call(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART2, unmapped),
			long(-EFAULT));
	ctrl_alt_del_restarts = before;
}

KTEST(reboot, a_caller_without_cap_sys_boot_is_eperm_before_any_other_check)
{
	cred_scope scope;
	cred *c = prepare_creds();
	KTEST_ASSERT(c != nullptr);
	c->caps_effective.cap[CAP_SYS_BOOT / 32] &= ~(1u << (CAP_SYS_BOOT % 32));
	(void)commit_creds(c);
	KTEST_EXPECT_EQ(reboot_sys_call(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_OFF, {}),
			long(-EPERM));
	KTEST_EXPECT_EQ(reboot_sys_call(0, 0, REBOOT_CMD_RESTART, {}), long(-EPERM));
	KTEST_EXPECT_EQ(ctrl_alt_del_restarts, 1);
}

} // namespace kernel

namespace kernel {

namespace {

int
logging_restart_handler(notifier_block *, unsigned long mode, void *data)
{
	printk(KERN_EMERG "ktest restart handler: mode %lu command '%s'\n", mode,
	       data ? static_cast<const char *>(data) : "");
	return NOTIFY_DONE;
}

} // namespace

// A whole restart: the handler above the board's reset logs and lets the board restart.
// Only when named alone ("ktest=restart_handlers"), for the boot test that reads the log.
KTEST(restart_handlers, a_restart_calls_them_above_the_board_reset)
{
	if (!ktest_named_alone("restart_handlers"))
		return;
	static notifier_block before_board = {logging_restart_handler, nullptr, 200};
	KTEST_EXPECT_EQ(register_restart_handler(&before_board), 0);
	kernel_restart("ktest");
}

} // namespace kernel

namespace kernel {

// Without force, a power-off command that cannot be started changes nothing: the work runs,
// logs no forcing line and the system goes on.
KTEST(reboot, an_orderly_power_off_that_cannot_start_without_force_does_nothing)
{
	char saved[sizeof(poweroff_cmd)];
	memcpy(saved, poweroff_cmd, sizeof(saved));
	strlcpy(poweroff_cmd, "/ktest/no-such-poweroff now", sizeof(poweroff_cmd));
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(orderly_poweroff(false), 0);
	flush_scheduled_work();
	KTEST_EXPECT(!ktest_logged_since(mark, "forcing the issue"));
	KTEST_EXPECT(system_state != SYSTEM_POWER_OFF);
	memcpy(poweroff_cmd, saved, sizeof(saved));
}

} // namespace kernel
