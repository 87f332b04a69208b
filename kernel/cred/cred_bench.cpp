// What an identity change costs: one prepared copy of the credentials committed in place of
// the current ones (the old record goes after a grace period), and one capability test.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/kbench.h>

namespace kernel {

KBENCH(cred_prepare_and_commit, "change")
{
	constexpr u32 rounds = 64;
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++) {
		cred *next = prepare_creds();
		if (!next)
			return i;
		(void)commit_creds(next);
	}
	return rounds;
}

KBENCH(capability_test, "test")
{
	constexpr u32 rounds = 256;
	kbench_setup_done();
	u32 held = 0;
	for (u32 i = 0; i < rounds; i++)
		held += capable(CAP_SYSLOG);
	return held == rounds ? rounds : 0;
}

} // namespace kernel
