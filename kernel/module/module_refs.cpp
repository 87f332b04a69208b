// References on modules and the records of which module uses which. A module's count is
// gets minus puts; the loader holds one reference through init. Counts change with
// interrupts off, so that delete_module's test and its state change see one value.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/exit.h>

#include "module_internal.h"

namespace kernel {

bool
module_get_loaded(module *mod)
{
	irq_guard irqs;
	if (mod->state == MODULE_STATE_GOING || !mod->refptr)
		return false;
	mod->refptr->gets++;
	return true;
}

void
module_put_loaded(module *mod)
{
	irq_guard irqs;
	mod->refptr->puts++;
}

void
__module_get(module *mod)
{
	if (!mod)
		return;
	irq_guard irqs;
	mod->refptr->gets++;
}

void
__module_put_and_exit(module *mod, long code)
{
	module_put(mod);
	do_exit(code);
}

unsigned long
module_refcount(module *mod)
{
	irq_guard irqs;
	return mod->refptr ? mod->refptr->gets - mod->refptr->puts : 0;
}

namespace {

bool
already_uses(module *user, module *used)
{
	for (list_link *l = used->source_list.next; l != &used->source_list; l = l->next)
		if (container_of(l, module_usage, source_list)->source == user)
			return true;
	return false;
}

} // namespace

int
ref_module(module *user, module *used)
{
	if (!used || already_uses(user, used))
		return 0;
	if (used->state == MODULE_STATE_COMING)
		return -EBUSY;
	if (!try_module_get(used))
		return -ENOENT;
	auto *use = static_cast<module_usage *>(kmalloc(sizeof(module_usage), GFP_ATOMIC));
	if (!use) {
		printk(KERN_WARNING "%s: out of memory loading\n", user->name);
		module_put(used);
		return -ENOMEM;
	}
	use->source = user;
	use->target = used;
	list_add(&use->source_list, &used->source_list);
	list_add(&use->target_list, &user->target_list);
	return 0;
}

bool
module_is_used(module *mod)
{
	return !list_empty(&mod->source_list);
}

void
module_release_targets(module *mod)
{
	mutex_guard guard(&module_mutex);
	while (!list_empty(&mod->target_list)) {
		module_usage *use = container_of(mod->target_list.next, module_usage, target_list);
		list_del(&use->source_list);
		list_del(&use->target_list);
		module_put(use->target);
		kfree(use);
	}
	kfree(mod->refptr);
	mod->refptr = nullptr;
}

} // namespace kernel
