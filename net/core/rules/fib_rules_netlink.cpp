// Rules over routing netlink: new (RTM_NEWRULE) and delete (RTM_DELRULE) requests, the
// dump (RTM_GETRULE), the rule message every answer and notification is built from, and
// the notifications to the family's group.
//
// Locks: every handler and dump step runs under RTNL, which serialises the rule lists;
// lookups may walk a list meanwhile, so a rule is complete before it is linked and a goto
// target is published the same way.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/printk/bug.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "fib_rules_internal.h"

namespace kernel {

namespace {

// The common attributes, checked whatever the family's own table says. Names must carry
// their NUL within IFNAMSIZ bytes.
constexpr auto fib_rule_common_policy = nla_policy_rows<FRA_MAX + 1>({
	{FRA_IIFNAME, {NLA_NUL_STRING, IFNAMSIZ - 1}},
	{FRA_GOTO, {NLA_U32, 0}},
	{FRA_PRIORITY, {NLA_U32, 0}},
	{FRA_FWMARK, {NLA_U32, 0}},
	{FRA_SUPPRESS_IFGROUP, {NLA_U32, 0}},
	{FRA_SUPPRESS_PREFIXLEN, {NLA_U32, 0}},
	{FRA_TABLE, {NLA_U32, 0}},
	{FRA_FWMASK, {NLA_U32, 0}},
	{FRA_OIFNAME, {NLA_NUL_STRING, IFNAMSIZ - 1}},
});

// Flags a message reports but a rule never keeps.
constexpr u32 reported_only_flags =
	FIB_RULE_UNRESOLVED | FIB_RULE_IIF_DETACHED | FIB_RULE_OIF_DETACHED;

// The rule header, the common attributes at their largest (two names, eight numbers).
constexpr int common_message_bytes = NLMSG_ALIGN(sizeof(fib_rule_hdr)) +
				     2 * nla_total_size(IFNAMSIZ) + 8 * nla_total_size(4);

fib_rule_hdr *
rule_header(const nlmsghdr *nlh)
{
	return static_cast<fib_rule_hdr *>(nlmsg_data(nlh));
}

u32
requester(sk_buff *skb)
{
	return NETLINK_CB(skb)->portid;
}

// A prefix length needs an address of exactly the family's size, and fits in it.
bool
prefix_valid(const fib_rules_family_ops *ops, u8 len, const netlink_attr *addr)
{
	if (!len)
		return true;
	return addr && len <= 8 * ops->addr_bytes && nla_len(addr) == ops->addr_bytes;
}

// Steps shared by new and delete: the header's presence, the family, the attributes.
// The operations come back held; the caller puts them.
int
rule_request_parse(nlmsghdr *nlh, netlink_attr **tb, fib_rules_family_ops **opsp)
{
	if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(fib_rule_hdr))))
		return -EINVAL;
	const fib_rule_hdr *frh = rule_header(nlh);
	fib_rules_family_ops *ops = fib_rules_ops_get(&init_net, frh->family);
	if (!ops)
		return -EAFNOSUPPORT;
	const netlink_attr *head = nlmsg_attrdata(nlh, sizeof(fib_rule_hdr));
	const int len = nlmsg_attrlen(nlh, sizeof(fib_rule_hdr));
	int err = nla_parse(tb, FRA_MAX, head, len, fib_rule_common_policy);
	if (!err && ops->attr_policy)
		err = nla_validate(head, len, FRA_MAX, ops->attr_policy);
	if (!err && (!prefix_valid(ops, frh->src_len, tb[FRA_SRC]) ||
		     !prefix_valid(ops, frh->dst_len, tb[FRA_DST])))
		err = -EINVAL;
	if (err) {
		fib_rules_ops_put(ops);
		return err;
	}
	*opsp = ops;
	return 0;
}

u32
requested_table(const fib_rule_hdr *frh, netlink_attr **tb)
{
	return tb[FRA_TABLE] ? nla_get_u32(tb[FRA_TABLE]) : frh->table;
}

int
optional_s32(const netlink_attr *attr)
{
	return attr ? int(nla_get_u32(attr)) : -1;
}

// An interface name and the index of the device that has it now (-1 when none has).
void
rule_set_interface(char *name, int *index, const netlink_attr *attr)
{
	nla_strlcpy(name, attr, IFNAMSIZ);
	if (!name[0])
		return;	// an empty name asks for no interface
	net_device *dev = __dev_get_by_name(&init_net, name);
	*index = dev ? dev->ifindex : -1;
}

policy_rule *
first_rule_of_pref(fib_rules_family_ops *ops, u32 pref)
{
	policy_rule *r;
	list_for_each_entry(r, &ops->rules_list, list) {
		if (r->pref == pref)
			return r;
	}
	return nullptr;
}

// A new rule from the request, not linked yet, or an error pointer.
policy_rule *
rule_from_request(fib_rules_family_ops *ops, const fib_rule_hdr *frh, netlink_attr **tb)
{
	auto *rule = static_cast<policy_rule *>(kzalloc(size_t(ops->rule_bytes), GFP_KERNEL));
	if (!rule)
		return static_cast<policy_rule *>(ERR_PTR(-ENOMEM));
	atomic_set(&rule->refs, 1);
	rule->net = ops->net;
	if (tb[FRA_PRIORITY])
		rule->pref = nla_get_u32(tb[FRA_PRIORITY]);
	else if (ops->default_preference)
		rule->pref = ops->default_preference(ops);
	if (tb[FRA_IIFNAME])
		rule_set_interface(rule->iif_name, &rule->iif_index, tb[FRA_IIFNAME]);
	if (tb[FRA_OIFNAME])
		rule_set_interface(rule->oif_name, &rule->oif_index, tb[FRA_OIFNAME]);
	if (tb[FRA_FWMARK]) {
		rule->mark = nla_get_u32(tb[FRA_FWMARK]);
		if (rule->mark)
			rule->mark_select = 0xffffffff;
	}
	if (tb[FRA_FWMASK])
		rule->mark_select = nla_get_u32(tb[FRA_FWMASK]);
	rule->action = frh->action;
	rule->flags = frh->flags & ~reported_only_flags;
	rule->table = requested_table(frh, tb);
	rule->suppress_prefix = optional_s32(tb[FRA_SUPPRESS_PREFIXLEN]);
	rule->suppress_group = optional_s32(tb[FRA_SUPPRESS_IFGROUP]);

	// Gotos jump forward only, so the walk always ends.
	const bool is_goto = rule->action == FR_ACT_GOTO;
	if (tb[FRA_GOTO]) {
		rule->goto_pref = nla_get_u32(tb[FRA_GOTO]);
		if (is_goto && rule->goto_pref > rule->pref) {
			rule->goto_target = first_rule_of_pref(ops, rule->goto_pref);
			return rule;
		}
	} else if (!is_goto) {
		return rule;
	}
	kfree(rule);
	return static_cast<policy_rule *>(ERR_PTR(-EINVAL));
}

// Links rule after prev with every field of rule visible first to a lookup that finds it.
void
link_rule_after(policy_rule *rule, list_link *prev)
{
	list_link *next = prev->next;
	rule->list.next = next;
	rule->list.prev = prev;
	rcu_assign_pointer(prev->next, &rule->list);
	next->prev = &rule->list;
}

// After the last rule whose preference is not greater, so equal ones keep their order.
void
rule_insert(fib_rules_family_ops *ops, policy_rule *rule)
{
	list_link *prev = &ops->rules_list;
	policy_rule *r;
	list_for_each_entry(r, &ops->rules_list, list) {
		if (r->pref > rule->pref)
			break;
		prev = &r->list;
	}
	link_rule_after(rule, prev);
}

void
resolve_gotos_to(fib_rules_family_ops *ops, policy_rule *target)
{
	policy_rule *r;
	list_for_each_entry(r, &ops->rules_list, list) {
		if (!ops->unresolved_count)
			return;
		if (r->action == FR_ACT_GOTO && !r->goto_target && r->goto_pref == target->pref) {
			rcu_assign_pointer(r->goto_target, target);
			ops->unresolved_count--;
		}
	}
}

void
unresolve_gotos_to(fib_rules_family_ops *ops, policy_rule *target)
{
	policy_rule *r;
	list_for_each_entry(r, &ops->rules_list, list) {
		if (r->goto_target == target) {
			rcu_assign_pointer(r->goto_target, static_cast<policy_rule *>(nullptr));
			ops->unresolved_count++;
		}
	}
}

void
count_goto(fib_rules_family_ops *ops, const policy_rule *rule, int delta)
{
	if (rule->action != FR_ACT_GOTO)
		return;
	ops->goto_count += delta;
	if (!rule->goto_target)
		ops->unresolved_count += delta;
}

// ---- The rule message ----

int
put_interface(sk_buff *skb, int type, const char *name, int index, u32 detached,
	      fib_rule_hdr *frh)
{
	if (!name[0])
		return 0;
	if (index == -1)
		frh->flags |= detached;
	return nla_put_string(skb, type, name);
}

int
put_common_attributes(sk_buff *skb, const policy_rule *rule, fib_rule_hdr *frh)
{
	if (nla_put_u32(skb, FRA_TABLE, rule->table) ||
	    nla_put_u32(skb, FRA_SUPPRESS_PREFIXLEN, u32(rule->suppress_prefix)) ||
	    put_interface(skb, FRA_IIFNAME, rule->iif_name, rule->iif_index,
			  FIB_RULE_IIF_DETACHED, frh) ||
	    put_interface(skb, FRA_OIFNAME, rule->oif_name, rule->oif_index,
			  FIB_RULE_OIF_DETACHED, frh))
		return -EMSGSIZE;
	if ((rule->pref && nla_put_u32(skb, FRA_PRIORITY, rule->pref)) ||
	    (rule->mark && nla_put_u32(skb, FRA_FWMARK, rule->mark)) ||
	    ((rule->mark || rule->mark_select) &&
	     nla_put_u32(skb, FRA_FWMASK, rule->mark_select)) ||
	    (rule->goto_pref && nla_put_u32(skb, FRA_GOTO, rule->goto_pref)) ||
	    (rule->suppress_group != -1 &&
	     nla_put_u32(skb, FRA_SUPPRESS_IFGROUP, u32(rule->suppress_group))))
		return -EMSGSIZE;
	return 0;
}

int
policy_rule_fill(sk_buff *skb, policy_rule *rule, u32 pid, u32 seq, int type, int flags,
		 fib_rules_family_ops *ops)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(fib_rule_hdr), flags);
	if (!nlh)
		return -EMSGSIZE;
	fib_rule_hdr *frh = rule_header(nlh);
	*frh = {};
	frh->family = u8(ops->family);
	frh->table = u8(rule->table);
	frh->action = rule->action;
	frh->flags = rule->flags;
	if (rule->action == FR_ACT_GOTO && !rcu_dereference(rule->goto_target))
		frh->flags |= FIB_RULE_UNRESOLVED;
	if (put_common_attributes(skb, rule, frh) || ops->fill(rule, skb, frh) < 0) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

unsigned
rule_message_bytes(fib_rules_family_ops *ops, policy_rule *rule)
{
	const size_t family = ops->payload_size ? ops->payload_size(rule) : 0;
	return unsigned(NLMSG_ALIGN(common_message_bytes + int(family)));
}

void
policy_rule_notify(int type, policy_rule *rule, fib_rules_family_ops *ops, nlmsghdr *nlh,
		   u32 pid)
{
	net_namespace *net = ops->net;
	int err = -ENOBUFS;
	sk_buff *skb = nlmsg_new(rule_message_bytes(ops, rule), GFP_KERNEL);
	if (skb) {
		err = policy_rule_fill(skb, rule, pid, nlh->nlmsg_seq, type, 0, ops);
		if (!err) {
			rtnl_notify(skb, net, pid, u32(ops->notify_group), nlh, GFP_KERNEL);
			return;
		}
		// The size above is the largest message: not fitting is our bug.
		warn_slowpath_null("net/core/fib_rules", __LINE__);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, u32(ops->notify_group), err);
}

void
rules_changed(fib_rules_family_ops *ops)
{
	if (ops->rules_changed)
		ops->rules_changed(ops);
}

// ---- The handlers ----

// Parses a request and hands it to step with the family's operations held.
int
rule_request_run(sk_buff *skb, nlmsghdr *nlh,
		 int (*step)(fib_rules_family_ops *ops, sk_buff *skb, nlmsghdr *nlh,
			     netlink_attr **tb))
{
	netlink_attr *tb[FRA_MAX + 1];
	fib_rules_family_ops *ops;
	int err = rule_request_parse(nlh, tb, &ops);
	if (err)
		return err;
	err = step(ops, skb, nlh, tb);
	fib_rules_ops_put(ops);
	return err;
}

int
rule_add(fib_rules_family_ops *ops, sk_buff *skb, nlmsghdr *nlh, netlink_attr **tb)
{
	fib_rule_hdr *frh = rule_header(nlh);
	policy_rule *rule = rule_from_request(ops, frh, tb);
	if (IS_ERR(rule))
		return int(PTR_ERR(rule));
	const int err = ops->configure(rule, skb, frh, tb);
	if (err < 0) {
		kfree(rule);
		return err;
	}
	rule_insert(ops, rule);
	if (ops->unresolved_count)
		resolve_gotos_to(ops, rule);
	count_goto(ops, rule, 1);
	policy_rule_notify(RTM_NEWRULE, rule, ops, nlh, requester(skb));
	rules_changed(ops);
	return 0;
}

int
fib_rules_netlink_new(sk_buff *skb, nlmsghdr *nlh)
{
	return rule_request_run(skb, nlh, rule_add);
}

bool
name_selected(const netlink_attr *attr, const char *name)
{
	return !attr || !strncmp(name, static_cast<const char *>(nla_data(attr)), IFNAMSIZ);
}

bool
u32_selected(const netlink_attr *attr, u32 value)
{
	return !attr || nla_get_u32(attr) == value;
}

// Whether rule satisfies every selector the delete request gives.
bool
rule_selected(fib_rules_family_ops *ops, policy_rule *rule, fib_rule_hdr *frh,
	      netlink_attr **tb)
{
	const u32 table = requested_table(frh, tb);
	return (!frh->action || frh->action == rule->action) &&
	       (!table || table == rule->table) && u32_selected(tb[FRA_PRIORITY], rule->pref) &&
	       name_selected(tb[FRA_IIFNAME], rule->iif_name) &&
	       name_selected(tb[FRA_OIFNAME], rule->oif_name) &&
	       u32_selected(tb[FRA_FWMARK], rule->mark) &&
	       u32_selected(tb[FRA_FWMASK], rule->mark_select) && ops->compare(rule, frh, tb);
}

void
rule_remove(fib_rules_family_ops *ops, policy_rule *rule, nlmsghdr *nlh, u32 pid)
{
	list_del(&rule->list);
	count_goto(ops, rule, -1);
	if (ops->goto_count)
		unresolve_gotos_to(ops, rule);
	policy_rule_notify(RTM_DELRULE, rule, ops, nlh, pid);
	if (ops->delete_rule)
		ops->delete_rule(rule);
	fib_rule_put(rule);
	rules_changed(ops);
}

// The first rule every selector of the request fits goes, unless it is permanent.
int
rule_delete(fib_rules_family_ops *ops, sk_buff *skb, nlmsghdr *nlh, netlink_attr **tb)
{
	fib_rule_hdr *frh = rule_header(nlh);
	policy_rule *rule;
	list_for_each_entry(rule, &ops->rules_list, list) {
		if (!rule_selected(ops, rule, frh, tb))
			continue;
		if (rule->flags & FIB_RULE_PERMANENT)
			return -EPERM;
		rule_remove(ops, rule, nlh, requester(skb));
		return 0;
	}
	return -ENOENT;
}

int
fib_rules_netlink_del(sk_buff *skb, nlmsghdr *nlh)
{
	return rule_request_run(skb, nlh, rule_delete);
}

// The rules of one family from rule index cb->args[1]; negative when one did not fit.
int
dump_family(sk_buff *skb, netlink_dump_state *cb, fib_rules_family_ops *ops)
{
	long idx = 0;
	int err = 0;
	policy_rule *rule;
	list_for_each_entry(rule, &ops->rules_list, list) {
		if (idx >= cb->args[1]) {
			err = policy_rule_fill(skb, rule, requester(cb->skb), cb->nlh->nlmsg_seq,
					       RTM_NEWRULE, NLM_F_MULTI, ops);
			if (err)
				break;
		}
		idx++;
	}
	cb->args[1] = idx;
	return err;
}

int
fib_rules_netlink_dump(sk_buff *skb, netlink_dump_state *cb)
{
	const int family = nlmsg_len(cb->nlh) >= 1 ? *static_cast<u8 *>(nlmsg_data(cb->nlh)) : 0;
	if (family != AF_UNSPEC) {
		fib_rules_family_ops *ops = fib_rules_ops_get(&init_net, family);
		if (!ops)
			return -EAFNOSUPPORT;
		(void)dump_family(skb, cb, ops);
		fib_rules_ops_put(ops);
		return int(skb->len);
	}
	long idx = 0;
	fib_rules_family_ops *ops;
	list_for_each_entry(ops, fib_rules_families(&init_net), list) {
		if (idx >= cb->args[0]) {
			if (dump_family(skb, cb, ops) < 0)
				break;
			cb->args[1] = 0;
		}
		idx++;
	}
	cb->args[0] = idx;
	return int(skb->len);
}

} // namespace

__init void
fib_rules_netlink_register()
{
	rtnl_register(AF_UNSPEC, RTM_NEWRULE, fib_rules_netlink_new, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELRULE, fib_rules_netlink_del, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETRULE, nullptr, fib_rules_netlink_dump, nullptr);
}

void
fib_rules_netlink_unregister()
{
	(void)rtnl_unregister(AF_UNSPEC, RTM_GETRULE);
	(void)rtnl_unregister(AF_UNSPEC, RTM_DELRULE);
	(void)rtnl_unregister(AF_UNSPEC, RTM_NEWRULE);
}

} // namespace kernel
