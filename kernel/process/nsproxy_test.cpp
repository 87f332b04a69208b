// Namespace sets and execution domains from their callers' side: which namespace flags
// fork and unshare accept, and how personalities pick a domain.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/cred/cred_syscalls.h>
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/sched/personality.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>

namespace kernel {

KTEST(nsproxy, only_mount_namespaces_can_be_made)
{
	const struct {
		u32 flags;
		int result;
	} cases[] = {
		{0, 0},
		{CLONE_NEWUTS, -EINVAL},
		{CLONE_NEWIPC, -EINVAL},
		{CLONE_NEWPID, -EINVAL},
		{CLONE_NEWNET, -EINVAL},
		{CLONE_NEWNS | CLONE_NEWUTS, -EINVAL},
		{CLONE_NEWNS, 0},
	};
	for (const auto &c : cases) {
		nsproxy *ns = reinterpret_cast<nsproxy *>(1);
		// A new mount namespace moves the context it is given into its copy of the tree;
		// the set is dropped again here, so it gets a scratch context, not the caller's.
		fs_struct *scratch = fs_context_copy(get_current()->fs);
		KTEST_EXPECT_EQ(namespaces_for_unshare(c.flags, &ns, nullptr, scratch), c.result);
		if (scratch)
			fs_context_free(scratch);
		if (c.flags && !c.result) {
			KTEST_EXPECT(ns && ns != get_current()->nsproxy);
			KTEST_EXPECT_EQ(atomic_read(&ns->ref_count), 1);
			KTEST_EXPECT(ns->pid_ns_for_children == &initial_pid_ns);
			put_nsproxy(ns);
		} else {
			KTEST_EXPECT(!ns);
		}
	}

	// Fork shares the set unless asked, and checks the flag combinations.
	auto *child = static_cast<task_struct *>(kzalloc(sizeof(task_struct), GFP_KERNEL));
	nsproxy *mine = get_current()->nsproxy ? get_current()->nsproxy : &init_nsproxy;
	const int before = atomic_read(&mine->ref_count);
	KTEST_EXPECT_EQ(namespaces_for_fork(CLONE_VM, child), 0);
	KTEST_EXPECT(child->nsproxy == mine);
	KTEST_EXPECT_EQ(atomic_read(&mine->ref_count), before + 1);
	namespaces_exit(child);
	KTEST_EXPECT(!child->nsproxy);
	KTEST_EXPECT_EQ(atomic_read(&mine->ref_count), before);
	KTEST_EXPECT_EQ(namespaces_for_fork(CLONE_NEWIPC | CLONE_SYSVSEM, child), -EINVAL);
	KTEST_EXPECT_EQ(namespaces_for_fork(CLONE_NEWNS, child), 0);
	KTEST_EXPECT(child->nsproxy && child->nsproxy != mine);
	namespaces_exit(child);
	kfree(child);
}

KTEST(nsproxy, new_namespaces_need_cap_sys_admin)
{
	const cred *saved = get_cred(current_cred());
	KTEST_EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0l);
	nsproxy *ns = nullptr;
	KTEST_EXPECT_EQ(namespaces_for_unshare(CLONE_NEWNS, &ns, nullptr, nullptr), -EPERM);
	KTEST_EXPECT_EQ(namespaces_for_unshare(0, &ns, nullptr, nullptr), 0);
	(void)commit_creds(const_cast<cred *>(saved));
}

namespace {

int foreign_calls;
void foreign_handler(int, exception_frame *) { foreign_calls++; }

exec_domain test_domain = {
	.name = "probe",
	.handler = foreign_handler,
	.pers_low = 5,
	.pers_high = 6,
	.signal_map = nullptr,
	.signal_invmap = nullptr,
	.err_map = nullptr,
	.socktype_map = nullptr,
	.sockopt_map = nullptr,
	.af_map = nullptr,
	.owner = nullptr,
	.next = nullptr,
};

} // namespace

KTEST(exec_domain, personalities_select_registered_domains)
{
	const long current = sys_personality(0xffffffff);
	KTEST_EXPECT_EQ(current, 0l);
	KTEST_EXPECT_EQ(sys_personality(0xffffffff), current);
	KTEST_EXPECT_STREQ(current_exec_domain()->name, "Vemlo");

	KTEST_EXPECT_EQ(register_exec_domain(nullptr), -EINVAL);
	KTEST_EXPECT_EQ(register_exec_domain(&default_exec_domain), -EBUSY);
	KTEST_EXPECT_EQ(register_exec_domain(&test_domain), 0);
	KTEST_EXPECT_EQ(register_exec_domain(&test_domain), -EBUSY);

	KTEST_EXPECT_EQ(sys_personality(0x40006), 0l);
	KTEST_EXPECT(current_exec_domain() == &test_domain);
	KTEST_EXPECT_EQ(sys_personality(0x40006), 0x40006l);	// unchanged: nothing to do
	KTEST_EXPECT_EQ(sys_personality(0x40000), 0x40006l);	// flags only: the default domain
	KTEST_EXPECT(current_exec_domain() == &default_exec_domain);
	KTEST_EXPECT_EQ(sys_personality(0), 0x40000l);

	KTEST_EXPECT_EQ(unregister_exec_domain(&test_domain), 0);
	KTEST_EXPECT_EQ(unregister_exec_domain(&test_domain), -EINVAL);
	KTEST_EXPECT(!test_domain.next);
	KTEST_EXPECT_EQ(foreign_calls, 0);
}

} // namespace kernel
