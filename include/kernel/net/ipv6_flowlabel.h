// Flow labels: a namespace-wide table of reserved 20-bit labels, each with its destination,
// optional extension headers, sharing rule, owner and lifetime; sockets hold the labels
// they use and senders find them there.
#pragma once

#include <kernel/types.h>
#include <lib/user_ptr.h>

namespace kernel {

struct flow_key;
struct flow_label_entry;
struct in6_flowlabel_req;
struct ipv6_option_set;
struct sock;

// setsockopt(IPV6_FLOWLABEL_MGR) under the socket lock: 0 or a negative error.
[[nodiscard]] int flow_label_sockopt_set(sock *sk, user_ptr<const void> optval, unsigned optlen);
// getsockopt of the same: the request filled in, 0 or -ENOENT.
[[nodiscard]] int flow_label_sockopt_get(sock *sk, in6_flowlabel_req *req);
// The socket's own record of label (network order) with one more user, or null.
[[nodiscard]] flow_label_entry *fl6_sock_lookup(sock *sk, u32 label);
// Drops one user.
void flow_label_put(flow_label_entry *fl);
// The options a send with the held label fl uses: the label's headers for the
// unfragmentable part, fopt's for the rest (scratch holds a mix; either may be returned).
[[nodiscard]] ipv6_option_set *fl6_merge_options(ipv6_option_set *scratch,
						 const flow_label_entry *fl, ipv6_option_set *fopt);
// A label in fl not yet held (*held null) must be the socket's: 0 with it held in *held,
// or -EINVAL. Callers put *held when the send is done.
[[nodiscard]] int fl6_send_label_hold(sock *sk, const flow_key *fl, flow_label_entry **held);
// Lets every label of the socket go (its destruction).
void flow_label_sock_release_all(sock *sk);

// /proc/net/ip6_flowlabel and the collection timer: 0 or the error.
[[nodiscard]] int ip6_flowlabel_init();
void ip6_flowlabel_exit();

} // namespace kernel
