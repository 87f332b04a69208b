// Netfilter socket options: components register ranges of option numbers per family, and
// the protocols' option calls reach the range that covers the option. The chosen function
// runs after the mutex is released, with its module held.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/netfilter/netfilter.h>

namespace kernel {

namespace {

list_link nf_sockopts = {&nf_sockopts, &nf_sockopts};
mutex nf_sockopt_mutex = MUTEX_INITIALIZER(nf_sockopt_mutex);

// [a, b) and [c, d) share an option.
bool
ranges_overlap(int a, int b, int c, int d)
{
	return b > c && a < d;
}

bool
sockopt_ranges_conflict(const nf_sockopt_range *x, const nf_sockopt_range *y)
{
	return x->pf == y->pf &&
	       (ranges_overlap(x->set_optmin, x->set_optmax, y->set_optmin, y->set_optmax) ||
		ranges_overlap(x->get_optmin, x->get_optmax, y->get_optmin, y->get_optmax));
}

// Whether the range has a function for optval.
bool
sockopt_covers(const nf_sockopt_range *ops, int optval, bool get)
{
	if (get)
		return ops->get && optval >= ops->get_optmin && optval < ops->get_optmax;
	return ops->set && optval >= ops->set_optmin && optval < ops->set_optmax;
}

// The range of pf covering optval with its module held, or null. The search ends at the
// first range of the family whose module is going away.
nf_sockopt_range *
nf_sockopt_find(u8 pf, int optval, bool get)
{
	mutex_guard guard(&nf_sockopt_mutex);
	nf_sockopt_range *ops;
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (ops->pf != pf)
			continue;
		if (!try_module_get(ops->owner))
			return nullptr;
		if (sockopt_covers(ops, optval, get))
			return ops;
		module_put(ops->owner);
	}
	return nullptr;
}

} // namespace

int
nf_register_sockopt(nf_sockopt_range *reg)
{
	mutex_guard guard(&nf_sockopt_mutex);
	const nf_sockopt_range *ops;
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (sockopt_ranges_conflict(ops, reg))
			return -EBUSY;
	}
	list_add(&reg->list, &nf_sockopts);
	return 0;
}

void
nf_unregister_sockopt(nf_sockopt_range *reg)
{
	mutex_guard guard(&nf_sockopt_mutex);
	list_del(&reg->list);
}

int
nf_setsockopt(sock *sk, u8 pf, int optval, user_ptr<void> user, unsigned len)
{
	nf_sockopt_range *ops = nf_sockopt_find(pf, optval, false);
	if (!ops)
		return -ENOPROTOOPT;
	const int ret = ops->set(sk, optval, user, len);
	module_put(ops->owner);
	return ret;
}

int
nf_getsockopt(sock *sk, u8 pf, int optval, user_ptr<void> user, int *len)
{
	nf_sockopt_range *ops = nf_sockopt_find(pf, optval, true);
	if (!ops)
		return -ENOPROTOOPT;
	const int ret = ops->get(sk, optval, user, len);
	module_put(ops->owner);
	return ret;
}

} // namespace kernel
