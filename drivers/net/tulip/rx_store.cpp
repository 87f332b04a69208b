// The list of the ports whose stores take sent receive copies, and a store's opening and
// closing (rx_store.h holds the filling and the taking). Both change the list with
// interrupts off, which keeps out every transmit reclaim.
#include <kernel/irq/irqflags.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>

#include "rx_store.h"
#include "tulip.h"

namespace kernel {

tulip_rx_store_port tulip_rx_store_ports[TULIP_RX_STORE_PORTS];

void
tulip_rx_store_open(tulip_priv *tp)
{
	irq_guard irqs_off;
	tp->rx_store.in = tp->rx_store.out = 0;
	// A port whose entry another holds keeps nothing: its copies are freed as before.
	tulip_rx_store_port &port = tulip_rx_store_ports[tulip_rx_store_entry(tp->dev->ifindex)];
	if (!port.store)
		port = {tp->dev->ifindex, &tp->rx_store};
}

void
tulip_rx_store_close(tulip_priv *tp)
{
	tulip_rx_store *store = &tp->rx_store;
	sk_buff *kept[TULIP_RX_STORE_SLOTS];
	unsigned count = 0;
	{
		irq_guard irqs_off;
		for (tulip_rx_store_port &port : tulip_rx_store_ports)
			if (port.store == store)
				port = {};
		for (u32 out = store->out; out != store->in; out++)
			kept[count++] = store->kept[out % TULIP_RX_STORE_SLOTS];
		store->out = store->in;
	}
	for (unsigned i = 0; i < count; i++)
		consume_skb(kept[i]);
}

} // namespace kernel
