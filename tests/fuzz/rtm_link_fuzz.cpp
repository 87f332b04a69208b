// Link requests of routing netlink (RTM_NEWLINK, RTM_SETLINK, RTM_DELLINK, RTM_GETLINK)
// through the kernel's handlers, the device registry, naming and attribute changes, on two
// registered Ethernet devices and those a run creates of one software kind. Drivers and
// listeners below are stand-ins that refuse where the input's control byte says so.
//
// After each request: a request the kernel refused on its own (no stand-in refused) changed
// nothing and announced nothing; one a stand-in refused halfway left each device's name,
// MTU and address either as it was or as asked; the device list and its hash chains agree,
// the reference counts are as before, and every device's dump and every announcement parse
// with the kernel's attribute parser and policy and describe the device as it is.
// Input: requests of a control byte (bits 0-1: new, set, delete, get; bit 2: NLM_F_CREATE;
// bit 3: NLM_F_EXCL; bits 4-7: which stand-in refuses, 0 none), a length byte and that many
// bytes of message after the netlink header.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kernel/mm/page_alloc.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/notifier.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "fuzz.h"
#include "host_doubles.h"
#include "rtnetlink_internal.h"

using namespace kernel;

namespace {

using fuzz::fail;

// Which stand-in refuses in this request.
enum refusal : uint8_t {
	REFUSE_NONE,
	REFUSE_PRECHANGEMTU,
	REFUSE_CHANGEMTU,
	REFUSE_CHANGENAME,
	REFUSE_MAC,
	REFUSE_RENAME,
	REFUSE_VF,
	REFUSE_AF,
	REFUSE_CARRIER,
	REFUSE_FLAGS,
	REFUSE_CONFIG,
	REFUSE_VF_PORT,
	REFUSE_NEWLINK,
};

uint8_t refuse;
bool refused;	// a stand-in said no during this request
int announcements;

int
refusing(refusal which)
{
	if (refuse != which)
		return 0;
	refused = true;
	return -EIO;
}

int
fake_set_mac(net_device *dev, void *addr)
{
	if (const int err = refusing(REFUSE_MAC))
		return err;
	std::memcpy(dev->dev_addr, static_cast<sockaddr *>(addr)->sa_data, dev->addr_len);
	return 0;
}

int
fake_set_config(net_device *, ifmap *)
{
	return refusing(REFUSE_CONFIG);
}

int
fake_change_carrier(net_device *dev, bool on)
{
	if (const int err = refusing(REFUSE_CARRIER))
		return err;
	if (on)
		dev->state &= ~(1ul << __LINK_STATE_NOCARRIER);
	else
		dev->state |= 1ul << __LINK_STATE_NOCARRIER;
	return 0;
}

int fake_vf_mac(net_device *, int, u8 *) { return refusing(REFUSE_VF); }
int fake_vf_vlan(net_device *, int, u16, u8) { return refusing(REFUSE_VF); }
int fake_vf_rate(net_device *, int, int, int) { return refusing(REFUSE_VF); }
int fake_vf_spoofchk(net_device *, int, bool) { return refusing(REFUSE_VF); }
int fake_vf_link_state(net_device *, int, int) { return refusing(REFUSE_VF); }
int fake_vf_flag(net_device *, int, u32) { return refusing(REFUSE_VF); }
int fake_vf_port(net_device *, int, void *) { return refusing(REFUSE_VF_PORT); }

// eth0 has every operation, eth1 and the created devices only the address.
const netdev_operations full_ops = [] {
	netdev_operations o{};
	o.set_mac_address = fake_set_mac;
	o.set_config = fake_set_config;
	o.change_carrier = fake_change_carrier;
	o.set_vf_mac = fake_vf_mac;
	o.set_vf_vlan = fake_vf_vlan;
	o.set_vf_rate = fake_vf_rate;
	o.set_vf_spoofchk = fake_vf_spoofchk;
	o.set_vf_link_state = fake_vf_link_state;
	o.set_vf_flag = fake_vf_flag;
	o.set_vf_port = fake_vf_port;
	return o;
}();
const netdev_operations plain_ops = [] {
	netdev_operations o{};
	o.set_mac_address = fake_set_mac;
	return o;
}();

// The software kind "dummy": created by new-link, removed by delete-link.
void
dummy_setup(net_device *dev)
{
	dev->netdev_ops = &plain_ops;
	dev->type = 1;
	dev->addr_len = 6;
	dev->mtu = 1500;
	dev->tx_queue_len = 0;
}

void
dummy_dellink(net_device *dev, list_link *head)
{
	unregister_netdevice_queue(dev, head);
}

int
dummy_newlink(net_namespace *, net_device *dev, netlink_attr *[], netlink_attr *[])
{
	if (const int err = refusing(REFUSE_NEWLINK))
		return err;
	return register_netdevice(dev);
}

rtnl_link_kind dummy_kind = [] {
	rtnl_link_kind k{};
	k.kind = "dummy";
	k.setup = dummy_setup;
	k.newlink = dummy_newlink;
	k.dellink = dummy_dellink;
	return k;
}();

// The IPv4 family's part of link requests: a nest it validates (no attribute of type 0)
// and applies.
int
inet_validate_link_af(const net_device *, const netlink_attr *attr)
{
	const netlink_attr *a;
	int rem;
	nla_for_each_attr(a, static_cast<const netlink_attr *>(nla_data(attr)), nla_len(attr), rem) {
		if (nla_type(a) == 0)
			return -EINVAL;
	}
	return 0;
}

int
inet_set_link_af(net_device *, const netlink_attr *)
{
	return refusing(REFUSE_AF);
}

rtnl_family_ops inet_ops = [] {
	rtnl_family_ops o{};
	o.family = AF_INET;
	o.validate_link_af = inet_validate_link_af;
	o.set_link_af = inet_set_link_af;
	return o;
}();
list_link family_list;

hlist_head name_heads[NETDEV_HASHENTRIES];
hlist_head index_heads[NETDEV_HASHENTRIES];

struct fake_device {
	net_device dev;
	u8 addr[MAX_ADDR_LEN];
};
fake_device eth0, eth1;

void
set_up_device(fake_device *f, const char *name, int ifindex, const netdev_operations *ops)
{
	net_device *dev = &f->dev;
	strlcpy(dev->name, name, IFNAMSIZ);
	dev->ifindex = dev->iflink = ifindex;
	dev->netdev_ops = ops;
	dev->type = 1;
	dev->addr_len = 6;
	dev->dev_addr = f->addr;
	dev->mtu = 1500;
	dev->tx_queue_len = 1000;
	dev->state = 1ul << __LINK_STATE_PRESENT;
	dev->reg_state = NETREG_REGISTERED;
	dev->refcnt = 1;
	list_init(&dev->unreg_list);
	list_netdevice(dev);
}

void
set_up()
{
	static const bool once = [] {
		list_init(&init_net.dev_base_head);
		init_net.dev_name_head = name_heads;
		init_net.dev_index_head = index_heads;
		init_net.ifindex = 3;
		list_init(&family_list);
		list_add_tail(&inet_ops.list, &family_list);
		set_up_device(&eth0, "eth0", 2, &full_ops);
		set_up_device(&eth1, "eth1", 3, &plain_ops);
		eth1.dev.dev.parent = nullptr;
		rtnl_link_handlers_register();
		return true;
	}();
	(void)once;
}

// What a check compares of one device.
struct snapshot {
	net_device *dev;
	std::string name;
	unsigned mtu;
	std::string addr;
	unsigned long txqlen;
	u8 operstate, link_mode;
	int group;
	unsigned flags;
	int refcnt;
	std::string alias;
};

std::vector<snapshot>
snapshot_devices()
{
	std::vector<snapshot> all;
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		all.push_back({dev, dev->name, dev->mtu,
			       std::string(reinterpret_cast<const char *>(dev->dev_addr), dev->addr_len),
			       dev->tx_queue_len, dev->operstate, dev->link_mode, dev->group,
			       dev->flags, dev->refcnt, dev->ifalias ? dev->ifalias : ""});
	}
	return all;
}

bool
same(const snapshot &a, const snapshot &b)
{
	return a.dev == b.dev && a.name == b.name && a.mtu == b.mtu && a.addr == b.addr &&
	       a.txqlen == b.txqlen && a.operstate == b.operstate && a.link_mode == b.link_mode &&
	       a.group == b.group && a.flags == b.flags && a.refcnt == b.refcnt && a.alias == b.alias;
}

// The list forwards and backwards, and each device found by its name and index.
void
check_registry()
{
	int forward = 0, backward = 0;
	for (list_link *l = init_net.dev_base_head.next; l != &init_net.dev_base_head; l = l->next) {
		if (l->next->prev != l || ++forward > 1000)
			fail("the device list is broken");
	}
	for (list_link *l = init_net.dev_base_head.prev; l != &init_net.dev_base_head; l = l->prev) {
		if (++backward > 1000)
			fail("the device list is broken backwards");
	}
	if (forward != backward)
		fail("the device list differs backwards");
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		if (::strnlen(dev->name, IFNAMSIZ) == IFNAMSIZ || !dev_valid_name(dev->name) ||
		    strchr(dev->name, '%'))
			fail("a listed device has no valid name");
		if (__dev_get_by_name(&init_net, dev->name) != dev)
			fail("a device is not found by its name");
		if (__dev_get_by_index(&init_net, dev->ifindex) != dev)
			fail("a device is not found by its index");
	}
}

// A link message's attributes by the kernel's own policy; it describes dev as it is.
void
check_link_message(const nlmsghdr *nlh, unsigned len)
{
	if (len < NLMSG_HDRLEN || nlh->nlmsg_len > len || nlh->nlmsg_type != RTM_NEWLINK)
		fail("a link message is cut or of another type");
	netlink_attr *tb[IFLA_MAX + 1];
	if (nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, rtnl_ifla_policy()) < 0)
		fail("a link message does not parse");
	const auto *ifm = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
	net_device *dev = __dev_get_by_index(&init_net, ifm->ifi_index);
	if (!dev)
		return;	// about a device since removed
	if (!tb[IFLA_IFNAME] || !tb[IFLA_MTU])
		fail("a link message lacks the name or MTU");
	const char *name = static_cast<const char *>(nla_data(tb[IFLA_IFNAME]));
	if (::strnlen(name, size_t(nla_len(tb[IFLA_IFNAME]))) == size_t(nla_len(tb[IFLA_IFNAME])))
		fail("a link message's name is not terminated");
	if (dev->addr_len && (!tb[IFLA_ADDRESS] || nla_len(tb[IFLA_ADDRESS]) != dev->addr_len))
		fail("a link message's address has another length than the device's");
}

void
check_dump(const snapshot &s)
{
	net_device *dev = s.dev;
	sk_buff *skb = nlmsg_new(unsigned(rtnl_link_msg_size(dev, 0)), GFP_KERNEL);
	if (rtnl_link_fill(skb, dev, RTM_NEWLINK, 0, 0, 0, 0, 0) < 0)
		fail("a device's link message does not fit its size bound");
	const auto *nlh = reinterpret_cast<const nlmsghdr *>(skb->data);
	check_link_message(nlh, skb->len);
	netlink_attr *tb[IFLA_MAX + 1];
	(void)nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, rtnl_ifla_policy());
	if (std::strcmp(static_cast<const char *>(nla_data(tb[IFLA_IFNAME])), dev->name) ||
	    nla_get_u32(tb[IFLA_MTU]) != dev->mtu ||
	    std::memcmp(nla_data(tb[IFLA_ADDRESS]), dev->dev_addr, dev->addr_len))
		fail("a dump differs from the device");
	kfree_skb(skb);
}

void
check_announcement(const sk_buff *skb, unsigned group)
{
	announcements++;
	if (group != RTNLGRP_LINK)
		fail("a link change told to another group");
	check_link_message(reinterpret_cast<const nlmsghdr *>(skb->data), skb->len);
}

// What a request asked for: its name, MTU and address attributes, if any.
struct asked {
	std::string name;
	bool has_name = false, has_mtu = false, has_addr = false;
	u32 mtu = 0;
	std::string addr;
};

asked
request_asks(const nlmsghdr *nlh)
{
	asked a;
	netlink_attr *tb[IFLA_MAX + 1];
	if (nlmsg_len(nlh) < int(sizeof(ifinfomsg)) ||
	    nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, rtnl_ifla_policy()) < 0)
		return a;
	if (tb[IFLA_IFNAME]) {
		char name[IFNAMSIZ];
		nla_strlcpy(name, tb[IFLA_IFNAME], IFNAMSIZ);
		a.name = name;
		a.has_name = true;
	}
	if (tb[IFLA_MTU]) {
		a.mtu = nla_get_u32(tb[IFLA_MTU]);
		a.has_mtu = true;
	}
	if (tb[IFLA_ADDRESS]) {
		a.addr.assign(static_cast<const char *>(nla_data(tb[IFLA_ADDRESS])),
			      size_t(nla_len(tb[IFLA_ADDRESS])));
		a.has_addr = true;
	}
	return a;
}

// Each device that stayed has its old or its asked name, MTU and address; with nothing
// refused below, a refusal changed nothing and told nothing.
void
check_after(const std::vector<snapshot> &before, const asked &a, int err)
{
	check_registry();
	const std::vector<snapshot> after = snapshot_devices();
	for (const snapshot &s : after)
		check_dump(s);
	if (err < 0 && !refused) {
		if (announcements)
			fail("a refused request was announced");
		if (after.size() != before.size())
			fail("a refused request changed the device list");
		for (size_t i = 0; i < after.size(); i++) {
			if (!same(before[i], after[i]))
				fail("a refused request changed a device");
		}
		return;
	}
	for (const snapshot &b : before) {
		for (const snapshot &s : after) {
			if (s.dev != b.dev)
				continue;
			if (s.refcnt != b.refcnt)
				fail("a device's reference count changed");
			if (s.name != b.name && !(a.has_name && (s.name == a.name ||
								  a.name.find('%') != std::string::npos)))
				fail("a device's name is neither old nor asked");
			if (s.mtu != b.mtu && !(a.has_mtu && s.mtu == a.mtu))
				fail("a device's MTU is neither old nor asked");
			if (s.addr != b.addr && !(a.has_addr && a.addr.compare(0, s.addr.size(), s.addr) == 0))
				fail("a device's address is neither old nor asked");
		}
	}
}

void
remove_created()
{
	list_link batch;
	list_init(&batch);
	net_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, &init_net.dev_base_head, dev_list) {
		if (dev->rtnl_link_ops)
			unregister_netdevice_queue(dev, &batch);
	}
	unregister_netdevice_many(&batch);
}

} // namespace

// Registration, allocation and the services around the code under test.
namespace kernel {

list_link *
rtnl_family_ext_list()
{
	return &family_list;
}

const rtnl_link_kind *
rtnl_link_kind_find(const char *kind)
{
	return strcmp(kind, "dummy") ? nullptr : &dummy_kind;
}

void
rtnl_lock()
{
}

void
__rtnl_unlock()
{
}

net_device *
alloc_netdev_mqs(size_t, const char *name, u8 name_assign_type, void (*setup)(net_device *),
		 unsigned num_tx, unsigned num_rx)
{
	auto *f = static_cast<fake_device *>(kzalloc(sizeof(fake_device), GFP_KERNEL));
	if (!f)
		return nullptr;
	net_device *dev = &f->dev;
	strlcpy(dev->name, name, IFNAMSIZ);
	dev->name_assign_type = name_assign_type;
	dev->dev_addr = f->addr;
	dev->num_tx_queues = num_tx;
	dev->num_rx_queues = num_rx;
	dev->state = 1ul << __LINK_STATE_PRESENT;
	list_init(&dev->unreg_list);
	setup(dev);
	return dev;
}

void
free_netdev(net_device *dev)
{
	kfree(dev->ifalias);
	kfree(container_of(dev, fake_device, dev));
}

int
register_netdevice(net_device *dev)
{
	int err = dev_settle_name(&init_net, dev, dev->name);
	if (err < 0)
		return err;
	if (!dev->ifindex)
		dev->ifindex = dev_new_index(&init_net);
	else if (__dev_get_by_index(&init_net, dev->ifindex))
		return -EBUSY;
	dev->iflink = dev->ifindex;
	dev->reg_state = NETREG_REGISTERED;
	dev->refcnt = 1;
	list_netdevice(dev);
	return 0;
}

void
unregister_netdevice_queue(net_device *dev, list_link *head)
{
	if (head) {
		list_move_tail(&dev->unreg_list, head);
		return;
	}
	list_link batch;
	list_init(&batch);
	list_move_tail(&dev->unreg_list, &batch);
	unregister_netdevice_many(&batch);
}

void
unregister_netdevice_many(list_link *head)
{
	net_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, head, unreg_list) {
		list_del_init(&dev->unreg_list);
		unlist_netdevice(dev);
		if (--dev->refcnt)
			fail("a removed device is still referenced");
		free_netdev(dev);
	}
}

int
notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

int
call_netdevice_notifiers(unsigned long event, net_device *)
{
	const bool no = (event == NETDEV_PRECHANGEMTU && refusing(REFUSE_PRECHANGEMTU)) ||
			(event == NETDEV_CHANGEMTU && refusing(REFUSE_CHANGEMTU)) ||
			(event == NETDEV_CHANGENAME && refusing(REFUSE_CHANGENAME));
	// The listener says no once: the change back it causes is accepted.
	if (no)
		refuse = REFUSE_NONE;
	return no ? NOTIFY_STOP_MASK | (NOTIFY_OK + EIO) : NOTIFY_DONE;
}

int
netdev_notifier_call(unsigned long, net_device *, netdev_notifier_info *)
{
	return NOTIFY_DONE;
}

int
device_rename(device *, const char *)
{
	return refusing(REFUSE_RENAME);
}

void
netdev_adjacency_rename_links(net_device *, const char *)
{
}

void
netdev_upper_mask_update(net_device *)
{
}

net_device *
netdev_master_upper_dev_get(net_device *)
{
	return nullptr;
}

net_device *
netdev_master_upper_dev_get_rcu(net_device *)
{
	return nullptr;
}

void
linkwatch_fire_event(net_device *)
{
}

void
dev_tx_watchdog_arm(net_device *)
{
}

void
add_device_randomness(const void *, unsigned)
{
}

void
netdev_info(const net_device *, const char *, ...)
{
}

unsigned
dev_get_flags(const net_device *dev)
{
	return dev->flags;
}

// Only the up flag is the device's: opening and closing always work unless refused.
int
dev_change_flags(net_device *dev, unsigned flags)
{
	if (const int err = refusing(REFUSE_FLAGS))
		return err;
	const unsigned old = dev->flags;
	dev->flags = (dev->flags & ~IFF_UP) | (flags & IFF_UP);
	if (dev->flags != old)
		rtmsg_ifinfo(RTM_NEWLINK, dev, old ^ dev->flags, GFP_KERNEL);
	return 0;
}

int
dev_apply_flags(net_device *dev, unsigned flags)
{
	dev->flags = (dev->flags & ~IFF_UP) | (flags & IFF_UP);
	return 0;
}

void
dev_flags_notify(net_device *dev, unsigned, unsigned)
{
	rtmsg_ifinfo(RTM_NEWLINK, dev, 0, GFP_KERNEL);
}

link_stats64 *
dev_get_stats(net_device *, link_stats64 *storage)
{
	memset(storage, 0, sizeof(*storage));
	return storage;
}

int
rtnl_unicast(sk_buff *skb, net_namespace *, u32)
{
	check_link_message(reinterpret_cast<const nlmsghdr *>(skb->data), skb->len);
	kfree_skb(skb);
	return 0;
}

int
__printk_ratelimit(const char *)
{
	return 0;
}

// Only the bucket the registry puts a name in hangs on it.
u32
full_name_hash(const char *text, u32 len)
{
	u32 hash = 2166136261u;
	for (u32 i = 0; i < len; i++)
		hash = (hash ^ u8(text[i])) * 16777619u;
	return hash;
}

// The unit bitmap of a name template.
unsigned long
get_zeroed_page(gfp_t)
{
	const unsigned long page = __get_free_pages(GFP_KERNEL, 0);
	if (page)
		std::memset(reinterpret_cast<void *>(page), 0, 4096);
	return page;
}

void *
krealloc(const void *p, size_t new_size, gfp_t flags)
{
	void *fresh = __kmalloc(new_size, flags);
	if (fresh && p) {
		const size_t old = ::malloc_usable_size(const_cast<void *>(p));
		std::memcpy(fresh, p, old < new_size ? old : new_size);
	}
	if (fresh)
		kfree(p);
	return fresh;
}

} // namespace kernel

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	set_up();
	fuzz::rtnl_notified = check_announcement;
	fuzz::input in{data, size};
	const int allocations = host_double::live_allocations;
	static const u16 types[] = {RTM_NEWLINK, RTM_SETLINK, RTM_DELLINK, RTM_GETLINK};
	while (in.size >= 2) {
		const uint8_t control = in.byte();
		size_t len = in.byte();
		if (len > in.size)
			len = in.size;
		uint8_t message[NLMSG_HDRLEN + 255] = {};
		nlmsghdr header = {};
		header.nlmsg_len = static_cast<u32>(NLMSG_HDRLEN + len);
		header.nlmsg_type = types[control & 3];
		header.nlmsg_flags = static_cast<u16>(NLM_F_REQUEST |
						      (control & 4 ? NLM_F_CREATE : 0) |
						      (control & 8 ? NLM_F_EXCL : 0));
		std::memcpy(message, &header, sizeof(header));
		std::memcpy(message + NLMSG_HDRLEN, in.data, len);
		in.data += len;
		in.size -= len;
		sk_buff *skb = fuzz::skb_from(message, NLMSG_HDRLEN + len);
		auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
		const std::vector<snapshot> before = snapshot_devices();
		const asked a = request_asks(nlh);
		refuse = control >> 4;
		refused = false;
		announcements = 0;
		const int err = fuzz::rtnl_doit(AF_UNSPEC, header.nlmsg_type)(skb, nlh);
		refuse = REFUSE_NONE;
		if (err > 0)
			fail("a link request answered a positive number");
		if (!host_double::warnings.empty())
			fail("a link request warned");
		check_after(before, a, err);
		kfree_skb(skb);
	}
	if (fuzz::rtnl_errors)
		fail("an announcement could not be built");
	// Back to the two devices as they started, so that each run starts alike.
	remove_created();
	for (fake_device *f : {&eth0, &eth1}) {
		net_device *dev = &f->dev;
		unlist_netdevice(dev);
		kfree(dev->ifalias);
		dev->ifalias = nullptr;
		std::memset(static_cast<void *>(f), 0, sizeof(*f));
	}
	set_up_device(&eth0, "eth0", 2, &full_ops);
	set_up_device(&eth1, "eth1", 3, &plain_ops);
	init_net.ifindex = 3;
	fuzz::check_no_leaks(allocations);
	return 0;
}
