// The process-attribute system calls: the system's names, resource limits, usage and times,
// priorities, process groups and sessions, the per-process controls of prctl, getcpu and
// sysinfo. Each call checks its arguments and rights first, then changes one record.
//
// Locks: the names are guarded by uts_sem; process relations and limits by the task-list
// lock (interrupt masking on this uniprocessor kernel).
#include <asm/thread_info.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/device/resource.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/task_targets.h>
#include <kernel/signal/signal_types.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/posix_timers.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/tty/tty_jobctrl.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/utsname.h>
#include <kernel/version.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>
#include <uapi/resource.h>

namespace kernel {

// Names ----------------------------------------------------------------------------------

// Guards the system names; the name sysctl entries take it too.
rw_semaphore uts_sem = RWSEM_INITIALIZER(uts_sem);

namespace {

// The version field is the banner's build stamp ("#" with the build number, then the build
// date), filled in at the first use.
new_utsname system_names = {"Vemlo", "(none)", "3.18.43", "", "mips", "(none)"};

// The release a caller with the 2.6 personality sees: "2.6.<minor + 40><rest>", cut to room.
int
release_override(user_ptr<char> release, u32 room)
{
	// Callers without the UNAME26 personality keep the real release that was already copied out; 0
	// here means nothing had to be overridden.
	if (!(get_current()->personality & UNAME26))
		return 0;
	const char *rel = system_names.release;
	unsigned dots = 0, i = 0, minor = 0;
	// Scans the leading number-and-dot part and collects the second number. For "3.18.43" minor
	// becomes 18, the scan ends at the end of the string, and the text is "2.6.58". With a suffix
	// such as "-rc1" the scan stops at the dash, and rel + i carries the suffix over unchanged.
	for (; rel[i]; i++) {
		if (rel[i] == '.') {
			if (++dots == 3)
				break;
		} else if (rel[i] < '0' || rel[i] > '9') {
			break;
		} else if (dots == 1) {
			minor = minor * 10 + unsigned(rel[i] - '0');
		}
	}
	char text[UTS_NAME_LEN];
	int n = snprintf(text, sizeof text, "2.6.%u%s", minor + 40, rel + i);
	// The length counts the terminating zero. When the text is longer than the room, the last byte
	// that fits is overwritten with zero, so the user's field stays a terminated string even in
	// the 9-byte fields of sys_oldolduname.
	u32 len = u32(n) + 1 < room ? u32(n) + 1 : room;
	if (len < 1)
		len = 1;
	text[len - 1] = 0;
	return copy_to_user(release, text, len) ? -EFAULT : 0;
}

bool
may_admin_names()
{
	return capable(CAP_SYS_ADMIN);
}

// Shared by the host and domain name calls. The field must be one of the UTS_NAME_LEN arrays of
// system_names, because the whole array is rewritten.
long
set_name(char *field, user_ptr<const char> name, int len, int notify_kind)
{
	if (!may_admin_names())
		return -EPERM;
	// The length comes from the caller and excludes a terminator, so it must stay below
	// UTS_NAME_LEN to leave room for one zero byte. A length of 0 is valid and gives an empty
	// name.
	if (len < 0 || len >= int(UTS_NAME_LEN))
		return -EINVAL;
	// The zeroed buffer supplies the terminator and also wipes the tail of a longer old name,
	// since the memcpy copies the full field. The user copy comes before the lock, so a faulting
	// address neither holds uts_sem nor leaves a half-written name.
	char text[UTS_NAME_LEN] = {};
	if (copy_from_user(text, name, u32(len)))
		return -EFAULT;
	down_write(&uts_sem);
	memcpy(field, text, UTS_NAME_LEN);
	up_write(&uts_sem);
	// Notified after the lock is released, so whoever reacts can take uts_sem to read the new
	// name.
	uts_change_notify(notify_kind);
	return 0;
}

// Does nothing once the version field is non-empty. A banner without "#" leaves the field empty,
// and the next call searches again.
void
version_stamp_fill()
{
	if (system_names.version[0])
		return;
	const char *stamp = strchr(version_banner, '#');
	if (!stamp)
		return;
	// The stamp runs to the newline, or to the end of the banner when there is none. Capping it at
	// UTS_NAME_LEN - 1 keeps the last byte of the zero-initialised field as the terminator.
	size_t len = strchrnul(stamp, '\n') - stamp;
	if (len >= UTS_NAME_LEN)
		len = UTS_NAME_LEN - 1;
	memcpy(system_names.version, stamp, len);
}

} // namespace

// The pointer leads to the live record, not a copy, and is returned without uts_sem held; a reader
// that needs a stable name has to take the semaphore itself.
new_utsname *
init_utsname()
{
	version_stamp_fill();
	return &system_names;
}

long
sys_uname(user_ptr<void> name)
{
	version_stamp_fill();
	down_read(&uts_sem);
	const bool fault = copy_to_user(name, &system_names, sizeof system_names);
	up_read(&uts_sem);
	if (fault)
		return -EFAULT;
	// The release is the third field, after sysname and nodename, hence the offset of two field
	// lengths. The override is written over the copy the user already has, so system_names is
	// never altered for one caller's personality.
	return release_override(user_ptr<char>(name.unsafe_address() + 2 * UTS_NAME_LEN),
				UTS_NAME_LEN);
}

long
sys_olduname(user_ptr<void> name)
{
	if (!name.unsafe_address())
		return -EFAULT;
	version_stamp_fill();
	down_read(&uts_sem);
	// Five fields only: this older record ends with the machine name and has no domain name, so
	// copying the sixth would write past the caller's buffer.
	const bool fault = copy_to_user(name, &system_names, 5 * UTS_NAME_LEN);
	up_read(&uts_sem);
	if (fault)
		return -EFAULT;
	return release_override(user_ptr<char>(name.unsafe_address() + 2 * UTS_NAME_LEN),
				UTS_NAME_LEN);
}

long
sys_oldolduname(user_ptr<void> name)
{
	constexpr u32 OLD_LEN = 9;
	if (!name.unsafe_address())
		return -EFAULT;
	// Each field gets at most 8 characters, and the zeroed ninth byte terminates it. A longer name
	// is cut without an error, while "3.18.43" has 7 characters and fits whole.
	char record[5 * OLD_LEN] = {};
	version_stamp_fill();
	down_read(&uts_sem);
	const char *fields[5] = {system_names.sysname, system_names.nodename, system_names.release,
				 system_names.version, system_names.machine};
	for (unsigned i = 0; i < 5; i++)
		memcpy(record + i * OLD_LEN, fields[i], OLD_LEN - 1);
	up_read(&uts_sem);
	if (copy_to_user(name, record, sizeof record))
		return -EFAULT;
	return release_override(user_ptr<char>(name.unsafe_address() + 2 * OLD_LEN), OLD_LEN);
}

long
sys_sethostname(user_ptr<const char> name, int len)
{
	return set_name(system_names.nodename, name, len, 3);
}

long
sys_setdomainname(user_ptr<const char> name, int len)
{
	return set_name(system_names.domainname, name, len, 4);
}

// Limits ---------------------------------------------------------------------------------

namespace {

// The capability is looked up in the target's user namespace, not the caller's, so being
// privileged in an unrelated namespace does not help. A task without credentials is judged against
// the initial namespace.
bool
may_raise_limits(task_struct *task)
{
	return ns_capable(task->objective_cred ? task->objective_cred->user_namespace : &init_user_ns,
			  CAP_SYS_RESOURCE);
}

// The limits belong to the process: every thread of the group carries the same copy.
void
group_store_limit(task_struct *task, unsigned resource, const task_rlimit &limit)
{
	signal_state *sig = task->signal;
	if (!sig) {
		task->rlim[resource] = limit;
		return;
	}
	task_struct *t;
	list_for_each_entry (t, &sig->thread_head, group_thread_link)
		t->rlim[resource] = limit;
	// Stored once more directly, so the task itself is updated even if the walk over the thread
	// list did not come across it.
	task->rlim[resource] = limit;
}

} // namespace

// Reads and, when new_limit is given, replaces one limit; either pointer may be null. All limit
// system calls in this section come through here. Returns 0 or a negative error, and old is filled
// only after every check has passed.
int
prlimit_apply(task_struct *task, unsigned resource, const task_rlimit *new_limit, task_rlimit *old)
{
	if (resource >= RLIMIT_COUNT)
		return -EINVAL;
	task_rlimit wanted = {};
	if (new_limit) {
		wanted = *new_limit;
		if (wanted.cur > wanted.max)
			return -EINVAL;
		if (resource == RLIMIT_NOFILE && wanted.max > u32(file_table_ceiling))
			return -EPERM;
	}
	// From here the old value is read, compared and replaced with interrupts masked, so the value
	// reported in old is exactly the one that was replaced.
	irq_guard lock;
	// A task without a sighand is treated as no longer existing; init_task is exempt from that
	// test.
	if (!task->sighand && task != &init_task)
		return -ESRCH;
	const task_rlimit current = task->rlim[resource];
	// Only raising the hard limit needs the capability. From {cur 100, max 200}, a change to {150,
	// 200} or {50, 80} is open to the owner, while {150, 300} is not. Lowering max is therefore
	// one-way for an unprivileged process.
	if (new_limit && wanted.max > current.max && !may_raise_limits(task))
		return -EPERM;
	if (old)
		*old = current;
	if (!new_limit)
		return 0;
	if (resource == RLIMIT_CPU && wanted.cur == 0)
		wanted.cur = 1;	// 0 would mean "no limit" to the CPU timer
	group_store_limit(task, resource, wanted);
	// The CPU timer is updated after the limit is stored, and with the adjusted value, so a
	// request for 0 seconds arms it for 1.
	if (resource == RLIMIT_CPU && wanted.cur != RLIM_INFINITY)
		update_rlimit_cpu(task, wanted.cur);
	return 0;
}

long
sys_getrlimit(u32 resource, user_ptr<void> limit)
{
	task_rlimit value;
	int err = prlimit_apply(get_current(), resource, nullptr, &value);
	if (err)
		return err;
	return copy_to_user(limit, &value, sizeof value) ? -EFAULT : 0;
}

long
sys_setrlimit(u32 resource, user_ptr<const void> limit)
{
	task_rlimit value;
	if (copy_from_user(&value, limit, sizeof value))
		return -EFAULT;
	return prlimit_apply(get_current(), resource, &value, nullptr);
}

namespace {

// Anything from the unlimited marker up is unlimited: a finite limit above the marker would
// read back as larger than unlimited.
u32
limit_from_64(u64 v)
{
	return v >= RLIM_INFINITY ? RLIM_INFINITY : u32(v);
}

// Inverse of limit_from_64: the 32-bit marker becomes the all-ones 64-bit one, so "unlimited"
// survives a round trip, and other values are just widened.
u64
limit_to_64(u32 v)
{
	return v == RLIM_INFINITY ? ~0ull : u64(v);
}

// Another process's limits: the caller's real ids must be all of the target's, or the caller
// needs the resource capability.
bool
may_prlimit(task_struct *target)
{
	// The caller is compared by its real ids alone, but the target's real, effective and saved ids
	// must all match. A process that changed any of them, such as one running a set-user-id
	// program, is thus not open to the user who started it.
	const cred *me = current_cred(), *them = target->objective_cred;
	if (!them || (me->real_uid == them->real_uid && me->real_uid == them->eff_uid &&
		      me->real_uid == them->saved_uid && me->real_gid == them->real_gid &&
		      me->real_gid == them->eff_gid && me->real_gid == them->saved_gid))
		return true;
	return may_raise_limits(target);
}

task_struct *
task_by_number(int nr)
{
	if (!nr)
		return get_current();
	return task_lookup_by_local_pid(nr);
}

} // namespace

long
sys_prlimit64(int upid, u32 resource, user_ptr<const void> new_limit, user_ptr<void> old)
{
	task_rlimit wanted, previous;
	// The new limit is copied in before anything is looked up or written, so the caller may pass
	// the same buffer for new_limit and old.
	if (new_limit.unsafe_address()) {
		rlimit64 r;
		if (copy_from_user(&r, new_limit, sizeof r))
			return -EFAULT;
		wanted = {limit_from_64(r.cur), limit_from_64(r.max)};
	}
	task_struct *target = task_by_number(upid);
	if (!target)
		return -ESRCH;
	if (target != get_current() && !may_prlimit(target))
		return -EPERM;
	// The null pointers passed on tell prlimit_apply which half to do; previous is only set, and
	// only read below, when the caller gave an old buffer.
	int err = prlimit_apply(target, resource, new_limit.unsafe_address() ? &wanted : nullptr,
				old.unsafe_address() ? &previous : nullptr);
	if (err)
		return err;
	if (old.unsafe_address()) {
		const rlimit64 r = {limit_to_64(previous.cur), limit_to_64(previous.max)};
		// By now the new limit is in force, so -EFAULT here reports a failed copy of the old value
		// and does not mean that nothing changed.
		if (copy_to_user(old, &r, sizeof r))
			return -EFAULT;
	}
	return 0;
}

// Usage and times ------------------------------------------------------------------------

namespace {

// User clock ticks are 100 a second.
u64
ns_to_clock_ticks(u64 ns)
{
	// One tick is 10 ms, or 10,000,000 ns, and the remainder is dropped: 1,259,000,000 ns gives
	// 125 ticks.
	return div_u64(ns, 10000000);
}

u32
resident_pages(mm_struct *mm)
{
	return u32(atomic_read(&mm->resident[MM_FILE_PAGES]) + atomic_read(&mm->resident[MM_ANON_PAGES]));
}

// Accumulator for rusage_collect and sys_times. Times are in nanoseconds and maxrss is in pages;
// everything is summed except maxrss, which is a peak.
struct usage_sum {
	u64 utime, stime;
	u32 nvcsw, nivcsw, min_flt, maj_flt, inblock, oublock, maxrss;
};

// The counters of one thread; its times are the scheduler's adjusted ones, added apart.
void
add_task(usage_sum *s, const task_struct *t)
{
	s->nvcsw += t->nvcsw;
	s->nivcsw += t->nivcsw;
	s->min_flt += t->min_flt;
	s->maj_flt += t->maj_flt;
}

void
add_children(usage_sum *s, const signal_state *sig)
{
	s->utime += sig->child_utime;
	s->stime += sig->child_stime;
	s->nvcsw += sig->child_nvcsw;
	s->nivcsw += sig->child_nivcsw;
	s->min_flt += sig->child_min_flt;
	s->maj_flt += sig->child_maj_flt;
	s->inblock += sig->child_inblock;
	s->oublock += sig->child_oublock;
	// The largest child counts, not the total: children that peaked at 300 and 500 pages give 500.
	if (sig->child_maxrss > s->maxrss)
		s->maxrss = sig->child_maxrss;
}

void
add_process(usage_sum *s, task_struct *task)
{
	signal_state *sig = task->signal;
	if (!sig) {
		add_task(s, task);
		return;
	}
	// The dead_ counters are added alongside the threads still on the list, so the process totals
	// do not drop when a thread exits.
	s->nvcsw += sig->dead_nvcsw;
	s->nivcsw += sig->dead_nivcsw;
	s->min_flt += sig->dead_min_flt;
	s->maj_flt += sig->dead_maj_flt;
	s->inblock += sig->dead_inblock;
	s->oublock += sig->dead_oublock;
	if (sig->maxrss > s->maxrss)
		s->maxrss = sig->maxrss;
	task_struct *t;
	list_for_each_entry (t, &sig->thread_head, group_thread_link)
		add_task(s, t);
}

} // namespace

void
rusage_collect(task_struct *task, int who, rusage_record *record)
{
	usage_sum s = {};
	{
		irq_guard lock;
		switch (who) {
		case RUSAGE_THREAD:
			add_task(&s, task);
			if (task->signal)
				s.maxrss = task->signal->maxrss;
			break;
		case RUSAGE_CHILDREN:
			if (task->signal)
				add_children(&s, task->signal);
			break;
		// RUSAGE_BOTH adds the children here and falls through to add the process itself. Every
		// other value, RUSAGE_SELF included, lands in default.
		case RUSAGE_BOTH:
			if (task->signal)
				add_children(&s, task->signal);
			[[fallthrough]];
		default:
			add_process(&s, task);
			break;
		}
	}
	// The times as the scheduler reports them: precise runtime split by the tick counts.
	u64 utime = 0, stime = 0;
	// For RUSAGE_CHILDREN both stay zero, as add_children has already put the children's times
	// into s; for RUSAGE_BOTH the group's times are added on top of those.
	if (who == RUSAGE_THREAD)
		task_cputime_scaled(task, &utime, &stime);
	else if (who != RUSAGE_CHILDREN)
		group_cputime_scaled(task, &utime, &stime);
	s.utime += utime;
	s.stime += stime;
	// The signal record's peak does not cover the address space still in use, so for the calling
	// task the mm's own peak is considered too. The present count is compared as well, because
	// peak_resident may be behind it.
	if (who != RUSAGE_CHILDREN && task->mm && task == get_current()) {
		const u32 now = resident_pages(task->mm);
		const u32 peak = task->mm->peak_resident > now ? task->mm->peak_resident : now;
		if (peak > s.maxrss)
			s.maxrss = peak;
	}
	// The record goes to user space whole, so the fields not filled below must read as zero rather
	// than as leftover stack contents.
	memset(record, 0, sizeof *record);
	record->utime = ns_to_timeval(s64(s.utime));
	record->stime = ns_to_timeval(s64(s.stime));
	// Pages of 4 KiB become kilobytes, the unit getrusage reports: 250 pages give 1000.
	record->maxrss = s32(s.maxrss * 4);
	record->minflt = s32(s.min_flt);
	record->majflt = s32(s.maj_flt);
	record->inblock = s32(s.inblock);
	record->oublock = s32(s.oublock);
	record->nvcsw = s32(s.nvcsw);
	record->nivcsw = s32(s.nivcsw);
}

int
rusage_copy_to_user(task_struct *task, int who, user_ptr<void> to)
{
	rusage_record r;
	rusage_collect(task, who, &r);
	return copy_to_user(to, &r, sizeof r) ? -EFAULT : 0;
}

long
sys_getrusage(int who, user_ptr<void> usage)
{
	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	return rusage_copy_to_user(get_current(), who, usage);
}

long
sys_times(user_ptr<void> buffer)
{
	// A null buffer is allowed: the caller then only wants the return value, the clock ticks since
	// boot. INITIAL_JIFFIES is taken off because the jiffies counter does not start at zero.
	if (buffer.unsafe_address()) {
		task_struct *task = get_current();
		usage_sum self = {}, children = {};
		group_cputime_scaled(task, &self.utime, &self.stime);
		{
			irq_guard lock;
			if (task->signal)
				add_children(&children, task->signal);
		}
		const s32 ticks[4] = {
			s32(ns_to_clock_ticks(self.utime)), s32(ns_to_clock_ticks(self.stime)),
			s32(ns_to_clock_ticks(children.utime)), s32(ns_to_clock_ticks(children.stime)),
		};
		if (copy_to_user(buffer, ticks, sizeof ticks))
			return -EFAULT;
	}
	return long(jiffies_64_to_clock_t(get_jiffies_64() - INITIAL_JIFFIES));
}

// Priorities -----------------------------------------------------------------------------

namespace {

int
nice_of(const task_struct *t)
{
	return task_nice(t);
}

// Changes one task and folds the outcome into result, which starts as -ESRCH. The first success
// turns that into 0, but a success never hides an earlier error: success, refusal, success gives
// 0, -EPERM, -EPERM.
int
priority_set_one(task_struct *t, int nice, int result)
{
	const cred *me = current_cred(), *them = t->objective_cred;
	const bool owner = !them || them->real_uid == me->eff_uid || them->eff_uid == me->eff_uid;
	const bool nice_cap = ns_capable(them ? them->user_namespace : &init_user_ns, CAP_SYS_NICE);
	if (!owner && !nice_cap)
		return -EPERM;
	// A lower nice value means a higher priority, so only a decrease needs task_can_nice; a task
	// may always be made nicer by its owner.
	if (nice < nice_of(t) && !task_can_nice(t, nice))
		return -EACCES;
	set_user_nice(t, nice);
	return result == -ESRCH ? 0 : result;
}

// The tasks (which, who) names; false for an unknown which.
template <typename Fn>
bool
for_each_priority_target(int which, int who, Fn fn)
{
	switch (which) {
	case PRIO_PROCESS:
		for_each_target_task(task_target::process, who, fn);
		return true;
	case PRIO_PGRP:
		for_each_target_task(task_target::group, who, fn);
		return true;
	case PRIO_USER:
		for_each_target_task(task_target::user, who, fn);
		return true;
	default:
		return false;
	}
}

} // namespace

long
sys_setpriority(int which, int who, int nice)
{
	if (nice < -20)
		nice = -20;
	if (nice > 19)
		nice = 19;
	// Tells an unknown user from a known one before any task is visited. Only the account's
	// existence matters, so the reference is dropped at once.
	if (which == PRIO_USER && who && u32(who) != current_cred()->real_uid) {
		uid_account *account = find_uid_account(u32(who));
		if (!account)
			return -ESRCH;
		put_uid_account(account);
	}
	int result = -ESRCH;
	if (!for_each_priority_target(which, who,
				      [&](task_struct *t) { result = priority_set_one(t, nice, result); }))
		return -EINVAL;
	return result;
}

long
sys_getpriority(int which, int who)
{
	long best = -ESRCH;
	if (!for_each_priority_target(which, who, [&](task_struct *t) {
		    // Maps nice -20..19 to 40..1, so a valid answer is always positive and cannot be
		    // mistaken for an error. The largest value wins, which is the most favoured task of
		    // the set.
		    const long value = 20 - nice_of(t);
		    if (value > best)
			    best = value;
	    }))
		return -EINVAL;
	return best;
}

// Process identifiers, groups and sessions --------------------------------------------

namespace {

int
number_of(pid *p)
{
	return p ? pid_vnr(p) : 0;
}

task_struct *
leader_of(task_struct *t)
{
	return t->leader ? t->leader : t;
}

// The number of the process group or session of process upid (0: the caller).
long
group_number_of(int upid, pid_kind kind)
{
	task_struct *t = task_by_number(upid);
	if (!t)
		return -ESRCH;
	// Group and session are read from the thread group's leader, the same task that sys_setpgid
	// and sys_setsid change, so every thread gets the same answer.
	pid *group = leader_of(t)->pid_links[kind].id;
	return group ? pid_vnr(group) : -ESRCH;
}

// The group leader's number in the namespace of t's own pid. Out of line so that the
// compiler keeps getpid's usual path to four loads and a branch.
[[gnu::noinline]] long
tgid_in_own_namespace(const task_struct *t, const pid *own)
{
	return pid_nr_ns(t->leader->pid_links[PIDTYPE_PID].id, own->numbers[own->level].ns);
}

} // namespace

long
sys_getpid()
{
	task_struct *t = gp_thread_info()->task;
	const pid *own = t->pid_links[PIDTYPE_PID].id;
	// In the initial namespace the group's number is the one the task record keeps.
	if (own->level != 0) [[unlikely]]
		return tgid_in_own_namespace(t, own);
	return long(t->tgid_nr);
}

long
sys_gettid()
{
	task_struct *t = get_current();
	return __task_pid_nr_ns(t, PIDTYPE_PID, nullptr);
}

long
sys_getppid()
{
	task_struct *parent = get_current()->birth_parent;
	if (!parent)
		return 0;
	return task_tgid_nr_ns(parent, nullptr);
}

long
sys_getpgid(int upid)
{
	return group_number_of(upid, PIDTYPE_PGID);
}

long
sys_getpgrp()
{
	return sys_getpgid(0);
}

long
sys_getsid(int upid)
{
	return group_number_of(upid, PIDTYPE_SID);
}

long
sys_setpgid(int upid, int pgid)
{
	task_struct *self = get_current();
	// Zero defaults are resolved in this order because pgid falls back to the resolved upid:
	// setpgid(0, 0) called by process 200 becomes (200, 200), which makes it the leader of its own
	// group.
	if (!upid)
		upid = int(sys_getpid());
	if (!pgid)
		pgid = upid;
	if (pgid < 0)
		return -EINVAL;
	// Held until the change is made, so the target cannot be moved to another session or group
	// between the checks and task_change_pid.
	irq_guard lock;
	task_struct *p = task_by_number(upid);
	if (!p)
		return -ESRCH;
	if (leader_of(p) != p)
		return -EINVAL;
	pid *my_session = leader_of(self)->pid_links[PIDTYPE_SID].id;
	// Comparing signal records rather than tasks accepts a child forked by any thread of the
	// calling process. Such a child must be in the caller's session and not yet have called exec;
	// apart from children, only the caller's own process may be moved.
	if (p->birth_parent && p->birth_parent->signal == self->signal) {
		if (p->pid_links[PIDTYPE_SID].id != my_session)
			return -EPERM;
		if (!(p->task_flags & TF_FORK_NO_EXEC))
			return -EACCES;
	} else if (p != leader_of(self)) {
		return -ESRCH;
	}
	if (p->signal && p->signal->session_leader)
		return -EPERM;
	pid *group = p->pid_links[PIDTYPE_PID].id;
	// With pgid equal to upid the target's own pid serves as the group. Otherwise the group must
	// already have a member, and that member must be in the caller's session, since a process
	// group never spans two sessions.
	if (pgid != upid) {
		group = find_vpid(pgid);
		task_struct *member = pid_task(group, PIDTYPE_PGID);
		if (!member || member->pid_links[PIDTYPE_SID].id != my_session)
			return -EPERM;
	}
	if (group && p->pid_links[PIDTYPE_PGID].id != group)
		task_change_pid(p, PIDTYPE_PGID, group);
	return 0;
}

long
sys_setsid()
{
	task_struct *leader = leader_of(get_current());
	pid *own = leader->pid_links[PIDTYPE_PID].id;
	irq_guard lock;
	if (!own || (leader->signal && leader->signal->session_leader))
		return -EPERM;
	// The new group will carry the process's own number, so that number must not be in use as a
	// group already. A group leader is therefore refused, and programs usually fork first and call
	// setsid in the child.
	if (pid_task(own, PIDTYPE_PGID))
		return -EPERM;
	if (leader->signal)
		leader->signal->session_leader = true;
	task_change_pid(leader, PIDTYPE_SID, own);
	task_change_pid(leader, PIDTYPE_PGID, own);
	// A new session starts without a controlling terminal.
	tty_clear_task_ctty(leader);
	return number_of(own);
}

// Other ----------------------------------------------------------------------------------

long
sys_getcpu(user_ptr<u32> cpu, user_ptr<u32> node, user_ptr<void>)
{
	if (cpu.unsafe_address() && put_user(0u, cpu))
		return -EFAULT;
	if (node.unsafe_address() && put_user(0u, node))
		return -EFAULT;
	return 0;
}

namespace {

// The layout user space expects, hence the size check below. The pad keeps totalhigh on a 4-byte
// boundary after the 16-bit procs.
struct sysinfo_user {
	s32 uptime;
	u32 loads[3];
	u32 totalram, freeram, sharedram, bufferram, totalswap, freeswap;
	u16 procs;
	u16 pad;
	u32 totalhigh, freehigh;
	u32 mem_unit;
	char reserved[8];
};
static_assert(sizeof(sysinfo_user) == 64);

} // namespace

long
sys_sysinfo(user_ptr<void> info)
{
	sysinfo_user r;
	memset(&r, 0, sizeof r);
	const s64 boot_ns = ktime_get_boottime();
	u32 rest;
	const u64 seconds = div_u64_rem(u64(boot_ns), 1000000000, &rest);
	// A started second counts as a whole one: 12.3 s of uptime is reported as 13.
	r.uptime = s32(seconds + (rest ? 1 : 0));
	unsigned long loads[3];
	loadavg_read(loads, 0, 5);
	for (int i = 0; i < 3; i++)
		r.loads[i] = u32(loads[i]);
	r.procs = u16(thread_count);
	sysinfo_record mem = {};
	si_meminfo(&mem);
	swap_totals_fill(&mem);
	const u32 totalswap = u32(mem.totalswap), freeswap = u32(mem.freeswap);
	u32 unit = mem.mem_unit;
	u32 figures[8] = {u32(mem.totalram), u32(mem.freeram), u32(mem.sharedram), u32(mem.bufferram),
			  totalswap, freeswap, u32(mem.totalhigh), u32(mem.freehigh)};
	// Fold the unit into the figures when their sum still fits 32 bits.
	u64 sum = u64(figures[0]) + figures[4];
	unsigned shift = 0;
	bool fits = sum <= 0xffffffffull;
	// Each round halves the unit and doubles the sum. With a unit of 4096 and 32768 pages of RAM,
	// 12 rounds end at 134,217,728 bytes, which fits. With 1,048,576 pages the twelfth doubling
	// reaches 2^32 and the loop stops with fits false.
	while (fits && unit > 1) {
		unit >>= 1;
		sum <<= 1;
		shift++;
		fits = sum <= 0xffffffffull;
	}
	// Testing RAM plus swap is enough for all eight figures, as the others are parts of those two
	// totals. When it does not fit, the figures stay unshifted and go out with the original unit.
	if (fits) {
		for (u32 &f : figures)
			f <<= shift;
		r.mem_unit = 1;
	} else {
		r.mem_unit = mem.mem_unit;
	}
	r.totalram = figures[0];
	r.freeram = figures[1];
	r.sharedram = figures[2];
	r.bufferram = figures[3];
	r.totalswap = figures[4];
	r.freeswap = figures[5];
	r.totalhigh = figures[6];
	r.freehigh = figures[7];
	return copy_to_user(info, &r, sizeof r) ? -EFAULT : 0;
}

} // namespace kernel
