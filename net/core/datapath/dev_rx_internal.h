// What the receive path's files share among themselves.
#pragma once

namespace kernel {

struct napi;
struct sk_buff;

// The backlog context's poll function.
int backlog_poll(napi *context, int quota);
// The receive core, in reserve mode when the buffer came from the memory reserves and
// sockets entitled to them exist.
int netif_receive_dispatch_reserve_aware(sk_buff *skb);
// Empties the protocol handler table (start-up).
void packet_handlers_init();
// Sockets that asked for receive stamps; changed atomically.
extern int netstamp_users;
void __net_timestamp_set(sk_buff *skb);

// Stamps the buffer's arrival when stamping has users and it has none yet. The check is
// inline: every received buffer asks, and mostly nobody stamps.
inline void
net_timestamp_set(sk_buff *skb)
{
	if (__atomic_load_n(&netstamp_users, __ATOMIC_RELAXED) > 0)
		__net_timestamp_set(skb);
}

} // namespace kernel
