// The consoles: console= choices, registration with replay and the boot-console hand-over,
// the console level, and output held back while the console lock is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <kernel/printk/console.h>
#include <kernel/printk/printk.h>

#include "log_ring.h"
#include "log_fixture.h"

namespace {

class console_test : public ::testing::Test {
protected:
	void SetUp() override { printk_fixture::reset(); }
	void TearDown() override { printk_fixture::reset(); }
};

kernel::tty_driver *
some_tty(kernel::console *, int *index)
{
	*index = 0;
	static char tty;
	return reinterpret_cast<kernel::tty_driver *>(&tty);
}

std::string options_seen;

int
record_options(kernel::console *, char *options)
{
	options_seen = options ? options : "(none)";
	return 0;
}

TEST_F(console_test, console_option_selects_the_serial_port_with_options)
{
	char value[] = "1,115200";
	EXPECT_EQ(kernel::console_setup(value), 1);

	recording_console serial("ttyS", kernel::CON_REPLAY);
	serial.con.setup = record_options;
	serial.con.device = some_tty;
	options_seen.clear();
	kernel::register_console(&serial.con);
	EXPECT_EQ(serial.con.index, 1);
	EXPECT_EQ(options_seen, "115200");
	EXPECT_EQ(serial.con.flags & (kernel::CON_ENABLED | kernel::CON_PREFERRED),
		kernel::CON_ENABLED | kernel::CON_PREFERRED);
	EXPECT_EQ(kernel::console_drivers, &serial.con);
	EXPECT_NE(serial.out.find("console [ttyS1] enabled\n"), std::string::npos);

	// A console of another line than the choice is not enabled, and not registered.
	recording_console other("ttyS", 0, 0);
	kernel::register_console(&other.con);
	EXPECT_FALSE(other.con.flags & kernel::CON_ENABLED);
	EXPECT_EQ(serial.con.next, nullptr);
}

TEST_F(console_test, choice_table_holds_eight_entries)
{
	char names[9][8];
	for (int i = 0; i < 8; i++) {
		std::snprintf(names[i], sizeof(names[i]), "con%c", 'a' + i);
		EXPECT_EQ(kernel::console_choice_add(names[i], 0, nullptr), 0);
	}
	EXPECT_EQ(kernel::console_choice_add("coni", 0, nullptr), -7);	// -E2BIG
	// Repeating a known entry only selects it again.
	EXPECT_EQ(kernel::console_choice_add("conc", 0, nullptr), 0);

	recording_console ninth("coni", 0, 0);
	kernel::register_console(&ninth.con);
	EXPECT_FALSE(ninth.con.flags & kernel::CON_ENABLED);
	recording_console third("conc", 0, 0);
	kernel::register_console(&third.con);
	EXPECT_EQ(third.con.flags & kernel::CON_PREFERRED, kernel::CON_PREFERRED);
}

TEST_F(console_test, real_console_replaces_the_boot_console)
{
	kernel::printk(KERN_INFO "early words\n");
	recording_console early("early", kernel::CON_BOOT | kernel::CON_REPLAY);
	kernel::register_console(&early.con);
	EXPECT_EQ(early.out, "early words\nbootconsole [early0] enabled\n");

	char value[] = "ttyS0";
	kernel::console_setup(value);
	recording_console serial("ttyS", kernel::CON_REPLAY);
	serial.con.device = some_tty;
	kernel::register_console(&serial.con);

	EXPECT_EQ(kernel::console_drivers, &serial.con);
	EXPECT_EQ(serial.con.next, nullptr);
	EXPECT_FALSE(early.con.flags & kernel::CON_ENABLED);
	// The boot console showed the log already: no replay on the real one.
	EXPECT_EQ(serial.out, "console [ttyS0] enabled\nbootconsole [early0] disabled\n");
	EXPECT_EQ(early.out, "early words\nbootconsole [early0] enabled\nconsole [ttyS0] enabled\n"
		"bootconsole [early0] disabled\n");

	// Registering twice warns and links nothing.
	kernel::register_console(&serial.con);
	EXPECT_NE(serial.out.find("console 'ttyS0' already registered"), std::string::npos);
	EXPECT_EQ(serial.con.next, nullptr);

	// Too late for another boot console.
	recording_console late("early", kernel::CON_BOOT, 1);
	kernel::register_console(&late.con);
	EXPECT_NE(serial.out.find("Too late to register bootconsole early1\n"), std::string::npos);
}

TEST_F(console_test, keep_bootcon_keeps_the_boot_console)
{
	kernel::keep_bootcon_setup(nullptr);
	recording_console early("early", kernel::CON_BOOT);
	kernel::register_console(&early.con);
	char value[] = "ttyS0";
	kernel::console_setup(value);
	recording_console serial("ttyS", 0);
	serial.con.device = some_tty;
	kernel::register_console(&serial.con);
	EXPECT_EQ(kernel::console_drivers, &serial.con);
	EXPECT_EQ(serial.con.next, &early.con);
	EXPECT_TRUE(early.con.flags & kernel::CON_ENABLED);
	EXPECT_EQ(early.out.find("disabled"), std::string::npos);

	kernel::printk_late_drop_boot_consoles();
	EXPECT_EQ(serial.con.next, &early.con);

	// Unregistering a console that is not registered.
	recording_console stray("stray", kernel::CON_ENABLED, 0);
	EXPECT_EQ(kernel::unregister_console(&stray.con), 1);
	EXPECT_FALSE(stray.con.flags & kernel::CON_ENABLED);
	EXPECT_EQ(kernel::unregister_console(&early.con), 0);
	EXPECT_EQ(serial.con.next, nullptr);
}

TEST_F(console_test, console_level_filters_unless_ignored)
{
	recording_console con("cap", 0);
	kernel::register_console(&con.con);
	con.out.clear();
	kernel::console_loglevel = 4;
	kernel::printk(KERN_WARNING "hidden\n");
	kernel::printk(KERN_ERR "shown\n");
	EXPECT_EQ(con.out, "shown\n");

	kernel::ignore_loglevel_setup(nullptr);
	EXPECT_EQ(con.out, "shown\ndebug: ignoring loglevel setting.\n");
	kernel::printk(KERN_DEBUG "now visible\n");
	EXPECT_EQ(con.out, "shown\ndebug: ignoring loglevel setting.\nnow visible\n");
}

TEST_F(console_test, held_lock_defers_output_and_counts_dropped_records)
{
	recording_console con("cap", 0);
	kernel::register_console(&con.con);
	con.out.clear();

	kernel::console_lock();
	kernel::printk("queued\n");
	EXPECT_EQ(con.out, "");
	kernel::console_unlock();
	EXPECT_EQ(con.out, "queued\n");

	alignas(8) static char ring[128];
	kernel::u64 console_seq = kernel::log_ring.console_seq;
	kernel::log_ring_reset(ring, sizeof(ring));
	kernel::log_ring.console_seq = kernel::log_ring.next_seq = kernel::log_ring.first_seq = console_seq;
	con.out.clear();
	kernel::console_lock();
	for (int i = 0; i < 6; i++)
		kernel::printk("m%d\n", i);
	kernel::console_unlock();
	EXPECT_EQ(con.out, "** 3 printk messages dropped ** m3\nm4\nm5\n");
}

TEST_F(console_test, continued_line_reaches_the_console_once)
{
	recording_console con("cap", 0);
	kernel::register_console(&con.con);
	con.out.clear();
	kernel::printk(KERN_INFO "progress: ");
	EXPECT_EQ(con.out, "progress: ");
	kernel::printk("10%% ");
	kernel::printk("done\n");
	kernel::printk(KERN_INFO "next\n");
	EXPECT_EQ(con.out, "progress: 10% done\nnext\n");
	auto records = ring_records();
	ASSERT_EQ(records.size(), 3u);
	EXPECT_EQ(records[1], (stored_record{6, kernel::LOG_NEWLINE, "progress: 10% done"}));
}

} // namespace
