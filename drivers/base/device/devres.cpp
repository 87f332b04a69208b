// Managed resources: records on a device's list, groups of them, and the release of a
// stretch of the list newest first.
//
// A record is a header (list link, release function) followed by the caller's data, aligned
// to 8 bytes. A group is one allocation of two markers: its open marker heads the
// allocation, so moving the open marker to the to-do list frees the whole group. Markers
// are told apart from records by their release functions.
//
// Lock: each device's list is changed and searched with interrupts disabled; release
// functions run after that section ends, so they may sleep and use the list themselves.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

struct alignas(8) devres_node {
	list_link entry;
	dr_release_t release;
};

struct devres {
	devres_node node;
	alignas(8) unsigned char data[];
};
static_assert(__builtin_offsetof(devres, data) % 8 == 0);

struct devres_group_marker {
	devres_node node[2];	// open, close
	void *id;
	int color;
};

void
group_open_release(device *, void *)
{
}

void
group_close_release(device *, void *)
{
}

devres *
to_devres(void *res)
{
	return reinterpret_cast<devres *>(static_cast<unsigned char *>(res) -
					  __builtin_offsetof(devres, data));
}

devres_group_marker *
node_to_group(devres_node *node)
{
	if (node->release == group_open_release)
		return container_of(node, devres_group_marker, node[0]);
	if (node->release == group_close_release)
		return container_of(node, devres_group_marker, node[1]);
	return nullptr;
}

bool
on_list(const devres_node *node)
{
	return !list_empty(&node->entry);
}

void
node_add(device *dev, devres_node *node)
{
	if (on_list(node))
		panic("devres: record %p added twice", static_cast<void *>(node));
	list_add_tail(&node->entry, &dev->devres_head);
}

devres *
find_locked(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	assert_irqs_disabled();
	list_link *pos;
	list_for_each_prev(pos, &dev->devres_head) {
		auto *dr = container_of(pos, devres, node.entry);
		if (dr->node.release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

devres_group_marker *
find_group_locked(device *dev, void *id)
{
	assert_irqs_disabled();
	list_link *pos;
	list_for_each_prev(pos, &dev->devres_head) {
		auto *node = container_of(pos, devres_node, entry);
		if (node->release != group_open_release)
			continue;
		auto *grp = container_of(node, devres_group_marker, node[0]);
		if (id ? grp->id == id : !on_list(&grp->node[1]))
			return grp;
	}
	return nullptr;
}

// Moves what [first, end) releases onto todo: ordinary records, and groups that lie wholly
// inside. Returns the number of ordinary records moved.
int
remove_nodes(list_link *first, list_link *end, list_link *todo)
{
	int records = 0, markers = 0;
	list_link *cur = first;
	while (cur != end) {
		list_link *next = cur->next;
		auto *node = container_of(cur, devres_node, entry);
		devres_group_marker *grp = node_to_group(node);
		if (grp) {
			grp->color = 0;
			++markers;
		} else {
			if (cur == first)
				first = next;
			list_move_tail(cur, todo);
			++records;
		}
		cur = next;
	}
	if (!markers)
		return records;

	// Only markers are left in the stretch. A group whose colour reaches 2 lies wholly
	// inside (both markers, or the open marker of a group still open).
	cur = first;
	while (cur != end) {
		list_link *next = cur->next;
		auto *node = container_of(cur, devres_node, entry);
		devres_group_marker *grp = node_to_group(node);
		if (!grp)
			panic("devres: inconsistent group markers");
		++grp->color;
		if (!on_list(&grp->node[1]))
			++grp->color;
		if (grp->color == 2) {
			if (&grp->node[1].entry == next)
				next = next->next;
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
		cur = next;
	}
	return records;
}

// Calls the releases newest first and frees the records (and whole groups).
void
release_todo(device *dev, list_link *todo)
{
	while (!list_empty(todo)) {
		auto *node = container_of(todo->prev, devres_node, entry);
		list_del_init(&node->entry);
		if (node->release == group_open_release) {
			kfree(container_of(node, devres_group_marker, node[0]));
			continue;
		}
		auto *dr = container_of(node, devres, node);
		dr->node.release(dev, dr->data);
		kfree(dr);
	}
}

int
release_nodes(device *dev, list_link *first, list_link *end, u32 flags)
{
	list_link todo;
	list_init(&todo);
	int count = remove_nodes(first, end, &todo);
	local_irq_restore(flags);
	release_todo(dev, &todo);
	return count;
}

} // namespace

void *
devres_alloc(dr_release_t release, size_t size, gfp_t gfp)
{
	auto *dr = static_cast<devres *>(kmalloc(sizeof(devres) + size, gfp | __GFP_ZERO));
	if (!dr)
		return nullptr;
	list_init(&dr->node.entry);
	dr->node.release = release;
	return dr->data;
}

void
devres_free(void *res)
{
	if (!res)
		return;
	devres *dr = to_devres(res);
	if (on_list(&dr->node))
		panic("devres: freeing record %p still on a list", res);
	kfree(dr);
}

void
devres_add(device *dev, void *res)
{
	irq_guard guard;
	node_add(dev, &to_devres(res)->node);
}

void *
devres_find(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	irq_guard guard;
	devres *dr = find_locked(dev, release, match, match_data);
	return dr ? dr->data : nullptr;
}

void *
devres_get(device *dev, void *new_res, dr_match_t match, void *match_data)
{
	devres *new_dr = to_devres(new_res);
	devres *dr;
	{
		irq_guard guard;
		dr = find_locked(dev, new_dr->node.release, match, match_data);
		if (!dr) {
			node_add(dev, &new_dr->node);
			dr = new_dr;
			new_dr = nullptr;
		}
	}
	if (new_dr)
		devres_free(new_res);
	return dr->data;
}

void *
devres_remove(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	irq_guard guard;
	devres *dr = find_locked(dev, release, match, match_data);
	if (!dr)
		return nullptr;
	list_del_init(&dr->node.entry);
	return dr->data;
}

int
devres_destroy(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}

int
devres_release(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}

void
devres_for_each_res(device *dev, dr_release_t release, dr_match_t match, void *match_data,
		    void (*fn)(device *dev, void *res, void *data), void *data)
{
	if (!fn)
		return;
	irq_guard guard;
	list_link *pos;
	list_for_each_prev(pos, &dev->devres_head) {
		auto *dr = container_of(pos, devres, node.entry);
		if (dr->node.release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		fn(dev, dr->data, data);
	}
}

void *
devres_open_group(device *dev, void *id, gfp_t gfp)
{
	auto *grp = static_cast<devres_group_marker *>(kmalloc(sizeof(devres_group_marker), gfp));
	if (!grp)
		return nullptr;
	grp->node[0].release = group_open_release;
	grp->node[1].release = group_close_release;
	list_init(&grp->node[0].entry);
	list_init(&grp->node[1].entry);
	grp->id = id ? id : grp;
	grp->color = 0;
	irq_guard guard;
	node_add(dev, &grp->node[0]);
	return grp->id;
}

void
devres_close_group(device *dev, void *id)
{
	irq_guard guard;
	devres_group_marker *grp = find_group_locked(dev, id);
	if (!grp) {
		warn_slowpath_null("drivers/base/devres", __LINE__);
		return;
	}
	node_add(dev, &grp->node[1]);
}

void
devres_remove_group(device *dev, void *id)
{
	devres_group_marker *grp;
	{
		irq_guard guard;
		grp = find_group_locked(dev, id);
		if (grp) {
			list_del_init(&grp->node[0].entry);
			list_del_init(&grp->node[1].entry);
		}
	}
	if (!grp) {
		warn_slowpath_null("drivers/base/devres", __LINE__);
		return;
	}
	kfree(grp);
}

int
devres_release_group(device *dev, void *id)
{
	u32 flags = local_irq_save();
	devres_group_marker *grp = find_group_locked(dev, id);
	if (!grp) {
		local_irq_restore(flags);
		warn_slowpath_null("drivers/base/devres", __LINE__);
		return 0;
	}
	list_link *first = &grp->node[0].entry;
	list_link *end = on_list(&grp->node[1]) ? grp->node[1].entry.next : &dev->devres_head;
	return release_nodes(dev, first, end, flags);
}

int
devres_drop_all(device *dev)
{
	if (!dev->devres_head.next) {
		warn_slowpath_null("drivers/base/devres", __LINE__);
		return -ENODEV;
	}
	u32 flags = local_irq_save();
	return release_nodes(dev, dev->devres_head.next, &dev->devres_head, flags);
}

// Generic managed allocations.

namespace {

void
devm_kmalloc_release(device *, void *)
{
}

int
devm_kmalloc_match(device *, void *res, void *data)
{
	return res == data;
}

struct action_record {
	void (*action)(void *data);
	void *data;
};

void
devm_action_release(device *, void *res)
{
	auto *rec = static_cast<action_record *>(res);
	rec->action(rec->data);
}

int
devm_action_match(device *, void *res, void *data)
{
	auto *a = static_cast<action_record *>(res);
	auto *b = static_cast<action_record *>(data);
	return a->action == b->action && a->data == b->data;
}

struct pages_record {
	unsigned long addr;
	unsigned order;
};

void
devm_pages_release(device *, void *res)
{
	auto *rec = static_cast<pages_record *>(res);
	free_pages(rec->addr, rec->order);
}

int
devm_pages_match(device *, void *res, void *data)
{
	return static_cast<pages_record *>(res)->addr == *static_cast<unsigned long *>(data);
}

} // namespace

void *
devm_kmalloc(device *dev, size_t size, gfp_t gfp)
{
	// The header is always cleared; the data only when the caller asks.
	auto *dr = static_cast<devres *>(kmalloc(sizeof(devres) + size, gfp));
	if (!dr)
		return nullptr;
	memset(&dr->node, 0, sizeof(dr->node));
	list_init(&dr->node.entry);
	dr->node.release = devm_kmalloc_release;
	devres_add(dev, dr->data);
	return dr->data;
}

void
devm_kfree(device *dev, void *p)
{
	if (devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, p))
		warn_slowpath_null("drivers/base/devres", __LINE__);
}

char *
devm_kstrdup(device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t size = strlen(s) + 1;
	auto *copy = static_cast<char *>(devm_kmalloc(dev, size, gfp));
	if (copy)
		memcpy(copy, s, size);
	return copy;
}

void *
devm_kmemdup(device *dev, const void *src, size_t length, gfp_t gfp)
{
	void *copy = devm_kmalloc(dev, length, gfp);
	if (copy)
		memcpy(copy, src, length);
	return copy;
}

char *
devm_kvasprintf(device *dev, gfp_t gfp, const char *fmt, va_list args)
{
	va_list measure;
	va_copy(measure, args);
	int length = vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);
	auto *text = static_cast<char *>(devm_kmalloc(dev, static_cast<size_t>(length) + 1, gfp));
	if (text)
		vsnprintf(text, static_cast<size_t>(length) + 1, fmt, args);
	return text;
}

char *
devm_kasprintf(device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *text = devm_kvasprintf(dev, gfp, fmt, args);
	va_end(args);
	return text;
}

int
devm_add_action(device *dev, void (*action)(void *data), void *data)
{
	auto *rec = static_cast<action_record *>(devres_alloc(devm_action_release,
							      sizeof(action_record), GFP_KERNEL));
	if (!rec)
		return -ENOMEM;
	rec->action = action;
	rec->data = data;
	devres_add(dev, rec);
	return 0;
}

void
devm_remove_action(device *dev, void (*action)(void *data), void *data)
{
	action_record wanted = {action, data};
	if (devres_destroy(dev, devm_action_release, devm_action_match, &wanted))
		warn_slowpath_null("drivers/base/devres", __LINE__);
}

unsigned long
devm_get_free_pages(device *dev, gfp_t gfp, unsigned order)
{
	unsigned long addr = __get_free_pages(gfp, order);
	if (!addr)
		return 0;
	auto *rec = static_cast<pages_record *>(devres_alloc(devm_pages_release,
							     sizeof(pages_record), GFP_KERNEL));
	if (!rec) {
		free_pages(addr, order);
		return 0;
	}
	rec->addr = addr;
	rec->order = order;
	devres_add(dev, rec);
	return addr;
}

void
devm_free_pages(device *dev, unsigned long addr)
{
	if (devres_release(dev, devm_pages_release, devm_pages_match, &addr))
		warn_slowpath_null("drivers/base/devres", __LINE__);
}

} // namespace kernel
