// The network-device record as far as the layers built so far need it: the name, the
// interface index, the interface flags and the reference count that keeps an unregistered
// device's memory until its last holder lets go; the record carried by device events; and
// the receive path's polling contexts, which busy-polling receivers look up by identifier.
#pragma once

#include <kernel/irq/irqflags.h>
#include <kernel/types.h>

namespace kernel {

struct net_namespace;
extern net_namespace init_net;

// Interface flags (the user-visible set).
constexpr unsigned IFF_UP = 0x1;
constexpr unsigned IFF_LOOPBACK = 0x8;

// Network-device events.
constexpr unsigned long NETDEV_UP = 1;
constexpr unsigned long NETDEV_DOWN = 2;
constexpr unsigned long NETDEV_UNREGISTER = 6;
constexpr unsigned long NETDEV_UNREGISTER_FINAL = 17;

constexpr unsigned IFNAMSIZ = 16;

struct net_device {
	char name[IFNAMSIZ];
	int ifindex;
	unsigned flags;
	int refcnt;		// changed with interrupts off: dev_ref_get and dev_ref_put
};

// One more holder of the device's memory, and the release of one.
inline void
dev_ref_get(net_device *dev)
{
	irq_guard guard;
	dev->refcnt++;
}

inline void
dev_ref_put(net_device *dev)
{
	irq_guard guard;
	dev->refcnt--;
}

[[nodiscard]] inline int
netdev_refcnt_read(const net_device *dev)
{
	return dev->refcnt;
}

// The namespace a device belongs to: there is only one.
inline net_namespace *
dev_net(const net_device *)
{
	return &init_net;
}

// What a device event's listeners receive.
struct netdev_notifier_info {
	net_device *dev;
};

inline net_device *
netdev_notifier_info_to_dev(const void *info)
{
	return static_cast<const netdev_notifier_info *>(info)->dev;
}

// ---- The receive path ----

// A software verification found good a packet whose device-computed sum said otherwise.
void netdev_rx_csum_fault(net_device *dev);

struct napi;

// The polling context with this identifier, or null. Bottom halves off.
[[nodiscard]] napi *napi_by_id(unsigned napi_id);
// Runs the context's device busy-poll operation once: the buffers it delivered, or -1 when
// the device has none or polling must stop.
[[nodiscard]] int napi_busy_poll(napi *context);

} // namespace kernel
