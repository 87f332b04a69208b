// The AMBA bus: the bus record with its id matching, uevent keys and device files, the
// bus-side wrappers that hold the peripheral clock while a driver is bound, and devices:
// set-up, the PrimeCell identification read, adding, lookup and region claims.
//
// Identification registers: the last 32 bytes of a PrimeCell's window are eight 32-bit
// registers of which only the low byte counts. The first four give the peripheral id
// (part number, designer, revision, configuration) lowest byte first; the last four give the
// cell id, which reads 0xb105f00d on every PrimeCell.
#include <asm/mm/io.h>
#include <asm/mm/ioremap.h>
#include <kernel/device/amba.h>
#include <kernel/device/clk.h>
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/ioport.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr u32 no_irq = 0xffffffff;
constexpr u32 amba_id_block_size = 0x20;	// the eight identification registers

const amba_id_entry *
amba_lookup(const amba_id_entry *table, const amba_device *dev)
{
	for (; table->mask; table++) {
		if ((dev->peripheral_id & table->mask) == table->id)
			return table;
	}
	return nullptr;
}

int
amba_bus_match(device *dev, device_driver *drv)
{
	const amba_id_entry *ids = to_amba_driver(drv)->ids;
	return ids && amba_lookup(ids, to_amba_device(dev)) != nullptr;
}

int
amba_bus_uevent(device *dev, uevent_environment *env)
{
	u32 id = to_amba_device(dev)->peripheral_id;
	int ret = add_uevent_var(env, "AMBA_ID=%08x", id);
	if (ret)
		return ret;
	return add_uevent_var(env, "MODALIAS=amba:d%08X", id);
}

ssize_t
id_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%08x\n", to_amba_device(dev)->peripheral_id);
}

ssize_t
resource_show(device *dev, const device_file *, char *buf)
{
	const resource &w = to_amba_device(dev)->window;
	return scnprintf(buf, PAGE_SIZE, "\t%016llx\t%016llx\t%016lx\n", u64(w.start), u64(w.end),
			 w.flags);
}

ssize_t
irq0_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n", to_amba_device(dev)->irqs[0]);
}

ssize_t
irq1_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n", to_amba_device(dev)->irqs[1]);
}

const device_file dev_attr_id = {{"id", 0444}, id_show, nullptr};
const device_file dev_attr_resource = {{"resource", 0444}, resource_show, nullptr};
const device_file dev_attr_irq0 = {{"irq0", 0444}, irq0_show, nullptr};
const device_file dev_attr_irq1 = {{"irq1", 0444}, irq1_show, nullptr};

sysfs_attribute *amba_dev_attrs[] = {
	const_cast<sysfs_attribute *>(&dev_attr_id.attr),
	const_cast<sysfs_attribute *>(&dev_attr_resource.attr),
	nullptr,
};
const sysfs_attribute_set amba_dev_group = {nullptr, nullptr, amba_dev_attrs, nullptr};
const sysfs_attribute_set *amba_dev_groups[] = {&amba_dev_group, nullptr};

// The peripheral clock, held from here until amba_clock_off.
int
amba_clock_on(amba_device *dev)
{
	clk *pclk = clk_get(&dev->dev, "apb_pclk");
	if (IS_ERR(pclk))
		return int(PTR_ERR(pclk));
	int ret = clk_enable(pclk);
	if (ret)
		clk_put(pclk);
	else
		dev->clock = pclk;
	return ret;
}

void
amba_clock_off(amba_device *dev)
{
	clk_disable(dev->clock);
	clk_put(dev->clock);
	dev->clock = nullptr;
}

int
amba_probe_wrapper(device *dev)
{
	amba_device *pcdev = to_amba_device(dev);
	amba_driver *pcdrv = to_amba_driver(dev->driver);
	const amba_id_entry *id = amba_lookup(pcdrv->ids, pcdev);
	int ret = amba_clock_on(pcdev);
	if (ret)
		return ret;
	ret = pcdrv->probe(pcdev, id);
	if (ret)
		amba_clock_off(pcdev);
	return ret;
}

int
amba_remove_wrapper(device *dev)
{
	amba_device *pcdev = to_amba_device(dev);
	int ret = to_amba_driver(dev->driver)->remove(pcdev);
	amba_clock_off(pcdev);
	return ret;
}

void
amba_shutdown_wrapper(device *dev)
{
	to_amba_driver(dev->driver)->shutdown(to_amba_device(dev));
}

__init u32
id_register_bytes(const volatile u8 *regs)
{
	u32 value = 0;
	for (int i = 0; i < 4; i++)
		value |= (ioread32(regs + 4 * i) & 0xff) << (8 * i);
	return value;
}

// Reads the peripheral id from the top of the window; it stays 0 unless the cell id is
// right. 0 or the mapping's or the clock's error. A window smaller than the eight
// registers has none to read: the read would land in whatever lies below the window.
int
amba_read_id(amba_device *dev)
{
	u32 size = resource_size(&dev->window);
	if (size < amba_id_block_size)
		return 0;
	auto *base = static_cast<volatile u8 *>(ioremap_nocache(dev->window.start, size));
	if (!base)
		return -ENOMEM;
	int ret = amba_clock_on(dev);
	if (ret) {
		iounmap(base);
		return ret;
	}
	u32 pid = id_register_bytes(base + size - 0x20);
	u32 cid = id_register_bytes(base + size - 0x10);
	amba_clock_off(dev);
	if (cid == AMBA_CID)
		dev->peripheral_id = pid;
	iounmap(base);
	return 0;
}

amba_device *
amba_device_create(device *parent, const char *name, u32 base, u32 size, u32 irq1, u32 irq2,
		   void *pdata, u32 periphid, u64 dma_mask, resource *res)
{
	amba_device *dev = amba_device_alloc(name, base, size);
	if (!dev)
		return static_cast<amba_device *>(ERR_PTR(-ENOMEM));
	dev->dev.coherent_dma_mask = dma_mask;
	dev->irqs[0] = irq1;
	dev->irqs[1] = irq2;
	dev->peripheral_id = periphid;
	dev->dev.platform_data = pdata;
	dev->dev.parent = parent;
	int ret = amba_device_add(dev, res);
	if (ret) {
		amba_device_put(dev);
		return static_cast<amba_device *>(ERR_PTR(ret));
	}
	return dev;
}

struct find_data {
	device *parent;
	const char *busid;
	u32 id, mask;
};

int
amba_find_match(device *dev, void *data)
{
	auto *d = static_cast<find_data *>(data);
	amba_device *pcdev = to_amba_device(dev);
	if (d->parent && dev->parent != d->parent)
		return 0;
	if (d->busid && strcmp(dev_name(dev), d->busid))
		return 0;
	return (pcdev->peripheral_id & d->mask) == d->id;
}

__init int
amba_bus_init()
{
	return bus_register(&amba_bustype);
}

} // namespace

bus_type amba_bustype = {
	.name = "amba",
	.dev_groups = amba_dev_groups,
	.match = amba_bus_match,
	.uevent = amba_bus_uevent,
};

void
amba_device_setup(amba_device *dev, const char *name)
{
	device_initialize(&dev->dev);
	if (name)
		(void)dev_set_name(&dev->dev, "%s", name);
	dev->dev.release = amba_device_free;
	dev->dev.bus = &amba_bustype;
	dev->dev.dma_mask = &dev->dev.coherent_dma_mask;
	dev->window.name = dev_name(&dev->dev);
}

amba_device *
amba_device_alloc(const char *name, u32 base, u32 size)
{
	auto *dev = static_cast<amba_device *>(kzalloc(sizeof(amba_device), GFP_KERNEL));
	if (!dev)
		return nullptr;
	amba_device_setup(dev, name);
	dev->window.start = base;
	dev->window.end = base + size - 1;
	dev->window.flags = IORESOURCE_MEM;
	return dev;
}

__init int
amba_device_register(amba_device *dev, resource *parent)
{
	amba_device_setup(dev, dev->dev.init_name);
	dev->dev.init_name = nullptr;
	return amba_device_add(dev, parent);
}

__init int
amba_device_add(amba_device *dev, resource *parent)
{
	if (dev->irqs[0] == no_irq)
		warn_slowpath_null("drivers/amba/bus", __LINE__);
	if (dev->irqs[1] == no_irq)
		warn_slowpath_null("drivers/amba/bus", __LINE__);

	int ret = request_resource(parent, &dev->window);
	if (ret)
		return ret;
	if (!dev->peripheral_id) {
		ret = amba_read_id(dev);
		if (!ret && !dev->peripheral_id)
			ret = -ENODEV;
	}
	if (!ret)
		ret = device_add(&dev->dev);
	if (ret) {
		(void)release_resource(&dev->window);
		return ret;
	}

	if (dev->irqs[0])
		ret = device_create_file(&dev->dev, &dev_attr_irq0);
	if (!ret && dev->irqs[1])
		ret = device_create_file(&dev->dev, &dev_attr_irq1);
	if (ret) {
		// The caller still holds its reference and drops it as after any failure.
		device_del(&dev->dev);
		(void)release_resource(&dev->window);
	}
	return ret;
}

amba_device *
amba_apb_device_add(device *parent, const char *name, u32 base, u32 size, u32 irq1, u32 irq2,
		    void *pdata, u32 periphid)
{
	return amba_device_create(parent, name, base, size, irq1, irq2, pdata, periphid, 0,
				  &iomem_resource);
}

amba_device *
amba_ahb_device_add(device *parent, const char *name, u32 base, u32 size, u32 irq1, u32 irq2,
		    void *pdata, u32 periphid)
{
	return amba_device_create(parent, name, base, size, irq1, irq2, pdata, periphid, ~u64(0),
				  &iomem_resource);
}

amba_device *
amba_apb_device_add_res(device *parent, const char *name, u32 base, u32 size, u32 irq1, u32 irq2,
			void *pdata, u32 periphid, resource *res)
{
	return amba_device_create(parent, name, base, size, irq1, irq2, pdata, periphid, 0, res);
}

amba_device *
amba_ahb_device_add_res(device *parent, const char *name, u32 base, u32 size, u32 irq1, u32 irq2,
			void *pdata, u32 periphid, resource *res)
{
	return amba_device_create(parent, name, base, size, irq1, irq2, pdata, periphid, ~u64(0),
				  res);
}

void
amba_device_put(amba_device *dev)
{
	put_device(&dev->dev);
}

void
amba_device_unregister(amba_device *dev)
{
	device_unregister(&dev->dev);
}

void
amba_device_free(device *dev)
{
	amba_device *d = to_amba_device(dev);
	if (d->window.parent)
		(void)release_resource(&d->window);
	kfree(d);
}

amba_device *
amba_find_device(const char *busid, device *parent, u32 id, u32 mask)
{
	find_data data = {parent, busid, id, mask};
	device *found = bus_find_device(&amba_bustype, nullptr, &data, amba_find_match);
	return found ? to_amba_device(found) : nullptr;
}

int
amba_request_regions(amba_device *dev, const char *name)
{
	if (!name)
		name = dev->dev.driver->name;
	if (!request_mem_region(dev->window.start, resource_size(&dev->window), name))
		return -EBUSY;
	return 0;
}

void
amba_release_regions(amba_device *dev)
{
	release_mem_region(dev->window.start, resource_size(&dev->window));
}

__init int
amba_driver_register(amba_driver *drv)
{
	drv->drv.bus = &amba_bustype;
	if (drv->probe)
		drv->drv.probe = amba_probe_wrapper;
	if (drv->remove)
		drv->drv.remove = amba_remove_wrapper;
	if (drv->shutdown)
		drv->drv.shutdown = amba_shutdown_wrapper;
	return driver_register(&drv->drv);
}

void
amba_driver_unregister(amba_driver *drv)
{
	driver_unregister(&drv->drv);
}

postcore_initcall(amba_bus_init);

} // namespace kernel
