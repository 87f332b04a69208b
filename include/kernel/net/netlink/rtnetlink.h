// Routing netlink inside the kernel: the handler table subsystems register their message
// handlers in, the registries of link kinds and per-family link extensions, the send
// helpers every notification uses, and the link-message helpers drivers and kinds call.
//
// Locks: every routing request and dump step runs under RTNL (the protocol's callback
// mutex); registrations of kinds and extensions take it themselves (the __ forms expect it).
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct dst;
struct net_device;
struct net_namespace;
struct sk_buff;
struct mutex;

// ---- The handler table (rtnetlink.cpp) ----

using rtnl_doit_func = int (*)(sk_buff *skb, nlmsghdr *nlh);
using rtnl_dumpit_func = int (*)(sk_buff *skb, netlink_callback *cb);
using rtnl_calcit_func = u16 (*)(sk_buff *skb, nlmsghdr *nlh);

// Families 0 to 129, types 16 to 87. Null callbacks leave the entry's; 0 or -ENOBUFS.
[[nodiscard]] int __rtnl_register(int family, int msgtype, rtnl_doit_func doit,
				  rtnl_dumpit_func dumpit, rtnl_calcit_func calcit);
// The same; a failure stops the system.
void rtnl_register(int family, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
		   rtnl_calcit_func calcit);
// Clears do and dump; -ENOENT when the family has no table.
int rtnl_unregister(int family, int msgtype);
void rtnl_unregister_all(int family);

// ---- Link kinds and per-family extensions (rtnetlink.cpp) ----

// A software link kind ("bridge", "vlan"). Null entries: see each; a kind without setup
// cannot be created through new-link.
struct rtnl_link_kind {
	list_link list;
	const char *kind;
	size_t priv_size;
	void (*setup)(net_device *dev);
	int maxtype;
	const nla_policy *policy;
	int (*validate)(netlink_attr *tb[], netlink_attr *data[]);
	int (*newlink)(net_namespace *src_net, net_device *dev, netlink_attr *tb[],
		       netlink_attr *data[]);
	int (*changelink)(net_device *dev, netlink_attr *tb[], netlink_attr *data[]);
	void (*dellink)(net_device *dev, list_link *head);
	size_t (*get_size)(const net_device *dev);
	int (*fill_info)(sk_buff *skb, const net_device *dev);
	size_t (*get_xstats_size)(const net_device *dev);
	int (*fill_xstats)(sk_buff *skb, const net_device *dev);
	unsigned (*get_num_tx_queues)();
	unsigned (*get_num_rx_queues)();
	int slave_maxtype;
	const nla_policy *slave_policy;
	int (*slave_validate)(netlink_attr *tb[], netlink_attr *data[]);
	int (*slave_changelink)(net_device *dev, net_device *slave_dev, netlink_attr *tb[],
				netlink_attr *data[]);
	size_t (*get_slave_size)(const net_device *dev, const net_device *slave_dev);
	int (*fill_slave_info)(sk_buff *skb, const net_device *dev, const net_device *slave_dev);
};

// 0 or -EEXIST for a name taken.
[[nodiscard]] int __rtnl_link_register(rtnl_link_kind *ops);
[[nodiscard]] int rtnl_link_register(rtnl_link_kind *ops) EXCLUDES(rtnl_mutex);
void __rtnl_link_unregister(rtnl_link_kind *ops) REQUIRES(rtnl_mutex);
void rtnl_link_unregister(rtnl_link_kind *ops) EXCLUDES(rtnl_mutex);
[[nodiscard]] const rtnl_link_kind *rtnl_link_kind_find(const char *kind);

// A family's part of link messages (nested in IFLA_AF_SPEC). Every entry may be null;
// fill_link_af's -ENODATA means nothing to add.
struct rtnl_family_ops {
	list_link list;
	int family;
	int (*fill_link_af)(sk_buff *skb, const net_device *dev);
	size_t (*get_link_af_size)(const net_device *dev);
	int (*validate_link_af)(const net_device *dev, const netlink_attr *attr);
	int (*set_link_af)(net_device *dev, const netlink_attr *attr);
};

void rtnl_af_register(rtnl_family_ops *ops);
void __rtnl_af_unregister(rtnl_family_ops *ops);
void rtnl_af_unregister(rtnl_family_ops *ops);

// ---- Dumping (rtnetlink_devices.cpp) ----

// One dump message a device, in index-hash order, resuming where the last part stopped
// (cb->args[0] the bucket, cb->args[1] the device in it). fill's negative result means skb
// is full. Returns false then, true with every device sent (args[0] NETDEV_HASHENTRIES).
using rtnl_device_fill = int (*)(sk_buff *skb, netlink_callback *cb, net_device *dev,
				 const void *arg);
bool rtnl_dump_devices(sk_buff *skb, netlink_callback *cb, net_namespace *net,
		       rtnl_device_fill fill, const void *arg);

// ---- Sending (rtnetlink.cpp); never blocks ----

// 0 or the unicast error.
int rtnl_unicast(sk_buff *skb, net_namespace *net, u32 pid);
// Consumes skb: to group, and echoed to pid when nlh asked for it.
void rtnl_notify(sk_buff *skb, net_namespace *net, u32 pid, u32 group, const nlmsghdr *nlh,
		 gfp_t flags);
void rtnl_set_sk_err(net_namespace *net, u32 group, int error);
// Whether a notification to group would reach anyone but an echo's requester.
[[nodiscard]] bool rtnl_has_listeners(net_namespace *net, u32 group);
int rtnl_send_to_group(sk_buff *skb, net_namespace *net, u32 pid, unsigned group, int echo);
// The nested metrics attribute (type 8): the buffer's length, 0 for no metric, -ENOBUFS
// or -EMSGSIZE.
int rtnetlink_put_metrics(sk_buff *skb, const u32 *metrics);
// Appends RTA_CACHEINFO for a route entry (expires: jiffies left, 0 for none): 0 or
// -EMSGSIZE.
int rtnl_put_cacheinfo(sk_buff *skb, const dst *entry, u32 id, long expires, u32 error);

// Start-up: the per-namespace socket, the device-event listener, the built-in handlers.
void rtnetlink_boot_setup();

// ---- Link messages (rtnetlink_link.cpp, rtnetlink_link_set.cpp) ----

// A new-link message about dev to group 1 (type RTM_NEWLINK for every announcement).
void rtmsg_ifinfo(int type, net_device *dev, unsigned change, gfp_t flags);
// Parses link attributes with the request rules: nla_parse's result.
[[nodiscard]] int rtnl_nla_parse_ifla(netlink_attr **tb, const netlink_attr *head, int len);
[[nodiscard]] net_namespace *rtnl_link_get_net(net_namespace *src_net, netlink_attr *tb[]);
// An unregistered device made from the request's attributes, or an error pointer.
[[nodiscard]] net_device *rtnl_create_link(net_namespace *net, const char *ifname,
					   u8 name_assign_type, const rtnl_link_kind *ops,
					   netlink_attr *tb[]) REQUIRES(rtnl_mutex);
[[nodiscard]] int rtnl_configure_link(net_device *dev, const struct ifinfomsg *ifm)
	REQUIRES(rtnl_mutex);

// ---- Bridge-family defaults for drivers (rtnetlink_bridge.cpp); RTNL held ----

// Forwarding entries of a device without a table of its own, kept in its unicast list
// (unicast and 01:80:C2:00:00:0X addresses) or its multicast list; only static entries
// (state 0 or permanent on add, permanent on delete), else -EINVAL. The add takes an
// existing address unless flags has NLM_F_EXCL (-EEXIST); the delete gives -ENOENT for
// an absent one. ndm is the request's ndmsg.
[[nodiscard]] int ndo_dflt_fdb_add(void *ndm, void *tb[], net_device *dev, const u8 *addr,
				   u16 flags);
[[nodiscard]] int ndo_dflt_fdb_del(void *ndm, void *tb[], net_device *dev, const u8 *addr);
// Those entries of dev as dump messages, counted on from *idx (cb is the dump's
// netlink_callback): 0, or -EMSGSIZE when one did not fit, *idx then being that entry's.
[[nodiscard]] int ndo_dflt_fdb_dump(sk_buff *skb, void *cb, net_device *dev, int *idx);
// A bridge-port message of dev (RTM_NEWLINK, multi-part) whose family part says "self"
// with mode: the buffer's length, or -EMSGSIZE with nothing left behind.
[[nodiscard]] int ndo_dflt_bridge_getlink(sk_buff *skb, u32 pid, u32 seq, net_device *dev,
					  u16 mode);

} // namespace kernel
