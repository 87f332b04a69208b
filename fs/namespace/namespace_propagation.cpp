// Mount propagation: peer groups (shared mounts, a ring through peers), slaves (on their
// master's slaves list, the members of one peer group next to each other), the copies a new
// mount gets at every mount that receives it, the copies an unmount takes along, the busy
// test over propagated copies, and the pin lists. Everything runs under mount_tree_sem
// held for writing; the state of one propagate_mount run lives in file-level variables.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <lib/err.h>

#include "mount_internal.h"

namespace kernel {

namespace {

// A mount without peers is a ring of one and gets itself back, which the callers use as their end
// test.
mount *
next_peer(mount *m)
{
	return list_entry(m->peers.next, mount, peers);
}

// The slaves list must not be empty, or the list head itself would be taken for a mount.
mount *
first_slave(mount *m)
{
	return list_entry(m->slaves.next, mount, slave_link);
}

// Callers first check that m is not the last slave, since the link after the last one is the head
// inside the master.
mount *
next_slave(mount *m)
{
	return list_entry(m->slave_link.next, mount, slave_link);
}

// A copy made by the running propagation has no namespace yet.
bool
mount_is_new(const mount *m)
{
	return !m->ns;
}

bool
mount_is_shared(const mount *m)
{
	return m->mnt.flags & mount_flag::shared;
}

// Group id 0 means no group, so two mounts with id 0 are not peers.
bool
peers(const mount *a, const mount *b)
{
	return a->group_id && a->group_id == b->group_id;
}

// Takes m out of its peer group and puts it, with its slaves, below a former peer. Without a peer
// it stays below its old master, and with neither it ends up without a master, as do its slaves.
void
mount_make_slave(mount *m)
{
	mount *peer = m;
	mount *master = m->master;
	// Prefer a peer with the same root dentry; else any peer.
	while ((peer = next_peer(peer)) != m && peer->mnt.root != m->mnt.root) {
	}
	if (peer == m) {
		peer = next_peer(m);
		if (peer == m)
			peer = nullptr;
	}
	// The id is given back only by the last member of the group; while peers remain, they still
	// use it.
	if (m->group_id && mount_is_shared(m) && list_empty(&m->peers))
		mount_group_id_free(m);
	list_del_init(&m->peers);
	m->group_id = 0;
	if (peer)
		master = peer;
	if (master) {
		mount *s;
		list_for_each_entry(s, &m->slaves, slave_link)
			s->master = master;
		list_move(&m->slave_link, &master->slaves);
		// Splicing the slaves in as one run keeps the members of each of their groups adjacent.
		// The splice leaves the old head pointing into the new list, hence the reinitialisation.
		list_splice(&m->slaves, master->slaves.prev);
		list_init(&m->slaves);
	} else {
		while (!list_empty(&m->slaves)) {
			mount *s = first_slave(m);
			list_del_init(&s->slave_link);
			s->master = nullptr;
		}
	}
	m->master = master;
	m->mnt.flags &= ~mount_flag::shared;
}

// The mount after m in the propagation tree of origin, or null.
mount *
propagation_next(mount *m, mount *origin)
{
	// Depth first: slaves, then the next entry of the slave list, then up to the master, and peers
	// of origin last. If A has peer B and slave S, the walk from A gives S, then B, then null.
	if (!mount_is_new(m) && !list_empty(&m->slaves))
		return first_slave(m);
	for (;;) {
		mount *master = m->master;
		if (master == origin->master) {
			mount *next = next_peer(m);
			return next == origin ? nullptr : next;
		}
		if (m->slave_link.next != &master->slaves)
			return next_slave(m);
		m = master;
	}
}

// The first mount of the next peer group to visit from origin, or null.
mount *
propagation_next_group(mount *m, mount *origin)
{
	for (;;) {
		for (;;) {
			if (!mount_is_new(m) && !list_empty(&m->slaves))
				return first_slave(m);
			mount *next = next_peer(m);
			if (m->group_id == origin->group_id) {
				if (next == origin)
					return nullptr;
			} else if (m->slave_link.next != &next->slave_link) {
				// In a slave group the ring and the master's list run in the same order, so a list
				// neighbour that is not the next peer means m ends its group.
				break;
			}
			m = next;
		}
		// m is the last peer of its group.
		for (;;) {
			mount *master = m->master;
			if (m->slave_link.next != &master->slaves)
				return next_slave(m);
			// Once the master's slaves are used up, the search goes on with the master's next
			// peer, which may have slaves of its own. If the master was the last of its own group,
			// the climb continues from there.
			m = next_peer(master);
			if (master->group_id == origin->group_id)
				break;
			if (master->slave_link.next == &m->slave_link)
				break;
			m = master;
		}
		if (m == origin)
			return nullptr;
	}
}

// The state of one propagate_mount run.
user_namespace *run_user_ns;
// last_dest is the mount that got the latest copy and last_source that copy, so each new copy can
// be cloned from an earlier one and linked to it.
mount *last_dest, *first_source, *last_source, *dest_master;
mount_site *run_site;
hlist_head *run_list;

// Returns 0 without copying when m is itself a fresh copy or when the covered dentry lies outside
// what m shows.
int
propagate_one_mount(mount *m)
{
	if (mount_is_new(m))
		return 0;
	if (!dentry_is_below(run_site->covered, m->mnt.root))
		return 0;
	int type;
	// A peer of the last receiver gets a peer of the last copy, which shares its group id.
	if (peers(m, last_dest)) {
		type = COPY_MAKE_SHARED;
	} else {
		// Finds the nearest master above m that is dest's own master or is marked because a slave
		// of it already received a copy; n is the mount just below it.
		mount *n, *p;
		for (n = m;; n = p) {
			p = n->master;
			if (p == dest_master || (p->mnt.flags & mount_flag::marked))
				break;
		}
		bool done;
		do {
			mount *parent = last_source->parent;
			if (last_source == first_source)
				break;
			done = parent->master == p;
			if (done && peers(n, parent))
				break;
			last_source = last_source->master;
		} while (!done);
		type = COPY_SLAVE;
		// A shared receiver's copy is a slave that also starts a new group, which the copies for
		// the receiver's peers then join.
		if (mount_is_shared(m))
			type |= COPY_MAKE_SHARED;
	}
	if (m->ns != mount_ns_internal() && m->ns->owner != run_user_ns)
		type |= COPY_UNPRIVILEGED;
	mount *copy = mount_copy_tree(last_source, last_source->mnt.root, type);
	if (IS_ERR(copy))
		return int(PTR_ERR(copy));
	copy->mnt.flags &= ~mount_flag::locked;
	mount_set_site(m, run_site, copy);
	last_dest = m;
	last_source = copy;
	// Peers of dest have dest_master as master, which may be null, so only masters of mounts
	// further down are touched.
	if (m->master != dest_master)
		m->master->mnt.flags |= mount_flag::marked;
	// The copy is not hashed yet, so its hash_link is free to chain it to the run's list.
	hlist_add_head(&copy->hash_link, run_list);
	return 0;
}

// Serves the peers of dest first, then one whole slave group at a time, so that consecutive
// receivers are often peers. On failure the copies made so far stay on list for the caller to
// unmount.
int
propagate_mount(mount *dest, mount_site *site, mount *source, hlist_head *list)
{
	mnt_namespace *mine = current_mount_ns();
	run_user_ns = mine ? mine->owner : nullptr;
	last_dest = dest;
	first_source = last_source = source;
	run_site = site;
	run_list = list;
	dest_master = dest->master;

	int err = 0;
	for (mount *n = next_peer(dest); n != dest && !err; n = next_peer(n))
		err = propagate_one_mount(n);
	for (mount *m = err ? nullptr : propagation_next_group(dest, dest); m && !err;
	     m = propagation_next_group(m, dest)) {
		mount *n = m;
		do {
			err = propagate_one_mount(n);
			n = next_peer(n);
		} while (!err && n != m);
	}
	mount_seq_write_begin();
	mount *n;
	// This runs after a failure too, since the marks must not leak into the next propagation.
	hlist_for_each_entry(n, list, hash_link) {
		mount *parent = n->parent;
		if (parent->master != dest->master)
			parent->master->mnt.flags &= ~mount_flag::marked;
	}
	mount_seq_write_end();
	return err;
}

} // namespace

// MOUNT_SHARED only sets flags, so the group id must have been assigned before, as
// mount_group_ids_invent does. The other types leave the peer group first, and all but MOUNT_SLAVE
// then drop the master as well.
void
mount_change_propagation(mount *m, u32 type)
{
	if (type == MOUNT_SHARED) {
		m->mnt.flags |= mount_flag::shared;
		m->mnt.flags &= ~mount_flag::unbindable;
		return;
	}
	mount_make_slave(m);
	if (type == MOUNT_SLAVE)
		return;
	list_del_init(&m->slave_link);
	m->master = nullptr;
	if (type == MOUNT_UNBINDABLE)
		m->mnt.flags |= mount_flag::unbindable;
	else
		m->mnt.flags &= ~mount_flag::unbindable;
}

// Walks m's tree up to but not including end, or all of it when end is null. Mounts already shared
// keep their ids.
void
mount_group_ids_cleanup(mount *m, mount *end)
{
	for (mount *p = m; p != end; p = mount_next(p, m)) {
		if (p->group_id && !mount_is_shared(p))
			mount_group_id_free(p);
	}
}

int
mount_group_ids_invent(mount *m, bool recursive)
{
	for (mount *p = m; p; p = recursive ? mount_next(p, m) : nullptr) {
		if (!p->group_id && !mount_is_shared(p)) {
			int err = mount_group_id_alloc(p);
			if (err) {
				// p itself got no id, so the cleanup stops just before it.
				mount_group_ids_cleanup(m, p);
				return err;
			}
		}
	}
	return 0;
}

// All steps that can fail come before source is attached, so an error leaves it where it was.
int
mount_attach_recursive(mount *source, mount *dest, mount_site *site, path *old_parent)
{
	hlist_head copies;
	hlist_head_init(&copies);
	if (mount_is_shared(dest)) {
		// The ids must exist before the copies are made, because copies that become peers inherit
		// them; source itself turns shared only after propagation has succeeded.
		int err = mount_group_ids_invent(source, true);
		if (err)
			return err;
		err = propagate_mount(dest, site, source, &copies);
		mount_seq_write_begin();
		if (err) {
			while (!hlist_empty(&copies))
				mount_umount_tree(hlist_entry(copies.first, mount, hash_link),
						  TREE_SYNC);
			mount_seq_write_end();
			mount_group_ids_cleanup(source, nullptr);
			return err;
		}
		for (mount *p = source; p; p = mount_next(p, source))
			mount_change_propagation(p, MOUNT_SHARED);
	} else {
		mount_seq_write_begin();
	}
	// A move passes old_parent and relocates a mount that is already attached; a new tree passes
	// null and is committed instead.
	if (old_parent) {
		mount_detach(source, old_parent);
		mount_attach(source, dest, site);
		mount_ns_touch(source->ns);
	} else {
		mount_set_site(dest, site, source);
		mount_commit_tree(source, nullptr);
	}
	while (!hlist_empty(&copies)) {
		mount *copy = hlist_entry(copies.first, mount, hash_link);
		// The link has to leave the copies list before the commit can use it for the mount hash.
		hlist_del_init(&copy->hash_link);
		mount *top = mount_hash_find_last(&copy->parent->mnt, copy->mountpoint);
		mount_commit_tree(copy, top);
	}
	mount_seq_write_end();
	return 0;
}

// Returns nonzero when m has more than refs references or, unless it is its own parent, any child.
// Copies at the other receivers count as busy above one reference; those with children are passed
// over, as propagate_unmount leaves them mounted.
int
propagation_mount_busy(mount *m, int refs)
{
	mount *parent = m->parent;
	if (m == parent)
		return m->count > refs;
	if (!list_empty(&m->children) || m->count > refs)
		return 1;
	for (mount *p = propagation_next(parent, parent); p; p = propagation_next(p, parent)) {
		mount *child = mount_hash_find_last(&p->mnt, m->mountpoint);
		if (child && list_empty(&child->children) && child->count > 1)
			return 1;
	}
	return 0;
}

int
propagate_unmount(hlist_head *list)
{
	mount *m;
	hlist_for_each_entry(m, list, hash_link) {
		mount *parent = m->parent;
		if (parent == m)
			continue;
		for (mount *p = propagation_next(parent, parent); p;
		     p = propagation_next(p, parent)) {
			mount *child = mount_hash_find_last(&p->mnt, m->mountpoint);
			if (child && child != m && list_empty(&child->children)) {
				// Unlinking the copy here keeps a later lookup from finding it twice. Placed
				// before m, it is also not visited by the forward walk, whose targets m already
				// covers.
				list_del_init(&child->child);
				hlist_del_init(&child->hash_link);
				hlist_add_before(&child->hash_link, &m->hash_link);
			}
		}
	}
	return 0;
}

// Returns the nearest group above m with a member in m's namespace that is reachable from root, or
// 0. If the master's group 3 is not reachable but group 2 above it is, the result is 2.
int
propagation_dominating_id(mount *m, const path *root)
{
	for (mount *master = m->master; master; master = master->master) {
		mount *p = master;
		do {
			if (p->ns == m->ns && path_is_reachable(p, p->mnt.root, root))
				return p->group_id;
			p = next_peer(p);
		} while (p != master);
	}
	return 0;
}

namespace {

// A pin whose count already reached 0 is being released by its owner, which unlinks it;
// on this single processor that cannot be in progress here, so it is unlinked for it.
void
pin_kill_first(hlist_head *pins, bool of_mount)
{
	pin_record *pin = of_mount ? hlist_entry(pins->first, pin_record, mount_pin_link)
				   : hlist_entry(pins->first, pin_record, sb_pin_link);
	if (pin->count == 0) {
		hlist_del_init(&pin->mount_pin_link);
		hlist_del_init(&pin->sb_pin_link);
		return;
	}
	// The extra reference holds the pin while its kill callback runs. The callback must see to the
	// unlinking, since both callers loop until their list is empty.
	pin->count++;
	pin->kill(pin);
}

} // namespace

void
mount_pins_kill(mount *m)
{
	while (!hlist_empty(&m->pins))
		pin_kill_first(&m->pins, true);
}

void
super_pins_kill(superblock *sb)
{
	while (!hlist_empty(&sb->pins))
		pin_kill_first(&sb->pins, false);
}

} // namespace kernel
