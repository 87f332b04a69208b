// The cost of one fib_rules_lookup through the three default rules of a family, the way a
// route lookup that finds its route only in the last table walks them: a family whose
// match always holds and whose action finds tables 255 and 254 empty, without reference.
#include <kernel/errno.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/err.h>

#include "fib_rules_test_family.h"

namespace kernel {

namespace {

constexpr int bench_family = 125;
constexpr u32 lookups = 1000;

int
always(policy_rule *, flow_key *, int)
{
	return 1;
}

int
last_table_only(policy_rule *rule, flow_key *, int, lookup_arg *)
{
	return rule->table == 253 ? 0 : -EAGAIN;
}

} // namespace

KBENCH(fib_rules_lookup, "lookup")
{
	if (!slab_allocator_ready())
		return 0;
	fib_rules_family_ops tmpl = fib_rules_test_template;
	tmpl.family = bench_family;
	tmpl.match = always;
	tmpl.action = last_table_only;
	tmpl.suppress = nullptr;
	rtnl_lock();
	fib_rules_family_ops *ops = fib_rules_register(&tmpl, &init_net);
	const bool ready = !IS_ERR(ops) && !fib_rules_test_add_defaults(ops);
	rtnl_unlock();
	u32 done = 0;
	if (ready) {
		flow_key fl = {};
		lookup_arg arg = {.lookup_ptr = nullptr, .result = nullptr, .rule = nullptr,
				  .flags = FIB_LOOKUP_NOREF};
		kbench_setup_done();
		for (; done < lookups; done++) {
			if (fib_rules_lookup(ops, &fl, 0, &arg))
				break;
		}
		kbench_teardown_begins();
	}
	if (!IS_ERR(ops)) {
		rtnl_lock();
		fib_rules_unregister(ops);
		rtnl_unlock();
	}
	return done;
}

} // namespace kernel
