// Aggregate devices: a master device that works only once all its component devices are
// present. Components register themselves; the master registers match rules (or a callback
// that collects components); as soon as every component is there the master's bind runs,
// which binds the components in turn. Each component's resources while binding are kept in
// a managed-resource group of its own. All calls sleep; the component mutex covers both
// lists and every bind and unbind.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct device;
struct component_master;

struct component_master_callbacks {
	// Finds the components with component_master_add_child; non-zero: not complete yet.
	int (*add_components)(device *master, component_master *m);	// may be null
	int (*bind)(device *master);
	void (*unbind)(device *master);
};

struct component_callbacks {
	int (*bind)(device *comp, device *master, void *data);
	void (*unbind)(device *comp, device *master, void *data);
};

using component_compare_t = int (*)(device *dev, void *data);

struct component_match_rule {
	void *compare_data;
	component_compare_t compare;
};

// A growable array of rules in a managed allocation of the master device.
struct component_match {
	size_t alloc;
	size_t num;
	component_match_rule rules[];
};

// Appends a rule; on failure *matchptr becomes an error pointer for -ENOMEM (an error
// pointer already there is left alone).
void component_match_add(device *master, component_match **matchptr,
			 component_compare_t compare, void *compare_data);
[[nodiscard]] int component_master_add_with_match(device *dev,
						  const component_master_callbacks *ops,
						  component_match *match);
[[nodiscard]] int component_master_add(device *dev, const component_master_callbacks *ops);
void component_master_del(device *dev, const component_master_callbacks *ops);
[[nodiscard]] int component_add(device *dev, const component_callbacks *ops);
void component_del(device *dev, const component_callbacks *ops);
// 0 or -ENXIO.
[[nodiscard]] int component_master_add_child(component_master *m, component_compare_t compare,
					     void *compare_data);
// From the master's bind and unbind (the component mutex held).
[[nodiscard]] int component_bind_all(device *master, void *data);
void component_unbind_all(device *master, void *data);

} // namespace kernel
