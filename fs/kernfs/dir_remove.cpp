// Removing kernfs nodes. A subtree is first deactivated as a whole, so that no new active
// reference can be taken on any of its nodes; then its nodes go one by one, deepest first:
// each is drained (the removal sleeps, without the kernfs mutex, until the callbacks
// running on it returned and its mappings are gone) and unlinked, which drops the
// reference the tree held. A node is handled once even when a self-removal inside the
// subtree races with the removal of the whole.
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

kernfs_node *
kernfs_leftmost(kernfs_node *pos)
{
	return kernfs_next_descendant_post(nullptr, pos);
}

// Waits, without the kernfs mutex, until the last active reference on kn is gone.
void
kernfs_drain(kernfs_node *kn) REQUIRES(kernfs_mutex)
{
	if (kernfs_active(kn))
		KERNFS_WARN_ONCE(warned_drain, "kernfs: draining active '%s'\n", kn->name);
	mutex_unlock(&kernfs_mutex);
	kernfs_hierarchy *root = kernfs_root_of(kn);
	if (atomic_read(&kn->active) != KERNFS_DEACTIVATION_BIAS)
		wait_event(&root->deactivate_waitq, [kn] {
			return atomic_read(&kn->active) == KERNFS_DEACTIVATION_BIAS;
		});
	if (kernfs_type(kn) == kernfs_flag::file)
		kernfs_unmap_bin_file(kn);
	mutex_lock(&kernfs_mutex);
}

} // namespace

void
kernfs_remove_subtree(kernfs_node *kn)
{
	if (!kn || (kn->parent && rb_empty_node(&kn->rb)))
		return;

	// From here on no active reference can be taken anywhere below kn.
	kernfs_node *pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn)))
		if (kernfs_active(pos))
			atomic_add_return(KERNFS_DEACTIVATION_BIAS, &pos->active);

	const bool was_activated = kn->flags & kernfs_flag::activated;
	do {
		pos = kernfs_leftmost(kn);
		kernfs_get(pos);
		if (was_activated)
			kernfs_drain(pos);
		else if (atomic_read(&kn->active) != KERNFS_DEACTIVATION_BIAS)
			KERNFS_WARN_ONCE(warned_inactive, "kernfs: removing '%s' with active %d\n",
					 kn->name, atomic_read(&kn->active));
		if (!pos->parent) {
			kernfs_put(pos);	// the tree's reference on the root
		} else if (kernfs_unlink_sibling(pos)) {
			kernfs_put(pos);	// the tree's reference
		}
		// A node another removal unlinked while this one drained keeps its reference:
		// that removal dropped the tree's.
		kernfs_put(pos);
	} while (pos != kn);
}

void
kernfs_node_remove(kernfs_node *kn)
{
	mutex_lock(&kernfs_mutex);
	kernfs_remove_subtree(kn);
	mutex_unlock(&kernfs_mutex);
}

int
kernfs_remove_child(kernfs_node *parent, const char *name, const void *ns)
{
	if (!parent) {
		warn_slowpath_fmt("fs/kernfs/dir", __LINE__,
				  "kernfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}
	mutex_lock(&kernfs_mutex);
	kernfs_node *kn = kernfs_lookup_child(parent, name, ns);
	if (kn)
		kernfs_remove_subtree(kn);
	mutex_unlock(&kernfs_mutex);
	return kn ? 0 : -ENOENT;
}

bool
kernfs_node_remove_self(kernfs_node *kn)
{
	bool removed;
	mutex_lock(&kernfs_mutex);
	// The caller's own active reference would make the drain wait for itself.
	kernfs_active_put(kn);
	if (!(kn->flags & kernfs_flag::suicidal)) {
		kn->flags |= kernfs_flag::suicidal;
		kernfs_remove_subtree(kn);
		kn->flags |= kernfs_flag::suicided;
		removed = true;
	} else {
		// Another self-removal claimed it: wait until it finished and every callback,
		// that one's included, left the node.
		wait_queue_head *waitq = &kernfs_root_of(kn)->deactivate_waitq;
		wait_queue_entry wait = {};
		for (;;) {
			prepare_to_wait(waitq, &wait, TASK_UNINTERRUPTIBLE);
			if ((kn->flags & kernfs_flag::suicided) &&
			    atomic_read(&kn->active) == KERNFS_DEACTIVATION_BIAS)
				break;
			mutex_unlock(&kernfs_mutex);
			schedule();
			mutex_lock(&kernfs_mutex);
		}
		finish_wait(waitq, &wait);
		if (!rb_empty_node(&kn->rb))
			KERNFS_WARN_ONCE(warned_linked, "kernfs: '%s' still linked\n", kn->name);
		removed = false;
	}
	// The caller drops this active reference itself when its callback returns.
	kernfs_active_restore(kn);
	mutex_unlock(&kernfs_mutex);
	return removed;
}

} // namespace kernel
