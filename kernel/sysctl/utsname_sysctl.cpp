// The system-name entries of "kernel" ("ostype", "osrelease", "version", "hostname",
// "domainname"): string entries over the fields of the caller's system-name record, read and
// written under the system-name semaphore. Only the initial namespace set exists, so the
// caller's record is always the initial one. The two writable names can be polled.

#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/wait.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <kernel/utsname.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

constexpr int UTS_HOSTNAME = 3;
constexpr int UTS_DOMAINNAME = 4;

// Where an entry's text lies in a system-name record (the entry's extra1).
const size_t sysname_at = offsetof(new_utsname, sysname);
const size_t release_at = offsetof(new_utsname, release);
const size_t version_at = offsetof(new_utsname, version);
const size_t nodename_at = offsetof(new_utsname, nodename);
const size_t domainname_at = offsetof(new_utsname, domainname);

sysctl_poll hostname_poll = {{0}, {{&hostname_poll.wait.task_list, &hostname_poll.wait.task_list}}};
sysctl_poll domainname_poll = {
	{0}, {{&domainname_poll.wait.task_list, &domainname_poll.wait.task_list}}};

void
poll_wake(sysctl_poll *poll)
{
	if (!poll)
		return;
	atomic_inc(&poll->event);
	wake_up_all(&poll->wait);
}

int
uts_sysctl_string(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		  s64 *ppos)
{
	sysctl_table copy = *table;
	copy.data = reinterpret_cast<char *>(init_utsname()) +
		    *static_cast<const size_t *>(table->extra1);
	int error;
	if (write) {
		down_write(&uts_sem);
		error = proc_dostring(&copy, write, buffer, lenp, ppos);
		up_write(&uts_sem);
		if (!error)
			poll_wake(table->poll);
	} else {
		down_read(&uts_sem);
		error = proc_dostring(&copy, write, buffer, lenp, ppos);
		up_read(&uts_sem);
	}
	return error;
}

constexpr sysctl_table
uts_leaf(const char *name, u16 mode, const size_t *at, sysctl_poll *poll = nullptr)
{
	return {name, nullptr, UTS_NAME_LEN, mode, nullptr, uts_sysctl_string, poll, at, nullptr};
}

// In the order uts_change_notify's kinds count them.
constinit const sysctl_table uts_kern_table[] = {
	uts_leaf("ostype", 0444, &sysname_at),
	uts_leaf("osrelease", 0444, &release_at),
	uts_leaf("version", 0444, &version_at),
	uts_leaf("hostname", 0644, &nodename_at, &hostname_poll),
	uts_leaf("domainname", 0644, &domainname_at, &domainname_poll),
	{},
};

constinit const sysctl_table uts_root_table[] = {
	{"kernel", nullptr, 0, 0555, uts_kern_table, nullptr, nullptr, nullptr, nullptr},
	{},
};

} // namespace

const sysctl_table *const uts_sysctl_table = uts_root_table;

__init int
uts_sysctl_init()
{
	(void)register_sysctl_table(uts_root_table);
	return 0;
}
device_initcall(uts_sysctl_init);

void
uts_change_notify(int kind)
{
	if (kind == UTS_HOSTNAME || kind == UTS_DOMAINNAME)
		poll_wake(uts_kern_table[kind].poll);
}

} // namespace kernel
