// The I/O scheduler registry and the per-queue instances: the default choice (from
// "elevator=", else deadline, else noop), switching a queue's scheduler through its
// "scheduler" file, and the instance's "iosched" directory.
#include "../blk.h"

#include <kernel/errno.h>

#include <kernel/block/elevator.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/text/ctype.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

// Connects scheduler types with the queues that use them. elv_register puts a type on a locked
// list; elevator_init or elevator_change looks one up by name and calls its init operation, which
// gets an instance from elevator_alloc and publishes it in queue->scheduler. A switch builds the
// new instance while the old one is kept, so that a failure can go back. Attribute handlers and
// the exit operation run under the instance's sysfs_lock, and the instance's memory goes with the
// last reference to its kobject. The array here holds the boot choice and stays empty without one.
char chosen_scheduler[16];

namespace {

// Linked to itself at compile time, so the list is valid and empty before any initcall registers a
// scheduler.
list_link scheduler_list = {&scheduler_list, &scheduler_list};
spinlock scheduler_list_lock;

// The caller holds scheduler_list_lock. Names must match exactly; null means not registered.
io_scheduler *
find_scheduler(const char *name)
{
	for (list_link *l = scheduler_list.next; l != &scheduler_list; l = l->next) {
		io_scheduler *type = container_of(l, io_scheduler, list_link);
		if (!strcmp(type->name, name))
			return type;
	}
	return nullptr;
}

} // namespace

// The type is used after the lock is dropped, so callers count on it staying registered.
io_scheduler *
elevator_lookup(const char *name)
{
	spin_lock(&scheduler_list_lock);
	io_scheduler *type = find_scheduler(name);
	spin_unlock(&scheduler_list_lock);
	return type;
}

namespace {

// The scheduler of that name, loading "<name>-iosched" when allowed.
io_scheduler *
io_scheduler_get(const char *name, bool may_load)
{
	io_scheduler *type = elevator_lookup(name);
	if (!type && may_load) {
		(void)__request_module(true, "%s-iosched", name);
		// The outcome of the load request is ignored; what decides is whether the name is on the
		// list now.
		type = elevator_lookup(name);
	}
	return type;
}

// Schedulers are built in and never unregistered: there is no module reference to drop.
void
io_scheduler_put(io_scheduler *)
{
}

// "elevator=" keeps at most 15 characters.
__init int
elevator_option(char *text)
{
	strlcpy(chosen_scheduler, text, sizeof(chosen_scheduler));
	return 1;
}
boot_option_register(elevator, "elevator=", elevator_option);

sched_instance *
instance_of(kobject *kobj)
{
	return container_of(kobj, sched_instance, kobj);
}

sched_attribute *
sched_attr_of(sysfs_attribute *attr)
{
	return container_of(attr, sched_attribute, attr);
}

ssize_t
instance_attr_show(kobject *kobj, sysfs_attribute *attr, char *page)
{
	sched_instance *instance = instance_of(kobj);
	sched_attribute *entry = sched_attr_of(attr);
	if (!entry->show)
		return -EIO;
	// Held across the handler because elevator_exit takes the same lock around the exit operation:
	// the scheduler's private state cannot be freed while a handler is using it.
	mutex_guard guard(&instance->sysfs_lock);
	return instance->type ? entry->show(instance, page) : -ENOENT;
}

ssize_t
instance_attr_store(kobject *kobj, sysfs_attribute *attr, const char *page, size_t length)
{
	sched_instance *instance = instance_of(kobj);
	sched_attribute *entry = sched_attr_of(attr);
	if (!entry->store)
		return -EIO;
	mutex_guard guard(&instance->sysfs_lock);
	return instance->type ? entry->store(instance, page, length) : -ENOENT;
}

// Runs when the last kobject reference is dropped. It frees the instance alone; the private state
// is the business of the exit operation, which elevator_exit calls first.
void
instance_release(kobject *kobj)
{
	sched_instance *instance = instance_of(kobj);
	io_scheduler_put(instance->type);
	kfree(instance);
}

const sysfs_ops instance_sysfs_ops = {
	.show = instance_attr_show,
	.store = instance_attr_store,
};

const ktype instance_ktype = {
	.release = instance_release,
	.ops = &instance_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

// Walks the type's table up to its null name. Null if there is no such tunable or the scheduler
// has no table.
sched_attribute *
find_sched_attr(sched_instance *instance, const char *name)
{
	if (!instance->type || !instance->type->attributes)
		return nullptr;
	for (sched_attribute *a = instance->type->attributes; a->attr.name; a++)
		if (!strcmp(a->attr.name, name))
			return a;
	return nullptr;
}

// The way back from a failed switch, with bypass still on. It puts the old instance in place
// again, gives it back its directory if it had one, and ends the bypass that elevator_switch
// started.
void
restore_instance(block_queue *queue, sched_instance *old, bool registered)
{
	queue->scheduler = old;
	if (registered)
		(void)elv_register_queue(queue);
	blk_queue_bypass_end(queue);
}

// Replaces the scheduler inside one bypass period. The old instance is destroyed only after the
// new one is initialised and, where needed, registered; until then each error path ends in
// restore_instance.
int
elevator_switch(block_queue *queue, io_scheduler *new_type)
{
	sched_instance *old = queue->scheduler;
	const bool registered = old->registered;
	blk_queue_bypass_start(queue);
	// Both instances would use the name "iosched" under the queue's kobject, so the old directory
	// has to go before the new one is added.
	if (registered)
		elv_unregister_queue(queue);
	int err = new_type->ops.init(queue, new_type);
	if (err) {
		restore_instance(queue, old, registered);
		return err;
	}
	if (registered) {
		err = elv_register_queue(queue);
		if (err) {
			// queue->scheduler is the new instance here, as its init operation has replaced the
			// old one.
			elevator_exit(queue->scheduler);
			restore_instance(queue, old, registered);
			return err;
		}
	}
	// The old scheduler's per-task links go with it.
	if (old->type->icq_cache) {
		// Done before elevator_exit, while the old instance still exists, and under the queue
		// lock.
		spin_irq_guard guard(queue->lock);
		ioc_clear_queue(queue);
	}
	elevator_exit(old);
	blk_queue_bypass_end(queue);
	return 0;
}

} // namespace

__init int
elv_register(io_scheduler *type)
{
	if (type->icq_size) {
		// A scheduler with per-task data needs room for at least four pointers, 32 bytes on a
		// 64-bit machine, and an alignment of at least 4.
		if (type->icq_size < sizeof(void *) * 4 || type->icq_align < sizeof(u32)) {
			warn_slowpath_null("block/elevator", 836);
			return -EINVAL;
		}
		snprintf(type->icq_cache_name, sizeof(type->icq_cache_name), "%s_io_cq", type->name);
		type->icq_cache = kmem_cache_create(type->icq_cache_name, type->icq_size,
						    type->icq_align, 0, nullptr);
		if (!type->icq_cache)
			return -ENOMEM;
	}
	spin_lock(&scheduler_list_lock);
	// The cache was created before the spinlock was taken, so a duplicate name has to release the
	// lock and then destroy the cache again.
	if (find_scheduler(type->name)) {
		spin_unlock(&scheduler_list_lock);
		if (type->icq_cache) {
			kmem_cache_destroy(type->icq_cache);
			type->icq_cache = nullptr;
		}
		return -EBUSY;
	}
	list_add_tail(&type->list_link, &scheduler_list);
	spin_unlock(&scheduler_list_lock);
	// Affects just the log line; elevator_init makes the real choice. With "elevator=noop", noop
	// gets the mark and deadline does not.
	bool is_default = chosen_scheduler[0] ? !strcmp(type->name, chosen_scheduler) :
		!strcmp(type->name, "deadline");
	printk(KERN_INFO "io scheduler %s registered%s\n", type->name,
	       is_default ? " (default)" : "");
	return 0;
}

void
elv_unregister(io_scheduler *type)
{
	spin_lock(&scheduler_list_lock);
	// Unlinked first, so that no lookup can find the type while its cache is being destroyed.
	list_del_init(&type->list_link);
	spin_unlock(&scheduler_list_lock);
	if (type->icq_cache) {
		kmem_cache_destroy(type->icq_cache);
		type->icq_cache = nullptr;
	}
}

// Returns a zeroed instance with one reference, which elevator_exit or a failing init operation
// drops. Setting sched_private and publishing the instance are left to the scheduler's init
// operation.
sched_instance *
elevator_alloc(block_queue *queue, io_scheduler *type)
{
	auto *instance = static_cast<sched_instance *>(kzalloc(sizeof(sched_instance), GFP_KERNEL));
	if (!instance) {
		io_scheduler_put(type);
		return nullptr;
	}
	(void)queue;
	instance->type = type;
	kobject_init(&instance->kobj, &instance_ktype);
	mutex_init(&instance->sysfs_lock);
	for (auto &bucket : instance->merge_hash)
		hlist_head_init(&bucket);
	return instance;
}

void
elevator_exit(sched_instance *instance)
{
	{
		// The inner scope releases the mutex before kobject_put: the put may free the instance,
		// and the mutex lies inside it.
		mutex_guard guard(&instance->sysfs_lock);
		if (instance->type->ops.exit)
			instance->type->ops.exit(instance);
	}
	kobject_put(&instance->kobj);
}

int
elevator_init(block_queue *queue, const char *name)
{
	// A queue that already has a scheduler keeps it, and its dispatch list is not reset.
	if (queue->scheduler)
		return 0;
	list_init(&queue->dispatch_list);
	queue->merge_hint = nullptr;
	queue->dispatch_end_sector = 0;
	queue->dispatch_boundary = nullptr;
	io_scheduler *type = nullptr;
	// A name passed by the caller is binding: if it cannot be found or loaded, the call fails
	// without trying a default.
	if (name) {
		type = io_scheduler_get(name, true);
		if (!type)
			return -EINVAL;
	}
	// The boot choice is not binding. An unknown name is logged and the search goes on to
	// deadline, then noop, without loading modules.
	if (!type && chosen_scheduler[0]) {
		type = io_scheduler_get(chosen_scheduler, false);
		if (!type)
			printk(KERN_ERR "I/O scheduler %s not found\n", chosen_scheduler);
	}
	if (!type) {
		type = io_scheduler_get("deadline", false);
		if (!type) {
			printk(KERN_ERR "Default I/O scheduler not found. Using noop.\n");
			type = io_scheduler_get("noop", false);
		}
	}
	if (!type)
		return -EINVAL;
	int err = type->ops.init(queue, type);
	if (err)
		io_scheduler_put(type);
	return err;
}

int
elevator_change(block_queue *queue, const char *name)
{
	if (!queue->scheduler)
		return -ENXIO;
	char wanted[16];
	// strim cuts the text in place, so it works on a copy: " noop \n" becomes "noop". Input beyond
	// 15 characters, blanks included, is cut off before the trim.
	strlcpy(wanted, name, sizeof(wanted));
	char *start = strim(wanted);
	io_scheduler *type = io_scheduler_get(start, true);
	if (!type) {
		printk(KERN_ERR "elevator: type %s not found\n", start);
		return -EINVAL;
	}
	// Choosing the current scheduler again changes nothing, so its tunables keep their values.
	if (type == queue->scheduler->type) {
		io_scheduler_put(type);
		return 0;
	}
	return elevator_switch(queue, type);
}

ssize_t
scheduler_attr_store(block_queue *queue, const char *text, size_t length)
{
	// Without a scheduler the write is accepted and ignored.
	if (!queue->scheduler)
		return ssize_t(length);
	int err = elevator_change(queue, text);
	if (err) {
		printk(KERN_ERR "elevator: switch to %s failed\n", text);
		return err;
	}
	return ssize_t(length);
}

ssize_t
scheduler_attr_show(block_queue *queue, char *page)
{
	if (!queue->scheduler || !(queue->flags & QUEUE_STACKABLE))
		return sprintf(page, "none\n");
	io_scheduler *current_type = queue->scheduler->type;
	int len = 0;
	spin_lock(&scheduler_list_lock);
	for (list_link *l = scheduler_list.next; l != &scheduler_list; l = l->next) {
		io_scheduler *type = container_of(l, io_scheduler, list_link);
		// The current type stands in brackets and a blank follows each name, as in "noop
		// [deadline] ". Names appear in order of registration.
		len += sprintf(page + len, type == current_type ? "[%s] " : "%s ", type->name);
	}
	spin_unlock(&scheduler_list_lock);
	len += sprintf(page + len, "\n");
	return len;
}

int
elv_register_queue(block_queue *queue)
{
	sched_instance *instance = queue->scheduler;
	// Only a failure here is returned. An attribute file that cannot be created ends the loop
	// below, but the queue still counts as registered.
	int err = kobject_add(&instance->kobj, &queue->kobj, "%s", "iosched");
	if (err)
		return err;
	if (sched_attribute *attrs = instance->type->attributes)
		for (; attrs->attr.name; attrs++)
			if (sysfs_create_file(&instance->kobj, &attrs->attr))
				break;
	(void)kobject_uevent(&instance->kobj, KOBJ_ADD);
	instance->registered = true;
	return 0;
}

void
elv_unregister_queue(block_queue *queue)
{
	sched_instance *instance = queue->scheduler;
	if (!instance || !instance->registered)
		return;
	(void)kobject_uevent(&instance->kobj, KOBJ_REMOVE);
	// Removes the directory but not the instance, which lives on until its reference is dropped;
	// elevator_switch can therefore register it again.
	kobject_del(&instance->kobj);
	instance->registered = false;
}

// Reads a tunable by name through the same path as its file, lock and checks included; -ENOENT if
// the queue has no scheduler or the scheduler no such tunable.
ssize_t
sched_attr_show(block_queue *queue, const char *name, char *page)
{
	sched_instance *instance = queue->scheduler;
	sched_attribute *attr = instance ? find_sched_attr(instance, name) : nullptr;
	if (!attr)
		return -ENOENT;
	return instance_attr_show(&instance->kobj, &attr->attr, page);
}

ssize_t
sched_attr_store(block_queue *queue, const char *name, const char *text, size_t length)
{
	sched_instance *instance = queue->scheduler;
	sched_attribute *attr = instance ? find_sched_attr(instance, name) : nullptr;
	if (!attr)
		return -ENOENT;
	return instance_attr_store(&instance->kobj, &attr->attr, text, length);
}

} // namespace kernel
