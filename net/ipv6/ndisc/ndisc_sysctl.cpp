// The time files of the IPv6 neighbour settings: the old jiffies and seconds forms still
// work but warn, and a new base reachable time draws a new reachable time at once.
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

#include <kernel/net/ipv6/ndisc.h>

namespace kernel {

namespace {

// The warning state: one pair for the whole system, racy by design (a lost update only
// repeats or skips a warning).
char warned_comm[16];
int warned_count;

void
warn_deprecated(const sysctl_table *t, const net_device *dev)
{
	const task_struct *task = get_current();
	if (!strcmp(warned_comm, task->comm) || warned_count >= 5)
		return;
	strlcpy(warned_comm, task->comm, sizeof(warned_comm));
	warned_count++;
	const char *name = dev ? dev->name : "default";
	printk(KERN_WARNING "ICMPv6: process `%s' is using deprecated sysctl (%s) "
			    "net.ipv6.neigh.%s.%s - use net.ipv6.neigh.%s.%s_ms instead\n",
	       warned_comm, "syscall", name, t->procname, name, t->procname);
}

} // namespace

int
ndisc_neigh_sysctl(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
		   s64 *ppos)
{
	const auto *dev = static_cast<const net_device *>(t->extra1);
	const bool old_form = !strcmp(t->procname, "retrans_time") ||
			      !strcmp(t->procname, "base_reachable_time");
	if (old_form)
		warn_deprecated(t, dev);
	int ret;
	if (!strcmp(t->procname, "retrans_time"))
		ret = neigh_proc_userhz(t, write, buffer, lenp, ppos);
	else if (!strcmp(t->procname, "base_reachable_time"))
		ret = neigh_proc_dointvec_jiffies(t, write, buffer, lenp, ppos);
	else if (!strcmp(t->procname, "retrans_time_ms") ||
		 !strcmp(t->procname, "base_reachable_time_ms"))
		ret = neigh_proc_dointvec_ms_jiffies(t, write, buffer, lenp, ppos);
	else
		ret = -1;
	if (write && ret == 0 && dev) {
		inet6_device *idev = in6_dev_get(dev);
		if (idev) {
			neigh_parms *p = idev->nd_parms;
			if (p && t->data == &p->base_reachable_time)
				p->reachable_time = neigh_rand_reach_time(p->base_reachable_time);
			idev->tstamp = jiffies;
			in6_dev_put(idev);
		}
	}
	return ret;
}

} // namespace kernel
