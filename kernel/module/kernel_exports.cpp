// The kernel's services that modules may call, marked here rather than beside their
// definitions because those files also build for the host, which has no export tables.
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/gpio.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/irq/interrupt.h>
#include <kernel/module/export.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <kernel/relay/relay.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/text/vsprintf.h>

namespace kernel {

EXPORT_SYMBOL(__register_chrdev);
EXPORT_SYMBOL(__root_device_register);
EXPORT_SYMBOL(__unregister_chrdev);
EXPORT_SYMBOL(_dev_info);
EXPORT_SYMBOL(copy_to_user);
EXPORT_SYMBOL(copy_from_user);
EXPORT_SYMBOL(debugfs_create_dir);
EXPORT_SYMBOL(debugfs_create_file);
EXPORT_SYMBOL(debugfs_remove);
EXPORT_SYMBOL(debugfs_remove_recursive);
EXPORT_SYMBOL(device_create_file);
EXPORT_SYMBOL(device_remove_file);
EXPORT_SYMBOL(devm_kmalloc);
EXPORT_SYMBOL(devm_request_threaded_irq);
EXPORT_SYMBOL(gpio_free);
EXPORT_SYMBOL(gpio_request_one);
EXPORT_SYMBOL(gpio_to_desc);
EXPORT_SYMBOL(gpiod_set_raw_value);
EXPORT_SYMBOL(msleep);
EXPORT_SYMBOL(param_ops_int);
EXPORT_SYMBOL(printk);
EXPORT_SYMBOL(put_device);
EXPORT_SYMBOL(relay_buf_full);
EXPORT_SYMBOL(relay_buffer_file_operations);
EXPORT_SYMBOL(relay_close);
EXPORT_SYMBOL(relay_flush);
EXPORT_SYMBOL(relay_open);
EXPORT_SYMBOL(relay_reset);
EXPORT_SYMBOL(relay_subbufs_consumed);
EXPORT_SYMBOL(relay_switch_subbuf);
EXPORT_SYMBOL(root_device_unregister);
EXPORT_SYMBOL(scnprintf);
EXPORT_SYMBOL(snprintf);

} // namespace kernel
