// The registries modules fill: a state-operation table per family, and in it the transform
// types by protocol and the encapsulation modes by number.
#include <kernel/errno.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_type.h>

namespace kernel {

namespace {

// Keeps one slot per address family, pointing at a table the registrant owns; types and modes sit
// in slots inside that table, so a family must be registered before either can be added. Changes
// to slots are made under afinfo_lock. Users take a type or mode through the get functions, which
// pin the owner's module, and return it through the matching put.
xfrm_state_afinfo *state_afinfo[XFRM_FAMILY_MAX + 1];
spinlock afinfo_lock;

} // namespace

// Stores the pointer, not a copy, so the table must outlive its registration. A taken slot is
// refused even to the table already in it.
int
xfrm_state_register_afinfo(xfrm_state_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family > XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	spin_bh_guard guard(&afinfo_lock);
	if (state_afinfo[afinfo->family])
		return -ENOBUFS;
	state_afinfo[afinfo->family] = afinfo;
	return 0;
}

int
xfrm_state_unregister_afinfo(xfrm_state_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family > XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	spin_bh_guard guard(&afinfo_lock);
	xfrm_state_afinfo *&slot = state_afinfo[afinfo->family];
	// An already empty slot passes and yields 0; only another table in the slot is an error.
	if (slot && slot != afinfo)
		return -EINVAL;
	slot = nullptr;
	return 0;
}

xfrm_state_afinfo *
xfrm_state_ops_for_family(u16 family)
{
	return family > XFRM_FAMILY_MAX ? nullptr : state_afinfo[family];
}

int
xfrm_register_type(const xfrm_type *type, u16 family)
{
	xfrm_state_afinfo *afinfo = xfrm_state_ops_for_family(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	spin_bh_guard guard(&afinfo_lock);
	if (afinfo->type_map[type->proto])
		return -EEXIST;
	afinfo->type_map[type->proto] = type;
	return 0;
}

int
xfrm_unregister_type(const xfrm_type *type, u16 family)
{
	xfrm_state_afinfo *afinfo = xfrm_state_ops_for_family(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	spin_bh_guard guard(&afinfo_lock);
	// Compares addresses, so an equal copy of the registered type cannot remove it.
	if (afinfo->type_map[type->proto] != type)
		return -ENOENT;
	afinfo->type_map[type->proto] = nullptr;
	return 0;
}

int
xfrm_register_mode(xfrm_mode *mode, u16 family)
{
	// Checked before encap is used as an index into mode_map.
	if (mode->encap >= XFRM_MODE_MAX)
		return -EINVAL;
	xfrm_state_afinfo *afinfo = xfrm_state_ops_for_family(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	spin_bh_guard guard(&afinfo_lock);
	if (afinfo->mode_map[mode->encap])
		return -EEXIST;
	// A registered mode pins the module that owns the family's table; xfrm_unregister_mode drops
	// that reference. Types take none.
	if (!try_module_get(afinfo->owner))
		return -ENOENT;
	mode->afinfo = afinfo;
	afinfo->mode_map[mode->encap] = mode;
	return 0;
}

int
xfrm_unregister_mode(xfrm_mode *mode, u16 family)
{
	if (mode->encap >= XFRM_MODE_MAX)
		return -EINVAL;
	xfrm_state_afinfo *afinfo = xfrm_state_ops_for_family(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	spin_bh_guard guard(&afinfo_lock);
	if (afinfo->mode_map[mode->encap] != mode)
		return -ENOENT;
	afinfo->mode_map[mode->encap] = nullptr;
	module_put(afinfo->owner);
	return 0;
}

// Makes at most two passes: look, ask for the module, look again. The loader's result is ignored,
// since the second look decides. A type whose module cannot be pinned counts as missing.
const xfrm_type *
xfrm_get_transform_type(u8 proto, u16 family)
{
	for (bool loaded = false;; loaded = true) {
		xfrm_state_afinfo *afinfo = xfrm_state_ops_for_family(family);
		if (!afinfo)
			return nullptr;
		const xfrm_type *type = afinfo->type_map[proto];
		if (type && try_module_get(type->owner))
			return type;
		if (loaded)
			return nullptr;
		(void)__request_module(true, "xfrm-type-%d-%d", family, proto);
	}
}

void
xfrm_put_transform_type(const xfrm_type *type)
{
	if (type)
		module_put(type->owner);
}

xfrm_mode *
xfrm_get_transform_mode(u32 encap, u16 family)
{
	// An impossible number fails here, without asking for a module.
	if (encap >= XFRM_MODE_MAX)
		return nullptr;
	for (bool loaded = false;; loaded = true) {
		xfrm_state_afinfo *afinfo = xfrm_state_ops_for_family(family);
		if (!afinfo)
			return nullptr;
		xfrm_mode *mode = afinfo->mode_map[encap];
		if (mode && try_module_get(mode->owner))
			return mode;
		if (loaded)
			return nullptr;
		(void)__request_module(true, "xfrm-mode-%d-%d", family, encap);
	}
}

void
xfrm_put_transform_mode(xfrm_mode *mode)
{
	if (mode)
		module_put(mode->owner);
}

} // namespace kernel
