// Temporary addresses: made from a public autoconfigured address and the device's random
// identifier, their lifetimes bounded by the public one's and by the temporary settings,
// refreshed with it, and replaced before they are deprecated. The random identifier is
// redrawn on a timer about once a day.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/div64.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../addrconf_internal.h"
#include "lifetime.h"

namespace kernel {

namespace {

// Reserved subnet-anycast, ISATAP-form and all-zero identifiers are never used.
bool
identifier_reserved(const u8 *id)
{
	if (id[0] == 0xfd && id[1] == 0xff && id[2] == 0xff && id[3] == 0xff && id[4] == 0xff &&
	    id[5] == 0xff && id[6] == 0xff && (id[7] & 0x80))
		return true;
	if (id[0] || id[1])
		return false;
	if (id[2] == 0x5e && id[3] == 0xfe)
		return true;
	return !(id[2] | id[3] | id[4] | id[5] | id[6] | id[7]);
}

void
identifier_draw(inet6_device *idev)
{
	do {
		get_random_bytes(idev->rndid, sizeof(idev->rndid));
		idev->rndid[0] &= ~0x02;
	} while (identifier_reserved(idev->rndid));
}

// Seconds of DAD repetitions that a temporary address must leave before it ends.
u32
regen_advance(const inet6_device *idev)
{
	return u32(div_u64(u64(u32(idev->cnf.regen_max_retry)) * u32(idev->cnf.dad_transmits) *
				   addrconf_retrans_time(idev),
			   HZ));
}

// max(a - b, 0) in seconds.
u32
remaining(s64 a, s64 b)
{
	return a > b ? u32(a - b) : 0;
}

struct temp_lifetimes {
	u32 valid;
	u32 prefered;
	unsigned long tstamp;
	unsigned prefix_len;
	bool optimistic;
};

// The public address's lifetimes narrowed by the temporary settings, counted from its
// update time. The preferred allowance stops at zero when the desync factor exceeds it.
temp_lifetimes
temp_lifetimes_of(inet6_address *ifp, const inet6_device *idev, unsigned long now)
{
	spin_bh_guard guard(&ifp->lock);
	const s64 age = s64((now - ifp->tstamp) / HZ);
	const u32 max_valid = remaining(s64(idev->cnf.temp_valid_lft) + age, 0);
	const u32 max_pref = remaining(s64(idev->cnf.temp_prefered_lft) + age,
				       idev->cnf.max_desync_factor);
	return {
		.valid = ifp->valid_lft < max_valid ? ifp->valid_lft : max_valid,
		.prefered = ifp->prefered_lft < max_pref ? ifp->prefered_lft : max_pref,
		.tstamp = ifp->tstamp,
		.prefix_len = ifp->prefix_len,
		.optimistic = (ifp->flags & IFA_F_OPTIMISTIC) != 0,
	};
}

// One attempt. 1: try again with a fresh identifier; 0 made; -1 given up.
int
tempaddr_attempt(inet6_address *ifp, inet6_device *idev, const u8 *avoid)
{
	if (idev->cnf.use_tempaddr <= 0) {
		printk(KERN_INFO "IPv6: %s: use_tempaddr is disabled\n", "ipv6_create_tempaddr");
		return -1;
	}
	int count;
	{
		spin_bh_guard guard(&ifp->lock);
		count = ifp->regen_count++;
	}
	if (count >= idev->cnf.regen_max_retry) {
		idev->cnf.use_tempaddr = -1;
		printk(KERN_WARNING "IPv6: %s: regeneration time exceeded - disabled temporary "
				    "address support\n",
		       "ipv6_create_tempaddr");
		return -1;
	}
	in6_addr addr;
	memcpy(addr.s6_addr, ifp->addr.s6_addr, 8);
	{
		spin_bh_guard guard(&idev->lock);
		if (avoid && !memcmp(avoid, idev->rndid, 8))
			identifier_draw(idev);
		memcpy(addr.s6_addr + 8, idev->rndid, 8);
	}
	const unsigned long now = jiffies;
	const temp_lifetimes lt = temp_lifetimes_of(ifp, idev, now);
	const u32 age = u32((now - lt.tstamp + 2) / HZ);
	// No temporary address whose preferred lifetime ends before its DAD could repeat.
	if (lt.prefered <= regen_advance(idev) + age)
		return -1;
	const u32 flags = IFA_F_TEMPORARY | (lt.optimistic ? IFA_F_OPTIMISTIC : 0);
	inet6_address *ift = inet6_address_create(idev, &addr, nullptr, lt.prefix_len,
						  ipv6_addr_type(&addr) & IPV6_ADDR_SCOPE_MASK,
						  flags, lt.valid, lt.prefered);
	if (IS_ERR(ift)) {
		printk(KERN_INFO "IPv6: %s: retry temporary address regeneration\n",
		       "ipv6_create_tempaddr");
		return 1;
	}
	{
		spin_bh_guard guard(&ift->lock);
		inet6_address_hold(ifp);
		ift->ifpub = ifp;
		ift->cstamp = now;
		ift->tstamp = lt.tstamp;
	}
	addrconf_dad_schedule(ift);
	inet6_address_put(ift);
	return 0;
}

} // namespace

int
ipv6_create_tempaddr(inet6_address *ifp, inet6_address *previous)
{
	inet6_device *idev = ifp->idev;
	u8 avoid[8];
	bool avoiding = previous != nullptr;
	if (previous)
		memcpy(avoid, previous->addr.s6_addr + 8, 8);
	for (;;) {
		in6_dev_hold(idev);
		const int ret = tempaddr_attempt(ifp, idev, avoiding ? avoid : nullptr);
		in6_dev_put(idev);
		if (ret <= 0)
			return ret;
		memcpy(avoid, idev->rndid, 8);
		avoiding = true;
	}
}

void
addrconf_temp_sync(inet6_device *idev, inet6_address *ifp, u32 valid, u32 prefered,
		   bool create, unsigned long now)
{
	bool empty;
	{
		spin_bh_guard guard(&idev->lock);
		list_link *pos;
		list_for_each(pos, &idev->tempaddr_list) {
			inet6_address *ift = list_entry(pos, inet6_address, tmp_list);
			if (ift->ifpub != ifp)
				continue;
			spin_guard addr_guard(&ift->lock);
			const s64 age = s64((now - ift->cstamp) / HZ);
			const u32 max_valid = remaining(idev->cnf.temp_valid_lft, age);
			const u32 max_pref = remaining(s64(idev->cnf.temp_prefered_lft) -
							       idev->cnf.max_desync_factor,
						       age);
			if (valid > max_valid)
				valid = max_valid;
			if (prefered > max_pref)
				prefered = max_pref;
			ift->valid_lft = valid;
			ift->prefered_lft = prefered;
			ift->tstamp = now;
			if (prefered > 0)
				ift->flags &= ~IFA_F_DEPRECATED;
			if (!(ift->flags & IFA_F_TENTATIVE))
				addrconf_address_notify(0, ift);
		}
		empty = list_empty(&idev->tempaddr_list);
	}
	if ((create || empty) && idev->cnf.use_tempaddr > 0)
		(void)ipv6_create_tempaddr(ifp, nullptr);
}

void
ipv6_regen_rndid(unsigned long data)
{
	auto *idev = reinterpret_cast<inet6_device *>(data);
	{
		spin_bh_guard guard(&idev->lock);
		if (!idev->dead) {
			identifier_draw(idev);
			const s64 span = s64(idev->cnf.temp_prefered_lft) * HZ -
					 s64(idev->cnf.regen_max_retry) * idev->cnf.dad_transmits *
						 s64(addrconf_retrans_time(idev)) -
					 s64(idev->cnf.max_desync_factor) * HZ;
			if (span < 0) {
				printk(KERN_WARNING "IPv6: %s: too short regeneration interval; "
						    "timer disabled for %s\n",
				       "ipv6_regen_rndid", idev->dev->name);
			} else if (!mod_timer(&idev->regen_timer, jiffies + static_cast<unsigned long>(span))) {
				in6_dev_hold(idev);
			}
		}
	}
	in6_dev_put(idev);
}

} // namespace kernel
