// Choosing a source address for a destination: every usable address of the allowed devices
// is compared with the best so far, rule by rule, the first differing rule deciding (the
// default address selection rules 1, 2, 3, 5, 6, 7 and 8, and the ORCHID rule). A score
// remembers the rule values it has computed, so the best one's are evaluated once.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "label/address_label.h"
#include "addrconf_internal.h"

namespace kernel {

namespace {

// Walks the devices under RCU and each device's address list under its lock, builds a score for
// each usable address and lets it fight the current best. Two score records are enough: the winner
// keeps one, the loser's is overwritten by the next candidate. The best address carries a
// reference, because its device's lock is dropped long before the address is copied out. The
// enumerators' order is the order of the rules, and each value doubles as a bit number in
// scorebits.
enum select_rule : int {
	RULE_INIT = 0,
	RULE_LOCAL,
	RULE_SCOPE,
	RULE_PREFERRED,
	RULE_OIF,
	RULE_LABEL,
	RULE_PRIVACY,
	RULE_ORCHID,
	RULE_PREFIX,
	RULE_MAX,
};

// rule is the last rule evaluated, -1 for none; the results up to it are valid. Scope and prefix
// results do not fit in one bit, so they have fields of their own.
struct select_score {
	inet6_address *ifa;
	unsigned addr_type;
	int rule;
	u32 scorebits;		// the boolean rules' results up to rule
	int scopedist;
	int matchlen;
};

struct select_dst {
	const in6_addr *addr;
	int scope;
	u32 label;
	int ifindex;
	unsigned prefs;
};

bool
is_orchid(const in6_addr *a)
{
	// A 28-bit prefix: three whole bytes and the upper half of the fourth, so 2001:10:: to
	// 2001:1f:: match and 2001:20:: does not.
	return a->s6_addr[0] == 0x20 && a->s6_addr[1] == 0x01 && a->s6_addr[2] == 0x00 &&
	       (a->s6_addr[3] & 0xf0) == 0x10;
}

int
rule_value(net_namespace *net, select_score *score, const select_dst *dst, int i)
{
	// Already evaluated for an earlier opponent. This relies on callers asking for the rules in
	// ascending order without gaps, as compare_candidate does.
	if (i <= score->rule) {
		if (i == RULE_SCOPE)
			return score->scopedist;
		if (i == RULE_PREFIX)
			return score->matchlen;
		return (score->scorebits >> i) & 1;
	}
	const inet6_address *ifa = score->ifa;
	int ret = 0;
	switch (i) {
	case RULE_INIT:
		ret = ifa != nullptr;
		break;
	case RULE_LOCAL:
		ret = ipv6_addr_equal(&ifa->addr, dst->addr);
		break;
	case RULE_SCOPE: {
		const int a = ipv6_source_scope(&ifa->addr);
		// Scopes that reach the destination rank above those that do not, and the smallest of them
		// ranks highest. For a destination of scope 14, a source of scope 14 gives -14 and one of
		// scope 2 gives -126; for a destination of scope 2 they give -14 and -2.
		ret = a >= dst->scope ? -a : a - 128;
		score->scopedist = ret;
		break;
	}
	case RULE_PREFERRED:
		ret = (score->addr_type & (IPV6_ADDR_MAPPED | IPV6_ADDR_COMPATv4 |
					   IPV6_ADDR_LOOPBACK)) ||
		      !(ifa->flags & (IFA_F_DEPRECATED | IFA_F_OPTIMISTIC));
		break;
	case RULE_OIF:
		ret = !dst->ifindex || dst->ifindex == ifa->idev->dev->ifindex;
		break;
	case RULE_LABEL:
		ret = addrlabel_lookup(net, &ifa->addr, score->addr_type,
				       ifa->idev->dev->ifindex) == dst->label;
		break;
	case RULE_PRIVACY: {
		// A socket preference overrides the device's setting; without one, temporary addresses are
		// wanted from use_tempaddr 2 upwards.
		const bool want_temp = (dst->prefs & (IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC))
					       ? (dst->prefs & IPV6_PREFER_SRC_TMP) != 0
					       : ifa->idev->cnf.use_tempaddr >= 2;
		ret = ((ifa->flags & IFA_F_TEMPORARY) != 0) == want_temp;
		break;
	}
	case RULE_ORCHID:
		ret = !(is_orchid(&ifa->addr) ^ is_orchid(dst->addr));
		break;
	case RULE_PREFIX: {
		const unsigned diff = ipv6_addr_diff(&ifa->addr, dst->addr, 16);
		ret = int(diff > ifa->prefix_len ? ifa->prefix_len : diff);
		score->matchlen = ret;
		break;
	}
	default:
		break;
	}
	if (ret && i != RULE_SCOPE && i != RULE_PREFIX)
		score->scorebits |= 1u << i;
	score->rule = i;
	return ret;
}

// Compares one candidate with the best; swaps the records when it wins.
void
compare_candidate(net_namespace *net, select_score **best, select_score **cand,
		  const select_dst *dst)
{
	// A full tie leaves the best in place, so the address met first wins.
	for (int i = 0; i < RULE_MAX; i++) {
		const int h = rule_value(net, *best, dst, i);
		const int c = rule_value(net, *cand, dst, i);
		if (h > c)
			return;
		if (h < c) {
			if ((*best)->ifa)
				inet6_address_put((*best)->ifa);
			// Only the winner holds a reference; the pointer left in the losing record is not used
			// again.
			inet6_address_hold((*cand)->ifa);
			select_score *old = *best;
			*best = *cand;
			*cand = old;
			return;
		}
	}
}

void
scan_device(net_namespace *net, inet6_device *idev, select_score **best, select_score **cand,
	    const select_dst *dst)
{
	spin_bh_guard guard(&idev->lock);
	list_link *pos;
	list_for_each(pos, &idev->addr_list) {
		inet6_address *ifa = list_entry(pos, inet6_address, if_list);
		if ((ifa->flags & IFA_F_TENTATIVE) && !(ifa->flags & IFA_F_OPTIMISTIC))
			continue;
		const unsigned type = __ipv6_addr_type(&ifa->addr);
		if ((type & IPV6_ADDR_MULTICAST) || type == IPV6_ADDR_ANY) {
			if (net_msg_warn && net_ratelimit())
				printk(KERN_DEBUG "ADDRCONF: unspecified / multicast address "
						  "assigned as unicast address on %s",
				       idev->dev->name);
			continue;
		}
		**cand = {.ifa = ifa, .addr_type = type, .rule = -1, .scorebits = 0,
			  .scopedist = 0, .matchlen = 0};
		compare_candidate(net, best, cand, dst);
	}
}

} // namespace

int
ipv6_dev_get_saddr(net_namespace *net, const net_device *dst_dev, const in6_addr *daddr,
		   unsigned prefs, in6_addr *saddr)
{
	const unsigned dtype = __ipv6_addr_type(daddr);
	const select_dst dst = {
		.addr = daddr,
		.scope = ipv6_source_scope(daddr),
		.label = 0,
		.ifindex = dst_dev ? dst_dev->ifindex : 0,
		.prefs = prefs,
	};
	select_dst d = dst;
	d.label = addrlabel_lookup(net, daddr, dtype, d.ifindex);
	select_score scores[2] = {};
	select_score *best = &scores[0];
	select_score *cand = &scores[1];
	// The empty record yields 0 for RULE_INIT, so the first usable address wins there and no later
	// rule sees a null ifa.
	best->rule = -1;
	rcu_read_lock();
	net_device *dev;
	for_each_netdev(net, dev) {
		// Multicast destinations and those of link-local or smaller scope mean something only on
		// one link, so a given output device is the only one scanned.
		if (((dtype & IPV6_ADDR_MULTICAST) || d.scope <= int(IPV6_ADDR_SCOPE_LINKLOCAL)) &&
		    d.ifindex && dev->ifindex != d.ifindex)
			continue;
		inet6_device *idev = __in6_dev_get(dev);
		if (idev)
			scan_device(net, idev, &best, &cand, &d);
	}
	rcu_read_unlock();
	if (!best->ifa)
		return -EADDRNOTAVAIL;
	*saddr = best->ifa->addr;
	inet6_address_put(best->ifa);
	return 0;
}

} // namespace kernel
