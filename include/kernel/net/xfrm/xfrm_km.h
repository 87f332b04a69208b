// The key managers of the IPsec framework: their registry, and the events and queries the
// databases send them.
#pragma once

#include <kernel/net/xfrm/xfrm.h>

namespace kernel {

// Key-manager events.
constexpr u32 XFRM_MSG_EXPIRE = 24;
constexpr u32 XFRM_MSG_POLEXPIRE = 27;
constexpr u32 XFRM_MSG_NEWAE = 30;

struct km_event {
	u32 data;	// the hard flag of expiries, the kind of asynchronous events
	u32 seq;
	u32 portid;
	u32 event;
	xfrm_net *net;
};

struct xfrm_key_manager {
	list_link list;
	const char *id;
	int (*notify)(xfrm_state *x, const km_event *c);
	int (*acquire)(xfrm_state *x, const xfrm_policy_template *t, xfrm_policy *pol);
	int (*notify_policy)(xfrm_policy *pol, int dir, const km_event *c);
	bool (*is_alive)(const km_event *c);
	// Every manager has one: a policy from the bytes of the per-socket policy option.
	struct xfrm_policy *(*compile_policy)(struct sock *sk, int optname, u8 *data, int len,
					      int *dir);
	int (*new_mapping)(xfrm_state *x, xfrm_ip_address *ipaddr, u16 sport);
};

int xfrm_register_km(xfrm_key_manager *km);
int xfrm_unregister_km(xfrm_key_manager *km);
void km_state_notify(xfrm_state *x, const km_event *c);
void km_state_expired(xfrm_state *x, int hard, u32 portid);
int km_query(xfrm_state *x, const xfrm_policy_template *t, xfrm_policy *pol);
void km_policy_notify(xfrm_policy *pol, int dir, const km_event *c);
void km_policy_expired(xfrm_policy *pol, int dir, int hard, u32 portid);
[[nodiscard]] bool km_is_alive(const km_event *c);

} // namespace kernel
