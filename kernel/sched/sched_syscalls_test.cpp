// The scheduling system calls through their bodies, on the calling task (a kernel thread may
// hand them kernel buffers): the argument and permission error table, the attribute
// record's size rules, affinity, nice, the priority ranges and intervals; and the three
// real-time sysctls through the base tree.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/time.h>
#include <ktest/test_thread.h>
#include <lib/string.h>

#include "sched.h"
#include "sched_policy_internal.h"

namespace kernel {

namespace {

// Calls the system call bodies directly on the test's own task, with kernel addresses wrapped as
// user pointers, and checks both the results and the state left in the task, the run queue and the
// sysctl variables. Because the tests change the very task they run on, those that move its policy
// or nice value restore them at the end, and the last one puts the real-time runtime back.
// Permissions are tried by swapping credentials and limits around a function. UNMAPPED_USER is an
// address on which a user copy must fail.
constexpr uintptr_t UNMAPPED_USER = 0x7fff0000;

// Keeps the address as it is, so the result is usable only by a task that may hand kernel
// addresses to the user copies.
template <typename T>
user_ptr<T>
kernel_buffer(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

// Runs fn as the same user without any capability (both credential records replaced) and
// with the given real-time priority and nice limits.
template <typename Fn>
void
as_unprivileged(u32 rtprio_limit, u32 nice_limit, Fn fn)
{
	task_struct *self = get_current();
	cred *plain = prepare_creds();
	if (!plain)
		return;
	// Both sets are emptied so that the outcome depends on the limits and not on a capability.
	plain->caps_effective = {};
	plain->caps_permitted = {};
	const cred *saved_objective = self->objective_cred;
	const cred *saved_subjective = self->subjective_cred;
	const task_rlimit saved_rtprio = self->rlim[RLIMIT_RTPRIO];
	const task_rlimit saved_nice = self->rlim[RLIMIT_NICE];
	// A check may read the caller's record or the target's, and here one task is both.
	self->objective_cred = self->subjective_cred = plain;
	// Soft and hard limit get the same value.
	self->rlim[RLIMIT_RTPRIO] = {rtprio_limit, rtprio_limit};
	self->rlim[RLIMIT_NICE] = {nice_limit, nice_limit};
	fn();
	self->objective_cred = saved_objective;
	self->subjective_cred = saved_subjective;
	self->rlim[RLIMIT_RTPRIO] = saved_rtprio;
	self->rlim[RLIMIT_NICE] = saved_nice;
	// The new record is dropped only after the task points at its own records again.
	put_cred(plain);
}

long
setscheduler(int pid, int policy, s32 prio)
{
	sched_param param = {prio};
	return sys_sched_setscheduler(pid, policy, kernel_buffer<const sched_param>(&param));
}

// Puts the calling task back to the normal policy at nice 0.
void
back_to_normal()
{
	(void)setscheduler(0, int(SCHED_NORMAL), 0);
	// sched_param carries no nice value, so nice is reset separately.
	set_user_nice(get_current(), 0);
}

// Finds an entry by name under the kernel directory of the base table. Both levels end at an entry
// without a name; the result is null when nothing matches.
const sysctl_table *
kernel_entry(const char *name)
{
	for (const sysctl_table *dir = sysctl_base_table; dir->procname; dir++) {
		if (strcmp(dir->procname, "kernel"))
			continue;
		for (const sysctl_table *e = dir->child; e && e->procname; e++)
			if (!strcmp(e->procname, name))
				return e;
	}
	return nullptr;
}

// Calls the entry's handler as a write from position 0, with a length that leaves out the
// terminating zero. Returns the handler's result, or -ENOENT for an unknown name.
int
sysctl_write(const char *name, const char *text)
{
	const sysctl_table *e = kernel_entry(name);
	if (!e)
		return -ENOENT;
	size_t len = strlen(text);
	s64 pos = 0;
	return e->handler(e, 1, kernel_buffer<void>(const_cast<char *>(text)), &len, &pos);
}

// The value an entry reads back as, or -1000 when it cannot be read.
long
sysctl_read(const char *name)
{
	const sysctl_table *e = kernel_entry(name);
	if (!e)
		return -1000;
	char text[24] = {};
	// One byte stays free for the terminator. Placing it at text[len] relies on the handler
	// leaving len at the number of bytes it produced.
	size_t len = sizeof text - 1;
	s64 pos = 0;
	if (e->handler(e, 0, kernel_buffer<void>(text), &len, &pos))
		return -1000;
	text[len] = 0;
	long value = 0;
	bool negative = text[0] == '-';
	// Adding negative skips the sign. Parsing ends at the first character that is no digit, so
	// "-1" gives 1 here and -1 as the result.
	for (const char *c = text + negative; *c >= '0' && *c <= '9'; c++)
		value = value * 10 + (*c - '0');
	return negative ? -value : value;
}

} // namespace

KTEST(sched_syscalls, arguments_are_checked_before_anything_changes)
{
	sched_param param = {0};
	auto uparam = kernel_buffer<const sched_param>(&param);
	timespec ts;
	// The calls run while the table is being filled, in the order written, so each sees the state
	// left by the rows above it. The loop below merely compares.
	const struct {
		long result;
		long expect;
	} cases[] = {
		{setscheduler(0, int(SCHED_FIFO), 0), -EINVAL},		// FIFO needs a priority
		{setscheduler(0, int(SCHED_FIFO), 100), -EINVAL},
		{setscheduler(0, int(SCHED_NORMAL), 5), -EINVAL},	// ... others may not have one
		{setscheduler(0, 4, 0), -EINVAL},			// no policy 4
		{setscheduler(0, -2, 0), -EINVAL},
		{setscheduler(-1, int(SCHED_NORMAL), 0), -EINVAL},
		{setscheduler(0x7ffffff0, int(SCHED_NORMAL), 0), -ESRCH},
		{sys_sched_setscheduler(0, int(SCHED_NORMAL), user_ptr<const sched_param>()), -EINVAL},
		{sys_sched_setscheduler(0, int(SCHED_NORMAL), user_ptr<const sched_param>(UNMAPPED_USER)),
		 -EFAULT},
		{sys_sched_setparam(0, uparam), 0},
		{sys_sched_getparam(-1, kernel_buffer(&param)), -EINVAL},
		{sys_sched_getparam(0, user_ptr<sched_param>(UNMAPPED_USER)), -EFAULT},
		{sys_sched_getscheduler(-1), -EINVAL},
		{sys_sched_rr_get_interval(-1, kernel_buffer(&ts)), -EINVAL},
		{sys_sched_get_priority_max(4), -EINVAL},
		{sys_sched_get_priority_min(7), -EINVAL},
		{sys_sched_get_priority_max(int(SCHED_FIFO)), 99},
		{sys_sched_get_priority_min(int(SCHED_RR)), 1},
		{sys_sched_get_priority_max(int(SCHED_DEADLINE)), 0},
		{sys_sched_get_priority_min(int(SCHED_IDLE)), 0},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++)
		if (cases[i].result != cases[i].expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "case %u: %ld, expected %ld", i,
				   cases[i].result, cases[i].expect);
	// The one setter that succeeds, setparam with priority 0, keeps the policy, so the task must
	// still be a normal one.
	KTEST_EXPECT_EQ(get_current()->policy, SCHED_NORMAL);
}

KTEST(sched_syscalls, policies_round_trip_with_reset_on_fork_and_rr_interval)
{
	task_struct *self = get_current();
	// The flag travels inside the policy argument, and sys_sched_getscheduler must hand back the
	// same combination.
	KTEST_EXPECT_EQ(setscheduler(0, int(SCHED_RR | SCHED_RESET_ON_FORK), 20), 0);
	KTEST_EXPECT_EQ(sys_sched_getscheduler(0), long(SCHED_RR | SCHED_RESET_ON_FORK));
	// A higher real-time priority is a lower prio: 20 gives 79, and 30 further down gives 69.
	KTEST_EXPECT_EQ(self->prio, 99 - 20);
	KTEST_EXPECT(self->sched_class == &rt_class);
	sched_param param = {};
	KTEST_EXPECT_EQ(sys_sched_getparam(0, kernel_buffer(&param)), 0);
	KTEST_EXPECT_EQ(param.sched_priority, 20);
	// Starts from values the call would not produce, so that the zero in tv_sec proves it was
	// written.
	timespec ts = {-1, -1};
	KTEST_EXPECT_EQ(sys_sched_rr_get_interval(0, kernel_buffer(&ts)), 0);
	KTEST_EXPECT_EQ(ts.tv_sec, 0);
	KTEST_EXPECT_EQ(ts.tv_nsec, 100000000);	// 10 ticks

	// The same request again changes nothing; setparam keeps the policy.
	const u64 switches = rq_nr_switches();
	KTEST_EXPECT_EQ(setscheduler(0, int(SCHED_RR | SCHED_RESET_ON_FORK), 20), 0);
	// Going from 20 to 30 only makes the running task more important, so it has no reason to give
	// up the processor and the switch count must stand still.
	param.sched_priority = 30;
	KTEST_EXPECT_EQ(sys_sched_setparam(0, kernel_buffer<const sched_param>(&param)), 0);
	KTEST_EXPECT_EQ(self->policy, SCHED_RR);
	KTEST_EXPECT_EQ(self->prio, 99 - 30);
	KTEST_EXPECT_EQ(rq_nr_switches(), switches);

	// FIFO tasks run without a slice, so the interval is 0.
	KTEST_EXPECT_EQ(setscheduler(0, int(SCHED_FIFO | SCHED_RESET_ON_FORK), 5), 0);
	KTEST_EXPECT_EQ(sys_sched_rr_get_interval(0, kernel_buffer(&ts)), 0);
	KTEST_EXPECT_EQ(ts.tv_nsec, 0);
	// Clearing reset-on-fork needs no privilege here (the caller has CAP_SYS_NICE).
	back_to_normal();
	KTEST_EXPECT_EQ(sys_sched_getscheduler(0), long(SCHED_NORMAL));
	KTEST_EXPECT(self->sched_class == &fair_class);
	// 120 is the prio of nice 0, numerically above the real-time values.
	KTEST_EXPECT_EQ(self->prio, 120);
}

KTEST(sched_syscalls, unprivileged_requests_follow_the_limits)
{
	task_struct *self = get_current();
	// A real-time limit of 0 rules out the real-time priorities. A nice limit of 20 reaches down
	// to nice 20 - 20 = 0, and -5 would need 25.
	as_unprivileged(0, 20, [&] {
		KTEST_EXPECT_EQ(setscheduler(0, int(SCHED_FIFO), 50), -EPERM);	// limit 0
		KTEST_EXPECT_EQ(sys_nice(-5), -EPERM);	// the nice limit allows 0 and above
		KTEST_EXPECT_EQ(sys_nice(100), 0);		// clamped to 19
		KTEST_EXPECT_EQ(task_nice(self), 19);
		// 1 ms of runtime within a 10 ms deadline is a valid reservation, so the refusal is about
		// permission and not about the parameters.
		sched_attr dl = {};
		dl.size = sizeof dl;
		dl.sched_policy = SCHED_DEADLINE;
		dl.sched_runtime = 1000000;
		dl.sched_deadline = 10000000;
		KTEST_EXPECT_EQ(sys_sched_setattr(0, kernel_buffer(&dl), 0), -EPERM);
	});
	// Sets the value directly, without the permission checks that sys_nice makes first.
	set_user_nice(self, 0);
	as_unprivileged(40, 20, [&] {
		KTEST_EXPECT_EQ(setscheduler(0, int(SCHED_FIFO), 41), -EPERM);	// above the limit
		// 40 equals the limit and is allowed; 41 was the first value above it.
		KTEST_EXPECT_EQ(setscheduler(0, int(SCHED_FIFO | SCHED_RESET_ON_FORK), 40), 0);
		// Reset-on-fork cannot be given up without the capability.
		KTEST_EXPECT_EQ(setscheduler(0, int(SCHED_FIFO), 40), -EPERM);
		KTEST_EXPECT(self->sched_reset_on_fork);
	});
	// Runs with the saved credentials again, since giving up reset-on-fork needs the capability.
	back_to_normal();
	self->sched_reset_on_fork = false;
	KTEST_EXPECT_EQ(self->policy, SCHED_NORMAL);
}

KTEST(sched_syscalls, the_attribute_record_size_rules)
{
	// extra follows attr directly, so a stated size of 56 takes in its first 8 bytes, and extra[3]
	// is the byte at offset 51.
	struct {
		sched_attr attr;
		u8 extra[16];
	} rec = {};
	auto uattr = kernel_buffer(&rec.attr);
	rec.attr.size = 0;	// read as 48
	rec.attr.sched_nice = 3;
	KTEST_EXPECT_EQ(sys_sched_setattr(0, uattr, 0), 0);
	KTEST_EXPECT_EQ(task_nice(get_current()), 3);

	rec.attr.size = 56;
	rec.extra[3] = 1;
	KTEST_EXPECT_EQ(sys_sched_setattr(0, uattr, 0), -E2BIG);
	KTEST_EXPECT_EQ(rec.attr.size, 48u);
	// The refusal replaced the size with 48, so it has to be set again.
	rec.attr.size = 56;
	rec.extra[3] = 0;
	rec.attr.sched_nice = 40;	// clamped to 19
	KTEST_EXPECT_EQ(sys_sched_setattr(0, uattr, 0), 0);
	KTEST_EXPECT_EQ(task_nice(get_current()), 19);
	// Two sizes below 48 and one above the upper bound. Each refusal overwrites the size, which
	// the loop sets anew.
	const u32 refused_sizes[] = {1, 47, 4097};
	for (u32 size : refused_sizes) {
		rec.attr.size = size;
		KTEST_EXPECT_EQ(sys_sched_setattr(0, uattr, 0), -E2BIG);
		KTEST_EXPECT_EQ(rec.attr.size, 48u);
	}
	rec.attr.size = 48;
	// The flags argument of the call is separate from sched_flags in the record and accepts only
	// 0.
	KTEST_EXPECT_EQ(sys_sched_setattr(0, uattr, 1), -EINVAL);
	KTEST_EXPECT_EQ(sys_sched_setattr(0, user_ptr<sched_attr>(UNMAPPED_USER), 0), -EFAULT);
	// As a signed number this is -1, the internal value for keeping the policy, which a caller may
	// not pass.
	rec.attr.sched_policy = 0xffffffff;
	KTEST_EXPECT_EQ(sys_sched_setattr(0, uattr, 0), -EINVAL);
	rec.attr.sched_policy = SCHED_NORMAL;
	rec.attr.sched_flags = 2;	// only reset-on-fork exists
	KTEST_EXPECT_EQ(sys_sched_setattr(0, uattr, 0), -EINVAL);

	// Deadline parameters that cannot make a reservation.
	const struct {
		// Times are in nanoseconds. A period of 0 is no error in itself: the last test makes a
		// reservation with it. The final row sets the top bit of the deadline, which would be
		// negative in signed arithmetic.
		u64 runtime, deadline, period;
	} invalid[] = {
		{1023, 10000000, 0},		// below the server's granularity
		{1000000, 0, 0},		// no deadline
		{1000000, 10000000, 5000000},	// a period shorter than the deadline
		{2000000, 1000000, 0},		// more runtime than deadline
		{1000000, 1ull << 63, 0},
	};
	for (const auto &c : invalid) {
		sched_attr a = {};
		a.size = 48;
		a.sched_policy = SCHED_DEADLINE;
		a.sched_runtime = c.runtime;
		a.sched_deadline = c.deadline;
		a.sched_period = c.period;
		KTEST_EXPECT_EQ(sys_sched_setattr(0, kernel_buffer(&a), 0), -EINVAL);
	}

	sched_attr out = {};
	// 47 is one byte short of the record and 4097 is beyond the upper bound; 48 is the smallest
	// size accepted.
	KTEST_EXPECT_EQ(sys_sched_getattr(0, kernel_buffer(&out), 47, 0), -EINVAL);
	KTEST_EXPECT_EQ(sys_sched_getattr(0, kernel_buffer(&out), 4097, 0), -EINVAL);
	KTEST_EXPECT_EQ(sys_sched_getattr(0, kernel_buffer(&out), 48, 0), 0);
	KTEST_EXPECT_EQ(out.size, 48u);
	KTEST_EXPECT_EQ(out.sched_policy, SCHED_NORMAL);
	// Still the clamped 19 from above, because the refused requests changed nothing.
	KTEST_EXPECT_EQ(out.sched_nice, 19);
	back_to_normal();
}

KTEST(sched_syscalls, affinity_is_processor_zero_only)
{
	// The pattern shows which words the call wrote.
	u32 mask[2] = {0xdeadbeef, 0xdeadbeef};
	KTEST_EXPECT_EQ(sys_sched_getaffinity(0, 2, kernel_buffer(&mask[0])), -EINVAL);
	// 0x20000000 bytes are 2^32 bits, a count that wraps to 0 in 32 bits.
	KTEST_EXPECT_EQ(sys_sched_getaffinity(0, 0x20000000, kernel_buffer(&mask[0])), -EINVAL);
	KTEST_EXPECT_EQ(sys_sched_getaffinity(0, 8, kernel_buffer(&mask[0])), 4);
	KTEST_EXPECT_EQ(mask[0], 1u);
	KTEST_EXPECT_EQ(mask[1], 0xdeadbeefu);	// only 4 bytes written
	// 0x2 names no active processor and is refused; 0x3 contains processor 0 and is cut down to 1,
	// as the last check shows.
	u32 other = 0x2;
	KTEST_EXPECT_EQ(sys_sched_setaffinity(0, 4, kernel_buffer<const u32>(&other)), -EINVAL);
	u32 both = 0x3;
	KTEST_EXPECT_EQ(sys_sched_setaffinity(0, 4, kernel_buffer<const u32>(&both)), 0);
	KTEST_EXPECT_EQ(sys_sched_setaffinity(0, 4, user_ptr<const u32>(UNMAPPED_USER)), -EFAULT);
	// The mask is copied before the task is looked up, so reaching -ESRCH takes a readable buffer.
	KTEST_EXPECT_EQ(sys_sched_setaffinity(0x7ffffff0, 4, kernel_buffer<const u32>(&both)), -ESRCH);
	KTEST_EXPECT_EQ(get_current()->cpus_allowed, 1u);
}

KTEST(sched_syscalls, rt_sysctls_validate_together_and_read_back_in_their_units)
{
	// The slice is written and read in milliseconds, kept in ticks rounded up.
	KTEST_EXPECT_EQ(sysctl_read("sched_rr_timeslice_ms"), 100);
	// A tick is 10 ms, so 25 ms round up to 3 ticks, which read back as 30.
	KTEST_EXPECT_EQ(sysctl_write("sched_rr_timeslice_ms", "25"), 0);
	KTEST_EXPECT_EQ(sched_rr_timeslice, 3);
	KTEST_EXPECT_EQ(sysctl_read("sched_rr_timeslice_ms"), 30);
	// Writing 0 brings back the default slice.
	KTEST_EXPECT_EQ(sysctl_write("sched_rr_timeslice_ms", "0"), 0);
	KTEST_EXPECT_EQ(sched_rr_timeslice, RR_TIMESLICE);

	// The period is 1000000 and the runtime 950000 throughout. A runtime of -1 means no limit, so
	// -2 is the first value below the range.
	const struct {
		const char *name, *value;
		int expect;
	} writes[] = {
		{"sched_rt_runtime_us", "-2", -EINVAL},
		{"sched_rt_runtime_us", "1000001", -EINVAL},	// above the period
		{"sched_rt_period_us", "900000", -EINVAL},	// below the runtime
		{"sched_rt_period_us", "0", -EINVAL},
	};
	for (const auto &w : writes) {
		KTEST_EXPECT_EQ(sysctl_write(w.name, w.value), w.expect);
		// A refused write must leave both variables alone, not just the one it named.
		KTEST_EXPECT_EQ(sysctl_sched_rt_period, 1000000);
		KTEST_EXPECT_EQ(sysctl_sched_rt_runtime, 950000);
	}
	// The sysctl counts microseconds and the budget nanoseconds: 950000 * 1000.
	KTEST_EXPECT_EQ(sched_rt_budget.rt_runtime, 950000000ull);

	// Unlimited, then back.
	KTEST_EXPECT_EQ(sysctl_write("sched_rt_runtime_us", "-1"), 0);
	KTEST_EXPECT_EQ(sched_rt_budget.rt_runtime, RUNTIME_INF);
	KTEST_EXPECT_EQ(runqueue.rt.rt_runtime, RUNTIME_INF);
	KTEST_EXPECT_EQ(runqueue.dl.capacity.bw, ~0ull);
	KTEST_EXPECT_EQ(sysctl_write("sched_rt_runtime_us", "950000"), 0);
	// Bandwidth is a share scaled by 2^20: 0.95 * 1048576 = 996147.2, cut to 996147.
	KTEST_EXPECT_EQ(runqueue.dl.capacity.bw, 996147ull);
	KTEST_EXPECT_EQ(runqueue.rt.rt_runtime, 950000000ull);

	// A budget below what deadline tasks hold already is refused.
	test_thread *t = test_thread_create([](void *) {}, nullptr, 0);
	KTEST_ASSERT(t != nullptr);
	// The thread has not been started; having the policy is enough to hold bandwidth. 50 ms in
	// every 100 ms is a share of 0.5.
	sched_attr dl = {};
	dl.size = 48;
	dl.sched_policy = SCHED_DEADLINE;
	dl.sched_runtime = 50000000;
	dl.sched_deadline = 100000000;
	KTEST_EXPECT_EQ(sched_policy_change(&t->task, &dl, false), 0);
	// 400000 of 1000000 is a share of 0.4, less than the 0.5 already held.
	KTEST_EXPECT_EQ(sysctl_write("sched_rt_runtime_us", "400000"), -EBUSY);
	KTEST_EXPECT_EQ(sysctl_sched_rt_runtime, 950000);
	KTEST_EXPECT_EQ(runqueue.dl.capacity.bw, 996147ull);
	sched_attr normal = {};
	normal.size = 48;
	KTEST_EXPECT_EQ(sched_policy_change(&t->task, &normal, false), 0);
	// The thread still has to run once, because test_thread_finish waits for its function to
	// return before freeing it.
	test_thread_start(t);
	test_thread_finish(t);
}

} // namespace kernel
