// The GPIO sysfs interface, the class "gpio" (/sys/class/gpio): user space writes a number
// to "export" to get the line's node "gpio<N>" with "value", "active_low", "direction" and,
// for lines with an interrupt, "edge"; it gives the line back through "unexport". Every
// chip has a read-only node "gpiochip<base>" telling its range.
//
// gpio_sysfs_mutex serialises node creation and removal and every read and write of a line
// node's files; it is taken before the GPIO lock, never inside it. While edge events are
// armed, the line keeps a reference on its "value" node, recorded in gpio_value_nodes under
// the identifier stored in the line's flags (bits 16-31); the interrupt handler notifies
// that node, which wakes poll(2) on the file.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/gpio.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/tree/idr.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "gpiolib.h"

namespace kernel {

using namespace gpio_line_bit;

namespace {

mutex gpio_sysfs_mutex = MUTEX_INITIALIZER(gpio_sysfs_mutex);
idr gpio_value_nodes;
bool gpio_class_registered;

constexpr unsigned long GPIO_VALUE_NODE_MASK = 0xfffful << GPIO_LINE_VALUE_NODE_SHIFT;

struct edge_word {
	const char *name;
	unsigned long bits;
};

constexpr edge_word edge_words[] = {
	{"none", 0},
	{"falling", 1ul << edge_falling},
	{"rising", 1ul << edge_rising},
	{"both", (1ul << edge_falling) | (1ul << edge_rising)},
};

gpio_line *
line_of(device *dev)
{
	return static_cast<gpio_line *>(dev_get_drvdata(dev));
}

unsigned
value_node_id(const gpio_line *desc)
{
	return unsigned((desc->flags & GPIO_VALUE_NODE_MASK) >> GPIO_LINE_VALUE_NODE_SHIFT);
}

// Stores id in bits 16-31, one atomic step on the shared word.
void
value_node_id_set(gpio_line *desc, unsigned id)
{
	irq_guard guard;
	desc->flags = (desc->flags & ~GPIO_VALUE_NODE_MASK) |
		      (static_cast<unsigned long>(id) << GPIO_LINE_VALUE_NODE_SHIFT);
}

int
gpio_edge_irq(unsigned, void *cookie)
{
	kernfs_notify(static_cast<kernfs_node *>(cookie));
	return IRQ_CLAIMED;
}

void
value_node_forget(gpio_line *desc, kernfs_node *node)
{
	if (unsigned id = value_node_id(desc))
		idr_remove(&gpio_value_nodes, int(id));
	value_node_id_set(desc, 0);
	kernfs_put(node);
}

// Arms the interrupt of the line for the requested edge bits (0 disarms). Under
// gpio_sysfs_mutex.
int
gpio_setup_edge_irq(gpio_line *desc, device *dev, unsigned long bits)
{
	if ((desc->flags & GPIO_LINE_EDGE_MASK) == bits)
		return 0;
	if (!desc->chip)
		return -EIO;	// the chip went away under armed edges
	int irq = gpiod_to_irq(desc);
	if (irq < 0)
		return -EIO;
	unsigned id = value_node_id(desc);
	kernfs_node *node = id ? static_cast<kernfs_node *>(idr_lookup(&gpio_value_nodes, int(id)))
			       : nullptr;
	if (node)
		free_irq(unsigned(irq), node);
	gpio_line_clear(desc, edge_falling);
	gpio_line_clear(desc, edge_rising);

	if (!bits) {
		gpio_unlock_as_irq(desc->chip, gpio_line_offset(desc));
		value_node_forget(desc, node);
		return 0;
	}

	// The trigger follows the logical level: active-low swaps the edges.
	const bool low = gpio_line_test(desc, active_low);
	u32 flags = IRQ_REQ_SHARED;
	if (bits & (1ul << edge_falling))
		flags |= low ? IRQ_REQ_TRIGGER_RISING : IRQ_REQ_TRIGGER_FALLING;
	if (bits & (1ul << edge_rising))
		flags |= low ? IRQ_REQ_TRIGGER_FALLING : IRQ_REQ_TRIGGER_RISING;

	if (!node) {
		node = kernfs_find_and_get(dev->kobj.node, "value");
		if (!node)
			return -ENODEV;
		int new_id = idr_alloc(&gpio_value_nodes, node, 1, 0, GFP_KERNEL);
		if (new_id < 0) {
			kernfs_put(node);
			return new_id;
		}
		// Only 16 bits hold the identifier: one that does not fit is given back before
		// it is stored, so that the truncated number never names another line's node.
		if (unsigned(new_id) > 0xffff) {
			idr_remove(&gpio_value_nodes, new_id);
			kernfs_put(node);
			return -ERANGE;
		}
		value_node_id_set(desc, unsigned(new_id));
	}

	int ret = request_any_context_irq(unsigned(irq), gpio_edge_irq, flags, "gpiolib", node);
	if (ret < 0) {
		value_node_forget(desc, node);
		return ret;
	}
	ret = gpio_lock_as_irq(desc->chip, gpio_line_offset(desc));
	if (ret < 0) {
		printk(KERN_WARNING "gpio-%d (%s): failed to flag the GPIO for IRQ\n",
		       desc_to_gpio(desc), gpio_line_label(desc));
		free_irq(unsigned(irq), node);
		value_node_forget(desc, node);
		return ret;
	}
	if (bits & (1ul << edge_falling))
		gpio_line_set(desc, edge_falling);
	if (bits & (1ul << edge_rising))
		gpio_line_set(desc, edge_rising);
	return 0;
}

int
gpio_set_active_low_flag(gpio_line *desc, device *dev, int value)
{
	if (!!value == gpio_line_test(desc, active_low))
		return 0;
	if (value)
		gpio_line_set(desc, active_low);
	else
		gpio_line_clear(desc, active_low);
	// An armed single edge follows the new polarity: re-arm it.
	const unsigned long edges = desc->flags & GPIO_LINE_EDGE_MASK;
	if (dev && (edges == (1ul << edge_falling) || edges == (1ul << edge_rising))) {
		int status = gpio_setup_edge_irq(desc, dev, 0);
		if (!status)
			status = gpio_setup_edge_irq(desc, dev, edges);
		return status;
	}
	return 0;
}

// ---- The files of a line node ----

// Runs op on the line of dev under the mutex, or answers -EIO once the node is going.
template <typename op_fn>
ssize_t
line_file_op(device *dev, op_fn op)
{
	gpio_line *desc = line_of(dev);
	mutex_lock(&gpio_sysfs_mutex);
	ssize_t status = gpio_line_test(desc, exported) ? op(desc) : -EIO;
	mutex_unlock(&gpio_sysfs_mutex);
	return status;
}

ssize_t
value_show(device *dev, const device_file *, char *buf)
{
	return line_file_op(dev, [buf](gpio_line *desc) -> ssize_t {
		return scnprintf(buf, 4096, "%d\n", gpiod_get_value_cansleep(desc));
	});
}

ssize_t
value_store(device *dev, const device_file *, const char *buf, size_t count)
{
	return line_file_op(dev, [buf, count](gpio_line *desc) -> ssize_t {
		if (!gpio_line_test(desc, is_output))
			return -EPERM;
		long value;
		int status = kstrtol(buf, 0, &value);
		if (status)
			return status;
		gpiod_set_value_cansleep(desc, value != 0);
		return ssize_t(count);
	});
}

ssize_t
direction_show(device *dev, const device_file *, char *buf)
{
	return line_file_op(dev, [buf](gpio_line *desc) -> ssize_t {
		(void)gpiod_get_direction(desc);
		return scnprintf(buf, 4096, "%s\n", gpio_line_test(desc, is_output) ? "out" : "in");
	});
}

// The raw direction operations: active-low does not apply to "high" and "low".
ssize_t
direction_store(device *dev, const device_file *, const char *buf, size_t count)
{
	return line_file_op(dev, [buf, count](gpio_line *desc) -> ssize_t {
		int status;
		if (sysfs_streq(buf, "high"))
			status = gpiod_direction_output_raw(desc, 1);
		else if (sysfs_streq(buf, "out") || sysfs_streq(buf, "low"))
			status = gpiod_direction_output_raw(desc, 0);
		else if (sysfs_streq(buf, "in"))
			status = gpiod_direction_input(desc);
		else
			status = -EINVAL;
		return status ? status : ssize_t(count);
	});
}

ssize_t
active_low_show(device *dev, const device_file *, char *buf)
{
	return line_file_op(dev, [buf](gpio_line *desc) -> ssize_t {
		return scnprintf(buf, 4096, "%d\n", int(gpio_line_test(desc, active_low)));
	});
}

ssize_t
active_low_store(device *dev, const device_file *, const char *buf, size_t count)
{
	return line_file_op(dev, [dev, buf, count](gpio_line *desc) -> ssize_t {
		long value;
		int status = kstrtol(buf, 0, &value);
		if (!status)
			status = gpio_set_active_low_flag(desc, dev, value != 0);
		return status ? status : ssize_t(count);
	});
}

ssize_t
edge_show(device *dev, const device_file *, char *buf)
{
	return line_file_op(dev, [buf](gpio_line *desc) -> ssize_t {
		const unsigned long bits = desc->flags & GPIO_LINE_EDGE_MASK;
		for (const edge_word &w : edge_words)
			if (w.bits == bits)
				return scnprintf(buf, 4096, "%s\n", w.name);
		return 0;
	});
}

ssize_t
edge_store(device *dev, const device_file *, const char *buf, size_t count)
{
	const edge_word *word = nullptr;
	for (const edge_word &w : edge_words)
		if (sysfs_streq(buf, w.name))
			word = &w;
	if (!word)
		return -EINVAL;
	return line_file_op(dev, [dev, word, count](gpio_line *desc) -> ssize_t {
		int status = gpio_setup_edge_irq(desc, dev, word->bits);
		return status ? status : ssize_t(count);
	});
}

const device_file value_file = {{"value", 0644}, value_show, value_store};
const device_file direction_file = {{"direction", 0644}, direction_show, direction_store};
const device_file active_low_file = {{"active_low", 0644}, active_low_show, active_low_store};
const device_file edge_file = {{"edge", 0644}, edge_show, edge_store};

// ---- The files of a chip node ----

gpiochip *
chip_of(device *dev)
{
	return static_cast<gpiochip *>(dev_get_drvdata(dev));
}

ssize_t
chip_base_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, 4096, "%d\n", chip_of(dev)->base);
}

ssize_t
chip_label_show(device *dev, const device_file *, char *buf)
{
	const char *label = chip_of(dev)->label;
	return scnprintf(buf, 4096, "%s\n", label ? label : "");
}

ssize_t
chip_ngpio_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, 4096, "%u\n", unsigned(chip_of(dev)->ngpio));
}

device_file chip_base_file = {{"base", 0444}, chip_base_show, nullptr};
device_file chip_label_file = {{"label", 0444}, chip_label_show, nullptr};
device_file chip_ngpio_file = {{"ngpio", 0444}, chip_ngpio_show, nullptr};

sysfs_attribute *chip_attributes[] = {&chip_base_file.attr, &chip_label_file.attr,
				      &chip_ngpio_file.attr, nullptr};
const sysfs_attribute_set chip_group = {nullptr, nullptr, chip_attributes, nullptr};
const sysfs_attribute_set *chip_groups[] = {&chip_group, nullptr};

// ---- The class files ----

// A line number in any base with a prefix, a trailing newline accepted; gpio_to_desc warns
// for numbers outside the table.
gpio_line *
line_from_text(const char *buf, const char *function, int *status)
{
	long number;
	*status = kstrtol(buf, 0, &number);
	if (*status)
		return nullptr;
	gpio_line *desc = gpio_to_desc(int(number));
	if (!desc) {
		printk(KERN_WARNING "%s: invalid GPIO %ld\n", function, number);
		*status = -EINVAL;
	}
	return desc;
}

ssize_t
export_store(device_class *, const class_file *, const char *buf, size_t count)
{
	int status;
	gpio_line *desc = line_from_text(buf, "export_store", &status);
	if (!desc)
		return status;
	status = gpiod_request(desc, "sysfs");
	if (status < 0)
		return status == -EPROBE_DEFER ? -ENODEV : status;
	status = gpiod_export(desc, true);
	if (status < 0) {
		gpiod_unrequest(desc);
		return status;
	}
	gpio_line_set(desc, user_exported);
	return ssize_t(count);
}

ssize_t
unexport_store(device_class *, const class_file *, const char *buf, size_t count)
{
	int status;
	gpio_line *desc = line_from_text(buf, "unexport_store", &status);
	if (!desc)
		return status;
	// Test-and-clear, so that this and the chip's removal release a line once. A line a
	// driver exported is not user space's to give back.
	if (!gpio_line_test_and_clear(desc, user_exported))
		return -EINVAL;
	gpiod_unrequest(desc);
	return ssize_t(count);
}

const class_file gpio_class_files[] = {
	{{"export", 0200}, nullptr, export_store},
	{{"unexport", 0200}, nullptr, unexport_store},
	{{nullptr, 0}, nullptr, nullptr},
};

device_class gpio_class = {
	.name = "gpio",
	.owner = nullptr,
	.class_attrs = gpio_class_files,
	.dev_groups = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.ns_type = nullptr,
	.namespace_tag = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

int
match_drvdata(device *dev, const void *data)
{
	return dev_get_drvdata(dev) == data;
}

// The class device whose driver data is data, with a reference; null when none.
device *
node_find(const void *data)
{
	return gpio_class_registered ? class_find_device(&gpio_class, nullptr, data, match_drvdata)
				     : nullptr;
}

device *
line_node_create(gpio_line *desc, gpiochip *chip)
{
	const unsigned offset = gpio_line_offset(desc);
	const int number = desc_to_gpio(desc);
	if (chip->names && chip->names[offset]) {
		char name[64];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
		scnprintf(name, sizeof name, chip->names[offset], number);
#pragma clang diagnostic pop
		return device_create(&gpio_class, chip->dev, 0, desc, "%s", name);
	}
	return device_create(&gpio_class, chip->dev, 0, desc, "gpio%u", unsigned(number));
}

int
line_node_files_create(device *dev, gpio_line *desc, bool direction_may_change)
{
	int status = device_create_file(dev, &value_file);
	if (!status)
		status = device_create_file(dev, &active_low_file);
	if (!status && direction_may_change)
		status = device_create_file(dev, &direction_file);
	if (!status && gpiod_to_irq(desc) >= 0 &&
	    (direction_may_change || !gpio_line_test(desc, is_output)))
		status = device_create_file(dev, &edge_file);
	return status;
}

} // namespace

int
gpiod_export(gpio_line *desc, bool direction_may_change)
{
	if (!gpio_class_registered)
		return -ENOENT;
	if (!desc)
		return -EINVAL;
	mutex_lock(&gpio_sysfs_mutex);
	gpiochip *chip = desc->chip;
	int status = 0;
	if (!chip || !chip->node_created) {
		status = -ENODEV;
	} else if (!gpio_line_test(desc, requested) || gpio_line_test(desc, exported)) {
		status = -EPERM;
	} else {
		if (!chip->direction_input || !chip->direction_output)
			direction_may_change = false;
		device *dev = line_node_create(desc, chip);
		if (IS_ERR(dev)) {
			status = int(PTR_ERR(dev));
		} else {
			status = line_node_files_create(dev, desc, direction_may_change);
			if (status)
				device_unregister(dev);
			else
				gpio_line_set(desc, exported);
		}
	}
	mutex_unlock(&gpio_sysfs_mutex);
	return status;
}

void
gpiod_unexport(gpio_line *desc)
{
	if (!desc) {
		printk(KERN_WARNING "%s: invalid GPIO\n", "gpiod_unexport");
		return;
	}
	mutex_lock(&gpio_sysfs_mutex);
	device *dev = nullptr;
	if (gpio_line_test(desc, exported)) {
		dev = node_find(desc);
		if (dev) {
			(void)gpio_setup_edge_irq(desc, dev, 0);
			gpio_line_clear(desc, exported);
		}
	}
	mutex_unlock(&gpio_sysfs_mutex);
	if (dev) {
		device_remove_file(dev, &edge_file);
		device_remove_file(dev, &direction_file);
		device_unregister(dev);
		put_device(dev);
	}
}

int
gpiod_export_link(device *dev, const char *name, gpio_line *desc)
{
	if (!desc) {
		printk(KERN_WARNING "%s: invalid GPIO\n", "gpiod_export_link");
		return -EINVAL;
	}
	if (!gpio_line_test(desc, exported))
		return -EINVAL;
	device *node = node_find(desc);
	if (!node)
		return -ENODEV;
	int status = sysfs_create_link(&dev->kobj, &node->kobj, name);
	put_device(node);
	return status;
}

int
gpiod_sysfs_set_active_low(gpio_line *desc, int value)
{
	if (!desc) {
		printk(KERN_WARNING "%s: invalid GPIO\n", "gpiod_sysfs_set_active_low");
		return -EINVAL;
	}
	mutex_lock(&gpio_sysfs_mutex);
	device *dev = nullptr;
	int status = 0;
	if (gpio_line_test(desc, exported)) {
		dev = node_find(desc);
		if (!dev)
			status = -ENODEV;
	}
	if (!status)
		status = gpio_set_active_low_flag(desc, dev, value);
	mutex_unlock(&gpio_sysfs_mutex);
	if (dev)
		put_device(dev);
	return status;
}

__init int
gpiochip_sysfs_export(gpiochip *chip)
{
	// Chips registered before the class are exported by gpio_sysfs_init.
	if (!gpio_class_registered)
		return 0;
	mutex_lock(&gpio_sysfs_mutex);
	device *dev = device_create_with_groups(&gpio_class, chip->dev, 0, chip, chip_groups,
						"gpiochip%d", chip->base);
	chip->node_created = !IS_ERR(dev);
	mutex_unlock(&gpio_sysfs_mutex);
	return IS_ERR(dev) ? int(PTR_ERR(dev)) : 0;
}

void
gpiochip_sysfs_unexport(gpiochip *chip)
{
	mutex_lock(&gpio_sysfs_mutex);
	device *dev = node_find(chip);
	if (dev) {
		put_device(dev);
		device_unregister(dev);
		chip->node_created = false;
	}
	mutex_unlock(&gpio_sysfs_mutex);
	// The lines user space exported go with the chip.
	for (unsigned i = 0; i < chip->ngpio; i++) {
		gpio_line *desc = &chip->lines[i];
		if (gpio_line_test_and_clear(desc, user_exported))
			gpiod_unrequest(desc);
	}
}

namespace {

__init int
gpio_sysfs_init()
{
	idr_init(&gpio_value_nodes);
	int status = class_register(&gpio_class);
	if (status)
		return status;
	gpio_class_registered = true;
	// Chips that registered before the class get their nodes now, outside the GPIO lock.
	u32 irq = local_irq_save();
	gpiochip *chip;
	list_for_each_entry(chip, &gpio_chips, list) {
		if (chip->node_created)
			continue;
		local_irq_restore(irq);
		status = gpiochip_sysfs_export(chip);
		irq = local_irq_save();
	}
	local_irq_restore(irq);
	return status;
}

} // namespace

postcore_initcall(gpio_sysfs_init);

} // namespace kernel
