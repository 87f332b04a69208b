// Router solicitation: after the first link-local address passes DAD, and again when the
// interface token changes, the device asks for routers (ff02::2) router_solicitations
// times, router_solicitation_interval apart, until an advertisement arrives; the timer
// fires once more after the last one, sending nothing.
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "../addrconf_internal.h"

namespace kernel {

void
addrconf_rs_arm(inet6_device *idev, unsigned long delay)
{
	if (!mod_timer(&idev->rs_timer, jiffies + delay))
		in6_dev_hold(idev);
}

namespace {

void
send_to_all_routers(inet6_device *idev, const in6_addr *source)
{
	in6_addr all_routers;
	ipv6_addr_set(&all_routers, cpu_to_be32(0xff020000), 0, 0, cpu_to_be32(2));
	ndisc_rs_send(idev->dev, source, &all_routers);
}

// Whether another solicitation is due (counted as sent then).
bool
solicitation_due(inet6_device *idev)
{
	spin_bh_guard guard(&idev->lock);
	if (idev->dead || !(idev->if_flags & IF_READY) || !ipv6_accept_ra(idev) ||
	    (idev->if_flags & IF_RA_RCVD) || idev->rs_probes >= idev->cnf.rtr_solicits)
		return false;
	idev->rs_probes++;
	return true;
}

} // namespace

void
addrconf_rs_start(inet6_device *idev, const in6_addr *source)
{
	send_to_all_routers(idev, source);
	spin_bh_guard guard(&idev->lock);
	idev->rs_probes = 1;
	idev->if_flags |= IF_RS_SENT;
	addrconf_rs_arm(idev, static_cast<unsigned long>(idev->cnf.rtr_solicit_interval));
}

void
addrconf_rs_tick(unsigned long data)
{
	auto *idev = reinterpret_cast<inet6_device *>(data);
	in6_addr source;
	if (solicitation_due(idev) && !inet6_linklocal_pick(idev, &source, IFA_F_TENTATIVE)) {
		send_to_all_routers(idev, &source);
		const int delay = idev->rs_probes == idev->cnf.rtr_solicits
					  ? idev->cnf.rtr_solicit_delay
					  : idev->cnf.rtr_solicit_interval;
		addrconf_rs_arm(idev, static_cast<unsigned long>(delay));
	}
	in6_dev_put(idev);
}

} // namespace kernel
