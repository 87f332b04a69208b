// A device group's merged source filter: each source counts the listeners that exclude and
// include it, the group counts its EXCLUDE and INCLUDE listeners, and the filter set follows
// from both. Changes of the set or mode become MLDv2 state-change records. All under the
// device's MLD lock.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>

#include "mld_internal.h"

namespace kernel {

namespace {

// In the filter set: excluded by every EXCLUDE listener and included by none, or (with no
// EXCLUDE listener) included by some.
bool
in_filter_set(const mc6_group *g, const mc6_source *s)
{
	if (g->count[MC6_EXCLUDE])
		return s->count[MC6_EXCLUDE] == g->count[MC6_EXCLUDE] && !s->count[MC6_INCLUDE];
	return s->count[MC6_INCLUDE] != 0;
}

void
mc6_sources_mark_old(mc6_group *g)
{
	for (mc6_source *s = g->sources; s; s = s->next)
		s->was_in = in_filter_set(g, s);
}

mc6_source *
find_source(mc6_source *list, const in6_addr *addr)
{
	while (list && !ipv6_addr_equal(&list->addr, addr))
		list = list->next;
	return list;
}

void
drop_deleted(mc6_group *g, const in6_addr *addr)
{
	for (mc6_source **link = &g->deleted; *link; link = &(*link)->next) {
		if (!ipv6_addr_equal(&(*link)->addr, addr))
			continue;
		mc6_source *s = *link;
		*link = s->next;
		kfree(s);
		return;
	}
}

// Puts a record of addr at the front of the deleted list (reusing one that is there).
void
push_deleted(mc6_group *g, const mc6_source *src, u8 qrv)
{
	mc6_source *d = find_source(g->deleted, &src->addr);
	if (!d) {
		d = static_cast<mc6_source *>(kmalloc(sizeof(mc6_source), GFP_ATOMIC));
		if (!d)
			return;
		*d = *src;
		d->next = g->deleted;
		g->deleted = d;
	}
	d->retrans = qrv;
}

// The number of sources that entered or left the filter set.
unsigned
mc6_sources_update_state(mc6_group *g)
{
	const u8 qrv = g->idev->mld.qrv;
	unsigned changes = 0;
	for (mc6_source *s = g->sources; s; s = s->next) {
		const bool now_in = in_filter_set(g, s);
		if (now_in == bool(s->was_in))
			continue;
		changes++;
		if (now_in) {
			drop_deleted(g, &s->addr);
			s->retrans = qrv;
		} else {
			s->retrans = 0;
			push_deleted(g, s, qrv);
		}
	}
	return changes;
}

// Removes one listener of mode from addr: -ESRCH when it has none, 1 when the source left
// the list into the deleted list, else 0.
int
mc6_source_del_one(mc6_group *g, u32 mode, const in6_addr *addr)
{
	mc6_source **link = &g->sources;
	while (*link && !ipv6_addr_equal(&(*link)->addr, addr))
		link = &(*link)->next;
	mc6_source *s = *link;
	if (!s || !s->count[mode])
		return -ESRCH;
	if (--s->count[mode] || s->count[MC6_EXCLUDE + MC6_INCLUDE - mode])
		return 0;
	*link = s->next;
	inet6_device *idev = g->idev;
	if (s->was_in && !(g->flags & MC6_NOREPORT) && !mld_v1_compat_active(idev)) {
		s->retrans = idev->mld.qrv;
		s->next = g->deleted;
		g->deleted = s;
		return 1;
	}
	kfree(s);
	return 0;
}

// A mode change: every record repeats the new mode QRV times.
void
mode_changed(mc6_group *g, u32 mode)
{
	inet6_device *idev = g->idev;
	g->mode = mode;
	g->retrans = idev->mld.qrv;
	idev->mld.ifc_count = idev->mld.qrv;
	for (mc6_source *s = g->sources; s; s = s->next)
		s->retrans = 0;
	mld_change_event(idev);
}

} // namespace

int
mc6_group_add_sources(inet6_device *idev, const in6_addr *group, u32 mode, unsigned count,
		      const in6_addr *sources, bool delta)
{
	if (!idev)
		return -ENODEV;
	mc6_group *g = mc6_find_group(idev, group);
	if (!g)
		return -ESRCH;
	mc6_sources_mark_old(g);
	const bool was_exclude = g->count[MC6_EXCLUDE] != 0;
	if (!delta)
		g->count[mode]++;
	for (unsigned i = 0; i < count; i++) {
		mc6_source *s = find_source(g->sources, &sources[i]);
		if (!s) {
			s = static_cast<mc6_source *>(kzalloc(sizeof(mc6_source), GFP_ATOMIC));
			if (!s) {
				if (!delta)
					g->count[mode]--;
				while (i-- > 0)
					(void)mc6_source_del_one(g, mode, &sources[i]);
				return -ENOBUFS;
			}
			s->addr = sources[i];
			mc6_source **tail = &g->sources;
			while (*tail)
				tail = &(*tail)->next;
			*tail = s;
		}
		s->count[mode]++;
	}
	if (was_exclude != (g->count[MC6_EXCLUDE] != 0)) {
		const u32 now = g->count[MC6_EXCLUDE] ? MC6_EXCLUDE
			      : g->count[MC6_INCLUDE] ? MC6_INCLUDE : g->mode;
		mode_changed(g, now);
	} else if (mc6_sources_update_state(g)) {
		mld_change_event(idev);
	}
	return 0;
}

int
mc6_group_del_sources(inet6_device *idev, const in6_addr *group, u32 mode, unsigned count,
		      const in6_addr *sources, bool delta)
{
	if (!idev)
		return -ENODEV;
	mc6_group *g = mc6_find_group(idev, group);
	if (!g)
		return -ESRCH;
	mc6_sources_mark_old(g);
	if (!delta) {
		if (!g->count[mode])
			return -EINVAL;
		g->count[mode]--;
	}
	int err = 0;
	bool changed = false;
	for (unsigned i = 0; i < count; i++) {
		const int r = mc6_source_del_one(g, mode, &sources[i]);
		if (r < 0 && !err)
			err = r;
		changed |= r > 0;
	}
	if (g->mode == MC6_EXCLUDE && !g->count[MC6_EXCLUDE] && g->count[MC6_INCLUDE])
		mode_changed(g, MC6_INCLUDE);
	else if (mc6_sources_update_state(g) || changed)
		mld_change_event(idev);
	return err;
}

void
mc6_free_sources(mc6_source **list)
{
	while (mc6_source *s = *list) {
		*list = s->next;
		kfree(s);
	}
}

void
mc6_group_clear_sources(mc6_group *g)
{
	mc6_free_sources(&g->sources);
	mc6_free_sources(&g->deleted);
	g->mode = MC6_EXCLUDE;
	g->count[MC6_EXCLUDE] = 1;
	g->count[MC6_INCLUDE] = 0;
}

bool
mld_mark_queried_sources(mc6_group *g, unsigned n, const in6_addr *srcs)
{
	auto queried = [&](const in6_addr *a) {
		for (unsigned i = 0; i < n; i++)
			if (ipv6_addr_equal(&srcs[i], a))
				return true;
		return false;
	};
	unsigned found = 0;
	if (g->mode == MC6_EXCLUDE) {
		for (const mc6_source *s = g->sources; s && found < n; s = s->next)
			if (in_filter_set(g, s) && queried(&s->addr))
				found++;
		g->flags &= ~MC6_GSQUERY;
		return found != n;
	}
	for (mc6_source *s = g->sources; s && found < n; s = s->next) {
		if (queried(&s->addr)) {
			s->query_mark = 1;
			found++;
		}
	}
	if (!found) {
		g->flags &= ~MC6_GSQUERY;
		return false;
	}
	g->flags |= MC6_GSQUERY;
	return true;
}

} // namespace kernel
