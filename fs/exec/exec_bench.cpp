// The cost of starting a program: fork, exec of a static program from a ramfs file, its run
// to exit_group, and the parent's wait.
#include <kernel/kbench.h>
#include <ktest/exec_test_fixture.h>

namespace kernel {

KBENCH(fork_exec_exit_wait, "program")
{
	constexpr u32 runs = 8;
	exec_fixture fx;
	if (!fx.ready() || fx.probe_install("/probe"))
		return 0;
	const char *const argv[] = {"exec_probe", nullptr};
	const char *const envp[] = {"PROBE_QUIET=1", nullptr};
	const exec_job job = {"/probe", argv, envp, 0};
	kbench_setup_done();
	for (u32 i = 0; i < runs; i++)
		(void)exec_run_child(&job);
	kbench_teardown_begins();
	return runs;
}

} // namespace kernel
