// What each network family registers with the IPsec framework for its bundles and input,
// and the per-socket policies.
#pragma once

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct dst;
struct dst_operations;
struct net_device;
struct notifier_block;
struct sock;
struct xfrm_dst;

// A family's policy operations: how bundles of that family route, decode and fill.
struct xfrm_policy_afinfo {
	u16 family;
	dst_operations *dst_ops;
	void (*garbage_collect)(xfrm_net *net);
	dst *(*dst_lookup)(xfrm_net *net, int tos, const xfrm_ip_address *saddr,
			   const xfrm_ip_address *daddr);
	int (*get_saddr)(xfrm_net *net, xfrm_ip_address *saddr, const xfrm_ip_address *daddr);
	void (*decode_session)(sk_buff *skb, flow_key *fl, int reverse);
	int (*get_tos)(const flow_key *fl);
	void (*init_dst)(xfrm_net *net, xfrm_dst *xdst);
	int (*init_path)(xfrm_dst *path, dst *route, int nfheader_len);
	int (*fill_dst)(xfrm_dst *xdst, net_device *dev, const flow_key *fl);
	// A route that drops everything in place of orig, which stays the caller's.
	dst *(*blackhole_route)(xfrm_net *net, dst *orig);
};

// A family's input operations: told of every decapsulated (err 0) or dropped (err -1)
// packet; 0 lets a decapsulated one go on.
struct xfrm_input_afinfo {
	u32 family;
	module *owner;
	int (*callback)(sk_buff *skb, u8 protocol, int err);
};

// 0; -22 null table; -124 family above 40; -132 the slot is taken.
int xfrm_policy_register_afinfo(xfrm_policy_afinfo *afinfo);
// 0; -22 when the slot holds another table.
int xfrm_policy_unregister_afinfo(xfrm_policy_afinfo *afinfo);
int xfrm_input_register_afinfo(xfrm_input_afinfo *afinfo);
int xfrm_input_unregister_afinfo(xfrm_input_afinfo *afinfo);

// The registered tables by family, read without a lock (a slot changes only while nothing
// of the family runs); written by the register calls alone.
extern xfrm_policy_afinfo *xfrm_policy_afinfo_table[XFRM_FAMILY_MAX + 1];
extern xfrm_input_afinfo *xfrm_input_afinfo_table[XFRM_FAMILY_MAX + 1];

// A family's tables, or null; in line, since every IPsec packet asks for them.
[[nodiscard]] inline xfrm_policy_afinfo *
xfrm_policy_ops_for_family(u16 family)
{
	return family > XFRM_FAMILY_MAX ? nullptr : xfrm_policy_afinfo_table[family];
}

[[nodiscard]] inline xfrm_input_afinfo *
xfrm_input_ops_for_family(u16 family)
{
	return family > XFRM_FAMILY_MAX ? nullptr : xfrm_input_afinfo_table[family];
}

// The key managers' policy compiler: a policy with a reference (its direction in *dir,
// 0 or 1), or null with a negative *dir.
using xfrm_compile_policy_t = xfrm_policy *(*)(sock *sk, int optname, u8 *data, int len,
					       int *dir);

// Socket policies: slot 0 inbound, slot 1 outbound, linked under direction 3 + slot.
// Installs pol (or clears the slot); the old policy hands its held packets over and is
// retired. 0.
int xfrm_socket_policy_set(xfrm_net *net, sock *sk, int dir, xfrm_policy *pol)
	EXCLUDES(net->policy_lock);
// The slot's policy when it matches the flow and the socket's mark, with a reference.
xfrm_policy *xfrm_socket_policy_find(sock *sk, int dir, const flow_key *fl);
// A new socket's copies of its parent's policies (nsk still holds the parent's pointers):
// 0 or -12.
int xfrm_sk_policy_dup(xfrm_net *net, sock *nsk) EXCLUDES(net->policy_lock);
// Socket release: both slots deleted and cleared.
void xfrm_sk_policy_free(xfrm_net *net, sock *sk);
// The per-socket policy option: 0, -97 for a length outside 1..4096, -12, -14, or the key
// managers' last answer (-22 without one).
int xfrm_user_policy(xfrm_net *net, sock *sk, int optname, user_ptr<const void> optval,
		     int optlen);

} // namespace kernel
