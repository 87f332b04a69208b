// The handler chains of the transform protocols that each family's glue keeps, one per
// protocol (ESP, AH, IPcomp): ordered by priority, highest first, each priority taken once.
// Changes run under the family's chain mutex; the receive path walks a chain under RCU.
#pragma once

#include <kernel/errno.h>
#include <kernel/types.h>
#include <uapi/net/in.h>

namespace kernel {

struct sk_buff;

// The chain of protocol among the three, or null for another protocol.
template <typename H>
H **
xfrm_protocol_chain_of(u8 protocol, H **esp, H **ah, H **comp)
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

} // namespace kernel
