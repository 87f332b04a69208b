// The platform bus itself and its devices: the bus record with its match and uevent rules
// and its two device files, the root device /sys/devices/platform, and a device's life:
// allocation, resources and data, naming, claiming its windows, adding and removing.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>
#include <lib/err.h>
#include <kernel/device/ioport.h>
#include <kernel/device/kobject.h>
#include <kernel/mm/page.h>
#include <kernel/device/platform_device.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fstypes/sysfs.h>
#include <lib/tree/idr.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

// The lowest free id for devices registered with PLATFORM_DEVID_AUTO.
ida platform_devid_ida;
bool platform_devid_ida_ready;

// The first call sets up the ida and later calls find it ready. Both taking and returning an id go
// through here, so neither can meet an ida that is not set up.
ida *
devid_ida()
{
	if (!platform_devid_ida_ready) {
		ida_init(&platform_devid_ida);
		platform_devid_ida_ready = true;
	}
	return &platform_devid_ida;
}

// What platform_device_alloc hands out: the device, its DMA-mask cell and its name in one
// allocation.
struct platform_object {
	// Must stay the first member: to_platform_object casts a platform_device pointer straight to
	// the enclosing object.
	platform_device pdev;
	u64 dma_mask;
	// The one byte here holds the terminator; the allocation adds the name's length on top.
	char name[1];
};

// Valid only for devices made by platform_device_alloc; one embedded elsewhere has no mask cell or
// name behind it.
platform_object *
to_platform_object(platform_device *pdev)
{
	return reinterpret_cast<platform_object *>(pdev);
}

// Runs when the last reference is dropped. It frees the data and resources as heap blocks, which
// is why the add functions store copies and not the caller's pointers.
void
platform_device_release(device *dev)
{
	platform_device *pdev = to_platform_device(dev);
	kfree(pdev->dev.platform_data);
	kfree(pdev->mfd_cell);
	kfree(pdev->resources);
	kfree(pdev->driver_override);
	// Goes last, since pdev and the pointers read above lie inside this block.
	kfree(to_platform_object(pdev));
}

// The table ends at an entry whose name is empty. The entry that matched is left in
// pdev->id_entry, so the driver can tell which of its names was hit.
bool
platform_match_id(const platform_id_entry *id, platform_device *pdev)
{
	for (; id->name[0]; id++) {
		if (!strcmp(pdev->name, id->name)) {
			pdev->id_entry = id;
			return true;
		}
	}
	return false;
}

// The first rule that applies decides alone. With an override set, neither the table nor the
// device's own name is tried; with a table, a driver whose own name equals the device's still
// fails to match unless the table lists it.
int
platform_match(device *dev, device_driver *drv)
{
	platform_device *pdev = to_platform_device(dev);
	platform_driver *pdrv = to_platform_driver(drv);
	if (pdev->driver_override)
		return !strcmp(pdev->driver_override, drv->name);
	if (pdrv->id_table)
		return platform_match_id(pdrv->id_table, pdev);
	return !strcmp(pdev->name, drv->name);
}

int
platform_uevent(device *dev, uevent_environment *env)
{
	(void)add_uevent_var(env, "MODALIAS=%s%s", "platform:", to_platform_device(dev)->name);
	return 0;
}

ssize_t
modalias_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "platform:%s\n", to_platform_device(dev)->name);
}

ssize_t
driver_override_show(device *dev, const device_file *, char *buf)
{
	const char *text = to_platform_device(dev)->driver_override;
	return scnprintf(buf, PAGE_SIZE, "%s\n", text ? text : "(null)");
}

// The text up to the first newline becomes the override; an empty one clears it.
ssize_t
driver_override_store(device *dev, const device_file *, const char *buf, size_t count)
{
	if (count > PAGE_SIZE)
		return -EINVAL;
	// The copy is terminated, so strchr below cannot run past the written bytes. Writing
	// "foo\nbar" stores "foo"; writing just "\n" leaves an empty text and clears the override.
	char *text = kstrndup(buf, count, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	if (char *newline = strchr(text, '\n'))
		*newline = 0;
	platform_device *pdev = to_platform_device(dev);
	char *old = pdev->driver_override;
	if (text[0]) {
		pdev->driver_override = text;
	} else {
		kfree(text);
		pdev->driver_override = nullptr;
	}
	// The old text is freed only after the field has stopped pointing to it.
	kfree(old);
	return ssize_t(count);
}

const device_file dev_attr_modalias = {{"modalias", 0444}, modalias_show, nullptr};
const device_file dev_attr_driver_override = {{"driver_override", 0644}, driver_override_show,
					      driver_override_store};

sysfs_attribute *platform_dev_attrs[] = {
	const_cast<sysfs_attribute *>(&dev_attr_modalias.attr),
	const_cast<sysfs_attribute *>(&dev_attr_driver_override.attr),
	nullptr,
};

const sysfs_attribute_set platform_dev_group = {nullptr, nullptr, platform_dev_attrs, nullptr};
const sysfs_attribute_set *platform_dev_groups[] = {&platform_dev_group, nullptr};

// The tree a resource of this device goes into: its own parent link, else the root of its
// type; null for interrupts and the like, which are not claimed.
resource *
claim_root(const resource *r)
{
	if (r->parent)
		return r->parent;
	if (resource_type(r) == IORESOURCE_MEM)
		return &iomem_resource;
	if (resource_type(r) == IORESOURCE_IO)
		return &ioport_resource;
	return nullptr;
}

// Releases the first count resources, last one first: a count of 3 visits 2, 1, 0. Those without a
// parent, such as interrupts, were never put in a tree and are skipped.
void
release_claimed(platform_device *pdev, u32 count)
{
	while (count-- > 0) {
		resource *r = &pdev->resources[count];
		if (r->parent)
			(void)release_resource(r);
	}
}

// Does nothing unless an id was drawn for this device. Restoring PLATFORM_DEVID_AUTO lets a later
// add draw a fresh one.
void
return_auto_id(platform_device *pdev)
{
	if (pdev->id_auto) {
		ida_simple_remove(devid_ida(), unsigned(pdev->id));
		pdev->id_auto = false;
		pdev->id = PLATFORM_DEVID_AUTO;
	}
}

// A device called "uart" becomes "uart" with no id, "uart.3" with id 3, and "uart.0.auto" when the
// ida hands out 0.
int
platform_device_name(platform_device *pdev)
{
	switch (pdev->id) {
	case PLATFORM_DEVID_NONE:
		return dev_set_name(&pdev->dev, "%s", pdev->name);
	case PLATFORM_DEVID_AUTO: {
		int id = ida_simple_get(devid_ida(), 0, 0, GFP_KERNEL);
		if (id < 0)
			return id;
		pdev->id = id;
		// Set before naming, so that if dev_set_name fails the caller's return_auto_id still gives
		// the id back.
		pdev->id_auto = true;
		return dev_set_name(&pdev->dev, "%s.%d.auto", pdev->name, pdev->id);
	}
	default:
		return dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
	}
}

} // namespace

bus_type platform_bus_type = {
	.name = "platform",
	.dev_groups = platform_dev_groups,
	.match = platform_match,
	.uevent = platform_uevent,
};

device platform_bus = {
	.init_name = "platform",
};

platform_device *
platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name);
	// For "uart" len is 4: the copy below takes 5 bytes, one in name[1] and four in the extra
	// room.
	auto *obj = static_cast<platform_object *>(kzalloc(sizeof(platform_object) + len, GFP_KERNEL));
	if (!obj)
		return nullptr;
	memcpy(obj->name, name, len + 1);
	platform_device *pdev = &obj->pdev;
	pdev->name = obj->name;
	pdev->id = id;
	device_initialize(&pdev->dev);
	pdev->dev.release = platform_device_release;
	return pdev;
}

int
platform_device_add_resources(platform_device *pdev, const resource *res, u32 num)
{
	resource *copy = nullptr;
	if (res) {
		// The copy is made before the old array is freed, so a failed allocation leaves the device
		// as it was.
		copy = static_cast<resource *>(kmemdup(res, sizeof(resource) * num, GFP_KERNEL));
		if (!copy)
			return -ENOMEM;
	}
	kfree(pdev->resources);
	pdev->resources = copy;
	pdev->num_resources = num;
	return 0;
}

int
platform_device_add_data(platform_device *pdev, const void *data, size_t size)
{
	void *copy = nullptr;
	if (data) {
		copy = kmemdup(data, size, GFP_KERNEL);
		if (!copy)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = copy;
	return 0;
}

int
platform_device_add(platform_device *pdev)
{
	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &platform_bus;
	pdev->dev.bus = &platform_bus_type;

	// Naming comes before claiming, because resources without a name borrow the device's.
	int ret = platform_device_name(pdev);
	if (ret < 0) {
		return_auto_id(pdev);
		return ret;
	}

	u32 i;
	for (i = 0; i < pdev->num_resources; i++) {
		resource *r = &pdev->resources[i];
		if (!r->name)
			r->name = dev_name(&pdev->dev);
		resource *root = claim_root(r);
		if (root && resource_insert_between(root, r)) {
			dev_err(&pdev->dev, "failed to claim resource %d\n", int(i));
			ret = -EBUSY;
			break;
		}
	}
	if (ret == 0) {
		ret = device_add(&pdev->dev);
		if (ret == 0)
			return 0;
	}
	return_auto_id(pdev);
	// After a conflict i is the index of the resource that failed, so only those before it are
	// released; after a device_add failure i equals num_resources and all are.
	release_claimed(pdev, i);
	return ret;
}

__init int
platform_device_register(platform_device *pdev)
{
	device_initialize(&pdev->dev);
	return platform_device_add(pdev);
}

void
platform_device_del(platform_device *pdev)
{
	if (!pdev)
		return;
	// The device leaves the driver core first, so its driver is unbound before the id and windows
	// become free for others. The caller's reference remains.
	device_del(&pdev->dev);
	return_auto_id(pdev);
	release_claimed(pdev, pdev->num_resources);
}

void
platform_device_put(platform_device *pdev)
{
	if (pdev)
		put_device(&pdev->dev);
}

__init void
platform_device_unregister(platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}

// Returns an ERR_PTR on failure, never null. Once the allocation has succeeded, errors go through
// platform_device_put, whose release also frees whatever copies were already attached.
platform_device *
platform_device_register_full(const platform_device_description *info)
{
	platform_device *pdev = platform_device_alloc(info->name, info->id);
	if (!pdev)
		return static_cast<platform_device *>(ERR_PTR(-ENOMEM));
	pdev->dev.parent = info->parent;
	if (info->dma_mask) {
		// The cell lives in the device's own allocation and goes with it.
		u64 *cell = &to_platform_object(pdev)->dma_mask;
		*cell = info->dma_mask;
		pdev->dev.dma_mask = cell;
		pdev->dev.coherent_dma_mask = info->dma_mask;
	}
	int ret = platform_device_add_resources(pdev, info->res, info->num_res);
	if (ret == 0)
		ret = platform_device_add_data(pdev, info->data, info->size_data);
	if (ret == 0)
		ret = platform_device_add(pdev);
	if (ret) {
		platform_device_put(pdev);
		return static_cast<platform_device *>(ERR_PTR(ret));
	}
	return pdev;
}

__init int
platform_add_devices(platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		int ret = platform_device_register(devs[i]);
		if (ret) {
			// If device 2 fails, 1 and then 0 are unregistered; the failing one is not.
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			return ret;
		}
	}
	return 0;
}

int
platform_bus_init()
{
	// Must precede device registration: early devices are chained through devres_head, which the
	// driver core needs for itself.
	early_board_cleanup();
	int error = device_register(&platform_bus);
	if (error)
		return error;
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}

} // namespace kernel
