// Interrupt domains: each controller's hardware numbers mapped to interrupt numbers through
// a linear array (hardware numbers below its size) or a radix tree (the sparse rest), and
// back through the line's irq_data.
//
// Locks: the domain mutex guards the domain list and every association; the tree mutex
// guards writes to the reverse trees, which lookups read under RCU.
#include <kernel/workqueue/async.h>
#include <kernel/errno.h>
#include <kernel/irq/irqdomain.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/compiler.h>

#include "internals.h"

namespace kernel {

namespace {

list_link domain_list = {&domain_list, &domain_list};
mutex domain_mutex = MUTEX_INITIALIZER(domain_mutex);
mutex revmap_trees_mutex = MUTEX_INITIALIZER(revmap_trees_mutex);
irq_domain *default_domain;

const char *
domain_name(const irq_domain *d)
{
	return d->name ? d->name : "";
}

void
reverse_map_set(irq_domain *d, u32 hwirq, unsigned virq)
{
	if (hwirq < d->revmap_size) {
		d->linear_revmap[hwirq] = virq;
		return;
	}
	mutex_lock(&revmap_trees_mutex);
	if (virq)
		(void)radix_tree_insert(&d->revmap_tree, hwirq, irq_get_irq_data(virq));
	else
		radix_tree_delete(&d->revmap_tree, hwirq);
	mutex_unlock(&revmap_trees_mutex);
}

irq_domain *
domain_or_default(irq_domain *d)
{
	return d ? d : default_domain;
}

void
irq_domain_disassociate(irq_domain *d, unsigned virq)
{
	irq_data *data = irq_get_irq_data(virq);
	if (!data || data->domain != d) {
		irq_warn("kernel/irq/irqdomain", __LINE__,
			"virq%i doesn't exist; cannot disassociate\n", virq);
		return;
	}
	u32 hwirq = data->hwirq;
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler_name(virq, nullptr, nullptr, nullptr);
	synchronize_irq(virq);
	if (d->ops && d->ops->unmap)
		d->ops->unmap(d, virq);
	data->domain = nullptr;
	data->hwirq = 0;
	reverse_map_set(d, hwirq, 0);
}

} // namespace

const irq_domain_callbacks irq_domain_simple_ops = {
	.xlate = irq_domain_xlate_onetwocell,
};

__init irq_domain *
__irq_domain_add(device_node *node, unsigned size, u32 hwirq_max, u32 direct_max,
	const irq_domain_callbacks *ops, void *host_data)
{
	auto *d = static_cast<irq_domain *>(
		kzalloc(sizeof(irq_domain) + size * sizeof(u32), GFP_KERNEL));
	if (!d) {
		irq_warn("kernel/irq/irqdomain", __LINE__, "no memory for an irq domain\n");
		return nullptr;
	}
	d->ops = ops;
	d->host_data = host_data;
	d->node = node;
	d->hwirq_max = hwirq_max;
	d->revmap_size = size;
	d->direct_max = direct_max;
	radix_tree_init(&d->revmap_tree, GFP_KERNEL);

	mutex_lock(&domain_mutex);
	list_add(&d->link, &domain_list);
	mutex_unlock(&domain_mutex);
	return d;
}

irq_domain *
irq_domain_add_simple(device_node *node, unsigned size, unsigned first_irq,
	const irq_domain_callbacks *ops, void *host_data)
{
	irq_domain *d = __irq_domain_add(node, size, size, 0, ops, host_data);
	if (d && first_irq > 0)
		irq_domain_associate_many(d, first_irq, 0, size);
	return d;
}

__init irq_domain *
irq_domain_add_legacy(device_node *node, unsigned size, unsigned first_irq, u32 first_hwirq,
	const irq_domain_callbacks *ops, void *host_data)
{
	irq_domain *d = __irq_domain_add(node, first_hwirq + size, first_hwirq + size, 0, ops,
		host_data);
	if (d)
		irq_domain_associate_many(d, first_irq, first_hwirq, size);
	return d;
}

void
irq_domain_remove(irq_domain *d)
{
	mutex_lock(&domain_mutex);
	if (d->revmap_tree.rnode)
		irq_warn("kernel/irq/irqdomain", __LINE__, "irq domain %s still has mappings\n",
			domain_name(d));
	list_del(&d->link);
	if (default_domain == d)
		default_domain = nullptr;
	mutex_unlock(&domain_mutex);
	kfree(d);
}

irq_domain *
irq_find_host(device_node *node)
{
	irq_domain *found = nullptr;
	mutex_lock(&domain_mutex);
	list_link *pos;
	list_for_each(pos, &domain_list) {
		irq_domain *d = list_entry(pos, irq_domain, link);
		bool match = d->ops && d->ops->match ? d->ops->match(d, node)
						     : d->node && d->node == node;
		if (match) {
			found = d;
			break;
		}
	}
	mutex_unlock(&domain_mutex);
	return found;
}

void
irq_set_default_host(irq_domain *d)
{
	default_domain = d;
}

int
irq_domain_associate(irq_domain *d, unsigned virq, u32 hwirq)
{
	irq_data *data = irq_get_irq_data(virq);
	if (hwirq >= d->hwirq_max) {
		irq_warn("kernel/irq/irqdomain", __LINE__, "error: hwirq 0x%x is too large for %s\n",
			hwirq, domain_name(d));
		return -EINVAL;
	}
	if (!data) {
		irq_warn("kernel/irq/irqdomain", __LINE__, "error: virq%i is not allocated", virq);
		return -EINVAL;
	}
	if (data->domain) {
		irq_warn("kernel/irq/irqdomain", __LINE__, "error: virq%i is already associated",
			virq);
		return -EINVAL;
	}

	mutex_lock(&domain_mutex);
	data->hwirq = hwirq;
	data->domain = d;
	if (d->ops && d->ops->map) {
		int ret = d->ops->map(d, virq, hwirq);
		if (ret) {
			if (ret != -EPERM)
				printk(KERN_INFO "irq: %s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n",
					domain_name(d), (unsigned long)hwirq, virq, ret);
			data->domain = nullptr;
			data->hwirq = 0;
			mutex_unlock(&domain_mutex);
			return ret;
		}
	}
	if (!d->name && data->chip)
		d->name = data->chip->name;
	reverse_map_set(d, hwirq, virq);
	mutex_unlock(&domain_mutex);

	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

__init void
irq_domain_associate_many(irq_domain *d, unsigned irq_base, u32 hwirq_base, unsigned count)
{
	for (unsigned i = 0; i < count; i++)
		(void)irq_domain_associate(d, irq_base + i, hwirq_base + i);
}

unsigned
irq_find_mapping(irq_domain *d, u32 hwirq)
{
	d = domain_or_default(d);
	if (!d)
		return 0;
	if (hwirq < d->direct_max) {
		irq_data *data = irq_get_irq_data(hwirq);
		if (data && data->domain == d && data->hwirq == hwirq)
			return hwirq;
	}
	if (hwirq < d->revmap_size)
		return d->linear_revmap[hwirq];
	rcu_read_lock();
	auto *data = static_cast<irq_data *>(radix_tree_lookup(&d->revmap_tree, hwirq));
	rcu_read_unlock();
	return data ? data->irq : 0;
}

unsigned
irq_create_mapping(irq_domain *d, u32 hwirq)
{
	d = domain_or_default(d);
	if (!d) {
		irq_warn("kernel/irq/irqdomain", __LINE__, "%s(, %lx) called with NULL domain\n",
			"irq_create_mapping", (unsigned long)hwirq);
		return 0;
	}
	unsigned virq = irq_find_mapping(d, hwirq);
	if (virq)
		return virq;

	unsigned hint = hwirq % NR_IRQS;
	if (!hint)
		hint = 1;
	int got = __irq_alloc_descs(-1, hint, 1, 0, nullptr);
	if (got <= 0)
		got = __irq_alloc_descs(-1, 1, 1, 0, nullptr);
	if (got <= 0)
		return 0;
	if (irq_domain_associate(d, unsigned(got), hwirq)) {
		irq_free_descs(unsigned(got), 1);
		return 0;
	}
	return unsigned(got);
}

unsigned
irq_create_direct_mapping(irq_domain *d)
{
	d = domain_or_default(d);
	if (!d)
		return 0;
	int got = __irq_alloc_descs(-1, 1, 1, 0, nullptr);
	if (got <= 0)
		return 0;
	unsigned virq = unsigned(got);
	if (virq >= d->direct_max) {
		printk(KERN_ERR "irq: ERROR: no free irqs available below %i maximum\n",
			d->direct_max);
		irq_free_descs(virq, 1);
		return 0;
	}
	if (irq_domain_associate(d, virq, virq)) {
		irq_free_descs(virq, 1);
		return 0;
	}
	return virq;
}

int
irq_create_strict_mappings(irq_domain *d, unsigned irq_base, u32 hwirq_base, unsigned count)
{
	int got = __irq_alloc_descs(int(irq_base), irq_base, count, 0, nullptr);
	if (got < 0)
		return got;
	irq_domain_associate_many(d, irq_base, hwirq_base, count);
	return 0;
}

unsigned
irq_create_of_mapping(const irq_specifier *specifier)
{
	irq_domain *d = specifier->node ? irq_find_host(specifier->node) : default_domain;
	if (!d) {
		printk(KERN_WARNING "irq: no irq domain found for %s !\n", "<no-node>");
		return 0;
	}
	u32 hwirq;
	unsigned type = 0;
	if (d->ops && d->ops->xlate) {
		if (d->ops->xlate(d, specifier->node, specifier->cells, specifier->count, &hwirq, &type))
			return 0;
	} else {
		if (!specifier->count)
			return 0;
		hwirq = specifier->cells[0];
	}
	unsigned virq = irq_create_mapping(d, hwirq);
	if (!virq)
		return 0;
	irq_data *data = irq_get_irq_data(virq);
	if (type && type != (data->state & IRQD_TRIGGER_MASK))
		(void)irq_set_irq_type(virq, type);
	return virq;
}

void
irq_dispose_mapping(unsigned virq)
{
	irq_data *data = virq ? irq_get_irq_data(virq) : nullptr;
	if (!data)
		return;
	if (!data->domain) {
		irq_warn("kernel/irq/irqdomain", __LINE__, "virq%u has no domain\n", virq);
		return;
	}
	irq_domain_disassociate(data->domain, virq);
	irq_free_descs(virq, 1);
}

static int
too_few_cells(unsigned count, unsigned needed)
{
	if (count >= needed)
		return 0;
	irq_warn("kernel/irq/irqdomain", __LINE__, "interrupt specifier has %u cells, needs %u\n",
		count, needed);
	return -EINVAL;
}

int
irq_domain_xlate_onecell(irq_domain *, device_node *, const u32 *cells, unsigned count,
	u32 *out_hwirq, unsigned *out_type)
{
	if (int err = too_few_cells(count, 1))
		return err;
	*out_hwirq = cells[0];
	*out_type = 0;
	return 0;
}

int
irq_domain_xlate_twocell(irq_domain *, device_node *, const u32 *cells, unsigned count,
	u32 *out_hwirq, unsigned *out_type)
{
	if (int err = too_few_cells(count, 2))
		return err;
	*out_hwirq = cells[0];
	*out_type = cells[1] & IRQ_REQ_TRIGGER_MASK;
	return 0;
}

int
irq_domain_xlate_onetwocell(irq_domain *, device_node *, const u32 *cells, unsigned count,
	u32 *out_hwirq, unsigned *out_type)
{
	if (int err = too_few_cells(count, 1))
		return err;
	*out_hwirq = cells[0];
	*out_type = count > 1 ? cells[1] : 0;
	return 0;
}

} // namespace kernel
