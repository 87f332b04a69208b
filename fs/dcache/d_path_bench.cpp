// What a path string costs: d_path of a four-level name on a ramfs root, the way /proc
// links and the mount listings ask for it.
#include <kernel/fs/dcache/d_path.h>
#include <kernel/kbench.h>
#include <ktest/namei_test_fixture.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;

} // namespace

KBENCH(d_path_four_levels, "path")
{
	namei_fixture f;
	if (!f.ready())
		return 1;
	const char *dirs[] = {"/etc", "/etc/config", "/etc/config/network",
			      "/etc/config/network/lan"};
	for (const char *d : dirs)
		if (sys_mkdir(uname(d), 0755))
			return 1;
	path p;
	if (kern_path("/etc/config/network/lan", 0, &p))
		return 1;
	static char buffer[256];
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++)
		(void)d_path(&p, buffer, sizeof(buffer));
	kbench_teardown_begins();
	path_put(&p);
	return ROUNDS;
}

} // namespace kernel
