// Address lifetimes and temporary addresses: what the prefix option, the address messages
// and the device set-up share.
#pragma once

#include <kernel/net/ipv6/addrconf.h>
#include <kernel/types.h>

namespace kernel {

// Seconds to jiffies, capped so that the result fits a signed 32-bit value; infinite
// stays infinite (returned as INFINITY_LIFE_TIME).
[[nodiscard]] unsigned long addrconf_lifetime_jiffies(u32 seconds);

// The lifetime check: deprecates and removes addresses by age, asks for replacement
// temporary addresses, and queues itself for the next event. RTNL held.
void addrconf_lifetime_check();
// The check's work, bound to the address-configuration work queue; cancelled at stop.
void addrconf_lifetime_start(workqueue_struct *wq);
void addrconf_lifetime_stop();

// The device's retransmit time in jiffies (1 s while it has no neighbour parameters).
[[nodiscard]] unsigned long addrconf_retrans_time(const inet6_device *idev);

// A temporary address from public address ifp, avoiding the identifier of the previous
// one when given: 0 or -1.
int ipv6_create_tempaddr(inet6_address *ifp, inet6_address *previous);
// Refreshes the temporary addresses of ifp with its new lifetimes (at most theirs) and
// creates one when asked or when the device has none.
void addrconf_temp_sync(inet6_device *idev, inet6_address *ifp, u32 valid, u32 prefered,
			bool create, unsigned long now);
// Draws the device's random identifier and re-arms its timer; the timer's reference is
// the caller's (timer function, and once at device creation).
void ipv6_regen_rndid(unsigned long data);

} // namespace kernel
