// Generic PHYs: creation in class "phy" with an identifier from one allocator, lookup by
// the consumer tables the creating drivers give, managed forms, and the counted
// init/exit and power calls under each PHY's mutex.
#include <kernel/device/device_class.h>
#include <kernel/device/devres.h>
#include <kernel/device/classes/phy.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/tree/idr.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Hands out the number in each PHY's name. A number returns here when the PHY is finally freed, so
// it can be used again.
ida phy_ida;
device_class *phy_class;
// Guards the list of providers while entries are linked and unlinked.
mutex provider_lock = MUTEX_INITIALIZER(provider_lock);
list_link providers = {&providers, &providers};

template <typename T>
T *
err_ptr(long error)
{
	return static_cast<T *>(ERR_PTR(error));
}

phy *
to_phy(device *dev)
{
	return container_of(dev, phy, dev);
}

// Runs when the last reference to the device goes, which may be later than phy_destroy. Giving the
// identifier back only here keeps a name from being reused while its PHY is still held.
void
phy_release(device *dev)
{
	phy *p = to_phy(dev);
	ida_simple_remove(&phy_ida, unsigned(p->id));
	kfree(p);
}

// An entry matches only if both the consumer's device name and the port agree. A PHY created
// without a table can never be found this way.
bool
serves(const phy *p, const char *consumer, const char *port)
{
	if (!p->consumers)
		return false;
	for (int i = 0; i < p->consumers->count; i++) {
		const phy_consumer_entry &e = p->consumers->entries[i];
		if (!strcmp(e.dev_name, consumer) && !strcmp(e.port, port))
			return true;
	}
	return false;
}

// Walks all devices of the class and takes the first that serves the pair. The iterator must be
// closed on the early exit too, hence the break instead of a return.
phy *
phy_lookup(device *dev, const char *port)
{
	class_dev_iter iter;
	class_dev_iter_init(&iter, phy_class, nullptr, nullptr);
	phy *found = nullptr;
	while (device *d = class_dev_iter_next(&iter)) {
		if (serves(to_phy(d), dev_name(dev), port)) {
			found = to_phy(d);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return found ? found : err_ptr<phy>(-ENODEV);
}

// Warned once per system life.
bool missing_resource_warned, missing_provider_warned;

// The caller owns the flag, so missing PHY records and missing provider records are each reported
// once, independently.
void
warn_once(bool *warned, const char *fmt, device *dev)
{
	if (*warned)
		return;
	*warned = true;
	warn_slowpath_fmt("drivers/phy/phy-core", __LINE__, fmt, dev_driver_string(dev),
			  dev_name(dev));
}

// The managed record is only a slot holding the pointer, so it takes one more dereference to reach
// the PHY.
void
devm_phy_release(device *, void *res)
{
	phy_put(*static_cast<phy **>(res));
}

void
devm_phy_consume(device *, void *res)
{
	phy_destroy(*static_cast<phy **>(res));
}

void
devm_provider_release(device *, void *res)
{
	of_phy_provider_unregister(*static_cast<phy_provider **>(res));
}

// Compares the pointer stored in the slot with the one sought, which lets PHY and provider records
// share this function.
int
devm_match(device *, void *res, void *data)
{
	return *static_cast<void **>(res) == data;
}

// The PHY of a getter wrapped in a managed record that puts it.
phy *
devm_get(device *dev, phy *(*get)(device *dev, const char *port), const char *port)
{
	// The record is allocated before the getter runs, so running out of memory never leaves a
	// reference to give back.
	auto **slot = static_cast<phy **>(devres_alloc(devm_phy_release, sizeof(phy *), GFP_KERNEL));
	if (!slot)
		return err_ptr<phy>(-ENOMEM);
	phy *p = get(dev, port);
	// An optional getter may answer null. That goes back unchanged, and no record is kept since
	// there is nothing to put.
	if (IS_ERR_OR_NULL(p)) {
		devres_free(slot);
		return p;
	}
	*slot = p;
	devres_add(dev, slot);
	return p;
}

// Counted call: op runs when the count is at the edge; errors keep the count.
int
counted(phy *p, int *count, int edge, int step, int (*phy_operations::*op)(phy *),
	const char *failure, bool pass_result)
{
	if (!p)
		return 0;
	// Held across the driver's operation, so a second caller returns only after the first has
	// really finished the transition.
	mutex_guard guard(&p->lock);
	int ret = 0;
	// For init the edge is 0 and the step 1: the first call reaches the driver, the second only
	// counts. For exit the edge is 1 and the step -1: going from 2 to 1 only counts, going from 1
	// to 0 reaches the driver. A missing operation still counts.
	if (*count == edge && p->ops->*op) {
		ret = (p->ops->*op)(p);
		if (ret < 0) {
			dev_err(&p->dev, failure, ret);
			return ret;
		}
	}
	*count += step;
	// A positive result from the driver is handed on by init and exit; the power calls reduce
	// success to 0.
	return pass_result ? ret : 0;
}

__init int
phy_class_init()
{
	ida_init(&phy_ida);
	phy_class = class_create(nullptr, "phy");
	if (IS_ERR(phy_class)) {
		printk(KERN_ERR "failed to create phy class --> %ld\n", PTR_ERR(phy_class));
		return int(PTR_ERR(phy_class));
	}
	// phy_release must be in place before any PHY is created, since it is what frees them.
	phy_class->dev_release = phy_release;
	return 0;
}
device_initcall(phy_class_init);

} // namespace

// The PHY keeps the pointers to ops and consumers, so both must outlive it.
phy *
phy_create(device *dev, device_node *node, const phy_operations *ops,
	   const phy_consumer_table *consumers)
{
	if (!dev) {
		warn_slowpath_null("drivers/phy/phy-core", __LINE__);
		return err_ptr<phy>(-EINVAL);
	}
	auto *p = static_cast<phy *>(kzalloc(sizeof(phy), GFP_KERNEL));
	if (!p)
		return err_ptr<phy>(-ENOMEM);
	// Until the device is initialised, failure is undone with a plain kfree. After that, memory
	// and identifier belong to the reference count.
	int id = ida_simple_get(&phy_ida, 0, 0, GFP_KERNEL);
	if (id < 0) {
		dev_err(dev, "unable to get id\n");
		kfree(p);
		return err_ptr<phy>(id);
	}
	device_initialize(&p->dev);
	mutex_init(&p->lock);
	p->dev.class_ = phy_class;
	p->dev.parent = dev;
	// Without a node of its own the PHY takes its parent's, which is also what of_phy_simple_xlate
	// compares.
	p->of_node = node ? node : dev->of_node;
	p->dev.of_node = p->of_node;
	p->id = id;
	p->ops = ops;
	p->consumers = consumers;
	int error = dev_set_name(&p->dev, "phy-%s.%d", dev_name(dev), id);
	if (!error)
		error = device_add(&p->dev);
	if (error) {
		// Dropping the only reference runs phy_release, which frees both identifier and memory; a
		// kfree here would free it twice.
		put_device(&p->dev);
		return err_ptr<phy>(error);
	}
	return p;
}
EXPORT_SYMBOL(phy_create);

void
phy_destroy(phy *p)
{
	// Takes the PHY out of the class and drops the creator's reference. Memory stays until every
	// consumer has put its own.
	device_unregister(&p->dev);
}
EXPORT_SYMBOL(phy_destroy);

phy *
devm_phy_create(device *dev, device_node *node, const phy_operations *ops,
		const phy_consumer_table *consumers)
{
	// Allocated first, so that a PHY once created always has a record that will destroy it.
	auto **slot = static_cast<phy **>(devres_alloc(devm_phy_consume, sizeof(phy *), GFP_KERNEL));
	if (!slot)
		return err_ptr<phy>(-ENOMEM);
	phy *p = phy_create(dev, node, ops, consumers);
	if (IS_ERR(p)) {
		devres_free(slot);
		return p;
	}
	*slot = p;
	devres_add(dev, slot);
	return p;
}
EXPORT_SYMBOL(devm_phy_create);

// Takes the record off without destroying the PHY, as its counterpart does not either.
void
devm_phy_destroy(device *dev, phy *p)
{
	if (devres_destroy(dev, devm_phy_consume, devm_match, p))
		warn_once(&missing_resource_warned, "%s %s: couldn't find PHY resource\n", dev);
}
EXPORT_SYMBOL(devm_phy_destroy);

// On success the caller holds two things, a reference on the driver's module and one on the
// device; phy_put gives both back.
phy *
phy_get(device *dev, const char *port)
{
	if (!port) {
		warn_slowpath_fmt("drivers/phy/phy-core", __LINE__, "%s %s: missing string\n",
				  dev_driver_string(dev), dev_name(dev));
		return err_ptr<phy>(-EINVAL);
	}
	// Consumers described by a firmware node are not looked up in the consumer tables.
	if (dev->of_node)
		return err_ptr<phy>(-ENODEV);
	phy *p = phy_lookup(dev, port);
	if (IS_ERR(p))
		return p;
	// The PHY exists but its module cannot be pinned, for instance because it is being unloaded;
	// the consumer is told to try again later.
	if (!try_module_get(p->ops->owner))
		return err_ptr<phy>(-EPROBE_DEFER);
	get_device(&p->dev);
	return p;
}
EXPORT_SYMBOL(phy_get);

phy *
phy_optional_get(device *dev, const char *port)
{
	phy *p = phy_get(dev, port);
	// Only "no such PHY" turns into null, which the init and power calls accept as a no-op. Other
	// errors, such as a deferred probe, still reach the caller.
	return PTR_ERR(p) == -ENODEV ? nullptr : p;
}
EXPORT_SYMBOL(phy_optional_get);

phy *
devm_phy_get(device *dev, const char *port)
{
	return devm_get(dev, phy_get, port);
}
EXPORT_SYMBOL(devm_phy_get);

phy *
devm_phy_optional_get(device *dev, const char *port)
{
	return devm_get(dev, phy_optional_get, port);
}
EXPORT_SYMBOL(devm_phy_optional_get);

void
phy_put(phy *p)
{
	if (IS_ERR_OR_NULL(p))
		return;
	// The module comes first because p is needed to find it, and dropping the device reference may
	// free p.
	module_put(p->ops->owner);
	put_device(&p->dev);
}
EXPORT_SYMBOL(phy_put);

void
devm_phy_put(device *dev, phy *p)
{
	if (!p)
		return;
	if (devres_destroy(dev, devm_phy_release, devm_match, p))
		warn_once(&missing_resource_warned, "%s %s: couldn't find PHY resource\n", dev);
}
EXPORT_SYMBOL(devm_phy_put);

phy *
of_phy_get(device_node *, const char *)
{
	return err_ptr<phy>(-ENODEV);
}
EXPORT_SYMBOL(of_phy_get);

phy *
devm_of_phy_get(device *, device_node *, const char *)
{
	return err_ptr<phy>(-ENODEV);
}
EXPORT_SYMBOL(devm_of_phy_get);

phy *
of_phy_simple_xlate(device *dev, of_phandle_args *)
{
	class_dev_iter iter;
	class_dev_iter_init(&iter, phy_class, nullptr, nullptr);
	phy *found = nullptr;
	while (device *d = class_dev_iter_next(&iter)) {
		// The phandle arguments are ignored, so this suits a provider with a single PHY. Requiring
		// a node keeps a device without one from matching PHYs that have none either.
		if (dev->of_node && to_phy(d)->of_node == dev->of_node) {
			found = to_phy(d);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return found ? found : err_ptr<phy>(-ENODEV);
}
EXPORT_SYMBOL(of_phy_simple_xlate);

phy_provider *
__of_phy_provider_register(device *dev, module *owner,
			   phy *(*of_xlate)(device *dev, of_phandle_args *args))
{
	auto *provider = static_cast<phy_provider *>(kzalloc(sizeof(phy_provider), GFP_KERNEL));
	if (!provider)
		return err_ptr<phy_provider>(-ENOMEM);
	provider->dev = dev;
	provider->owner = owner;
	provider->of_xlate = of_xlate;
	// The entry is complete before the lock is taken, so the list never holds a half-filled
	// provider.
	mutex_guard guard(&provider_lock);
	list_add_tail(&provider->list, &providers);
	return provider;
}
EXPORT_SYMBOL(__of_phy_provider_register);

void
of_phy_provider_unregister(phy_provider *provider)
{
	// Accepts the error pointer of a failed registration and does nothing with it.
	if (IS_ERR(provider))
		return;
	{
		mutex_guard guard(&provider_lock);
		list_del(&provider->list);
	}
	kfree(provider);
}
EXPORT_SYMBOL(of_phy_provider_unregister);

phy_provider *
__devm_of_phy_provider_register(device *dev, module *owner,
				phy *(*of_xlate)(device *dev, of_phandle_args *args))
{
	// As with managed PHYs, the slot comes first, so a registered provider is never left without
	// the record that unregisters it.
	auto **slot = static_cast<phy_provider **>(
		devres_alloc(devm_provider_release, sizeof(phy_provider *), GFP_KERNEL));
	if (!slot)
		return err_ptr<phy_provider>(-ENOMEM);
	phy_provider *provider = __of_phy_provider_register(dev, owner, of_xlate);
	if (IS_ERR(provider)) {
		devres_free(slot);
		return provider;
	}
	*slot = provider;
	devres_add(dev, slot);
	return provider;
}
EXPORT_SYMBOL(__devm_of_phy_provider_register);

void
devm_of_phy_provider_unregister(device *dev, phy_provider *provider)
{
	if (devres_destroy(dev, devm_provider_release, devm_match, provider))
		warn_once(&missing_provider_warned,
			  "%s %s: couldn't find PHY provider device resource\n", dev);
}
EXPORT_SYMBOL(devm_of_phy_provider_unregister);

int
phy_init(phy *p)
{
	return p ? counted(p, &p->init_count, 0, 1, &phy_operations::init,
			   "phy init failed --> %d\n", true) : 0;
}
EXPORT_SYMBOL(phy_init);

int
phy_exit(phy *p)
{
	// Only the call that takes the count from 1 to 0 reaches the driver; if that fails the count
	// stays at 1 and the exit can be tried again.
	return p ? counted(p, &p->init_count, 1, -1, &phy_operations::exit,
			   "phy exit failed --> %d\n", true) : 0;
}
EXPORT_SYMBOL(phy_exit);

int
phy_power_on(phy *p)
{
	return p ? counted(p, &p->power_count, 0, 1, &phy_operations::power_on,
			   "phy poweron failed --> %d\n", false) : 0;
}
EXPORT_SYMBOL(phy_power_on);

int
phy_power_off(phy *p)
{
	return p ? counted(p, &p->power_count, 1, -1, &phy_operations::power_off,
			   "phy poweroff failed --> %d\n", false) : 0;
}
EXPORT_SYMBOL(phy_power_off);

int
phy_pm_runtime_get(phy *)
{
	// The reference calls for runtime power management all answer that it is not supported,
	// without touching the PHY; allow and forbid do nothing.
	return -ENOTSUPP;
}
EXPORT_SYMBOL(phy_pm_runtime_get);

int
phy_pm_runtime_get_sync(phy *)
{
	return -ENOTSUPP;
}
EXPORT_SYMBOL(phy_pm_runtime_get_sync);

int
phy_pm_runtime_put(phy *)
{
	return -ENOTSUPP;
}
EXPORT_SYMBOL(phy_pm_runtime_put);

int
phy_pm_runtime_put_sync(phy *)
{
	return -ENOTSUPP;
}
EXPORT_SYMBOL(phy_pm_runtime_put_sync);

void
phy_pm_runtime_allow(phy *)
{
}
EXPORT_SYMBOL(phy_pm_runtime_allow);

void
phy_pm_runtime_forbid(phy *)
{
}
EXPORT_SYMBOL(phy_pm_runtime_forbid);

} // namespace kernel
