// Packet hashing and transmit-queue choice. The hash of a flow is the same in both
// directions (the flow is put in canonical order first), is seeded once with a random value
// and is cached in the packet; the queue index is cached in the sending sock while its
// route stays.
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/printk/printk.h>
#include <lib/hash.h>

namespace kernel {

namespace {

// Zero until the first flow is hashed. It has to stay fixed after that, or packets of one flow
// would get different hashes.
u32 flow_hash_seed;

void
flow_canonical_order(dissected_flow *flow)
{
	u16 ports[2];
	__builtin_memcpy(ports, &flow->port_word, 4);
	// The words are compared as stored, without byte swapping, since any fixed order serves. Equal
	// addresses leave the choice to the ports; without that, two sockets on one host would hash
	// differently in each direction.
	if (flow->dst_word < flow->src_word ||
	    (flow->dst_word == flow->src_word && ports[1] < ports[0])) {
		const u32 src = flow->src_word;
		flow->src_word = flow->dst_word;
		flow->dst_word = src;
		const u16 first = ports[0];
		ports[0] = ports[1];
		ports[1] = first;
		__builtin_memcpy(&flow->port_word, ports, 4);
	}
}

} // namespace

// Reorders the caller's flow in place, so source and destination may be exchanged on return.
u32
flow_hash_from_keys(dissected_flow *flow)
{
	flow_canonical_order(flow);
	net_get_random_once(&flow_hash_seed, sizeof flow_hash_seed);
	const u32 words[3] = {flow->dst_word, flow->src_word, flow->port_word};
	const u32 hash = hash_lookup3_words(words, 3, flow_hash_seed);
	return hash ? hash : 1;
}

void
__skb_get_hash(sk_buff *skb)
{
	dissected_flow flow;
	// On failure neither flag is set and flow_hash keeps its old value, so the next
	// skb_flow_hash() tries the dissection again.
	if (!__skb_flow_dissect(skb, &flow, nullptr, 0, 0, 0))
		return;
	// An IPv6 flow label counts here as well as ports. A fragment has neither and is hashed by its
	// addresses alone.
	if (flow.port_word)
		skb->hash_is_l4 = 1;
	skb->hash_is_sw = 1;
	skb->flow_hash = flow_hash_from_keys(&flow);
}

u32
skb_flow_hash(sk_buff *skb)
{
	if (!skb->hash_is_l4 && !skb->hash_is_sw)
		__skb_get_hash(skb);
	return skb->flow_hash;
}

u16
__skb_tx_hash(const net_device *dev, sk_buff *skb, unsigned count)
{
	if (skb->tx_queue_index) {
		// A nonzero tx_queue_index is taken as a queue number plus one, and 0 as none recorded.
		// With 6 recorded and a count of 4, 5 is reduced to queue 1. The count must not be 0, or
		// the loop would not end.
		unsigned hash = skb->tx_queue_index - 1u;
		while (hash >= count)
			hash -= count;
		return static_cast<u16>(hash);
	}
	unsigned offset = 0, range = count;
	if (dev->num_tc) {
		const u8 tc = dev->prio_tc_map[skb->priority & TC_BITMASK];
		offset = dev->tc_to_txq[tc].offset;
		range = dev->tc_to_txq[tc].count;
	}
	// Scales the 32-bit hash to the range without a division: 0x80000000 with a range of 4 gives
	// 2, and the result stays below the range. A traffic class shifts it to its own queues.
	return static_cast<u16>(offset + ((static_cast<u64>(skb_flow_hash(skb)) * range) >> 32));
}

u16
netdev_default_tx_queue(net_device *dev, sk_buff *skb)
{
	sock *sk = skb->sock;
	int index = sk ? sk->common.tx_queue_mapping : -1;
	// A cached index is kept while it is valid, so the sock's packets stay in one queue and in
	// order. It is chosen anew when none is cached, when the packet allows a change, or when the
	// device now has fewer queues.
	if (index < 0 || skb->queue_change_ok || index >= static_cast<int>(dev->real_num_tx_queues)) {
		const int fresh = __skb_tx_hash(dev, skb, dev->real_num_tx_queues);
		if (sk && fresh != index && sk->dst_cache)
			sk->common.tx_queue_mapping = fresh;
		index = fresh;
	}
	return static_cast<u16>(index);
}

netdev_tx_queue *
netdev_choose_tx_queue(net_device *dev, sk_buff *skb, void *accel_priv)
{
	unsigned index = 0;
	if (dev->real_num_tx_queues != 1) {
		const netdev_operations *ops = dev->netdev_ops;
		index = ops->select_queue ?
				ops->select_queue(dev, skb, accel_priv, netdev_default_tx_queue) :
				netdev_default_tx_queue(dev, skb);
		if (!accel_priv && index >= dev->real_num_tx_queues) {
			if (net_ratelimit())
				printk(KERN_WARNING
				       "%s selects TX queue %d, but real number of TX queues is %d\n",
				       dev->name, index, dev->real_num_tx_queues);
			index = 0;
		}
	}
	skb->tx_queue_index = static_cast<u16>(index);
	return netdev_get_tx_queue(dev, index);
}

} // namespace kernel
