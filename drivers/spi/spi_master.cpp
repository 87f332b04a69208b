// SPI masters: allocation with the controller's private area, registration with a bus
// number (dynamic ones count down from 32766), the queue unless the driver queues itself,
// and removal with every device on the master.
#include <kernel/device/device_class.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <kernel/printk/printk.h>

#include "spi_internal.h"

namespace kernel {

mutex spi_board_lock = MUTEX_INITIALIZER(spi_board_lock);
list_link spi_master_list = {&spi_master_list, &spi_master_list};

namespace {

// Board descriptions: none are registered by this system (board_lock).
list_link board_list = {&board_list, &board_list};

struct board_info_record {
	list_link list;
	spi_board_entry entry;
};

int dynamic_bus_number = 32767;	// board_lock; the first dynamic bus is 32766

void
spi_master_release(device *dev)
{
	spi_master *master = container_of(dev, spi_master, dev);
	if (master->dev.parent)
		put_device(master->dev.parent);
	kfree(master);
}

int
unregister_child(device *dev, void *)
{
	spi_unregister_device(container_of(dev, spi_device, dev));
	return 0;
}

int
match_bus_number(device *dev, const void *data)
{
	return container_of(dev, spi_master, dev)->bus_number == *static_cast<const u16 *>(data);
}

void
devm_unregister(void *data)
{
	spi_unregister_master(static_cast<spi_master *>(data));
}

} // namespace

device_class spi_master_class = {
	.name = "spi_master",
	.dev_release = spi_master_release,
};

spi_master *
spi_alloc_master(device *dev, size_t size)
{
	if (!dev)
		return nullptr;
	auto *master = static_cast<spi_master *>(kzalloc(sizeof(spi_master) + size, GFP_KERNEL));
	if (!master)
		return nullptr;
	device_initialize(&master->dev);
	master->bus_number = -1;
	master->chip_selects = 1;
	master->dev.class_ = &spi_master_class;
	master->dev.parent = get_device(dev);
	dev_set_drvdata(&master->dev, master + 1);
	return master;
}
EXPORT_SYMBOL(spi_alloc_master);

int
spi_register_master(spi_master *master)
{
	if (!master->dev.parent)
		return -ENODEV;
	if (!master->chip_selects)
		return -EINVAL;
	if (master->bus_number < 0) {
		mutex_guard guard(&spi_board_lock);
		master->bus_number = s16(--dynamic_bus_number);
	}
	mutex_init(&master->bus_lock_mutex);
	master->bus_locked = false;
	init_completion(&master->transfer_done);
	if (!master->dma_piece_max)
		master->dma_piece_max = 2147483647;
	int error = dev_set_name(&master->dev, "spi%u", unsigned(master->bus_number));
	if (!error)
		error = device_add(&master->dev);
	if (error)
		return error;
	if (master->transfer_op) {
		dev_info(&master->dev, "master is unqueued, this is deprecated\n");
	} else {
		error = spi_master_initialize_queue(master);
		if (error) {
			device_del(&master->dev);
			return error;
		}
	}
	mutex_guard guard(&spi_board_lock);
	list_add_tail(&master->list, &spi_master_list);
	board_info_record *bi;
	list_for_each_entry(bi, &board_list, list) {
		if (bi->entry.bus_number != u16(master->bus_number))
			continue;
		if (!spi_new_device(master, &bi->entry))
			dev_err(&master->dev, "can't create new device for %s\n",
				bi->entry.modalias);
	}
	return 0;
}
EXPORT_SYMBOL(spi_register_master);

int
devm_spi_register_master(device *dev, spi_master *master)
{
	int error = spi_register_master(master);
	if (error)
		return error;
	error = devm_add_action(dev, devm_unregister, master);
	if (error)
		spi_unregister_master(master);
	return error;
}
EXPORT_SYMBOL(devm_spi_register_master);

void
spi_unregister_master(spi_master *master)
{
	if (master->queued && spi_destroy_queue(master))
		dev_err(&master->dev, "queue remove failed\n");
	{
		mutex_guard guard(&spi_board_lock);
		list_del(&master->list);
	}
	(void)device_for_each_child(&master->dev, nullptr, unregister_child);
	device_unregister(&master->dev);
}
EXPORT_SYMBOL(spi_unregister_master);

spi_master *
spi_busnum_to_master(u16 bus_num)
{
	device *dev = class_find_device(&spi_master_class, nullptr, &bus_num, match_bus_number);
	return dev ? container_of(dev, spi_master, dev) : nullptr;
}
EXPORT_SYMBOL(spi_busnum_to_master);

int
spi_master_suspend(spi_master *master)
{
	if (!master->queued)
		return 0;
	int error = spi_stop_queue(master);
	if (error)
		dev_err(&master->dev, "queue stop failed\n");
	return error;
}
EXPORT_SYMBOL(spi_master_suspend);

int
spi_master_resume(spi_master *master)
{
	if (!master->queued)
		return 0;
	int error = spi_start_queue(master);
	if (error)
		dev_err(&master->dev, "queue restart failed\n");
	return error;
}
EXPORT_SYMBOL(spi_master_resume);

} // namespace kernel
