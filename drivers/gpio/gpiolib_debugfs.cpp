// The debugfs file "gpio": one block per chip in list order (blocks after the first are
// preceded by an empty line) listing the requested lines with their label, direction, level
// and interrupt use. The iterator holds the GPIO lock only while it steps through the list.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/gpio.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <lib/compiler.h>

#include "gpiolib.h"

namespace kernel {

using namespace gpio_line_bit;

namespace {

void *
chip_seq_start(seq_file *m, s64 *pos)
{
	// The separator printed before the block: nothing before the first.
	m->private_data = const_cast<char *>(*pos ? "\n" : "");
	irq_guard guard;
	s64 index = *pos;
	gpiochip *chip;
	list_for_each_entry(chip, &gpio_chips, list) {
		if (index-- == 0)
			return chip;
	}
	return nullptr;
}

void *
chip_seq_next(seq_file *m, void *v, s64 *pos)
{
	irq_guard guard;
	gpiochip *chip = static_cast<gpiochip *>(v);
	++*pos;
	m->private_data = const_cast<char *>("\n");
	if (list_is_last(&chip->list, &gpio_chips))
		return nullptr;
	return list_entry(chip->list.next, gpiochip, list);
}

void
chip_seq_stop(seq_file *, void *)
{
}

void
lines_show(seq_file *m, gpiochip *chip)
{
	for (unsigned i = 0; i < chip->ngpio; i++) {
		gpio_line *desc = &chip->lines[i];
		if (!gpio_line_test(desc, requested))
			continue;
		(void)gpiod_get_direction(desc);
		const char *level = "?  ";
		if (chip->get)
			level = chip->get(chip, i) ? "hi" : "lo";
		seq_printf(m, " gpio-%-3d (%-20.20s) %s %s %s", chip->base + int(i), desc->label,
			   gpio_line_test(desc, is_output) ? "out" : "in ", level,
			   gpio_line_test(desc, irq_locked) ? "IRQ" : "   ");
		seq_printf(m, "\n");
	}
}

int
chip_seq_show(seq_file *m, void *v)
{
	gpiochip *chip = static_cast<gpiochip *>(v);
	seq_printf(m, "%sGPIOs %d-%d", static_cast<const char *>(m->private_data), chip->base,
		   chip->base + chip->ngpio - 1);
	if (chip->dev) {
		const char *bus = chip->dev->bus ? chip->dev->bus->name : "no-bus";
		seq_printf(m, ", %s/%s", bus, dev_name(chip->dev));
	}
	if (chip->label)
		seq_printf(m, ", %s", chip->label);
	if (chip->cansleep)
		seq_printf(m, ", can sleep");
	seq_printf(m, ":\n");
	if (chip->dbg_show)
		chip->dbg_show(m, chip);
	else
		lines_show(m, chip);
	return 0;
}

const seq_operations chip_seq_operations = {
	.start = chip_seq_start,
	.stop = chip_seq_stop,
	.next = chip_seq_next,
	.show = chip_seq_show,
};

int
gpio_dump_open(inode *, file *f)
{
	return seq_open(f, &chip_seq_operations);
}

const file_operations gpio_dump_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = gpio_dump_open,
	.release = seq_release,
};

__init int
gpio_debugfs_init()
{
	(void)debugfs_create_file("gpio", S_IFREG | 0444, nullptr, nullptr,
				  &gpio_dump_file_operations);
	return 0;
}

} // namespace

subsys_initcall(gpio_debugfs_init);

} // namespace kernel
