// Policy rules: an ordered list of rules per address family that chooses, for each flow,
// which routing table to consult (or what else to do). A family registers its operations
// with its rule size, match, action and netlink hooks, adds its default rules, and calls
// fib_rules_lookup for each route lookup. Rules are managed over routing netlink (types
// RTM_NEWRULE, RTM_DELRULE and RTM_GETRULE, include/uapi/netlink/fib_rules.h).
//
// Locks: rule lists change under RTNL only; lookups walk them lock-free inside an RCU
// read-side section, and rules and operations are freed after a grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/net/if.h>

namespace kernel {

struct flow_key;
struct fib_rules_family_ops;
struct module;
struct net_namespace;
struct netlink_attr;
struct nla_policy;
struct sk_buff;

// The common head of every rule; a family's rule record starts with it and is rule_bytes
// long. The list holds one reference, a lookup's caller another on the rule it chose.
struct policy_rule {
	list_link list;			// in the family's list, in preference order
	int iif_index;			// 0: any; -1: no device has iif_name now
	int oif_index;
	u32 mark;			// matches when (mark ^ flow mark) & mark_select is 0
	u32 mark_select;
	u32 flags;			// FIB_RULE_PERMANENT, FIB_RULE_INVERT, the family's bits
	u32 table;
	u8 action;			// FR_ACT_*, others for the family's action hook
	u32 goto_pref;
	policy_rule *goto_target;	// null: unresolved
	net_namespace *net;
	atomic_t refs;
	u32 pref;
	int suppress_group;		// -1: not set
	int suppress_prefix;
	char iif_name[IFNAMSIZ];	// empty: none
	char oif_name[IFNAMSIZ];
	rcu_head rcu;
};

// What a family hands fib_rules_lookup: its own lookup state and result area, and back
// the rule that decided (referenced unless flags has FIB_LOOKUP_NOREF).
struct lookup_arg {
	void *lookup_ptr;
	void *result;
	policy_rule *rule;
	int flags;
};
constexpr int FIB_LOOKUP_NOREF = 0x1;

// A family's operations, copied per namespace from the family's template. Required:
// action, match, configure, compare, fill. The others may be null: no clean-up, no
// suppression, preference 0, no family attributes in the size, nothing to tell.
struct fib_rules_family_ops {
	int family;
	list_link list;			// in the namespace's families
	int rule_bytes;			// at least sizeof(policy_rule)
	int addr_bytes;			// 4 or 16
	int unresolved_count;		// goto rules without their target
	int goto_count;
	// Performs the rule; -EAGAIN goes on with the next rule.
	int (*action)(policy_rule *rule, flow_key *fl, int flags, lookup_arg *arg);
	// True rejects a successful action and goes on.
	bool (*suppress)(policy_rule *rule, lookup_arg *arg);
	// The family's part of matching (addresses, TOS).
	int (*match)(policy_rule *rule, flow_key *fl, int flags);
	// Fills the family part of a new rule from its request; negative refuses it.
	int (*configure)(policy_rule *rule, sk_buff *skb, fib_rule_hdr *frh, netlink_attr **tb);
	void (*delete_rule)(policy_rule *rule);
	// Non-zero when the family part matches a delete request.
	int (*compare)(policy_rule *rule, fib_rule_hdr *frh, netlink_attr **tb);
	// Adds the family's header fields and attributes; negative when out of room.
	int (*fill)(policy_rule *rule, sk_buff *skb, fib_rule_hdr *frh);
	u32 (*default_preference)(fib_rules_family_ops *ops);
	size_t (*payload_size)(policy_rule *rule);
	void (*rules_changed)(fib_rules_family_ops *ops);
	int notify_group;
	const nla_policy *attr_policy;	// FRA_MAX + 1 entries
	list_link rules_list;
	module *owner;
	net_namespace *net;
	rcu_head rcu;
};

// A copy of tmpl registered for net, or ERR_PTR(-ENOMEM), (-EINVAL) for a rule size
// below the head or a required hook missing, (-EEXIST) for a family net already has.
[[nodiscard]] fib_rules_family_ops *fib_rules_register(const fib_rules_family_ops *tmpl,
						       net_namespace *net);
// Unlinks ops and removes every rule; both are freed after a grace period. RTNL held.
void fib_rules_unregister(fib_rules_family_ops *ops);
// Appends a zeroed rule to the table (flags as given) at pref; 0 or -ENOMEM. For a
// family's defaults, added in order before any lookup.
[[nodiscard]] int fib_default_rule_add(fib_rules_family_ops *ops, u32 pref, u32 table,
				       u32 flags);
// The second rule's preference less one when there is such a rule and it is not 0, else 0.
[[nodiscard]] u32 fib_default_rule_pref(fib_rules_family_ops *ops);
// The deciding rule's action result (the rule in arg->rule), or -ESRCH when no rule
// decided. Any context; never sleeps.
[[nodiscard]] int fib_rules_lookup(fib_rules_family_ops *ops, flow_key *fl, int flags,
				   lookup_arg *arg);

inline void
fib_rule_get(policy_rule *rule)
{
	atomic_inc(&rule->refs);
}

// The last reference frees the rule after a grace period.
void fib_rule_put(policy_rule *rule);

} // namespace kernel
