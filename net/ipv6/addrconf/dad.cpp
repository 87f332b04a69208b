// Duplicate address detection: every new address stays tentative while its DAD step, on
// the "ipv6_addrconf" work queue under RTNL, sends dad_transmits solicitations for it from
// :: one retransmit time apart; an answer (or another node's probe) fails it, silence makes
// it usable. The first link-local address to pass starts router solicitation.
//
// The DAD state changes under the address's state lock; each queued run of the step holds
// one address reference (dad_pending says whether one is queued).
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/prandom.h>
#include <uapi/net/if.h>
#include <uapi/netlink/rtnetlink.h>

#include "addrconf_internal.h"
#include "slaac/lifetime.h"

namespace kernel {

namespace {

constexpr u32 DAD_CLEARED = IFA_F_TENTATIVE | IFA_F_OPTIMISTIC | IFA_F_DADFAILED;

inet6_address *
address_of_work(work_struct *work)
{
	auto *dwork = reinterpret_cast<delayed_work *>(work);
	return reinterpret_cast<inet6_address *>(reinterpret_cast<u8 *>(dwork) -
						 __builtin_offsetof(inet6_address, dad_work));
}

u32
dad_state(inet6_address *ifp)
{
	spin_bh_guard guard(&ifp->state_lock);
	return ifp->dad_state;
}

void
clear_dad_flags(inet6_address *ifp)
{
	spin_bh_guard guard(&ifp->lock);
	ifp->flags &= ~DAD_CLEARED;
}

int
retransmit_time(const inet6_device *idev)
{
	return idev->nd_parms ? idev->nd_parms->retrans_time : ndisc_table.default_parms.retrans_time;
}

// Only the device's only usable link-local address reports and solicits.
bool
lonely_linklocal_locked(const inet6_address *ifp)
{
	if (ifp->scope != IPV6_ADDR_LINKLOCAL)
		return false;
	constexpr u32 mask = IFA_F_PERMANENT | IFA_F_TENTATIVE | IFA_F_OPTIMISTIC |
			     IFA_F_DADFAILED;
	for (list_link *pos = ifp->idev->addr_list.prev; pos != &ifp->idev->addr_list;
	     pos = pos->prev) {
		const inet6_address *other = list_entry(pos, inet6_address, if_list);
		if (other->scope > IPV6_ADDR_LINKLOCAL)
			break;
		if (other != ifp && other->scope == IPV6_ADDR_LINKLOCAL &&
		    (other->flags & mask) == IFA_F_PERMANENT)
			return false;
	}
	return true;
}

void
dad_succeeded(inet6_address *ifp)
{
	inet6_device *idev = ifp->idev;
	net_device *dev = idev->dev;
	addrconf_dad_cancel(ifp);
	addrconf_address_notify(RTM_NEWADDR, ifp);
	bool send_rs;
	{
		spin_bh_guard guard(&idev->lock);
		send_rs = lonely_linklocal_locked(ifp) && ipv6_accept_ra(idev) &&
			  idev->cnf.rtr_solicits > 0 && !(dev->flags & IFF_LOOPBACK);
	}
	if (ifp->scope == IPV6_ADDR_LINKLOCAL)
		mld_dad_complete(idev);
	if (!send_rs)
		return;
	in6_addr source;
	if (!inet6_linklocal_pick(idev, &source, IFA_F_TENTATIVE))
		addrconf_rs_start(idev, &source);
}

// Consumes one reference of ifp.
void
dad_abandon(inet6_address *ifp, bool failed)
{
	if (ifp->flags & IFA_F_PERMANENT) {
		addrconf_dad_cancel(ifp);
		{
			spin_bh_guard guard(&ifp->lock);
			ifp->flags |= IFA_F_TENTATIVE | (failed ? IFA_F_DADFAILED : 0);
		}
		if (failed)
			addrconf_address_notify(0, ifp);
		inet6_address_put(ifp);
		return;
	}
	// A temporary address that someone else holds is replaced by a new one.
	if ((ifp->flags & IFA_F_TEMPORARY) && ifp->ifpub) {
		inet6_address *pub = ifp->ifpub;
		inet6_address_hold(pub);
		(void)ipv6_create_tempaddr(pub, ifp);
		inet6_address_put(pub);
	}
	inet6_address_delete(ifp);
}

void
dad_arm(inet6_address *ifp)
{
	const inet6_device *idev = ifp->idev;
	unsigned long delay = 0;
	if (!(ifp->flags & IFA_F_OPTIMISTIC) && idev->cnf.rtr_solicit_delay > 0)
		delay = prandom_u32() % u32(idev->cnf.rtr_solicit_delay);
	ifp->dad_probes = u8(idev->cnf.dad_transmits > 255 ? 255 : idev->cnf.dad_transmits);
	addrconf_dad_queue(ifp, delay);
}

void
dad_start(inet6_address *ifp)
{
	inet6_device *idev = ifp->idev;
	net_device *dev = idev->dev;
	addrconf_solicited_join(dev, ifp);
	prandom_seed(be32_to_cpu(ifp->addr.s6_addr32[3]));
	if (dad_state(ifp) == INET6_IFADDR_STATE_DEAD)
		return;
	if ((dev->flags & (IFF_NOARP | IFF_LOOPBACK)) || idev->cnf.accept_dad < 1 ||
	    !(ifp->flags & IFA_F_TENTATIVE) || (ifp->flags & IFA_F_NODAD)) {
		clear_dad_flags(ifp);
		dad_succeeded(ifp);
		return;
	}
	if (!(idev->if_flags & IF_READY)) {
		inet6_address_hold(ifp);
		dad_abandon(ifp, false);
		return;
	}
	if ((ifp->flags & IFA_F_OPTIMISTIC) && ifp->rt && !ifp->rt->node)
		(void)ipv6_route_insert(ifp->rt);
	dad_arm(ifp);
}

// One probe, or the verdict when none is left. Returns with the run's reference kept.
void
dad_probe(inet6_address *ifp)
{
	inet6_device *idev = ifp->idev;
	{
		spin_bh_guard guard(&ifp->state_lock);
		if (!ifp->dad_probes) {
			if (ifp->dad_state != INET6_IFADDR_STATE_DAD)
				return;
			ifp->dad_state = INET6_IFADDR_STATE_POSTDAD;
		}
	}
	{
		spin_bh_guard guard(&idev->lock);
		if (idev->dead || !(idev->if_flags & IF_READY))
			return;
	}
	if (dad_state(ifp) == INET6_IFADDR_STATE_DEAD)
		return;
	if (!ifp->dad_probes) {
		clear_dad_flags(ifp);
		dad_succeeded(ifp);
		return;
	}
	ifp->dad_probes--;
	addrconf_dad_queue(ifp, static_cast<unsigned long>(retransmit_time(idev)));
	in6_addr mcaddr, any = {};
	addrconf_solicited_node(&ifp->addr, &mcaddr);
	ndisc_ns_send(idev->dev, nullptr, &ifp->addr, &mcaddr, &any);
}

void
dad_step(work_struct *work)
{
	inet6_address *ifp = address_of_work(work);
	rtnl_lock();
	enum class action { probe, start, fail } what = action::probe;
	{
		spin_bh_guard guard(&ifp->state_lock);
		ifp->dad_pending = false;	// this run holds the reference now
		if (ifp->dad_state == INET6_IFADDR_STATE_PREDAD) {
			ifp->dad_state = INET6_IFADDR_STATE_DAD;
			what = action::start;
		} else if (ifp->dad_state == INET6_IFADDR_STATE_ERRDAD) {
			ifp->dad_state = INET6_IFADDR_STATE_POSTDAD;
			what = action::fail;
		}
	}
	if (what == action::start) {
		dad_start(ifp);
	} else if (what == action::fail) {
		inet6_address_hold(ifp);
		dad_abandon(ifp, true);
	} else {
		dad_probe(ifp);
	}
	inet6_address_put(ifp);
	rtnl_unlock();
}

} // namespace

void
addrconf_dad_init(inet6_address *ifp)
{
	INIT_DELAYED_WORK(&ifp->dad_work, dad_step);
}

void
addrconf_dad_queue(inet6_address *ifp, unsigned long delay)
{
	spin_bh_guard guard(&ifp->state_lock);
	if (!ifp->dad_pending) {
		inet6_address_hold(ifp);
		ifp->dad_pending = true;
	}
	(void)mod_delayed_work(addrconf_wq, &ifp->dad_work, delay);
}

void
addrconf_dad_schedule(inet6_address *ifp)
{
	{
		spin_bh_guard guard(&ifp->state_lock);
		if (ifp->dad_state == INET6_IFADDR_STATE_DEAD)
			return;
		ifp->dad_state = INET6_IFADDR_STATE_PREDAD;
	}
	addrconf_dad_queue(ifp, 0);
}

void
addrconf_dad_cancel(inet6_address *ifp)
{
	bool drop = false;
	{
		spin_bh_guard guard(&ifp->state_lock);
		// A run already taken off the queue keeps its reference and sees the state.
		if (ifp->dad_pending && cancel_delayed_work(&ifp->dad_work)) {
			ifp->dad_pending = false;
			drop = true;
		}
	}
	if (drop)
		inet6_address_put(ifp);
}

void
addrconf_dad_resume(inet6_device *idev)
{
	spin_bh_guard guard(&idev->lock);
	list_link *pos;
	list_for_each(pos, &idev->addr_list) {
		inet6_address *ifp = list_entry(pos, inet6_address, if_list);
		if ((ifp->flags & IFA_F_TENTATIVE) && dad_state(ifp) == INET6_IFADDR_STATE_DAD)
			dad_arm(ifp);
	}
}

void
addrconf_dad_conflict(inet6_address *ifp)
{
	bool running;
	{
		spin_bh_guard guard(&ifp->state_lock);
		running = ifp->dad_state == INET6_IFADDR_STATE_DAD;
		if (running)
			ifp->dad_state = INET6_IFADDR_STATE_POSTDAD;
	}
	if (!running) {
		inet6_address_put(ifp);
		return;
	}
	inet6_device *idev = ifp->idev;
	net_device *dev = idev->dev;
	if (net_ratelimit())
		printk(KERN_INFO "IPv6: %s: IPv6 duplicate address %pI6c detected!\n", dev->name,
		       &ifp->addr);
	if (idev->cnf.accept_dad > 1 && !idev->cnf.disable_ipv6) {
		in6_addr own = {};
		own.s6_addr32[0] = cpu_to_be32(0xfe800000);
		if (addrconf_interface_id(own.s6_addr + 8, dev) == 0 &&
		    ipv6_addr_equal(&own, &ifp->addr)) {
			// Only the switch: none of the disable actions run.
			idev->cnf.disable_ipv6 = 1;
			printk(KERN_INFO "IPv6: %s: IPv6 being disabled!\n", dev->name);
		}
	}
	{
		spin_bh_guard guard(&ifp->state_lock);
		ifp->dad_state = INET6_IFADDR_STATE_ERRDAD;
	}
	addrconf_dad_queue(ifp, 0);
	inet6_address_put(ifp);
}

void
addrconf_solicited_join(net_device *dev, inet6_address *ifp)
{
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP) || ifp->solicited_joined)
		return;
	in6_addr group;
	addrconf_solicited_node(&ifp->addr, &group);
	if (mc6_dev_join(dev, &group) == 0)
		ifp->solicited_joined = true;
}

void
addrconf_solicited_leave(inet6_device *idev, inet6_address *ifp)
{
	if (!ifp->solicited_joined)
		return;
	ifp->solicited_joined = false;
	in6_addr group;
	addrconf_solicited_node(&ifp->addr, &group);
	(void)__mc6_dev_leave(idev, &group);
}

} // namespace kernel
