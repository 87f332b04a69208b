// The processor's debugfs files as a program sees them, on a debugfs mount of its own: the
// directory "mips" with "unaligned_instructions" (read-only), which grows by one for each
// misaligned access the kernel fixes up, and "unaligned_action" (read-write), whose value 1
// turns the fix-up into SIGBUS; other values than 0, 1 and 2 are refused. The action is put back to 0 whatever happens, since other
// programs count on the fix-up. One line per case and the closing count; the exit status is
// the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *MOUNT = "/debug-mips_debug_files";
constexpr const char *DIR = "/debug-mips_debug_files/mips";
constexpr const char *COUNT = "/debug-mips_debug_files/mips/unaligned_instructions";
constexpr const char *ACTION = "/debug-mips_debug_files/mips/unaligned_action";

alignas(4) u8 bytes[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7};

u32
misaligned_load()
{
	u32 v;
	const u32 a = u32(reinterpret_cast<uintptr_t>(bytes)) + 2;
	__asm__ volatile("lw %0, 0(%1)" : "=r"(v) : "r"(a) : "memory");
	return v;
}

long
count()
{
	char text[24];
	return read_file(COUNT, text, sizeof text) > 0 ? text_decimal(text) : -1;
}

u32
mode_of(const char *path)
{
	user_stat64 st = {};
	return sys_stat64(path, &st) == 0 ? st.mode : 0;
}

void
files_and_modes()
{
	check_eq("mips_is_a_directory", mode_of(DIR), S_IFDIR | 0755);
	check_eq("unaligned_instructions_is_read_only", mode_of(COUNT), S_IFREG | 0444);
	check_eq("unaligned_action_is_read_write", mode_of(ACTION), S_IFREG | 0644);
	check_file_text("the_action_starts_at_quiet_fix_up", ACTION, "0\n");
}

void
fixed_up_accesses_are_counted()
{
	const long before = count();
	const u32 v = misaligned_load();
	const long after = count();
	check("a_fixed_up_load_gives_the_word", v == 0xf5f4f3f2);
	check_eq("and_counts_one", after - before, 1);
	check_eq("the_count_cannot_be_written", write_file(COUNT, "0"), -EACCES);
}

// Under action 1 a misaligned access kills a process that has no handler with SIGBUS and is
// not counted.
void
action_one_is_sigbus()
{
	const long before = count();
	const long child = fork_child();
	if (child == 0) {
		(void)misaligned_load();
		sys_exit(0);
	}
	int status = 0;
	const bool waited = child > 0 && sys_wait4(child, &status, 0, 0) == child;
	check("action_one_kills_with_sigbus", waited && (status & 0x7f) == SIGBUS);
	check_eq("a_refused_access_is_not_counted", count() - before, 0);
}

void
action_writes()
{
	const struct {
		const char *name;
		const char *text;
		long result;
		const char *reads;
	} writes[] = {
		{"action_two_is_taken", "2\n", 2, "2\n"},
		{"a_word_is_refused", "emulate", -EINVAL, "2\n"},
		{"an_unknown_action_is_refused", "3", -EINVAL, "2\n"},
		{"a_negative_action_is_refused", "-1", -EINVAL, "2\n"},
		{"action_one_is_taken", "1", 1, "1\n"},
	};
	for (const auto &w : writes) {
		const long got = write_file(ACTION, w.text);
		char text[16];
		(void)read_file(ACTION, text, sizeof text);
		check(w.name, got == w.result && text_equal(text, w.reads), text);
	}
	action_one_is_sigbus();
	check_eq("action_zero_again", write_file(ACTION, "0"), 1);
	check_eq("fixed_up_again", long(misaligned_load()), long(0xf5f4f3f2));
}

} // namespace

int
main()
{
	if (sys_mkdir(MOUNT, 0755) != 0 || sys_mount("none", MOUNT, "debugfs", 0, 0) != 0) {
		check("debugfs_mount", false, "cannot mount debugfs");
		return check_summary();
	}
	files_and_modes();
	fixed_up_accesses_are_counted();
	action_writes();
	(void)write_file(ACTION, "0");
	(void)sys_umount2(MOUNT, 0);
	return check_summary();
}
