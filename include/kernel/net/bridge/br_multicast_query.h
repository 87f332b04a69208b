// What the bridge's snooping tells other code about a bridge port's link: whether another
// querier was heard next to it, whether any querier is present, and the groups snooped on
// the bridge's other ports.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct net_device;

struct br_group_key {
	alignas(4) u8 addr[16];		// IPv4 in the first 4 bytes, network order
	u16 proto;			// network order
	u16 vid;
};
static_assert(sizeof(br_group_key) == 20);

// An entry of br_multicast_list_adjacent's list; the caller frees it (kfree).
struct br_group_list_entry {
	list_link list;
	br_group_key addr;
};

// protocol: 0x0800 or 0x86DD in host order. False for a device that is no bridge port.
[[nodiscard]] bool br_multicast_has_querier_adjacent(net_device *dev, int protocol);
[[nodiscard]] bool br_multicast_has_querier_anywhere(net_device *dev, int protocol);
// Adds an entry per group entry of every other port of dev's bridge: how many were added.
int br_multicast_list_adjacent(net_device *dev, list_link *head);

} // namespace kernel
