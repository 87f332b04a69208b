// capget and capset as a caller sees them, and the capability options of prctl. The test
// task starts as root with every capability; each case puts its credentials back.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/cred/cred_syscalls.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <ktest/cred_scope_test.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

long
capget_v3(cap_user_data *data, s32 pid = 0)
{
	cap_user_header header = {CAPABILITY_VERSION_3, pid};
	return sys_capget(uptr(&header), uptr(data));
}

} // namespace

KTEST(capability, capget_probes_and_reports_the_version)
{
	cap_user_header header = {0x12345678, 0};
	KTEST_EXPECT_EQ(sys_capget(uptr(&header), user_ptr<cap_user_data>()), 0l);
	KTEST_EXPECT_EQ(header.version, CAPABILITY_VERSION_3);

	cap_user_data data[2] = {};
	header.version = 0x12345678;
	KTEST_EXPECT_EQ(sys_capget(uptr(&header), uptr(data)), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_capget(user_ptr<cap_user_header>(0x7fff0000), uptr(data)), long(-EFAULT));
	KTEST_EXPECT_EQ(capget_v3(data, -1), long(-EINVAL));
	KTEST_EXPECT_EQ(capget_v3(data, 99999), long(-ESRCH));

	KTEST_EXPECT_EQ(capget_v3(data), 0l);
	KTEST_EXPECT_EQ(data[0].effective, 0xffffffffu);
	KTEST_EXPECT_EQ(data[1].effective, CAP_HIGH_WORD_MASK);
	KTEST_EXPECT_EQ(data[1].permitted, CAP_HIGH_WORD_MASK);
	KTEST_EXPECT_EQ(data[0].inheritable, 0u);

	// A version-1 caller sees the low word only.
	cap_user_data legacy[2] = {{1, 1, 1}, {7, 7, 7}};
	header = {CAPABILITY_VERSION_1, 0};
	KTEST_EXPECT_EQ(sys_capget(uptr(&header), uptr(legacy)), 0l);
	KTEST_EXPECT_EQ(legacy[0].permitted, 0xffffffffu);
	KTEST_EXPECT_EQ(legacy[1].permitted, 7u);
}

KTEST(capability, capset_changes_only_ones_own_sets_within_the_rules)
{
	cred_scope scope;
	cap_user_data data[2] = {};
	KTEST_EXPECT_EQ(capget_v3(data), 0l);

	cap_user_header header = {CAPABILITY_VERSION_3, 99999};
	KTEST_EXPECT_EQ(sys_capset(uptr(&header), uptr<const cap_user_data>(data)), long(-EPERM));
	header = {0x1, 0};
	KTEST_EXPECT_EQ(sys_capset(uptr(&header), uptr<const cap_user_data>(data)), long(-EINVAL));

	// A version-1 capset leaves capabilities 32-37 out of all three sets.
	header = {CAPABILITY_VERSION_1, 0};
	cap_user_data low = {0xffffffff, 0xffffffff, 0x1};
	KTEST_EXPECT_EQ(sys_capset(uptr(&header), uptr<const cap_user_data>(&low)), 0l);
	KTEST_EXPECT_EQ(capget_v3(data), 0l);
	KTEST_EXPECT_EQ(data[1].effective + data[1].permitted + data[1].inheritable, 0u);
	KTEST_EXPECT_EQ(data[0].inheritable, 1u);

	// The rule: effective within permitted, permitted never grows, inheritable bounded.
	header = {CAPABILITY_VERSION_3, 0};
	const struct {
		cap_user_data low;
		long result;
	} cases[] = {
		{{0x3, 0x1, 0x0}, -EPERM},		// effective outside permitted
		{{0x1, 0x3, 0x0}, 0},			// drop to two permitted
		{{0x1, 0x7, 0x0}, -EPERM},		// permitted cannot grow back
		{{0x0, 0x3, 0x1}, 0},			// inheritable within permitted
	};
	for (const auto &c : cases) {
		cap_user_data sets[2] = {c.low, {0, 0, 0}};
		KTEST_EXPECT_EQ(sys_capset(uptr(&header), uptr<const cap_user_data>(sets)), c.result);
	}
	KTEST_EXPECT_EQ(capget_v3(data), 0l);
	KTEST_EXPECT_EQ(data[0].permitted, 0x3u);
	KTEST_EXPECT(!capable(CAP_SETUID));
}

KTEST(capability, prctl_options_check_their_arguments)
{
	cred_scope scope;
	const struct {
		int option;
		u32 arg;
		long result;
	} cases[] = {
		{PR_SET_SECUREBITS, 0x40, -EPERM},
		{PR_CAPBSET_READ, 38, -EINVAL},
		{PR_CAPBSET_READ, CAP_SETUID, 1},
		{PR_SET_KEEPCAPS, 2, -EINVAL},
		{PR_CAPBSET_DROP, 38, -EINVAL},
		{PR_CAPBSET_DROP, CAP_SETUID, 0},
		{PR_CAPBSET_READ, CAP_SETUID, 0},
		{PR_SET_SECUREBITS, SECBIT_KEEP_CAPS_LOCKED | SECBIT_KEEP_CAPS, 0},
		{PR_GET_SECUREBITS, 0, SECBIT_KEEP_CAPS_LOCKED | SECBIT_KEEP_CAPS},
		{PR_SET_KEEPCAPS, 0, -EPERM},			// locked
		{PR_SET_SECUREBITS, SECBIT_KEEP_CAPS, -EPERM},	// a set lock cannot be cleared
		{99, 0, -ENOSYS},				// not a capability option
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(cap_task_prctl(c.option, c.arg, 0, 0, 0), c.result);
}

KTEST(capability, tests_mark_the_task_that_used_a_privilege)
{
	cred_scope scope;
	task_struct *task = get_current();
	const u32 flags = task->task_flags;
	task->task_flags &= ~TF_SUPERPRIV;
	KTEST_EXPECT(task_has_capability_noaudit(task, CAP_SYS_ADMIN));
	KTEST_EXPECT(!(task->task_flags & TF_SUPERPRIV));
	KTEST_EXPECT(capable(CAP_SYS_ADMIN));
	KTEST_EXPECT(task->task_flags & TF_SUPERPRIV);
	task->task_flags = flags;

	KTEST_EXPECT_EQ(cap_time_set_check(), 0);
	KTEST_EXPECT_EQ(cap_xattr_set_check(nullptr, "user.x"), 0);
	KTEST_EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0l);
	KTEST_EXPECT_EQ(cap_time_set_check(), -EPERM);
	KTEST_EXPECT_EQ(cap_xattr_set_check(nullptr, "security.capability"), -EPERM);
	KTEST_EXPECT_EQ(cap_xattr_remove_check(nullptr, "security.selinux"), -EPERM);
	KTEST_EXPECT_EQ(cap_xattr_set_check(nullptr, "trusted.x"), 0);
	KTEST_EXPECT_EQ(cap_mmap_low_addr_check(0), -EPERM);
	KTEST_EXPECT_EQ(cap_mmap_low_addr_check(0x10000), 0);
}

} // namespace kernel
