// What a path name costs: lookups of four and five cached components (the lock-free walk),
// and a directory made and removed through the system calls.
#include <kernel/kbench.h>
#include <ktest/namei_test_fixture.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;

} // namespace

KBENCH(path_lookup_cached, "lookup")
{
	namei_fixture f;
	if (!f.ready())
		return 1;
	file_with_parents("/etc/ppp/peers/isp");
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		path p;
		if (!kern_path("/etc/ppp/peers/isp", WALK_FOLLOW, &p))
			path_put(&p);
	}
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(path_lookup_five_components, "lookup")
{
	namei_fixture f;
	if (!f.ready())
		return 1;
	file_with_parents("/usr/share/zoneinfo/Europe/Paris");
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		path p;
		if (!kern_path("/usr/share/zoneinfo/Europe/Paris", WALK_FOLLOW, &p))
			path_put(&p);
	}
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(mkdir_rmdir, "pair")
{
	namei_fixture f;
	if (!f.ready())
		return 1;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		(void)sys_mkdir(uname("/scratch"), 0755);
		(void)sys_rmdir(uname("/scratch"));
	}
	kbench_teardown_begins();
	return ROUNDS;
}

} // namespace kernel
