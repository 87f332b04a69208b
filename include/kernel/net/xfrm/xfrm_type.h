// The transforms of each family: transform types (ESP, AH, ...), encapsulation modes and
// the state operations that bind a state to them.
#pragma once

#include <kernel/net/xfrm/xfrm.h>

namespace kernel {

struct module;
struct xfrm_state_afinfo;
struct sock;

constexpr u8 XFRM_MODE_TRANSPORT = 0;
constexpr u8 XFRM_MODE_TUNNEL = 1;
constexpr u8 XFRM_MODE_MAX = 5;
constexpr u32 XFRM_MODE_FLAG_TUNNEL = 1;
constexpr u16 XFRM_FAMILY_MAX = 40;

// A transform type (ESP, AH, ...) of one family.
struct xfrm_type {
	const char *description;
	module *owner;
	u8 proto;
	u8 flags;	// XFRM_TYPE_REPLAY_PROT, XFRM_TYPE_ASYNC_INPUT
	int (*init_state)(xfrm_state *x);
	void (*destructor)(xfrm_state *x);
	int (*input)(xfrm_state *x, sk_buff *skb);
	int (*output)(xfrm_state *x, sk_buff *skb);
	u32 (*get_mtu)(xfrm_state *x, int mtu);
	// Lets the type answer a packet the inbound check refuses; null for none.
	int (*reject)(xfrm_state *x, sk_buff *skb, const flow_key *fl);
};

// An encapsulation mode of one family.
struct xfrm_mode {
	int (*input2)(xfrm_state *x, sk_buff *skb);
	int (*input)(xfrm_state *x, sk_buff *skb);
	int (*output2)(xfrm_state *x, sk_buff *skb);
	int (*output)(xfrm_state *x, sk_buff *skb);
	xfrm_state_afinfo *afinfo;	// set at registration
	module *owner;
	u32 encap;	// mode number
	u32 flags;
};

// A family's state operations, with its type and mode tables.
struct xfrm_state_afinfo {
	u16 family;
	module *owner;
	const xfrm_type *type_map[256];
	xfrm_mode *mode_map[XFRM_MODE_MAX];
	int (*init_flags)(xfrm_state *x);
	// A larval state for one flow: its selector from the flow (exact addresses and
	// ports, masks 0xFFFF), and its identity, mode, request id and addresses from the
	// template, whose all-zero addresses daddr and saddr replace.
	void (*init_tempsel)(xfrm_traffic_selector *sel, const flow_key *fl);
	void (*init_temprop)(xfrm_state *x, const xfrm_policy_template *t,
			     const xfrm_ip_address *daddr, const xfrm_ip_address *saddr);
	// The family's paths (any may be null where the family has none).
	int (*output)(sock *sk, sk_buff *skb);
	int (*output_finish)(sk_buff *skb);
	int (*extract_input)(xfrm_state *x, sk_buff *skb);
	int (*extract_output)(xfrm_state *x, sk_buff *skb);
	int (*transport_finish)(sk_buff *skb, int async);
	void (*local_error)(sk_buff *skb, u32 mtu);
	u16 eth_proto;		// network order
};

int xfrm_state_register_afinfo(xfrm_state_afinfo *afinfo);
int xfrm_state_unregister_afinfo(xfrm_state_afinfo *afinfo);
[[nodiscard]] xfrm_state_afinfo *xfrm_state_ops_for_family(u16 family);
int xfrm_register_type(const xfrm_type *type, u16 family);
int xfrm_unregister_type(const xfrm_type *type, u16 family);
int xfrm_register_mode(xfrm_mode *mode, u16 family);
int xfrm_unregister_mode(xfrm_mode *mode, u16 family);
// With a reference on the owner, loading "xfrm-type-F-P" / "xfrm-mode-F-M" once when
// missing; null when there is none.
const xfrm_type *xfrm_get_transform_type(u8 proto, u16 family);
void xfrm_put_transform_type(const xfrm_type *type);
xfrm_mode *xfrm_get_transform_mode(u32 encap, u16 family);
void xfrm_put_transform_mode(xfrm_mode *mode);

// Binds a state to its family, modes and type: 0, -124 for a family without operations,
// -120 for a missing type or mode, or the type's or replay set-up's error.
int xfrm_init_state(xfrm_state *x);

} // namespace kernel
