// Netlink attributes appended to a socket buffer: header, payload and the zero padding that
// keeps the next attribute aligned. Reading and validating streams is the library's
// (lib/netlink.h).
#pragma once

#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/netlink.h>

namespace kernel {

// The __ forms expect the caller to have checked the room; the others leave the
// buffer unchanged and return null or -EMSGSIZE when it is too small.
netlink_attr *__nla_reserve(sk_buff *skb, int attrtype, int attrlen);
[[nodiscard]] netlink_attr *nla_reserve(sk_buff *skb, int attrtype, int attrlen);
void *__nla_reserve_nohdr(sk_buff *skb, int attrlen);
[[nodiscard]] void *nla_reserve_nohdr(sk_buff *skb, int attrlen);
void __nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data);
[[nodiscard]] int nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data);
void __nla_put_nohdr(sk_buff *skb, int attrlen, const void *data);
[[nodiscard]] int nla_put_nohdr(sk_buff *skb, int attrlen, const void *data);
[[nodiscard]] int nla_append(sk_buff *skb, int attrlen, const void *data);

} // namespace kernel
