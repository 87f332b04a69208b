// The handler chains of the transform protocols that each family's glue keeps, one per
// protocol (ESP, AH, IPcomp): ordered by priority, highest first, each priority taken once.
// Changes run under the family's chain mutex; the receive path walks a chain under RCU.
// A family gets a protocol's upper-layer handler only while its chain holds a handler.
#pragma once

#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/printk/printk.h>
#include <kernel/types.h>
#include <uapi/net/in.h>

namespace kernel {

struct sk_buff;

// What belongs to protocol among the three, or null for another protocol.
template <typename T>
T *
xfrm_protocol_pick(u8 protocol, T *esp, T *ah, T *comp)
{
	switch (protocol) {
	case IPPROTO_ESP:
		return esp;
	case IPPROTO_AH:
		return ah;
	case IPPROTO_COMP:
		return comp;
	default:
		return nullptr;
	}
}

template <typename H>
int xfrm_protocol_chain_callback(H *chain, sk_buff *skb, int err);

// One family's three chains.
template <typename H>
struct xfrm_protocol_chains {
	H *esp;
	H *ah;
	H *comp;
	mutex lock;	// orders changes

	// The chain of protocol, or null for another protocol.
	H **
	of(u8 protocol)
	{
		return xfrm_protocol_pick(protocol, &esp, &ah, &comp);
	}

	// The callback handlers of protocol's chain told of a packet's end; 0 for another
	// protocol.
	int
	callback(u8 protocol, sk_buff *skb, int err)
	{
		H **chain = of(protocol);
		return chain ? xfrm_protocol_chain_callback(*chain, skb, err) : 0;
	}
};

#define XFRM_PROTOCOL_CHAINS_INITIALIZER(name)                                              \
	{nullptr, nullptr, nullptr, MUTEX_INITIALIZER((name).lock)}

// Links handler in front of the first of lower priority: 0, or -EEXIST (nothing linked)
// when its priority is taken.
template <typename H>
int
xfrm_protocol_chain_insert(H **chain, H *handler)
{
	H **pos = chain;
	for (; *pos; pos = &(*pos)->next) {
		if ((*pos)->priority == handler->priority)
			return -EEXIST;
		if ((*pos)->priority < handler->priority)
			break;
	}
	handler->next = *pos;
	*pos = handler;
	return 0;
}

// Unlinks handler: 0, or -ENOENT when it is not in the chain.
template <typename H>
int
xfrm_protocol_chain_remove(H **chain, H *handler)
{
	for (H **pos = chain; *pos; pos = &(*pos)->next) {
		if (*pos == handler) {
			*pos = handler->next;
			return 0;
		}
	}
	return -ENOENT;
}

// Offers skb to the chain's handlers, take(h) calling one, until one keeps it (any result
// but -EINVAL): that result. When none does, refuse(skb) answers the sender and frees it: 0.
template <typename H, typename Take>
int
xfrm_protocol_chain_receive(H *chain, sk_buff *skb, Take take, void (*refuse)(sk_buff *skb))
{
	for (H *h = chain; h; h = h->next) {
		const int ret = take(h);
		if (ret != -EINVAL)
			return ret;
	}
	refuse(skb);
	return 0;
}

// The callback handlers told of a packet's end (err 0 decapsulated, -1 dropped): the first
// result of 0 or below, else 0.
template <typename H>
int
xfrm_protocol_chain_callback(H *chain, sk_buff *skb, int err)
{
	for (H *h = chain; h; h = h->next) {
		const int ret = h->cb_handler ? h->cb_handler(skb, err) : 1;
		if (ret <= 0)
			return ret;
	}
	return 0;
}

// Registration: the handler goes on protocol's chain, and the first one gets the family its
// upper-layer handler (add_upper). 0, -EINVAL (another protocol), -EEXIST (priority
// taken), -EAGAIN (the family refused the upper-layer handler; who names the caller in the
// message).
template <typename H>
int
xfrm_protocol_chain_register(xfrm_protocol_chains<H> *chains, H *handler, u8 protocol,
			     int (*add_upper)(u8 protocol), const char *who)
{
	H **chain = chains->of(protocol);
	if (!chain)
		return -EINVAL;
	bool was_empty;
	{
		mutex_guard guard(&chains->lock);
		was_empty = !*chain;
		if (const int err = xfrm_protocol_chain_insert(chain, handler))
			return err;
	}
	if (was_empty && add_upper(protocol)) {
		printk(KERN_ERR "%s: can't add protocol\n", who);
		return -EAGAIN;
	}
	return 0;
}

// The reverse, the last handler taking the upper-layer handler (del_upper) with it; returns
// when no receive path holds the handler any more. 0, -EINVAL, -ENOENT (not registered),
// -EAGAIN.
template <typename H>
int
xfrm_protocol_chain_deregister(xfrm_protocol_chains<H> *chains, H *handler, u8 protocol,
			       int (*del_upper)(u8 protocol), const char *who)
{
	H **chain = chains->of(protocol);
	if (!chain)
		return -EINVAL;
	int err;
	{
		mutex_guard guard(&chains->lock);
		err = xfrm_protocol_chain_remove(chain, handler);
		if (!err && !*chain && del_upper(protocol)) {
			printk(KERN_ERR "%s: can't remove protocol\n", who);
			err = -EAGAIN;
		}
	}
	synchronize_net();
	return err;
}

} // namespace kernel
