// For the driver's in-kernel cases: one of the board's ports brought up for a case and
// taken down again when it ends, frames of a test type to send, handlers for them, and
// frames received as the controller completes them.
#pragma once

#include <asm/mm/page.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/string.h>

#include "tulip.h"

namespace kernel {

struct tulip_port_up {
	net_device *dev = nullptr;	// null when the port could not be opened
	tulip_priv *tp = nullptr;
	unsigned long opened_at = 0;	// jiffies just before the open

	explicit tulip_port_up(const char *name)
	{
		dev = dev_get_by_name(&init_net, name);
		if (!dev)
			return;
		rtnl_lock();
		opened_at = jiffies;
		const int err = dev_open(dev);
		rtnl_unlock();
		if (err) {
			dev_ref_put(dev);
			dev = nullptr;
			return;
		}
		tp = tulip_priv_of(dev);
	}
	~tulip_port_up()
	{
		if (!dev)
			return;
		rtnl_lock();
		(void)dev_close(dev);
		rtnl_unlock();
		dev_ref_put(dev);
	}
	tulip_port_up(const tulip_port_up &) = delete;
	tulip_port_up &operator=(const tulip_port_up &) = delete;
};

// The cases' frames carry the local experimental type, which no protocol takes.
constexpr u16 test_type = 0x88b5;

// A frame of len bytes of the test type, to everyone from dev.
inline sk_buff *
test_frame(net_device *dev, unsigned len)
{
	sk_buff *skb = alloc_skb(len, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *p = skb_put(skb, len);
	memset(p, 0xab, len);
	memset(p, 0xff, 6);
	memcpy(p + 6, dev->dev_addr, 6);
	p[12] = u8(test_type >> 8);
	p[13] = u8(test_type);
	skb->dev = dev;
	return skb;
}

// Handlers of a few frame types on one port, all going to func, removed with the scope.
struct type_handlers {
	packet_handler handlers[3];
	unsigned count;

	type_handlers(net_device *dev, const u16 *types, unsigned n,
		      decltype(packet_handler::func) func)
		: count(n < 3 ? n : 3)
	{
		for (unsigned t = 0; t < count; t++) {
			handlers[t] = {.type = u16(types[t] >> 8 | (types[t] & 0xff) << 8),
				       .dev = dev, .func = func};
			dev_add_pack(&handlers[t]);
		}
	}
	~type_handlers()
	{
		for (unsigned t = 0; t < count; t++)
			dev_remove_pack(&handlers[t]);
	}
};

// Writes a frame of len bytes for this port into a receive slot's buffer, as the
// controller's DMA would.
inline void
rx_fill(tulip_priv *tp, unsigned slot, unsigned len)
{
	auto *data = static_cast<u8 *>(kernel_uncached(tp->rx_buffers[slot].skb->data));
	for (unsigned i = 0; i < len && i < PKT_BUF_SZ; i++)
		data[i] = u8(i);
	memcpy(data, tp->dev->dev_addr, 6);
	data[12] = u8(test_type >> 8);
	data[13] = u8(test_type);
}

// Lets the controller appear to complete the next receive slot with a frame of len bytes
// (without the check sequence) and extra status bits, then lets the poll run.
inline void
rx_complete(tulip_priv *tp, unsigned len, u32 length_field, u32 bits)
{
	const unsigned slot = tp->cur_rx % RX_RING_SIZE;
	rx_fill(tp, slot, len);
	tp->rx_ring[slot].status = (length_field << 16) | bits;
	napi_schedule(&tp->napi);
	msleep(20);
}

} // namespace kernel
