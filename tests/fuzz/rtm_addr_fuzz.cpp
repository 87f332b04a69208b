// Address requests of routing netlink (RTM_NEWADDR, RTM_DELADDR) through the handlers'
// parsing step with the kernel's own policy table, a sequence a run, on one device. The
// list operations are stand-ins that link and unlink and send the notification the real
// ones send, so that each change's message, built by the handler file, is read back: it
// must describe an address the run's requests asked for (its local address from an IFA_LOCAL
// attribute, its label the device's name or the start of an IFA_LABEL attribute, both
// within bounds). After the run every address is freed and every device reference dropped.
// Input: requests of a control byte (bit 0: delete, else add; bit 1: NLM_F_REPLACE; bit 2:
// NLM_F_EXCL), a length byte and that many bytes of message after the netlink header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/netlink.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "addr_internal.h"
#include "fuzz.h"
#include "host_doubles.h"

using namespace kernel;

namespace {

using fuzz::fail;

in_device in_dev;
std::vector<std::vector<u8>> requests;
int notifications;

// Whether an attribute of type in a request of the run has a payload visit accepts (a
// replaced address keeps what its first request gave it).
template <typename Visit>
bool
request_any(u16 type, Visit visit)
{
	for (const std::vector<u8> &message : requests) {
		const u8 *bytes = message.data();
		const int end = int(message.size());
		int at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg));
		while (at + NLA_HDRLEN <= end) {
			netlink_attr nla;
			std::memcpy(&nla, bytes + at, sizeof(nla));
			if (nla.nla_len < NLA_HDRLEN || at + nla.nla_len > end)
				break;
			if ((nla.nla_type & NLA_TYPE_MASK) == type &&
			    visit(bytes + at + NLA_HDRLEN, nla.nla_len - NLA_HDRLEN))
				return true;
			at += NLA_ALIGN(nla.nla_len);
		}
	}
	return false;
}

// The notification's attribute of type, or null; its payload length in *len.
const u8 *
notified_attr(const nlmsghdr *nlh, u16 type, int *len)
{
	const auto *bytes = reinterpret_cast<const u8 *>(nlh);
	int at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg));
	while (at + NLA_HDRLEN <= int(nlh->nlmsg_len)) {
		netlink_attr nla;
		std::memcpy(&nla, bytes + at, sizeof(nla));
		if (nla.nla_len < NLA_HDRLEN || at + nla.nla_len > int(nlh->nlmsg_len))
			fail("a notification's attributes overrun it");
		if (nla.nla_type == type) {
			*len = nla.nla_len - NLA_HDRLEN;
			return bytes + at + NLA_HDRLEN;
		}
		at += NLA_ALIGN(nla.nla_len);
	}
	return nullptr;
}

void
check_notification(const sk_buff *skb, unsigned group)
{
	notifications++;
	if (group != RTNLGRP_IPV4_IFADDR)
		fail("an address change told to another group");
	const auto *nlh = reinterpret_cast<const nlmsghdr *>(skb->data);
	if (skb->len < NLMSG_HDRLEN || nlh->nlmsg_len > skb->len)
		fail("a notification longer than its buffer");
	int len;
	const u8 *local = notified_attr(nlh, IFA_LOCAL, &len);
	// A zero address is left out of the message.
	static const u8 zero[4] = {};
	const u8 *want = local ? local : zero;
	if (nlh->nlmsg_type == RTM_NEWADDR) {
		if ((local && len != 4) || !request_any(IFA_LOCAL, [&](const u8 *p, int n) {
			    return n >= 4 && !std::memcmp(p, want, 4);
		    }))
			fail("a new address's local address is in no IFA_LOCAL of the request");
	}
	const u8 *label = notified_attr(nlh, IFA_LABEL, &len);
	if (!label)
		return;
	const size_t label_len = ::strnlen(reinterpret_cast<const char *>(label), size_t(len));
	if (label_len == size_t(len) || label_len >= IFNAMSIZ)
		fail("a notified label is not a bounded string");
	if (nlh->nlmsg_type == RTM_NEWADDR && std::strcmp(reinterpret_cast<const char *>(label),
							   fuzz::device()->name) &&
	    !request_any(IFA_LABEL, [&](const u8 *p, int n) {
		    return size_t(n) >= label_len && !std::memcmp(p, label, label_len);
	    }))
		fail("a new address's label is neither the device's nor the request's");
}

void
set_up()
{
	static const bool once = [] {
		fuzz::rtnl_notified = check_notification;
		devinet_netlink_start();
		net_device *dev = fuzz::device();
		std::strcpy(dev->name, "eth0");
		dev->ip_ptr = &in_dev;
		in_dev.dev = dev;
		return true;
	}();
	(void)once;
}

} // namespace

// The device's address list, and the netlink message buffer below the handler file.
namespace kernel {

net_device *
__dev_get_by_index(net_namespace *, int ifindex)
{
	return ifindex == fuzz::device()->ifindex ? fuzz::device() : nullptr;
}

in_device *
inetdev_by_index(net_namespace *, int ifindex)
{
	return ifindex == fuzz::device()->ifindex ? &in_dev : nullptr;
}

in_address *
inet_alloc_ifa()
{
	return static_cast<in_address *>(kzalloc(sizeof(in_address), GFP_KERNEL));
}

void
inet_free_ifa(in_address *ifa)
{
	if (ifa->ifa_dev)
		atomic_sub_return(1, &ifa->ifa_dev->refcnt);
	kfree(ifa);
}

u32
inet_make_mask(int prefixlen)
{
	return prefixlen <= 0 ? 0 : cpu_to_be32(~0u << (32 - prefixlen));
}

void
in_dev_conf_setall(in_device *)
{
}

void
ifa_set_lifetime(in_address *ifa, u32 valid, u32 preferred)
{
	if (preferred > valid)
		fail("an address prefers longer than it is valid");
	ifa->ifa_valid_lft = valid;
	ifa->ifa_preferred_lft = preferred;
}

void
ifa_lifetime_kick()
{
}

void
inetaddr_chain_call(unsigned long, in_address *)
{
}

void
netconf_netlink_start()
{
}

int
ifa_insert(in_address *ifa, const nlmsghdr *nlh, u32 portid)
{
	ifa->ifa_next = ifa->ifa_dev->ifa_list;
	ifa->ifa_dev->ifa_list = ifa;
	ifa_notify(RTM_NEWADDR, ifa, nlh, portid);
	return 0;
}

void
ifa_delete(in_device *, in_address **ifap, bool, const nlmsghdr *nlh, u32 portid)
{
	in_address *ifa = *ifap;
	*ifap = ifa->ifa_next;
	ifa_notify(RTM_DELADDR, ifa, nlh, portid);
	inet_free_ifa(ifa);
}

} // namespace kernel

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	set_up();
	fuzz::input in{data, size};
	const int allocations = host_double::live_allocations;
	const int device_refs = atomic_read(&in_dev.refcnt);
	requests.clear();
	while (in.size >= 2) {
		const uint8_t control = in.byte();
		size_t len = in.byte();
		if (len > in.size)
			len = in.size;
		uint8_t message[NLMSG_HDRLEN + 255] = {};
		nlmsghdr header = {};
		header.nlmsg_len = static_cast<u32>(NLMSG_HDRLEN + len);
		header.nlmsg_type = control & 1 ? RTM_DELADDR : RTM_NEWADDR;
		header.nlmsg_flags = static_cast<u16>(NLM_F_REQUEST | NLM_F_CREATE |
						      (control & 2 ? NLM_F_REPLACE : 0) |
						      (control & 4 ? NLM_F_EXCL : 0));
		std::memcpy(message, &header, sizeof(header));
		std::memcpy(message + NLMSG_HDRLEN, in.data, len);
		in.data += len;
		in.size -= len;
		sk_buff *skb = fuzz::skb_from(message, NLMSG_HDRLEN + len);
		auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
		requests.emplace_back(skb->data, skb->data + skb->len);
		notifications = 0;
		const int err = fuzz::rtnl_doit(AF_INET, header.nlmsg_type)(skb, nlh);
		if (err == 0 && notifications != 1)
			fail("a change was not told exactly once");
		if (err && notifications)
			fail("a refused request was told");
		kfree_skb(skb);
	}
	if (fuzz::rtnl_errors)
		fail("a notification could not be built");
	while (in_address *ifa = in_dev.ifa_list) {
		in_dev.ifa_list = ifa->ifa_next;
		inet_free_ifa(ifa);
	}
	if (atomic_read(&in_dev.refcnt) != device_refs)
		fail("a device reference was not dropped");
	requests.clear();
	requests.shrink_to_fit();
	fuzz::check_no_leaks(allocations);
	return 0;
}
