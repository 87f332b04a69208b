// What the files of address configuration share: the address hash, the address-generation
// counter, the per-namespace settings records, and the steps one file calls in another.
#pragma once

#include <kernel/locking/spinlock.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/net_namespace.h>
#include <lib/list.h>

namespace kernel {

struct neigh_table;
struct notifier_block;

// 16 buckets of every address; RCU readers with bottom halves off, changes under the lock.
constexpr unsigned inet6_addr_hash_size = 16;
extern hlist_head inet6_addr_hash[inet6_addr_hash_size];
extern spinlock inet6_addr_hash_lock;

// The four words of the address xor-ed, times 0x9e370001, top four bits.
[[nodiscard]] inline unsigned
inet6_addr_hash_bucket(const in6_addr *addr)
{
	const u32 folded = addr->s6_addr32[0] ^ addr->s6_addr32[1] ^ addr->s6_addr32[2] ^
			   addr->s6_addr32[3];
	return (folded * 0x9e370001u) >> 28;
}

// "ipv6_addrconf": duplicate address detection runs here, one item at a time.
extern struct workqueue_struct *addrconf_wq;

// Raised after every address notification; dumps compare it to see a change.
extern atomic_t inet6_addr_gen;

// The source scope of an address: the scope part of its type, -1 for ::.
[[nodiscard]] int ipv6_source_scope(const in6_addr *addr);

// addrconf_address_notify without the dead-device test (the teardown announces).
void addrconf_address_notify_routes(int event, inet6_address *ifp);

// ifp no longer brings its prefix route: removed, left to expire, or kept for the others
// of its prefix. RTNL.
void inet6_address_prefix_cleanup(inet6_address *ifp);

// Links ifp into idev's list by source scope (the device lock held).
void inet6_address_link_locked(inet6_device *idev, inet6_address *ifp);

// The DAD work of an address: cancelled, and its reference dropped when it was pending.
void addrconf_dad_cancel(inet6_address *ifp);
// Starts DAD for a new address (it stays tentative until DAD runs).
void addrconf_dad_schedule(inet6_address *ifp);
// Binds a new address's DAD work to its step.
void addrconf_dad_init(inet6_address *ifp);
// Queues (or re-times) the DAD step after delay jiffies; a reference while it is queued.
void addrconf_dad_queue(inet6_address *ifp, unsigned long delay);
// DAD again for the permanent addresses that waited for the link.
void addrconf_dad_resume(inet6_device *idev);
// The solicited-node group of ifp, joined once by DAD and left with the address.
void addrconf_solicited_join(net_device *dev, inet6_address *ifp);
void addrconf_solicited_leave(inet6_device *idev, inet6_address *ifp);

// Router solicitation: (re)arms idev's timer to now + delay (a reference while pending).
void addrconf_rs_arm(inet6_device *idev, unsigned long delay);
// Sends the first solicitation from source to ff02::2 and arms the timer for the rest.
void addrconf_rs_start(inet6_device *idev, const in6_addr *source);
// The timer's function.
void addrconf_rs_tick(unsigned long data);

// The groups every device joins (all-nodes) and forwarding devices too (all-routers).
void addrconf_join_device_groups(inet6_device *idev);
void addrconf_router_groups_change(inet6_device *idev, bool join);

// The settings records of a namespace and their sysctl directories.
extern pernet_ops addrconf_conf_net_ops;
[[nodiscard]] int addrconf_device_sysctl_register(inet6_device *idev);
void addrconf_device_sysctl_unregister(inet6_device *idev);
// forwarding or disable_ipv6 of a device changed between zero and nonzero.
void addrconf_forward_change_device(inet6_device *idev) REQUIRES(rtnl_mutex);
void addrconf_disable_change_device(inet6_device *idev);

[[nodiscard]] int addrconf_netconf_register();

// The device listener's entry point, also fed the down and up events of disable_ipv6.
int addrconf_netdev_event(notifier_block *nb, unsigned long event, void *ptr);

// The IPv6 neighbour table, or null while there is none.
[[nodiscard]] neigh_table *addrconf_ndisc_table();

// The state of a device, made (RTNL): the record or an error pointer.
[[nodiscard]] inet6_device *addrconf_device_create(net_device *dev);
// The device is running and one transmit queue has a real discipline.
[[nodiscard]] bool addrconf_link_ready(const net_device *dev);

// The device's 64-bit interface identifier: 0, or -1 when its type has none.
[[nodiscard]] int addrconf_interface_id(u8 *eui, const net_device *dev);
// The link-local address of idev from its identifier (fe80::/64 route too; with fallback
// only the route when there is no identifier).
void addrconf_linklocal_generate(inet6_device *idev, bool fallback_route);

} // namespace kernel
