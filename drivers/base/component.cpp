// Aggregate devices. A master comes up (its bind runs) once every component it names is
// registered; removing any component takes the master down again. Resources a component
// takes while binding are grouped on its device under the component record's address, so
// that its unbind releases exactly those.
//
// Lock: component_mutex covers the master list, the component list, and all binding.
#include <kernel/device/classes/component.h>
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>
#include <lib/list.h>
#include <lib/string.h>

namespace kernel {

struct component_master {
	list_link node;
	list_link components;
	bool bound;
	const component_master_callbacks *ops;
	device *dev;
	component_match *match;
};

namespace {

struct component {
	list_link node;
	list_link master_node;
	component_master *master;
	bool bound;
	const component_callbacks *ops;
	device *dev;
};

mutex component_mutex = MUTEX_INITIALIZER(component_mutex);
list_link component_list = {&component_list, &component_list};
list_link masters = {&masters, &masters};

component_master *
find_master_locked(device *dev, const component_master_callbacks *ops)
{
	component_master *m;
	list_for_each_entry(m, &masters, node)
		if (m->dev == dev && (!ops || m->ops == ops))
			return m;
	return nullptr;
}

void
detach_all_locked(component_master *m)
{
	while (!list_empty(&m->components)) {
		component *c = container_of(m->components.next, component, master_node);
		if (c->master != m)
			warn_slowpath_null("drivers/base/component", __LINE__);
		list_del_init(&c->master_node);
		c->master = nullptr;
	}
}

int
find_components_locked(component_master *m)
{
	if (!m->match)
		return m->ops->add_components(m->dev, m);
	for (size_t i = 0; i < m->match->num; i++) {
		const component_match_rule &rule = m->match->rules[i];
		int ret = component_master_add_child(m, rule.compare, rule.compare_data);
		if (ret)
			return ret;
	}
	return 0;
}

// 1 when the master came up, 0 when it is not complete, or its bind's error.
int
try_to_bring_up_locked(component_master *m, component *added)
{
	if (find_components_locked(m) || (added && added->master != m)) {
		detach_all_locked(m);
		return 0;
	}
	if (!devres_open_group(m->dev, nullptr, GFP_KERNEL)) {
		detach_all_locked(m);
		return -ENOMEM;
	}
	int ret = m->ops->bind(m->dev);
	if (ret < 0) {
		(void)devres_release_group(m->dev, nullptr);
		dev_info(m->dev, "master bind failed: %d\n", ret);
		detach_all_locked(m);
		return ret;
	}
	m->bound = true;
	return 1;
}

void
take_down_locked(component_master *m)
{
	if (m->bound) {
		m->ops->unbind(m->dev);
		(void)devres_release_group(m->dev, nullptr);
		m->bound = false;
	}
	detach_all_locked(m);
}

void
unbind_component_locked(component *c, device *master, void *data)
{
	if (!c->bound)
		warn_slowpath_null("drivers/base/component", __LINE__);
	c->ops->unbind(c->dev, master, data);
	c->bound = false;
	(void)devres_release_group(c->dev, c);
}

int
bind_component_locked(component *c, device *master, void *data)
{
	if (!devres_open_group(master, nullptr, GFP_KERNEL))
		return -ENOMEM;
	if (!devres_open_group(c->dev, c, GFP_KERNEL)) {
		(void)devres_release_group(master, nullptr);
		return -ENOMEM;
	}
	int ret = c->ops->bind(c->dev, master, data);
	if (!ret) {
		c->bound = true;
		devres_close_group(c->dev, c);
		devres_remove_group(master, nullptr);
		dev_info(master, "bound %s (ops %ps)\n", dev_name(c->dev), c->ops);
	} else {
		(void)devres_release_group(c->dev, c);
		(void)devres_release_group(master, nullptr);
		dev_err(master, "failed to bind %s (ops %ps): %d\n", dev_name(c->dev), c->ops, ret);
	}
	return ret;
}

} // namespace

void
component_match_add(device *dev, component_match **matchptr, component_compare_t compare,
		    void *compare_data)
{
	component_match *match = *matchptr;
	if (IS_ERR(match))
		return;
	if (!match || match->num == match->alloc) {
		const size_t alloc = match ? match->alloc + 16 : 15;
		auto *grown = static_cast<component_match *>(devm_kzalloc(
			dev, sizeof(component_match) + alloc * sizeof(component_match_rule),
			GFP_KERNEL));
		if (!grown) {
			*matchptr = static_cast<component_match *>(ERR_PTR(-ENOMEM));
			return;
		}
		grown->alloc = alloc;
		if (match) {
			grown->num = match->num;
			memcpy(grown->rules, match->rules, match->num * sizeof(component_match_rule));
			devm_kfree(dev, match);
		}
		*matchptr = match = grown;
	}
	match->rules[match->num++] = {compare_data, compare};
}
EXPORT_SYMBOL(component_match_add);

int
component_master_add_with_match(device *dev, const component_master_callbacks *ops,
				component_match *match)
{
	if (ops->add_components && match)
		return -EINVAL;
	if (match) {
		if (IS_ERR(match))
			return int(PTR_ERR(match));
		// Shrunk to exactly the rules in use.
		auto *exact = static_cast<component_match *>(devm_kzalloc(
			dev, sizeof(component_match) + match->num * sizeof(component_match_rule),
			GFP_KERNEL));
		if (!exact)
			return -ENOMEM;
		exact->alloc = exact->num = match->num;
		memcpy(exact->rules, match->rules, match->num * sizeof(component_match_rule));
		devm_kfree(dev, match);
		match = exact;
	}
	auto *m = static_cast<component_master *>(kzalloc(sizeof(component_master), GFP_KERNEL));
	if (!m)
		return -ENOMEM;
	m->dev = dev;
	m->ops = ops;
	m->match = match;
	list_init(&m->components);
	mutex_guard guard(&component_mutex);
	list_add(&m->node, &masters);
	int ret = try_to_bring_up_locked(m, nullptr);
	if (ret < 0) {
		list_del(&m->node);
		kfree(m);
		return ret;
	}
	return 0;
}
EXPORT_SYMBOL(component_master_add_with_match);

int
component_master_add(device *dev, const component_master_callbacks *ops)
{
	return component_master_add_with_match(dev, ops, nullptr);
}
EXPORT_SYMBOL(component_master_add);

void
component_master_del(device *dev, const component_master_callbacks *ops)
{
	mutex_guard guard(&component_mutex);
	component_master *m = find_master_locked(dev, ops);
	if (!m)
		return;
	take_down_locked(m);
	list_del(&m->node);
	kfree(m);
}
EXPORT_SYMBOL(component_master_del);

int
component_add(device *dev, const component_callbacks *ops)
{
	auto *c = static_cast<component *>(kzalloc(sizeof(component), GFP_KERNEL));
	if (!c)
		return -ENOMEM;
	c->ops = ops;
	c->dev = dev;
	list_init(&c->master_node);
	mutex_guard guard(&component_mutex);
	list_add_tail(&c->node, &component_list);
	int ret = 0;
	component_master *m;
	list_for_each_entry(m, &masters, node) {
		if (m->bound)
			continue;
		ret = try_to_bring_up_locked(m, c);
		if (ret)
			break;
	}
	if (ret < 0) {
		list_del(&c->node);
		kfree(c);
		return ret;
	}
	return 0;
}
EXPORT_SYMBOL(component_add);

void
component_del(device *dev, const component_callbacks *ops)
{
	component *found = nullptr;
	{
		mutex_guard guard(&component_mutex);
		component *c;
		list_for_each_entry(c, &component_list, node) {
			if (c->dev == dev && c->ops == ops) {
				found = c;
				break;
			}
		}
		if (found) {
			list_del(&found->node);
			if (found->master)
				take_down_locked(found->master);
		}
	}
	if (!found) {
		warn_slowpath_null("drivers/base/component", __LINE__);
		return;
	}
	kfree(found);
}
EXPORT_SYMBOL(component_del);

int
component_master_add_child(component_master *m, component_compare_t compare, void *compare_data)
{
	component *c;
	list_for_each_entry(c, &component_list, node) {
		if (c->master && c->master != m)
			continue;
		if (!compare(c->dev, compare_data))
			continue;
		if (!c->master) {
			c->master = m;
			list_add_tail(&c->master_node, &m->components);
		}
		return 0;
	}
	return -ENXIO;
}
EXPORT_SYMBOL(component_master_add_child);

int
component_bind_all(device *master_dev, void *data)
{
	if (!mutex_is_locked(&component_mutex))
		warn_slowpath_null("drivers/base/component", __LINE__);
	component_master *m = find_master_locked(master_dev, nullptr);
	if (!m)
		return -EINVAL;
	component *c;
	list_for_each_entry(c, &m->components, master_node) {
		int ret = bind_component_locked(c, master_dev, data);
		if (!ret)
			continue;
		// Unbind those bound before the failing one, last first.
		for (list_link *l = c->master_node.prev; l != &m->components; l = l->prev)
			unbind_component_locked(container_of(l, component, master_node), master_dev,
						data);
		return ret;
	}
	return 0;
}
EXPORT_SYMBOL(component_bind_all);

void
component_unbind_all(device *master_dev, void *data)
{
	if (!mutex_is_locked(&component_mutex))
		warn_slowpath_null("drivers/base/component", __LINE__);
	component_master *m = find_master_locked(master_dev, nullptr);
	if (!m)
		return;
	component *c;
	list_for_each_entry_reverse(c, &m->components, master_node)
		unbind_component_locked(c, master_dev, data);
}
EXPORT_SYMBOL(component_unbind_all);

} // namespace kernel
