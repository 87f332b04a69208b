// Binding a state to what its family registered: inner and outer modes and the transform
// type of its protocol, then its replay manager.
#include <kernel/errno.h>

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

namespace {

// Binds a state in a fixed order: the family's flags hook, the inner modes, the protocol's type
// and its own setup, the outer mode, then replay. The state becomes valid only after the last step
// succeeds. An error returns at once, leaving pointers already stored in the state in place.
bool
is_tunnel(const xfrm_mode *m)
{
	return m->flags & XFRM_MODE_FLAG_TUNNEL;
}

int
bind_inner_modes(xfrm_state *x)
{
	const u16 sel_family = x->sel.family;
	if (sel_family) {
		xfrm_mode *inner = xfrm_get_transform_mode(x->mode, sel_family);
		if (!inner)
			return -EPROTONOSUPPORT;
		// Only a tunnel may carry another family than its own: an AF_INET6 selector on an AF_INET
		// state passes in tunnel mode and fails in transport mode.
		if (!is_tunnel(inner) && sel_family != x->family) {
			xfrm_put_transform_mode(inner);
			return -EPROTONOSUPPORT;
		}
		x->inner_mode = inner;
		return 0;
	}
	// Without a selector family the inner packets may be of either family, so only a tunnel mode
	// will do. The other family's mode is optional.
	xfrm_mode *inner = xfrm_get_transform_mode(x->mode, x->family);
	if (!inner)
		return -EPROTONOSUPPORT;
	if (!is_tunnel(inner)) {
		xfrm_put_transform_mode(inner);
		return -EPROTONOSUPPORT;
	}
	x->inner_mode = inner;
	const u16 other = x->family == AF_INET ? u16(AF_INET6) : u16(AF_INET);
	xfrm_mode *iaf = xfrm_get_transform_mode(x->mode, other);
	if (iaf && is_tunnel(iaf))
		x->inner_mode_iaf = iaf;
	else
		xfrm_put_transform_mode(iaf);
	return 0;
}

} // namespace

int
xfrm_init_state(xfrm_state *x)
{
	xfrm_state_afinfo *afinfo = xfrm_state_ops_for_family(x->family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	if (afinfo->init_flags) {
		const int err = afinfo->init_flags(x);
		if (err)
			return err;
	}
	int err = bind_inner_modes(x);
	if (err)
		return err;
	x->type = xfrm_get_transform_type(x->proto, x->family);
	if (!x->type)
		return -EPROTONOSUPPORT;
	x->type_flags = x->type->flags;
	if (x->type->init_state) {
		err = x->type->init_state(x);
		if (err)
			return err;
	}
	x->outer_mode = xfrm_get_transform_mode(x->mode, x->family);
	if (!x->outer_mode)
		return -EPROTONOSUPPORT;
	err = xfrm_init_replay(x);
	if (err)
		return err;
	x->km_state = XFRM_STATE_VALID;
	return 0;
}

} // namespace kernel
