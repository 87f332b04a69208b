// The syslog actions that change the console level: a level below the minimum is raised to
// it, console off saves the level once and console on restores it, and a new level forgets
// the saved one.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/syslog.h>

namespace kernel {

namespace {

int
action(int number, int len)
{
	return syslog_do_action(number, user_ptr<char>(), len, SYSLOG_FROM_READER);
}

} // namespace

KTEST(syslog, console_level_actions)
{
	const int saved_level = console_loglevel, saved_minimum = minimum_console_loglevel;
	minimum_console_loglevel = 3;
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_LEVEL, 0), -EINVAL);
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_LEVEL, 9), -EINVAL);
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_LEVEL, 1), 0);
	KTEST_EXPECT_EQ(console_loglevel, 3);
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_LEVEL, 6), 0);

	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_OFF, 0), 0);
	KTEST_EXPECT_EQ(console_loglevel, 3);
	console_loglevel = 5;
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_OFF, 0), 0);	// keeps the first save
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_ON, 0), 0);
	KTEST_EXPECT_EQ(console_loglevel, 6);
	console_loglevel = 4;
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_ON, 0), 0);	// nothing saved any more
	KTEST_EXPECT_EQ(console_loglevel, 4);

	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_OFF, 0), 0);
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_LEVEL, 5), 0);	// forgets the save
	KTEST_EXPECT_EQ(action(SYSLOG_ACTION_CONSOLE_ON, 0), 0);
	KTEST_EXPECT_EQ(console_loglevel, 5);

	minimum_console_loglevel = saved_minimum;
	console_loglevel = saved_level;
}

} // namespace kernel
