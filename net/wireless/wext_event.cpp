// Wireless events: a driver's event becomes a link message carrying the event as its
// wireless attribute. Drivers send from any context, so the message is only built and
// queued there; a work item (and any device event) sends the queue under RTNL.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/nlattr.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/notifier.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/rtnetlink.h>

#include "wext_private.h"

namespace kernel {

namespace {

constexpr u8 K_POINT = 8;
constexpr unsigned EVENT_MESSAGE_SIZE = 3904;

// The length of an event's head and fixed payload, by header kind.
constexpr u16 event_header_len[] = {4, 0, 20, 0, 8, 12, 20, 0, 8, 12, 8};

skb_queue event_queue;	// the initial namespace's
void event_work_fn(work_struct *);
work_struct event_work;

void
event_work_fn(work_struct *)
{
	rtnl_guard guard;
	wireless_nlevent_flush();
}

int
netdev_event(notifier_block *, unsigned long, void *)
{
	wireless_nlevent_flush();
	return NOTIFY_DONE;
}

notifier_block wext_netdev_notifier = {netdev_event, nullptr, 0};

// The link message with the event (head, then payload from the data union, then extra).
sk_buff *
event_message(net_device *dev, unsigned cmd, const wext_data *wrqu, const char *extra,
	      u16 hdr_len, unsigned extra_len, bool point)
{
	sk_buff *skb = nlmsg_new(EVENT_MESSAGE_SIZE, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	nlmsghdr *nlh = nlmsg_put(skb, 0, 0, RTM_NEWLINK, sizeof(ifinfomsg), 0);
	if (!nlh || nla_put_string(skb, IFLA_IFNAME, dev->name)) {
		warn_slowpath_null("net/wireless/wext_event", 0);
		kfree_skb(skb);
		return nullptr;
	}
	auto *ifi = static_cast<ifinfomsg *>(nlmsg_data(nlh));
	*ifi = ifinfomsg{};
	ifi->ifi_type = dev->type;
	ifi->ifi_index = dev->ifindex;
	ifi->ifi_flags = dev_get_flags(dev);
	const unsigned event_len = hdr_len + extra_len;
	netlink_attr *attr = nla_reserve(skb, IFLA_WIRELESS, int(event_len));
	if (!attr) {
		kfree_skb(skb);
		return nullptr;
	}
	u8 *e = static_cast<u8 *>(nla_data(attr));
	memset(e, 0, hdr_len);
	const u16 len16 = static_cast<u16>(event_len), cmd16 = static_cast<u16>(cmd);
	memcpy(e, &len16, 2);
	memcpy(e + 2, &cmd16, 2);
	memcpy(e + 4, point ? wrqu->bytes + 4 : wrqu->bytes, hdr_len - 4u);
	if (extra_len)
		memcpy(e + hdr_len, extra, extra_len);
	nlmsg_end(skb, nlh);
	return skb;
}

} // namespace

void
wireless_send_event(net_device *dev, unsigned cmd, wext_data *wrqu, const char *extra)
{
	if (cmd == SIOCGIWSCAN && extra) {
		warn_slowpath_null("net/wireless/wext_event", 1);
		extra = nullptr;
	}
	const wext_descriptor *d = wext_standard_descriptor(cmd);
	if (!d || d->header_type >= sizeof event_header_len / sizeof event_header_len[0] ||
	    !event_header_len[d->header_type]) {
		netdev_err(dev, "(WE) : Invalid/Unknown Wireless Event (0x%04X)\n", cmd);
		return;
	}
	unsigned extra_len = 0;
	const bool point = d->header_type == K_POINT;
	if (point) {
		const unsigned length = wrqu->data.length;
		if (length > d->max_tokens) {
			netdev_err(dev, "(WE) : Wireless Event (cmd=0x%04X) too big (%d)\n", cmd,
				   int(length));
			return;
		}
		if (length < d->min_tokens) {
			netdev_err(dev, "(WE) : Wireless Event (cmd=0x%04X) too small (%d)\n", cmd,
				   int(length));
			return;
		}
		if (extra)
			extra_len = length * d->token_size;
	}
	sk_buff *skb = event_message(dev, cmd, wrqu, extra, event_header_len[d->header_type],
				     extra_len, point);
	if (!skb)
		return;
	skb_queue_tail(&event_queue, skb);
	(void)schedule_work(&event_work);
}

void
wireless_nlevent_flush()
{
	ASSERT_RTNL();
	while (sk_buff *skb = skb_dequeue(&event_queue))
		rtnl_notify(skb, &init_net, 0, RTNLGRP_LINK, nullptr, GFP_KERNEL);
}

namespace {

__init int
wext_core_init()
{
	skb_queue_init(&event_queue);
	INIT_WORK(&event_work, event_work_fn);
	return register_netdevice_notifier(&wext_netdev_notifier);
}

} // namespace

subsys_initcall(wext_core_init);

} // namespace kernel
