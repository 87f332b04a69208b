// Generic PHYs (the serial links of controllers): a PHY driver creates a phy with its
// operations and a table of the consumers it serves; a consumer finds it by its own device
// and a port name, then uses counted init/exit and power_on/power_off calls that reach the
// driver only on the first and last use. There is no device-tree lookup here: those forms
// answer -ENODEV. All calls may sleep.
#pragma once

#include <kernel/device/device.h>
#include <kernel/locking/mutex.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct module;
struct phy;

// Any of the four may be null.
struct phy_operations {
	int (*init)(phy *p);
	int (*exit)(phy *p);
	int (*power_on)(phy *p);
	int (*power_off)(phy *p);
	module *owner;
};

struct phy_consumer_entry {
	const char *dev_name;
	const char *port;
};

struct phy_consumer_table {
	int count;
	const phy_consumer_entry *entries;
};

struct phy {
	device dev;		// class "phy", named "phy-<parent>.<id>"
	int id;
	const phy_operations *ops;
	const phy_consumer_table *consumers;
	mutex lock;		// the counts and the driver calls
	int init_count;
	int power_count;
	device_node *of_node;
};

struct of_phandle_args;

struct phy_provider {
	device *dev;
	module *owner;
	phy *(*of_xlate)(device *dev, of_phandle_args *args);
	list_link list;
};

[[nodiscard]] phy *phy_create(device *dev, device_node *node, const phy_operations *ops,
			      const phy_consumer_table *consumers);
void phy_destroy(phy *p);
[[nodiscard]] phy *devm_phy_create(device *dev, device_node *node, const phy_operations *ops,
				   const phy_consumer_table *consumers);
void devm_phy_destroy(device *dev, phy *p);

[[nodiscard]] phy *phy_get(device *dev, const char *port);
[[nodiscard]] phy *phy_optional_get(device *dev, const char *port);
[[nodiscard]] phy *devm_phy_get(device *dev, const char *port);
[[nodiscard]] phy *devm_phy_optional_get(device *dev, const char *port);
void phy_put(phy *p);
void devm_phy_put(device *dev, phy *p);
[[nodiscard]] phy *of_phy_get(device_node *node, const char *port);
[[nodiscard]] phy *devm_of_phy_get(device *dev, device_node *node, const char *port);
[[nodiscard]] phy *of_phy_simple_xlate(device *dev, of_phandle_args *args);

[[nodiscard]] phy_provider *__of_phy_provider_register(device *dev, module *owner,
	phy *(*of_xlate)(device *dev, of_phandle_args *args));
void of_phy_provider_unregister(phy_provider *provider);
[[nodiscard]] phy_provider *__devm_of_phy_provider_register(device *dev, module *owner,
	phy *(*of_xlate)(device *dev, of_phandle_args *args));
void devm_of_phy_provider_unregister(device *dev, phy_provider *provider);

// Null PHYs are 0; errors of the driver leave the counts unchanged.
[[nodiscard]] int phy_init(phy *p);
[[nodiscard]] int phy_exit(phy *p);
[[nodiscard]] int phy_power_on(phy *p);
[[nodiscard]] int phy_power_off(phy *p);
// No run-time power management: -ENOTSUPP, and nothing.
[[nodiscard]] int phy_pm_runtime_get(phy *p);
[[nodiscard]] int phy_pm_runtime_get_sync(phy *p);
[[nodiscard]] int phy_pm_runtime_put(phy *p);
[[nodiscard]] int phy_pm_runtime_put_sync(phy *p);
void phy_pm_runtime_allow(phy *p);
void phy_pm_runtime_forbid(phy *p);

} // namespace kernel
