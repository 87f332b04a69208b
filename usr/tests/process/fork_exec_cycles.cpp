// Fork and exec in a row: 300 children each execute this program again (as "child"), which
// finds its memory fresh from the file and exits; the address-space identifiers run out and
// start new cycles meanwhile, and the parent's pages come through every turn intact. It
// executes itself by the name it was started with, so it runs from a file system only.
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr unsigned cycles = 300;
constexpr u32 words = 4 * 4096 / 4;
constexpr u32 initial = 0x5eed0000;

u32 data_pages[words] = {initial};

bool
named(const char *arg, const char *name)
{
	for (; *arg == *name; arg++, name++)
		if (!*arg)
			return true;
	return false;
}

// The child's check: the data as the file holds it, not as the parent left it.
int
child_main()
{
	bool fresh = data_pages[0] == initial;
	for (u32 i = 1; i < words; i++)
		fresh &= data_pages[i] == 0;
	return fresh ? 0 : 1;
}

} // namespace

int
main()
{
	char **argv = startup_argv();
	if (startup_argc() > 1 && named(argv[1], "child"))
		return child_main();
	const char *self = argv[0];
	for (u32 i = 0; i < words; i++)
		data_pages[i] = 0xa5a50000 + i;

	const char *const child_argv[] = {self, "child", nullptr};
	unsigned failed = 0;
	bool intact = true;
	for (unsigned turn = 0; turn < cycles; turn++) {
		const long pid = fork_child();
		if (pid == 0) {
			(void)sys_execve(self, child_argv, startup_envp());
			sys_exit_group(127);
		}
		int status = -1;
		if (pid < 0 || sys_wait4(pid, &status, 0, 0) != pid || status != 0)
			failed++;
		for (u32 i = 0; i < words; i += 97)
			intact &= data_pages[i] == 0xa5a50000 + i;
	}
	check_eq("300_fork_exec_cycles_end_cleanly", failed, 0);
	check("the_parents_pages_stay_intact", intact);
	return check_summary();
}
