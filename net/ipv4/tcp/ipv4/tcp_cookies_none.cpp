// SYN cookies are not built: a SYN that meets a full SYN table is dropped (the flood
// warning says "Dropping request"), a listener's ACK without a pending request is never
// taken for a cookie's answer, and no initial sequence encodes one.
#include <kernel/net/tcp_ipv4.h>

#include "tcp_ipv4_internal.h"

namespace kernel {

bool
tcp_syn_cookies_on(const net_namespace *)
{
	return false;
}

sock *
syncookie_v4_check(sock *sk, sk_buff *)
{
	return sk;
}

u32
syncookie_v4_make(sock *, const sk_buff *, u16 *)
{
	return 0;
}

u32
syncookie_ts_encode(const request_sock *)
{
	return 0;
}

} // namespace kernel
