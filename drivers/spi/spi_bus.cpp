// The bus "spi": chip drivers matched by their id table or name against a device's
// modalias, the devices at chip selects of a master, and their mode set-up. Start-up
// registers the bus and the class "spi_master" (spi_master.cpp).
#include <kernel/device/device_class.h>
#include <kernel/device/gpio.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "spi_internal.h"

namespace kernel {

extern device_class spi_master_class;
extern void *spi_shared_buffer;

namespace {

spi_device *
to_spi(device *dev)
{
	return container_of(dev, spi_device, dev);
}

spi_driver *
to_spi_driver(device_driver *drv)
{
	return container_of(drv, spi_driver, driver);
}

const spi_device_id *
match_id(const spi_device_id *id, const spi_device *spi)
{
	for (; id && id->name[0]; id++)
		if (!strcmp(spi->modalias, id->name))
			return id;
	return nullptr;
}

int
spi_match(device *dev, device_driver *drv)
{
	const spi_device *spi = to_spi(dev);
	const spi_driver *sdrv = to_spi_driver(drv);
	if (sdrv->ids)
		return match_id(sdrv->ids, spi) != nullptr;
	return !strcmp(spi->modalias, drv->name);
}

int
spi_uevent(device *dev, uevent_environment *env)
{
	return add_uevent_var(env, "MODALIAS=%s%s", "spi:", to_spi(dev)->modalias);
}

ssize_t
modalias_show(device *dev, const device_file *, char *buf)
{
	return snprintf(buf, 4096, "%s%s\n", "spi:", to_spi(dev)->modalias);
}

const device_file modalias_file = {{"modalias", 0444}, modalias_show, nullptr};
sysfs_attribute *spi_dev_attrs[] = {const_cast<sysfs_attribute *>(&modalias_file.attr), nullptr};
const sysfs_attribute_set spi_dev_group = {nullptr, nullptr, spi_dev_attrs, nullptr};
const sysfs_attribute_set *spi_dev_groups[] = {&spi_dev_group, nullptr};

int
driver_probe(device *dev)
{
	return to_spi_driver(dev->driver)->probe(to_spi(dev));
}

int
driver_remove(device *dev)
{
	return to_spi_driver(dev->driver)->remove(to_spi(dev));
}

void
driver_shutdown(device *dev)
{
	to_spi_driver(dev->driver)->shutdown(to_spi(dev));
}

void
spi_device_release(device *dev)
{
	spi_device *spi = to_spi(dev);
	if (spi->master->cleanup_op)
		spi->master->cleanup_op(spi);
	put_device(&spi->master->dev);
	kfree(spi);
}

mutex spi_add_lock = MUTEX_INITIALIZER(spi_add_lock);

int
chip_select_taken(device *dev, void *data)
{
	const spi_device *spi = to_spi(dev);
	const spi_device *wanted = static_cast<const spi_device *>(data);
	return dev->bus == &spi_bus_type && spi != wanted &&
	       spi->chip_select_no == wanted->chip_select_no;
}

void
set_chip_select_level(spi_device *spi, bool level)
{
	if (spi->chip_select_gpio >= 0)
		gpiod_set_raw_value(gpio_to_desc(spi->chip_select_gpio), level);
	else if (spi->master->set_chip_select)
		spi->master->set_chip_select(spi, level);
}

__init int
spi_init()
{
	spi_shared_buffer = kmalloc(SPI_NAME_SIZE, GFP_KERNEL);
	if (!spi_shared_buffer)
		return -ENOMEM;
	int error = bus_register(&spi_bus_type);
	if (error)
		goto free_buffer;
	error = class_register(&spi_master_class);
	if (!error)
		return 0;
	bus_unregister(&spi_bus_type);
free_buffer:
	kfree(spi_shared_buffer);
	spi_shared_buffer = nullptr;
	return error;
}
postcore_initcall(spi_init);

} // namespace

bus_type spi_bus_type = {
	.name = "spi",
	.dev_groups = spi_dev_groups,
	.match = spi_match,
	.uevent = spi_uevent,
};
EXPORT_SYMBOL(spi_bus_type);

// Drives the chip select to its active level (assert) or away from it.
void
spi_set_cs(spi_device *spi, bool assert)
{
	const bool high = spi->mode & SPI_CS_HIGH;
	set_chip_select_level(spi, assert ? high : !high);
}

int
spi_register_driver(spi_driver *sdrv)
{
	sdrv->driver.bus = &spi_bus_type;
	if (sdrv->probe)
		sdrv->driver.probe = driver_probe;
	if (sdrv->remove)
		sdrv->driver.remove = driver_remove;
	if (sdrv->shutdown)
		sdrv->driver.shutdown = driver_shutdown;
	return driver_register(&sdrv->driver);
}
EXPORT_SYMBOL(spi_register_driver);

void
spi_unregister_driver(spi_driver *sdrv)
{
	driver_unregister(&sdrv->driver);
}
EXPORT_SYMBOL(spi_unregister_driver);

const spi_device_id *
spi_get_device_id(const spi_device *spi)
{
	if (!spi->dev.driver)
		return nullptr;
	return match_id(container_of(spi->dev.driver, spi_driver, driver)->ids, spi);
}
EXPORT_SYMBOL(spi_get_device_id);

spi_device *
spi_alloc_device(spi_master *master)
{
	if (!get_device(&master->dev))
		return nullptr;
	auto *spi = static_cast<spi_device *>(kzalloc(sizeof(spi_device), GFP_KERNEL));
	if (!spi) {
		put_device(&master->dev);
		return nullptr;
	}
	spi->master = master;
	device_initialize(&spi->dev);
	spi->dev.parent = &master->dev;
	spi->dev.bus = &spi_bus_type;
	spi->dev.release = spi_device_release;
	spi->chip_select_gpio = -2;
	return spi;
}
EXPORT_SYMBOL(spi_alloc_device);

int
spi_setup(spi_device *spi)
{
	const u16 mode = spi->mode;
	if (((mode & SPI_TX_DUAL) && (mode & SPI_TX_QUAD)) ||
	    ((mode & SPI_RX_DUAL) && (mode & SPI_RX_QUAD))) {
		dev_err(&spi->dev, "setup: can not select dual and quad at the same time\n");
		return -EINVAL;
	}
	constexpr u16 multi = SPI_TX_DUAL | SPI_TX_QUAD | SPI_RX_DUAL | SPI_RX_QUAD;
	if ((mode & SPI_3WIRE) && (mode & multi))
		return -EINVAL;
	u16 bad = mode & ~spi->master->supported_modes;
	if (bad & multi) {
		dev_warn(&spi->dev, "setup: ignoring unsupported mode bits %x\n", bad & multi);
		spi->mode &= u16(~(bad & multi));
		bad &= u16(~multi);
	}
	if (bad) {
		dev_err(&spi->dev, "setup: unsupported mode bits %x\n", bad);
		return -EINVAL;
	}
	if (!spi->word_bits)
		spi->word_bits = 8;
	if (!spi->speed_max_hz)
		spi->speed_max_hz = spi->master->speed_max_hz;
	return spi->master->setup_op ? spi->master->setup_op(spi) : 0;
}
EXPORT_SYMBOL(spi_setup);

int
spi_add_device(spi_device *spi)
{
	spi_master *master = spi->master;
	if (spi->chip_select_no >= master->chip_selects) {
		dev_err(&master->dev, "cs%d >= max %d\n", spi->chip_select_no,
			master->chip_selects);
		return -EINVAL;
	}
	int error = dev_set_name(&spi->dev, "%s.%u", dev_name(&master->dev),
				 spi->chip_select_no);
	if (error)
		return error;
	mutex_guard guard(&spi_add_lock);
	if (device_for_each_child(&master->dev, spi, chip_select_taken)) {
		dev_err(&master->dev, "chipselect %d already in use\n", spi->chip_select_no);
		return -EBUSY;
	}
	if (master->chip_select_gpios)
		spi->chip_select_gpio = master->chip_select_gpios[spi->chip_select_no];
	error = spi_setup(spi);
	if (error < 0) {
		dev_err(&master->dev, "can't setup %s, status %d\n", dev_name(&spi->dev), error);
		return error;
	}
	error = device_add(&spi->dev);
	if (error < 0)
		dev_err(&master->dev, "can't add %s, status %d\n", dev_name(&spi->dev), error);
	return error;
}
EXPORT_SYMBOL(spi_add_device);

spi_device *
spi_new_device(spi_master *master, const spi_board_entry *chip)
{
	spi_device *spi = spi_alloc_device(master);
	if (!spi)
		return nullptr;
	if (strnlen(chip->modalias, SPI_NAME_SIZE) >= SPI_NAME_SIZE)
		printk(KERN_WARNING "spi: modalias of %s cut to %u bytes\n", dev_name(&master->dev),
		       unsigned(SPI_NAME_SIZE - 1));
	spi->chip_select_no = u8(chip->chip_select);
	spi->speed_max_hz = chip->speed_max_hz;
	spi->mode = chip->mode;
	spi->irq = chip->irq;
	strlcpy(spi->modalias, chip->modalias, sizeof(spi->modalias));
	spi->dev.platform_data = const_cast<void *>(chip->platform_data);
	spi->ctrl_data = chip->ctrl_data;
	if (spi_add_device(spi) < 0) {
		put_device(&spi->dev);
		return nullptr;
	}
	return spi;
}
EXPORT_SYMBOL(spi_new_device);

void
spi_unregister_device(spi_device *spi)
{
	if (spi)
		device_unregister(&spi->dev);
}
EXPORT_SYMBOL(spi_unregister_device);

} // namespace kernel
