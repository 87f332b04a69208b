// The policy-rule framework's core: the families registered per namespace, the rule list
// with its references, the default rules, the match of the common fields and the lookup
// walk, and start-up.
//
// Locks: the namespace's family list changes under its spin lock and is walked under RTNL
// (changes do not sleep, so a walker never sees one half done). Rule lists change under
// RTNL only; lookups walk them inside an RCU read-side section, so a rule is unlinked at
// once and freed after a grace period when its last reference goes.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/compiler.h>
#include <lib/err.h>

#include "fib_rules_internal.h"

namespace kernel {

namespace {

struct fib_rules_net {
	list_link families;
	spinlock families_lock;
};

unsigned fib_rules_net_id;

fib_rules_net *
rules_net(net_namespace *net)
{
	return static_cast<fib_rules_net *>(net_generic(net, fib_rules_net_id));
}

int
fib_rules_net_init(net_namespace *net)
{
	list_init(&rules_net(net)->families);
	return 0;
}

pernet_ops fib_rules_net_ops = {
	.init = fib_rules_net_init,
	.id = &fib_rules_net_id,
	.size = sizeof(fib_rules_net),
};

bool
template_complete(const fib_rules_family_ops *tmpl)
{
	return tmpl->rule_bytes >= static_cast<int>(sizeof(policy_rule)) && tmpl->match &&
	       tmpl->configure && tmpl->compare && tmpl->fill && tmpl->action;
}

fib_rules_family_ops *
family_find_locked(fib_rules_net *rn, int family)
{
	fib_rules_family_ops *ops;
	list_for_each_entry(ops, &rn->families, list) {
		if (ops->family == family)
			return ops;
	}
	return nullptr;
}

// The common tests, then the family's; the invert flag turns the whole answer.
bool
policy_rule_match(policy_rule *rule, fib_rules_family_ops *ops, flow_key *fl, int flags)
{
	bool matched = true;
	if (rule->iif_index && rule->iif_index != fl->common.iif)
		matched = false;
	else if (rule->oif_index && rule->oif_index != fl->common.oif)
		matched = false;
	else if ((rule->mark ^ fl->common.mark) & rule->mark_select)
		matched = false;
	else
		matched = ops->match(rule, fl, flags) != 0;
	return (rule->flags & FIB_RULE_INVERT) ? !matched : matched;
}

} // namespace

list_link *
fib_rules_families(net_namespace *net)
{
	return &rules_net(net)->families;
}

fib_rules_family_ops *
fib_rules_ops_get(net_namespace *net, int family)
{
	fib_rules_net *rn = rules_net(net);
	spin_guard guard(&rn->families_lock);
	fib_rules_family_ops *ops = family_find_locked(rn, family);
	return ops && try_module_get(ops->owner) ? ops : nullptr;
}

void
fib_rules_ops_put(fib_rules_family_ops *ops)
{
	module_put(ops->owner);
}

fib_rules_family_ops *
fib_rules_register(const fib_rules_family_ops *tmpl, net_namespace *net)
{
	if (!template_complete(tmpl))
		return static_cast<fib_rules_family_ops *>(ERR_PTR(-EINVAL));
	auto *ops = static_cast<fib_rules_family_ops *>(kmemdup(tmpl, sizeof(*tmpl), GFP_KERNEL));
	if (!ops)
		return static_cast<fib_rules_family_ops *>(ERR_PTR(-ENOMEM));
	list_init(&ops->rules_list);
	ops->net = net;
	ops->unresolved_count = 0;
	ops->goto_count = 0;

	fib_rules_net *rn = rules_net(net);
	spin_guard guard(&rn->families_lock);
	if (family_find_locked(rn, ops->family)) {
		kfree(ops);
		return static_cast<fib_rules_family_ops *>(ERR_PTR(-EEXIST));
	}
	list_add_tail(&ops->list, &rn->families);
	return ops;
}

void
fib_rules_unregister(fib_rules_family_ops *ops)
{
	fib_rules_net *rn = rules_net(ops->net);
	{
		spin_guard guard(&rn->families_lock);
		list_del(&ops->list);
	}
	policy_rule *rule, *tmp;
	list_for_each_entry_safe(rule, tmp, &ops->rules_list, list) {
		list_del(&rule->list);
		if (ops->delete_rule)
			ops->delete_rule(rule);
		fib_rule_put(rule);
	}
	call_rcu(&ops->rcu, rcu_free_offset(__builtin_offsetof(fib_rules_family_ops, rcu)));
}

void
fib_rule_put(policy_rule *rule)
{
	if (atomic_dec_and_test(&rule->refs))
		call_rcu(&rule->rcu, rcu_free_offset(__builtin_offsetof(policy_rule, rcu)));
}

int
fib_default_rule_add(fib_rules_family_ops *ops, u32 pref, u32 table, u32 flags)
{
	auto *rule = static_cast<policy_rule *>(kzalloc(size_t(ops->rule_bytes), GFP_KERNEL));
	if (!rule)
		return -ENOMEM;
	atomic_set(&rule->refs, 1);
	rule->action = FR_ACT_TO_TBL;
	rule->pref = pref;
	rule->table = table;
	rule->flags = flags;
	rule->net = ops->net;
	rule->suppress_prefix = -1;
	rule->suppress_group = -1;
	list_add_tail(&rule->list, &ops->rules_list);
	return 0;
}

u32
fib_default_rule_pref(fib_rules_family_ops *ops)
{
	list_link *first = ops->rules_list.next;
	if (first == &ops->rules_list || first->next == &ops->rules_list)
		return 0;
	const policy_rule *second = list_entry(first->next, policy_rule, list);
	return second->pref ? second->pref - 1 : 0;
}

int
fib_rules_lookup(fib_rules_family_ops *ops, flow_key *fl, int flags, lookup_arg *arg)
{
	rcu_read_lock();
	int err = -ESRCH;
	list_link *pos = rcu_dereference(ops->rules_list.next);
	while (pos != &ops->rules_list) {
		policy_rule *rule = list_entry(pos, policy_rule, list);
		pos = rcu_dereference(pos->next);
		if (!policy_rule_match(rule, ops, fl, flags))
			continue;
		if (rule->action == FR_ACT_GOTO) {
			// The target is matched itself, so the walk goes on from it.
			if (policy_rule *target = rcu_dereference(rule->goto_target))
				pos = &target->list;
			continue;
		}
		if (rule->action == FR_ACT_NOP)
			continue;
		const int res = ops->action(rule, fl, flags, arg);
		if (res == 0 && ops->suppress && ops->suppress(rule, arg))
			continue;
		if (res == -EAGAIN)
			continue;
		if (!(arg->flags & FIB_LOOKUP_NOREF) && !atomic_add_unless(&rule->refs, 1, 0))
			break;	// being freed: nothing decides
		arg->rule = rule;
		err = res;
		break;
	}
	rcu_read_unlock();
	return err;
}

// ---- Start-up ----

namespace {

__init int
fib_rules_boot_setup()
{
	fib_rules_netlink_register();
	int err = register_pernet_subsys(&fib_rules_net_ops);
	if (err)
		goto no_pernet;
	err = register_netdevice_notifier(&fib_rules_device_notifier);
	if (err)
		goto no_notifier;
	return 0;
no_notifier:
	unregister_pernet_subsys(&fib_rules_net_ops);
no_pernet:
	fib_rules_netlink_unregister();
	return err;
}

} // namespace

subsys_initcall(fib_rules_boot_setup);

} // namespace kernel
