// The key managers: told of expiries and other events, asked for new states.
#include <kernel/errno.h>
#include <kernel/net/xfrm/xfrm_km.h>

#include "xfrm_private.h"

namespace kernel {

namespace {

// A list in registration order carries each call to the key managers. Notifications go to each
// manager that has the callback and ignore its result, a query asks them all, and the liveness and
// policy-compiling calls stop at the first that accepts. Expiries are wrapped in an event and take
// the notification path.
list_link km_list = {&km_list, &km_list};
spinlock km_lock;

} // namespace

int
xfrm_register_km(xfrm_key_manager *km)
{
	spin_bh_guard guard(&km_lock);
	list_add_tail(&km->list, &km_list);
	return 0;
}

int
xfrm_unregister_km(xfrm_key_manager *km)
{
	spin_bh_guard guard(&km_lock);
	list_del_init(&km->list);
	return 0;
}

void
km_state_notify(xfrm_state *x, const km_event *c)
{
	xfrm_key_manager *km;
	list_for_each_entry(km, &km_list, list)
		if (km->notify)
			km->notify(x, c);
}

void
km_state_expired(xfrm_state *x, int hard, u32 portid)
{
	const km_event c = {static_cast<u32>(hard), 0, portid, XFRM_MSG_EXPIRE, x->net};
	km_state_notify(x, &c);
}

// One acceptance is enough, yet the rest are still asked. An empty list or refusals alone give
// -EINVAL, whatever error a manager returned. acquire is called without a null test, so each
// manager must have one.
int
km_query(xfrm_state *x, const xfrm_policy_template *t, xfrm_policy *pol)
{
	int err = -EINVAL;
	xfrm_key_manager *km;
	list_for_each_entry(km, &km_list, list)
		if (km->acquire(x, t, pol) == 0)
			err = 0;
	return err;
}

void
km_policy_notify(xfrm_policy *pol, int dir, const km_event *c)
{
	xfrm_key_manager *km;
	list_for_each_entry(km, &km_list, list)
		if (km->notify_policy)
			km->notify_policy(pol, dir, c);
}

void
km_policy_expired(xfrm_policy *pol, int dir, int hard, u32 portid)
{
	const km_event c = {static_cast<u32>(hard), 0, portid, XFRM_MSG_POLEXPIRE, nullptr};
	km_policy_notify(pol, dir, &c);
}

bool
km_is_alive(const km_event *c)
{
	xfrm_key_manager *km;
	list_for_each_entry(km, &km_list, list)
		if (km->is_alive && km->is_alive(c))
			return true;
	return false;
}

} // namespace kernel

namespace kernel {

xfrm_policy *
xfrm_km_compile_policy(sock *sk, int optname, u8 *data, int len, int *dir)
{
	xfrm_key_manager *km;
	list_for_each_entry(km, &km_list, list) {
		if (!km->compile_policy)
			continue;
		xfrm_policy *pol = km->compile_policy(sk, optname, data, len, dir);
		// The verdict is *dir, not the pointer: a negative value drops pol and tries the next
		// manager. With no such callback registered *dir is not written here.
		if (*dir >= 0)
			return pol;
	}
	return nullptr;
}

} // namespace kernel
