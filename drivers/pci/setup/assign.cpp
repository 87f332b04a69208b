// The assignment passes: on each bus, top-down, the resources of every device are sorted by
// decreasing alignment and assigned (optional sizes tried first and dropped when they do
// not fit), each bridge's window registers are programmed and the bus behind it is done
// next. The root-bus and bridge passes repeat after failures, releasing the windows above
// the failed resources so that they are sized again.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/compiler.h>
#include <lib/env.h>

#include "../pci.h"

namespace kernel {

int realloc_choice = -1;

namespace {

// Insert in decreasing order of alignment, equal alignments in order of arrival. An item
// that cannot be allocated leaves the resource unassigned (the caller reports ENOMEM for
// the bus) instead of stopping the system.
int
sort_resources(pci_dev *dev, list_link *head)
{
	u32 cls = dev->class_ >> 8;
	if (cls == PCI_CLASS_NOT_DEFINED || cls == PCI_CLASS_BRIDGE_HOST)
		return 0;
	if (cls == PCI_CLASS_SYSTEM_PIC) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY))
			return 0;
	}
	int ret = 0;
	for (unsigned i = 0; i < PCI_NUM_RESOURCES; i++) {
		resource *r = &dev->res[i];
		// A refused BAR (disabled at sizing) has no size left to place.
		if ((r->flags & IORESOURCE_PCI_FIXED) || !r->flags || r->parent ||
		    (r->flags & IORESOURCE_DISABLED))
			continue;
		u32 align = pci_bar_alignment(dev, r);
		if (!align) {
			dev_warn(&dev->dev, "BAR %d: %pR has bogus alignment\n", i, r);
			continue;
		}
		pci_resource_item *item =
			static_cast<pci_resource_item *>(kzalloc(sizeof(*item), GFP_KERNEL));
		if (!item) {
			printk(KERN_ERR "pdev_sort_resources(): kmalloc() failed!\n");
			r->flags |= IORESOURCE_UNSET;
			ret = -ENOMEM;
			continue;
		}
		item->res = r;
		item->dev = dev;
		list_link *pos;
		list_for_each(pos, head) {
			pci_resource_item *it = list_entry(pos, pci_resource_item, link);
			if (pci_bar_alignment(it->dev, it->res) < align)
				break;
		}
		list_add_tail(&item->link, pos);
	}
	return ret;
}

void
reset_resource(resource *r)
{
	r->start = 0;
	r->end = 0;
	r->flags = 0;
}

int
resource_index(const pci_resource_item *item)
{
	return int(item->res - &item->dev->res[0]);
}

void
assign_required(list_link *head, list_link *fail)
{
	pci_resource_item *item;
	list_for_each_entry(item, head, link) {
		resource *r = item->res;
		int idx = resource_index(item);
		if (!resource_size(r) || (r->start == 0 && r->end == 0 && !r->flags))
			continue;
		if (pci_assign_resource(item->dev, idx) == 0)
			continue;
		if (fail && !(idx == int(PCI_ROM_RESOURCE) && !(r->flags & IORESOURCE_ROM_ENABLE)))
			pci_item_list_add(fail, item->dev, r, 0, 0);
		reset_resource(r);
	}
}

pci_resource_item *
find_item(list_link *head, const resource *r)
{
	pci_resource_item *item;
	list_for_each_entry(item, head, link) {
		if (item->res == r)
			return item;
	}
	return nullptr;
}

void
drop_item(list_link *head, const resource *r)
{
	if (pci_resource_item *item = find_item(head, r)) {
		list_del(&item->link);
		kfree(item);
	}
}

bool
must_release(const resource *r, unsigned long failed)
{
	if (r->flags & IORESOURCE_IO)
		return failed & IORESOURCE_IO;
	if (r->flags & IORESOURCE_PREFETCH)
		return (failed & IORESOURCE_PREFETCH) ||
		       ((failed & IORESOURCE_MEM) && r->parent &&
			!(r->parent->flags & IORESOURCE_PREFETCH));
	if (r->flags & IORESOURCE_MEM)
		return failed & IORESOURCE_MEM;
	return false;
}

// The try with optional sizes: a bus where everything fits keeps it all.
bool
try_optional(list_link *head, list_link *optional)
{
	list_link save, local_fail;
	list_init(&save);
	list_init(&local_fail);
	pci_resource_item *item;
	list_for_each_entry(item, head, link) {
		if (pci_item_list_add(&save, item->dev, item->res, 0, 0)) {
			pci_item_list_free(&save);
			return false;
		}
	}
	list_for_each_entry(item, head, link)
		item->res->end += pci_item_added_size(optional, item->res);
	assign_required(head, &local_fail);
	if (list_empty(&local_fail)) {
		list_for_each_entry(item, head, link)
			drop_item(optional, item->res);
		pci_item_list_free(&save);
		pci_item_list_free(head);
		return true;
	}
	unsigned long failed = 0;
	pci_resource_item *f;
	list_for_each_entry(f, &local_fail, link)
		failed |= f->flags;
	failed &= IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH;
	pci_resource_item *tmp;
	list_for_each_entry_safe(item, tmp, head, link) {
		resource *r = item->res;
		if (r->parent && !must_release(r, failed)) {
			drop_item(optional, r);
			drop_item(&save, r);
			list_del(&item->link);
			kfree(item);
		}
	}
	pci_item_list_free(&local_fail);
	list_for_each_entry(item, head, link) {
		if (item->res->parent)
			(void)release_resource(item->res);
	}
	pci_resource_item *s;
	list_for_each_entry(s, &save, link) {
		s->res->start = s->start;
		s->res->end = s->end;
		s->res->flags = s->flags;
	}
	pci_item_list_free(&save);
	return false;
}

void
retry_optional(list_link *head, list_link *optional)
{
	pci_resource_item *item, *tmp;
	list_for_each_entry_safe(item, tmp, optional, link) {
		resource *r = item->res;
		if (!r->flags) {
			list_del(&item->link);
			kfree(item);
			continue;
		}
		if (!find_item(head, r))
			continue;
		int idx = resource_index(item);
		if (!resource_size(r) || (r->start == 0 && r->end == 0)) {
			r->start = item->start;
			r->end = r->start + item->add_size - 1;
			if (pci_assign_resource(item->dev, idx))
				reset_resource(r);
		} else {
			r->flags |= IORESOURCE_STARTALIGN | IORESOURCE_SIZEALIGN;
			if (pci_expand_bar(item->dev, idx, item->add_size, item->min_align))
				dev_printk(KERN_DEBUG, &item->dev->dev,
					   "failed to add %llx res[%d]=%pR\n", u64(item->add_size),
					   idx, r);
		}
		list_del(&item->link);
		kfree(item);
	}
}

void
assign_sorted(list_link *head, list_link *optional, list_link *fail)
{
	if (optional && !list_empty(optional) && try_optional(head, optional))
		return;
	assign_required(head, fail);
	if (optional)
		retry_optional(head, optional);
	pci_item_list_free(head);
}

void
program_bridge(pci_dev *dev)
{
	const pci_bus *b = dev->subordinate;
	switch (dev->class_ >> 8) {
	case PCI_CLASS_BRIDGE_PCI:
		if (!pci_dev_is_enabled(dev))
			pci_bridge_write_windows(b, IORESOURCE_IO | IORESOURCE_MEM |
							    IORESOURCE_PREFETCH);
		break;
	case PCI_CLASS_BRIDGE_CARDBUS:
		pci_setup_cardbus(b);
		break;
	default:
		dev_info(&dev->dev, "not setting up bridge for bus %04x:%02x\n",
			 pci_domain_nr(b), b->number);
		break;
	}
}

} // namespace

void
pci_bus_assign_with_lists(const pci_bus *bus, list_link *optional, list_link *fail)
{
	list_link head;
	list_init(&head);
	int err = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (sort_resources(dev, &head))
			err = -ENOMEM;
	(void)err;	// what could not be listed stays unassigned; the bus goes on
	assign_sorted(&head, optional, fail);
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->subordinate)
			continue;
		pci_bus_assign_with_lists(dev->subordinate, optional, fail);
		program_bridge(dev);
	}
}

__init void
pci_bus_assign_resources(const pci_bus *bus)
{
	pci_bus_assign_with_lists(bus, nullptr, nullptr);
}

} // namespace kernel

// The repeated passes, for host code that wants them (the board uses the plain pair).
namespace kernel {

namespace {

constexpr unsigned long window_type_bits =
	IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_MEM_64;

enum class release_mode { leaf_only, whole_subtree };

void
release_window(pci_bus *bus, unsigned long type)
{
	pci_dev *dev = bus->self;
	resource *b_res = &dev->res[PCI_BRIDGE_RESOURCES];
	int idx;
	if (type & IORESOURCE_IO)
		idx = 0;
	else if (!(type & IORESOURCE_PREFETCH))
		idx = 1;
	else if ((type & IORESOURCE_MEM_64) && (b_res[2].flags & IORESOURCE_MEM_64))
		idx = 2;
	else if (!(b_res[2].flags & IORESOURCE_MEM_64) && (b_res[2].flags & IORESOURCE_PREFETCH))
		idx = 2;
	else
		idx = 1;
	resource *r = &b_res[idx];
	if (!r->parent)
		return;
	resource_release_children(r);
	if (release_resource(r))
		return;
	dev_printk(KERN_DEBUG, &dev->dev, "resource %d %pR released\n",
		   int(PCI_BRIDGE_RESOURCES) + idx, r);
	unsigned long saved = r->flags & window_type_bits;
	r->end = resource_size(r) - 1;
	r->start = 0;
	r->flags = 0;
	pci_bridge_write_windows(bus, (saved & IORESOURCE_PREFETCH) ? IORESOURCE_PREFETCH : saved);
	r->flags = saved;
}

void
restore_failures(list_link *fail)
{
	pci_resource_item *f;
	list_for_each_entry(f, fail, link) {
		resource *r = f->res;
		r->start = f->start;
		r->end = f->end;
		r->flags = f->flags;
		if (f->dev->subordinate)
			r->flags = 0;	// a bridge window: sized again next pass
	}
	pci_item_list_free(fail);
}

void
program_bridge_of(pci_dev *bridge)
{
	program_bridge(bridge);
}

} // namespace

void
pci_bus_release_bridge_windows(pci_bus *bus, unsigned long type, bool whole_subtree)
{
	bool is_leaf = true;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->subordinate)
			continue;
		is_leaf = false;
		if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_PCI && whole_subtree)
			pci_bus_release_bridge_windows(dev->subordinate, type, whole_subtree);
	}
	if (pci_is_root_bus(bus) || (bus->self->class_ >> 8) != PCI_CLASS_BRIDGE_PCI)
		return;
	if (!whole_subtree && !is_leaf)
		return;
	release_window(bus, type);
}

unsigned
pci_bus_depth(const pci_bus *bus)
{
	unsigned depth = 0;
	pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		unsigned d = pci_bus_depth(child) + 1;
		if (d > depth)
			depth = d;
	}
	return depth;
}

void
pci_bus_dump_windows(const pci_bus *bus)
{
	for (unsigned i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++) {
		const resource *r = bus->resource[i];
		if (r && r->end && r->flags)
			dev_printk(KERN_DEBUG, &bus->dev, "resource %u %pR\n", i, r);
	}
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (dev->subordinate)
			pci_bus_dump_windows(dev->subordinate);
}

unsigned
pci_root_bus_assign_all(pci_bus *bus)
{
	unsigned tries = 1;
	if (realloc_choice == 2) {
		unsigned depth = pci_bus_depth(bus);
		tries = depth + 1;
		dev_printk(KERN_DEBUG, &bus->dev, "max bus depth: %u pci_try_num: %u\n", depth, tries);
	}
	list_link fail;
	list_init(&fail);
	unsigned pass = 1;
	for (;; pass++) {
		list_link optional;
		list_init(&optional);
		list_link *opt = pass == tries ? &optional : nullptr;
		pci_bus_size_windows(bus, opt);
		pci_bus_assign_with_lists(bus, opt, &fail);
		if (list_empty(&fail))
			break;
		if (pass >= tries) {
			if (realloc_choice == -1)
				printk(KERN_INFO "Some PCI device resources are unassigned, try booting with pci=realloc\n");
			pci_item_list_free(&fail);
			break;
		}
		dev_printk(KERN_DEBUG, &bus->dev, "No. %u try to assign unassigned res\n", pass + 1);
		bool whole = pass + 1 > 2;
		pci_resource_item *f;
		list_for_each_entry(f, &fail, link)
			pci_bus_release_bridge_windows(f->dev->bus, f->flags & window_type_bits, whole);
		restore_failures(&fail);
	}
	pci_bus_dump_windows(bus);
	return pass;
}

void
pci_assign_all_root_buses()
{
	pci_bus *root;
	list_for_each_entry(root, &pci_root_buses, node)
		pci_root_bus_assign_all(root);
}

void
pci_assign_unassigned_bridge_resources(pci_dev *bridge)
{
	pci_bus *parent = bridge->subordinate;
	list_link fail;
	list_init(&fail);
	for (int pass = 1;; pass++) {
		list_link optional, head;
		list_init(&optional);
		list_init(&head);
		pci_bus_size_windows(parent, &optional);
		sort_resources(bridge, &head);
		assign_sorted(&head, &optional, &fail);
		pci_bus_assign_with_lists(parent, &optional, &fail);
		program_bridge_of(bridge);
		if (list_empty(&fail) || pass == 2) {
			pci_item_list_free(&fail);
			break;
		}
		printk(KERN_DEBUG "PCI: No. %d try to assign unassigned res\n", 2);
		pci_resource_item *f;
		list_for_each_entry(f, &fail, link)
			pci_bus_release_bridge_windows(f->dev->bus, f->flags & window_type_bits, true);
		restore_failures(&fail);
	}
	if (int ret = pci_reenable_device(bridge))
		dev_err(&bridge->dev, "Error reenabling bridge (%d)\n", ret);
	pci_set_master(bridge);
}

void
pci_bus_assign_unassigned(pci_bus *bus)
{
	list_link optional;
	list_init(&optional);
	{
		rwsem_read_guard guard(&pci_bus_sem);
		pci_dev *dev;
		list_for_each_entry(dev, &bus->devices, bus_list)
			if ((dev->hdr_type == PCI_HEADER_TYPE_BRIDGE ||
			     dev->hdr_type == PCI_HEADER_TYPE_CARDBUS) && dev->subordinate)
				pci_bus_size_windows(dev->subordinate, &optional);
	}
	pci_bus_assign_with_lists(bus, &optional, nullptr);
}

} // namespace kernel
