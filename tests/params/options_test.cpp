// The start-up option passes: the boot-option table, the words that go to the first program
// as arguments or environment (with the 33-slot limit), the words after "--", the early pass
// and the start-up options' own handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kernel/init/init.h>
#include <kernel/init/init_options.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>

#include "host_doubles.h"

namespace kernel {
// Runs made-up command lines through the boot-option passes and checks what ends up in the
// argument and environment tables and in the start-up globals. Handlers write straight into those
// globals, so the fixture sets them and the option table to a known state before each test.
// boot_pass sends a line through params_parse_string with unknown_option_handle taking the
// unclaimed words, then gives whatever follows "--" to init_arg_add. The early pass is called
// directly, and early_mem records the values it receives.
extern const boot_option boot_option_init;
extern const boot_option boot_option_rdinit;
extern const boot_option boot_option_initcall_blacklist;
extern const boot_option boot_option_loglevel;
extern const boot_option boot_option_quiet;
extern const boot_option boot_option_reset_devices;
extern const boot_option boot_option_rootwait;
extern const boot_option boot_option_root;
extern const boot_option boot_option_ro;
extern const boot_option boot_option_rw;
extern const boot_option boot_option_cca;
// The tests supply the storage for the boot line; the last test fills it before the early pass
// reads it.
char cmdline_boot[cmdline_size];
} // namespace kernel

namespace {

std::vector<std::string> early_mem_values;
// What early_mem returns; a nonzero result makes the early pass log the option as malformed.
int early_mem_result;

// A bare "mem" arrives with a null val, which cannot become a std::string, so "(none)" is recorded
// in its place.
int
early_mem(char *val)
{
	early_mem_values.push_back(val ? val : "(none)");
	return early_mem_result;
}

struct OptionsTest : ::testing::Test {
	void
	SetUp() override
	{
		host_double::reset();
		// Every slot is cleared because table() reads up to the first null; a word left by an
		// earlier test would otherwise show up as an extra one.
		std::fill(std::begin(kernel::init_argv), std::end(kernel::init_argv), nullptr);
		std::fill(std::begin(kernel::init_envp), std::end(kernel::init_envp), nullptr);
		// These defaults count towards the 33 slots, leaving room for 32 more arguments but only
		// 31 more environment strings.
		kernel::init_argv[0] = "init";
		kernel::init_envp[0] = "HOME=/";
		kernel::init_envp[1] = "TERM=vemlo";
		// A pending overflow makes the handlers drop later words, so it must not carry over from
		// another test.
		kernel::init_overflow_kind = nullptr;
		kernel::init_overflow_option = nullptr;
		kernel::first_program_command = nullptr;
		kernel::first_program_ramdisk = nullptr;
		kernel::root_wait = false;
		kernel::reset_devices = 0;
		// Read-only starts out set so that "rw" has a bit to clear.
		kernel::root_mount_flags = kernel::ROOT_MOUNT_READ_ONLY | kernel::ROOT_MOUNT_SILENT;
		kernel::console_loglevel = 7;
		kernel::root_device_name[0] = '\0';
		early_mem_values.clear();
		early_mem_result = 0;
		// The 1 in the mem entry marks it as early. The entry with a null handler stands for an
		// obsolete option, which is logged and ignored.
		host_double::boot_options = {
			kernel::boot_option_initcall_blacklist,
			kernel::boot_option_rdinit,
			kernel::boot_option_init,
			kernel::boot_option_loglevel,
			kernel::boot_option_quiet,
			kernel::boot_option_reset_devices,
			kernel::boot_option_rootwait,
			kernel::boot_option_root,
			kernel::boot_option_rw,
			kernel::boot_option_ro,
			{ "mem", early_mem, 1 },
			kernel::boot_option_cca,
			{ "gone=", nullptr, 0 },
		};
	}

	// The main boot pass over line, as the start routine runs it, with a table of one
	// kernel parameter; then the "--" pass when the first left a rest.
	void
	boot_pass(const std::string &line)
	{
		// The parser writes into its line, so each call gets its own writable copy. When storage
		// grows, the inner vectors are moved and keep their buffers, so pointers from an earlier
		// boot_pass stay valid.
		storage.emplace_back(line.begin(), line.end());
		storage.back().push_back('\0');
		kernel::kernel_param flag = { "printk.time", &kernel::param_ops_bool, 0644, -1, 0,
			{ &printk_time } };
		char *rest = kernel::params_parse_string("Booting kernel", storage.back().data(), &flag,
			1, -1, -1, kernel::unknown_option_handle);
		// A fatal failure here returns from boot_pass only; the calling test carries on.
		ASSERT_FALSE(kernel::IS_ERR(rest));
		if (rest) {
			// With an empty parameter table every word reaches init_arg_add, including words with
			// a value.
			EXPECT_EQ(kernel::params_parse_string("Setting init args", rest, nullptr, 0, -1, -1,
				kernel::init_arg_add), nullptr);
		}
	}

	std::vector<std::string>
	table(const char *const *slots)
	{
		std::vector<std::string> words;
		for (unsigned i = 0; i < kernel::INIT_TABLE_SLOTS && slots[i]; i++)
			words.push_back(slots[i]);
		return words;
	}

	std::vector<std::string> argv() { return table(kernel::init_argv); }
	std::vector<std::string> envp() { return table(kernel::init_envp); }

	bool printk_time = false;
	// Option strings stay pointers into the line, which must outlive the test.
	std::vector<std::vector<char>> storage;
};

TEST_F(OptionsTest, UnclaimedWordsBecomeArgumentsAndEnvironment)
{
	// TERM=vt100 replaces the default in its slot. The dotted names foo.bar and foo.baz are
	// dropped without reaching either table. rootwait=1 goes to the environment because the flag
	// accepts just the bare name, and reset-devices matches its underscore spelling.
	boot_pass("printk.time quiet bare TERM=vt100 LANG=\"C x\" foo.bar=1 foo.baz rootwait=1 "
		  "reset-devices mem=16M@0 mem ro root=/dev/mtdblock2 rootwait");
	EXPECT_TRUE(printk_time);
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init", "bare" }));
	EXPECT_EQ(envp(), (std::vector<std::string>{ "HOME=/", "TERM=vt100", "LANG=C x",
		"rootwait=1" }));
	EXPECT_EQ(kernel::reset_devices, 1);
	EXPECT_TRUE(kernel::root_wait);
	EXPECT_STREQ(kernel::root_device_name, "/dev/mtdblock2");
	// The early handlers do not run in the main pass.
	EXPECT_TRUE(early_mem_values.empty());
	// quiet belongs to the early pass, so the level stays at 7 here.
	EXPECT_EQ(kernel::console_loglevel, 7);
}

TEST_F(OptionsTest, WordsAfterDoubleDashAreArgumentsEvenWithValues)
{
	boot_pass("x=1 -- a b=c \"d e\"");
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init", "a", "b=c", "d e" }));
	EXPECT_EQ(envp().back(), "x=1");
}

TEST_F(OptionsTest, InitOptionDropsArgumentsCollectedBeforeIt)
{
	// a and b are dropped when init= is met, c comes later and stays, and slot 0 is kept.
	boot_pass("a b init=/bin/sh c");
	EXPECT_STREQ(kernel::first_program_command, "/bin/sh");
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init", "c" }));
	// The tables are not reset between the two calls, so rdinit= drops the c left by the first.
	boot_pass("rdinit=/sbin/x");
	EXPECT_STREQ(kernel::first_program_ramdisk, "/sbin/x");
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init" }));
}

TEST_F(OptionsTest, FlagOptionsTakeOnlyTheBareName)
{
	boot_pass("rw");
	EXPECT_EQ(kernel::root_mount_flags & kernel::ROOT_MOUNT_READ_ONLY, 0u);
	// rwx shares a prefix with rw but is no match, so it becomes an argument.
	boot_pass("rwx ro");
	EXPECT_NE(kernel::root_mount_flags & kernel::ROOT_MOUNT_READ_ONLY, 0u);
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init", "rwx" }));
}

TEST_F(OptionsTest, RootNameIsCutAt63Characters)
{
	boot_pass("root=" + std::string(80, 'r'));
	EXPECT_EQ(std::string(kernel::root_device_name), std::string(63, 'r'));
}

TEST_F(OptionsTest, ObsoleteAndBlacklistOptions)
{
	boot_pass("gone=1 initcall_blacklist=foo");
	// An octal escape takes at most three digits, so the text starts with byte 1 followed by the
	// character 4.
	EXPECT_TRUE(host_double::logged("\0014Parameter gone= is obsolete, ignored\n"));
	EXPECT_TRUE(host_double::logged("\0014initcall_blacklist requires CONFIG_KALLSYMS\n"));
	// The blacklist option is not consumed: it reaches the environment.
	EXPECT_EQ(envp().back(), "initcall_blacklist=foo");
}

TEST_F(OptionsTest, ThirtyThreeArgumentsFitAndTheNextIsAPendingOverflow)
{
	std::string line;
	// a1 to a32 join "init" to make exactly 33.
	for (int i = 1; i < 33; i++)
		line += "a" + std::to_string(i) + " ";
	boot_pass(line);
	EXPECT_EQ(argv().size(), 33u);
	EXPECT_EQ(kernel::init_overflow_kind, nullptr);

	// extra is the word that does not fit and is remembered; more and X=1 are then dropped,
	// although the environment still has room.
	boot_pass("extra more X=1");
	EXPECT_STREQ(kernel::init_overflow_kind, "init");
	EXPECT_STREQ(kernel::init_overflow_option, "extra");
	// Once an overflow is pending, further words are dropped and the vectors stay ended.
	EXPECT_EQ(argv().size(), 33u);
	// Index 33 is the slot after the last usable one and must stay null to end the vector.
	EXPECT_EQ(kernel::init_argv[33], nullptr);
	EXPECT_EQ(envp().size(), 2u);
	boot_pass("-- after");
	EXPECT_STREQ(kernel::init_overflow_option, "extra");
}

TEST_F(OptionsTest, ThirtyThreeEnvironmentStringsFitAndReplacingNeedsNoSlot)
{
	std::string line;
	// V2 to V32 are 31 strings, which with the two defaults make 33 and put V32 at index 32.
	for (int i = 2; i < 33; i++)
		line += "V" + std::to_string(i) + "=x ";
	boot_pass(line);
	EXPECT_EQ(envp().size(), 33u);
	// A name already present is overwritten in its own slot, so a full table causes no overflow.
	boot_pass("V32=y TERM=dumb");
	EXPECT_EQ(kernel::init_overflow_kind, nullptr);
	EXPECT_EQ(envp()[32], "V32=y");
	EXPECT_EQ(envp()[1], "TERM=dumb");

	boot_pass("NEW=1");
	EXPECT_STREQ(kernel::init_overflow_kind, "env");
	EXPECT_STREQ(kernel::init_overflow_option, "NEW=1");
	EXPECT_EQ(kernel::init_envp[33], nullptr);
}

TEST_F(OptionsTest, InitArgsOverflowAfterThirtyThreeSlots)
{
	std::string line = "--";
	// w1 to w32 fill slots 1 to 32, so w33 is the first without a place.
	for (int i = 1; i < 34; i++)
		line += " w" + std::to_string(i);
	boot_pass(line);
	EXPECT_EQ(argv().size(), 33u);
	EXPECT_STREQ(kernel::init_overflow_kind, "init");
	EXPECT_STREQ(kernel::init_overflow_option, "w33");
	EXPECT_EQ(kernel::init_argv[33], nullptr);
}

TEST_F(OptionsTest, OptionStringRepairRejoinsNameAndValue)
{
	char plain[] = "a=b";
	plain[1] = '\0';
	kernel::option_string_repair(plain, plain + 2);
	EXPECT_STREQ(plain, "a=b");

	// A quoted value: the parser left name, NUL, quote, value.
	char quoted[] = "ab\0\"c d";
	// The value starts at offset 4, after a, b, the NUL and the quote. The repair has to shift it
	// one place left over the quote, as the name pointer must still give the whole string.
	kernel::option_string_repair(quoted, quoted + 4);
	EXPECT_STREQ(quoted, "ab=c d");

	char bare[] = "flag";
	kernel::option_string_repair(bare, nullptr);
	EXPECT_STREQ(bare, "flag");
}

TEST_F(OptionsTest, EarlyPassRunsEarlyEntriesAndReportsMalformedValues)
{
	// The mem=1 after "--" must not be seen, so just two values are recorded.
	char line[] = "mem=8M@32M loglevel=x quiet root=/dev/a mem -- mem=1";
	early_mem_result = 1;
	kernel::early_options_parse(line);
	EXPECT_EQ(early_mem_values, (std::vector<std::string>{ "8M@32M", "(none)" }));
	EXPECT_TRUE(host_double::logged("\0014Malformed early option 'loglevel'\n"));
	EXPECT_TRUE(host_double::logged("\0014Malformed early option 'mem'\n"));
	// "loglevel=x" left the level alone; "quiet" set it.
	EXPECT_EQ(kernel::console_loglevel, 4);
	// Ordinary options are not the early pass's.
	EXPECT_STREQ(kernel::root_device_name, "");

	char level[] = "loglevel=3";
	kernel::early_options_parse(level);
	EXPECT_EQ(kernel::console_loglevel, 3);
}

TEST_F(OptionsTest, EarlyPassRunsOnceOnACopyOfTheBootLine)
{
	kernel::strlcpy(kernel::cmdline_boot, "mem=1M", sizeof(kernel::cmdline_boot));
	kernel::early_options_parse_once();
	kernel::early_options_parse_once();
	EXPECT_EQ(early_mem_values, (std::vector<std::string>{ "1M" }));
	// Parsing in place would have cut the line to "mem"; the unchanged text shows that a copy was
	// parsed.
	EXPECT_STREQ(kernel::cmdline_boot, "mem=1M");
}

} // namespace
