// Interrupt domains: the translation between one controller's hardware numbers and the
// system's interrupt numbers. Device-tree nodes are opaque pointers here (usually null,
// printed "<no-node>").
//
// Creation, association and removal take the domain mutex and may sleep (process context);
// irq_find_mapping takes no lock.
#pragma once

#include <kernel/irq/irq.h>
#include <lib/list.h>
#include <lib/tree/radix_tree.h>

namespace kernel {

struct device_node;

// A domain's callbacks; every slot may be null. map prepares a line (chip, flow handler)
// and returns 0 or an error, -EPERM meaning a refusal that needs no message.
struct irq_domain_callbacks {
	bool (*match)(irq_domain *d, device_node *node);
	int (*map)(irq_domain *d, unsigned virq, u32 hwirq);
	void (*unmap)(irq_domain *d, unsigned virq);
	int (*xlate)(irq_domain *d, device_node *node, const u32 *cells, unsigned count,
		u32 *out_hwirq, unsigned *out_type);
};

struct irq_domain {
	list_link link;			// in the global list, newest first
	const char *name;		// from the first mapped line's chip when empty
	const irq_domain_callbacks *ops;
	void *host_data;
	device_node *node;
	u32 hwirq_max;			// hardware numbers lie below it
	u32 direct_max;			// below it a hardware number may be its own interrupt number
	u32 revmap_size;		// entries of linear_revmap
	radix_tree revmap_tree;		// hardware numbers at or above revmap_size
	u32 linear_revmap[];		// interrupt number by hardware number, 0 = unmapped
};

// An interrupt specifier: a node and its cells.
struct irq_specifier {
	device_node *node;
	unsigned count;
	u32 cells[16];
};

extern const irq_domain_callbacks irq_domain_simple_ops;

// New domains; null when memory is short.
[[nodiscard]] irq_domain *__irq_domain_add(device_node *node, unsigned size, u32 hwirq_max,
					   u32 direct_max, const irq_domain_callbacks *ops,
					   void *host_data);
[[nodiscard]] irq_domain *irq_domain_add_simple(device_node *node, unsigned size,
						unsigned first_irq, const irq_domain_callbacks *ops,
						void *host_data);
[[nodiscard]] irq_domain *irq_domain_add_legacy(device_node *node, unsigned size,
						unsigned first_irq, u32 first_hwirq,
						const irq_domain_callbacks *ops, void *host_data);

[[nodiscard]] inline irq_domain *
irq_domain_add_linear(device_node *node, unsigned size, const irq_domain_callbacks *ops,
	void *host_data)
{
	return __irq_domain_add(node, size, size, 0, ops, host_data);
}

void irq_domain_remove(irq_domain *d);
[[nodiscard]] irq_domain *irq_find_host(device_node *node);
void irq_set_default_host(irq_domain *d);

// 0, or -EINVAL (with a warning) or the map callback's error.
[[nodiscard]] int irq_domain_associate(irq_domain *d, unsigned virq, u32 hwirq);
void irq_domain_associate_many(irq_domain *d, unsigned irq_base, u32 hwirq_base, unsigned count);

// Interrupt numbers; 0 means none.
[[nodiscard]] unsigned irq_create_mapping(irq_domain *d, u32 hwirq);
unsigned irq_create_direct_mapping(irq_domain *d);
[[nodiscard]] int irq_create_strict_mappings(irq_domain *d, unsigned irq_base, u32 hwirq_base,
					     unsigned count);
unsigned irq_create_of_mapping(const irq_specifier *specifier);
unsigned irq_find_mapping(irq_domain *d, u32 hwirq);
void irq_dispose_mapping(unsigned virq);

// Ready-made xlate callbacks; -EINVAL (with a warning) for too few cells.
[[nodiscard]] int irq_domain_xlate_onecell(irq_domain *d, device_node *node, const u32 *cells,
					   unsigned count, u32 *out_hwirq, unsigned *out_type);
[[nodiscard]] int irq_domain_xlate_twocell(irq_domain *d, device_node *node, const u32 *cells,
					   unsigned count, u32 *out_hwirq, unsigned *out_type);
[[nodiscard]] int irq_domain_xlate_onetwocell(irq_domain *d, device_node *node, const u32 *cells,
					      unsigned count, u32 *out_hwirq, unsigned *out_type);

} // namespace kernel
