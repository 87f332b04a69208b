// What the framework's own files share: per-namespace set-up of each database.
#pragma once

#include <kernel/net/xfrm.h>

namespace kernel {

int xfrm_policy_net_init(xfrm_net *net);
void xfrm_policy_net_fini(xfrm_net *net);
int xfrm_state_net_init(xfrm_net *net);
void xfrm_state_net_fini(xfrm_net *net);

// Socket policies, under the policy lock: linked with a fresh index of dir (3-5) and a
// reference for the tables, unlinked (false when they were not linked), retired.
void xfrm_policy_link_socket(xfrm_net *net, xfrm_policy *pol, int dir);
bool xfrm_policy_unlink_socket(xfrm_net *net, xfrm_policy *pol, int dir);
void xfrm_policy_kill(xfrm_policy *pol);

// The state tables, under the state lock: the by-destination chain of these parameters,
// and linking a new state into every table.
hlist_head *xfrm_state_bydst_chain(xfrm_net *net, const xfrm_ip_address *daddr,
				   const xfrm_ip_address *saddr, u32 reqid, u16 family);
void xfrm_state_link_locked(xfrm_net *net, xfrm_state *x);
xfrm_state *xfrm_state_lookup_locked(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr,
				     u32 spi, u8 proto, u16 family);

// Asks each key manager in turn to compile a socket option's bytes until one sets *dir to
// 0 or more; its policy (with a reference), or null with the last *dir.
xfrm_policy *xfrm_km_compile_policy(sock *sk, int optname, u8 *data, int len, int *dir);

// The policy lifetime timer's function (its data is the policy).
void xfrm_policy_timer_fire(unsigned long data);

} // namespace kernel

namespace kernel {

// Serialises the policy tables' resize and rebuild works of every namespace.
extern mutex xfrm_hash_resize_lock;
// The threshold rebuild work's function.
void xfrm_policy_threshold_rehash(work_struct *work);

} // namespace kernel
