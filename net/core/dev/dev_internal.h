// What the device layer's files share among themselves and nobody else needs.
#pragma once

#include <kernel/net/dev/netdevice.h>

namespace kernel {

struct pernet_ops;
struct wait_queue_head;

// Queues an unregistered device for its release at the next rtnl_unlock. RTNL.
void net_set_todo(net_device *dev) REQUIRES(rtnl_mutex);
// Woken whenever a release finished.
extern wait_queue_head netdev_unregistering_wq;
// The per-namespace blocks of /proc/net/dev and /proc/net/dev_mcast (net_procfs.cpp).
extern pernet_ops dev_proc_ops;
extern pernet_ops dev_mc_net_ops;

} // namespace kernel
