// The GPIO core: the table of 512 line records, chip registration into the number space,
// claiming and releasing lines, directions and values.
//
// The GPIO lock is "interrupts off" (one processor): it guards the chip list and each claim
// and release sequence, and is dropped around the chip's request, free and get_direction,
// which may sleep. Other chip operations run without it. Flag bits change only by atomic
// read-modify-write, so sysfs, interrupt set-up and consumers may share a line's word.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/gpio.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/compiler.h>

#include "gpiolib.h"

namespace kernel {

using namespace gpio_line_bit;

// Maps line numbers to chip operations through one static table: a line's index is its global
// number, and each registered chip owns a consecutive slice of it. Registration places a chip in
// the sorted list, binds its slice and then creates its sysfs node. A consumer claims a line, sets
// its direction, reads or drives it and releases it; the flag bits carry what these steps share.
// Logical calls apply active-low first and then join the raw path, where open drain and open
// source are resolved.
gpio_line gpio_line_table[GPIO_LINE_COUNT];
// Linked to itself, the head is an empty list from the start, so chips can register before any
// set-up code runs. The rising base order lets the range checks look at neighbours only.
list_link gpio_chips = {&gpio_chips, &gpio_chips};

namespace {

constexpr char gpiolib_file[] = "drivers/gpio/gpiolib";

void
invalid_gpio_warn(const char *function)
{
	printk(KERN_WARNING "%s: invalid GPIO\n", function);
}

// The text goes through "%s", so a percent sign in it is printed as it stands. A chip without a
// device logs without a device name.
void
chip_report(gpiochip *chip, bool critical, const char *text)
{
	if (chip->dev) {
		(critical ? dev_crit : dev_err)(chip->dev, "%s", text);
		return;
	}
	printk(critical ? KERN_CRIT "%s" : KERN_ERR "%s", text);
}

// The highest free range of ngpio numbers, or -ENOSPC. Under the GPIO lock.
int
find_base_locked(u16 ngpio)
{
	assert_irqs_disabled();
	// Starts at the top of the table and slides down below each chip in the way. With 32 lines
	// wanted and chips at 480-511 and 0-31, base goes from 480 to 448, which clears the lower
	// chip's end, 32, and stops the walk.
	int base = GPIO_LINE_COUNT - ngpio;
	gpiochip *chip;
	list_for_each_entry_reverse(chip, &gpio_chips, list) {
		if (base >= chip->base + chip->ngpio)
			break;
		base = chip->base - ngpio;
	}
	// Negative means no gap was large enough; a chip with no lines ends at 512 and is refused by
	// the upper bound.
	if (base < 0 || base >= GPIO_LINE_COUNT) {
		printk(KERN_ERR "%s: cannot find free range\n", "gpiochip_find_base");
		return -ENOSPC;
	}
	return base;
}

// Links chip in front of the first chip at or above its end; -EBUSY when the chip that
// would precede it ends above its base. Under the GPIO lock.
int
insert_locked(gpiochip *chip)
{
	assert_irqs_disabled();
	// If no chip lies above, place stays the list head, and adding in front of the head appends.
	list_link *place = &gpio_chips;
	gpiochip *iter;
	list_for_each_entry(iter, &gpio_chips, list) {
		if (iter->base >= chip->base + chip->ngpio) {
			place = &iter->list;
			break;
		}
	}
	// The list is sorted and free of overlaps, so the nearest lower chip is the only one left to
	// check. With chips at 0-31 and 64-95, a new 32-63 fits, while 16-31 fails because 32 > 16.
	if (place->prev != &gpio_chips) {
		gpiochip *before = list_entry(place->prev, gpiochip, list);
		if (before->base + before->ngpio > chip->base) {
			chip_report(chip, false, "GPIO integer space overlap, cannot add chip\n");
			return -EBUSY;
		}
	}
	list_add_tail(&chip->list, place);
	return 0;
}

// Clearing the chip pointers makes later gpiod_request calls on these numbers answer
// -EPROBE_DEFER. chip->lines stays set, because gpiochip_remove still walks it through
// gpiochip_sysfs_unexport.
void
unlink_locked(gpiochip *chip)
{
	assert_irqs_disabled();
	for (unsigned i = 0; i < chip->ngpio; i++)
		chip->lines[i].chip = nullptr;
	list_del(&chip->list);
}

int
register_chip(gpiochip *chip)
{
	// The last number is computed unsigned, so that a chip without lines fails too.
	if (chip->base >= 0 && (chip->base >= GPIO_LINE_COUNT ||
				unsigned(chip->base) + chip->ngpio - 1 >= unsigned(GPIO_LINE_COUNT)))
		return -EINVAL;
	{
		irq_guard irqs;
		if (chip->base < 0) {
			int base = find_base_locked(chip->ngpio);
			if (base < 0)
				return base;
			chip->base = base;
		}
		if (int status = insert_locked(chip))
			return status;
		chip->lines = &gpio_line_table[chip->base];
		for (unsigned i = 0; i < chip->ngpio; i++) {
			gpio_line *desc = &chip->lines[i];
			// This and the flags store below replace the whole record state, so no flag from an
			// earlier chip in this range survives.
			desc->chip = chip;
			// A chip that cannot make a line an input has outputs only.
			desc->flags = chip->direction_input ? 0 : 1ul << is_output;
		}
	}

	// Runs after the guard has ended, since it takes gpio_sysfs_mutex, which must not be taken
	// inside the GPIO lock. On failure the chip is unlinked again, so an error means it is not
	// registered.
	int status = gpiochip_sysfs_export(chip);
	if (status) {
		irq_guard irqs;
		unlink_locked(chip);
	}
	return status;
}

// The level is set by switching direction, and is_output follows only on success. A line that was
// let go therefore counts as an input, though its consumer uses it as an output.
void
line_drive_open_drain(gpio_line *desc, int value)
{
	gpiochip *chip = desc->chip;
	unsigned offset = gpio_line_offset(desc);
	int err;
	// Open drain: high is "let go" (input), low is driven.
	if (value) {
		err = chip->direction_input(chip, offset);
		if (!err)
			gpio_line_clear(desc, is_output);
	} else {
		err = chip->direction_output(chip, offset, 0);
		if (!err)
			gpio_line_set(desc, is_output);
	}
	if (err < 0)
		printk(KERN_ERR "gpio-%d (%s): %s: Error in set_value for open drain err %d\n",
		       desc_to_gpio(desc), gpio_line_label(desc), "_gpio_set_open_drain_value", err);
}

void
line_drive_open_source(gpio_line *desc, int value)
{
	gpiochip *chip = desc->chip;
	unsigned offset = gpio_line_offset(desc);
	int err;
	// Open source: high is driven, low is "let go".
	if (value) {
		err = chip->direction_output(chip, offset, 1);
		if (!err)
			gpio_line_set(desc, is_output);
	} else {
		err = chip->direction_input(chip, offset);
		if (!err)
			gpio_line_clear(desc, is_output);
	}
	if (err < 0)
		printk(KERN_ERR "gpio-%d (%s): %s: Error in set_value for open source err %d\n",
		       desc_to_gpio(desc), gpio_line_label(desc), "_gpio_set_open_source_value",
		       err);
}

// Drives the raw level (0 or 1).
void
gpio_line_drive(gpio_line *desc, int value)
{
	// Open drain is tested first and wins if both bits are set.
	if (gpio_line_test(desc, open_drain))
		line_drive_open_drain(desc, value);
	else if (gpio_line_test(desc, open_source))
		line_drive_open_source(desc, value);
	else
		desc->chip->set(desc->chip, gpio_line_offset(desc), value);
}

// Only warns; the access still goes ahead.
void
warn_if_chip_sleeps(const gpio_line *desc)
{
	if (desc->chip->cansleep)
		warn_slowpath_null(gpiolib_file, __LINE__);
}

int
direction_output_raw(gpio_line *desc, int value)
{
	gpiochip *chip = desc->chip;
	// Counterpart of the check in gpio_lock_as_irq: a line is not to be both interrupt source and
	// output. It comes before the open-drain case, so even letting such a line go through this
	// path is refused.
	if (gpio_line_test(desc, irq_locked)) {
		printk(KERN_ERR "gpio-%d (%s): %s: tried to set a GPIO tied to an IRQ as output\n",
		       desc_to_gpio(desc), gpio_line_label(desc), "_gpiod_direction_output_raw");
		return -EIO;
	}
	// Open drain and open source drive only one level; the other is an input.
	if (value && gpio_line_test(desc, open_drain))
		return gpiod_direction_input(desc);
	if (!value && gpio_line_test(desc, open_source))
		return gpiod_direction_input(desc);
	// Checked after the two cases above, because letting a line go needs the input operations
	// instead.
	if (!chip->set || !chip->direction_output) {
		printk(KERN_WARNING
		       "gpio-%d (%s): %s: missing set() or direction_output() operations\n",
		       desc_to_gpio(desc), gpio_line_label(desc), "_gpiod_direction_output_raw");
		return -EIO;
	}
	int status = chip->direction_output(chip, gpio_line_offset(desc), value);
	if (status == 0)
		gpio_line_set(desc, is_output);
	return status;
}

} // namespace

// ---- Numbers and descriptors ----

gpio_line *
gpio_to_desc(int number)
{
	// A number within the table yields a record even when no chip owns it; callers must check
	// desc->chip.
	if (number >= 0 && number < GPIO_LINE_COUNT)
		return &gpio_line_table[number];
	warn_slowpath_fmt(gpiolib_file, __LINE__, "invalid GPIO %d\n", number);
	return nullptr;
}

int
desc_to_gpio(const gpio_line *desc)
{
	// Valid only for pointers into gpio_line_table, where the index is the number.
	return int(desc - gpio_line_table);
}

gpiochip *
gpiod_to_chip(const gpio_line *desc)
{
	return desc ? desc->chip : nullptr;
}

int
gpiod_is_active_low(const gpio_line *desc)
{
	return gpio_line_test(desc, active_low);
}

int
gpiod_cansleep(const gpio_line *desc)
{
	// A null descriptor answers 0; any other must belong to a chip.
	return desc && desc->chip->cansleep;
}

int
gpiod_to_irq(const gpio_line *desc)
{
	if (!desc)
		return -EINVAL;
	gpiochip *chip = desc->chip;
	if (!chip->to_irq)
		return -ENXIO;
	return chip->to_irq(chip, gpio_line_offset(desc));
}

gpiochip *
gpiochip_find(void *data, int (*match)(gpiochip *chip, void *data))
{
	irq_guard guard;
	gpiochip *chip;
	// match runs with interrupts off and so must not sleep. The chip with the lowest base that
	// matches wins.
	list_for_each_entry(chip, &gpio_chips, list) {
		if (match(chip, data))
			return chip;
	}
	return nullptr;
}

const char *
gpiochip_is_requested(gpiochip *chip, unsigned offset)
{
	if (offset >= chip->ngpio)
		return nullptr;
	const gpio_line *desc = &chip->lines[offset];
	// The claim stores "?" for a missing label, so null can stand for "not requested".
	return gpio_line_test(desc, requested) ? desc->label : nullptr;
}

// ---- Chips ----

__init int
gpiochip_add(gpiochip *chip)
{
	int status = register_chip(chip);
	// If no base could be found, chip->base is still negative here: -1 with 32 lines prints as
	// -1..30.
	if (status)
		printk(KERN_ERR "%s: GPIOs %d..%d (%s) failed to register\n", "gpiochip_add",
		       chip->base, chip->base + chip->ngpio - 1, gpiochip_label(chip));
	return status;
}

void
gpiochip_remove(gpiochip *chip)
{
	u32 irq = local_irq_save();
	// Lines still in use are reported but do not stop the removal.
	for (unsigned i = 0; i < chip->ngpio; i++)
		if (gpio_line_test(&chip->lines[i], requested))
			chip_report(chip, true, "REMOVING GPIOCHIP WITH GPIOS STILL REQUESTED\n");
	unlink_locked(chip);
	local_irq_restore(irq);
	// Comes after the lock is dropped because it takes gpio_sysfs_mutex.
	gpiochip_sysfs_unexport(chip);
}

// ---- Claiming and releasing ----

int
gpio_line_claim(gpio_line *desc, const char *label)
{
	u32 irq = local_irq_save();
	// Setting the bit first reserves the line: while the lock is dropped for the chip's callbacks,
	// a second claimer gets -EBUSY.
	if (__mips_test_and_set_bit(requested, &desc->flags)) {
		local_irq_restore(irq);
		return -EBUSY;
	}
	desc->label = label ? label : "?";
	gpiochip *chip = desc->chip;
	int status = 0;
	if (chip->request) {
		local_irq_restore(irq);
		status = chip->request(chip, gpio_line_offset(desc));
		irq = local_irq_save();
		// Only negative results undo the claim; a positive one is passed on as success.
		if (status < 0) {
			desc->label = nullptr;
			gpio_line_clear(desc, requested);
			local_irq_restore(irq);
			return status;
		}
	}
	// Brings is_output in line with the hardware. The result is ignored, so a failed query does
	// not fail the claim.
	if (chip->get_direction) {
		local_irq_restore(irq);
		(void)gpiod_get_direction(desc);
		irq = local_irq_save();
	}
	local_irq_restore(irq);
	return status;
}

bool
gpio_line_release(gpio_line *desc)
{
	// Must precede the lock, since it takes the sysfs mutex; it also disarms edge interrupts while
	// the line is still claimed.
	gpiod_unexport(desc);
	u32 irq = local_irq_save();
	gpiochip *chip = desc->chip;
	bool released = false;
	// A second release finds the bit clear and returns false, which keeps gpiod_unrequest from
	// dropping the module reference twice.
	if (chip && gpio_line_test(desc, requested)) {
		// requested stays set while the chip frees the line, so nobody can claim it halfway
		// through.
		if (chip->free) {
			local_irq_restore(irq);
			chip->free(chip, gpio_line_offset(desc));
			irq = local_irq_save();
		}
		desc->label = nullptr;
		// Polarity and drive mode belong to the consumer and must not pass to the next one;
		// is_output describes the hardware and is kept.
		gpio_line_clear(desc, active_low);
		gpio_line_clear(desc, requested);
		gpio_line_clear(desc, open_drain);
		gpio_line_clear(desc, open_source);
		released = true;
	}
	local_irq_restore(irq);
	return released;
}

int
gpiod_request(gpio_line *desc, const char *label)
{
	if (!desc) {
		invalid_gpio_warn("gpiod_request");
		return -EINVAL;
	}
	gpiochip *chip = desc->chip;
	// The deferral code lets a driver probe again once the chip has registered. The module
	// reference taken here lasts as long as the claim.
	if (!chip || !try_module_get(chip->owner))
		return -EPROBE_DEFER;
	int status = gpio_line_claim(desc, label);
	if (status < 0)
		module_put(chip->owner);
	return status;
}

void
gpiod_unrequest(gpio_line *desc)
{
	if (!desc)
		return;
	if (gpio_line_release(desc) && desc->chip)
		module_put(desc->chip->owner);
}

void
gpiod_put(gpio_line *desc)
{
	gpiod_unrequest(desc);
}

// For a chip's own use: no module reference is taken, since one on its own module would block
// unloading. Pair it with gpiochip_free_own_desc; gpiod_put would drop a reference nobody took.
gpio_line *
gpiochip_request_own_desc(gpiochip *chip, u16 offset, const char *label)
{
	if (offset >= chip->ngpio) {
		printk(KERN_ERR "GPIO chip %s: failed to get GPIO descriptor\n",
		       gpiochip_label(chip));
		return ERR_PTR<gpio_line>(-EINVAL);
	}
	gpio_line *desc = &chip->lines[offset];
	int status = gpio_line_claim(desc, label);
	if (status < 0)
		return ERR_PTR<gpio_line>(status);
	return desc;
}

void
gpiochip_free_own_desc(gpio_line *desc)
{
	if (desc)
		(void)gpio_line_release(desc);
}

// ---- Direction ----

int
gpiod_get_direction(gpio_line *desc)
{
	gpiochip *chip = desc->chip;
	if (!chip->get_direction)
		return -EINVAL;
	int status = chip->get_direction(chip, gpio_line_offset(desc));
	if (status > 0) {
		gpio_line_clear(desc, is_output);
		return 1;
	}
	if (status == 0)
		gpio_line_set(desc, is_output);
	return status;
}

int
gpiod_direction_input(gpio_line *desc)
{
	if (!desc || !desc->chip) {
		invalid_gpio_warn("gpiod_direction_input");
		return -EINVAL;
	}
	gpiochip *chip = desc->chip;
	// get is required as well, since an input that cannot be read is of no use.
	if (!chip->get || !chip->direction_input) {
		printk(KERN_WARNING
		       "gpio-%d (%s): %s: missing get() or direction_input() operations\n",
		       desc_to_gpio(desc), gpio_line_label(desc), "gpiod_direction_input");
		return -EIO;
	}
	int status = chip->direction_input(chip, gpio_line_offset(desc));
	if (status == 0)
		gpio_line_clear(desc, is_output);
	return status;
}

int
gpiod_direction_output_raw(gpio_line *desc, int value)
{
	if (!desc || !desc->chip) {
		invalid_gpio_warn("gpiod_direction_output_raw");
		return -EINVAL;
	}
	return direction_output_raw(desc, value);
}

int
gpiod_direction_output(gpio_line *desc, int value)
{
	if (!desc || !desc->chip) {
		invalid_gpio_warn("gpiod_direction_output");
		return -EINVAL;
	}
	// Inverted before the drive mode is considered: logical 1 on an active-low, open-drain line
	// becomes raw 0 and is actively driven.
	if (gpio_line_test(desc, active_low))
		value = !value;
	return direction_output_raw(desc, value);
}

// ---- Values ----

int
gpiod_get_raw_value_cansleep(const gpio_line *desc)
{
	if (!desc)
		return 0;
	gpiochip *chip = desc->chip;
	// A chip without get reads as raw 0, which gpiod_get_value_cansleep turns into 1 on an
	// active-low line.
	return chip->get ? !!chip->get(chip, gpio_line_offset(desc)) : 0;
}

int
gpiod_get_value_cansleep(const gpio_line *desc)
{
	if (!desc)
		return 0;
	int value = gpiod_get_raw_value_cansleep(desc);
	return gpio_line_test(desc, active_low) ? !value : value;
}

void
gpiod_set_raw_value_cansleep(gpio_line *desc, int value)
{
	if (desc)
		gpio_line_drive(desc, !!value);
}

void
gpiod_set_value_cansleep(gpio_line *desc, int value)
{
	if (!desc)
		return;
	// Reduced to 0 or 1 first: 5 becomes 1, and then 0 if the line is active low.
	value = !!value;
	gpio_line_drive(desc, gpio_line_test(desc, active_low) ? !value : value);
}

int
gpiod_get_raw_value(const gpio_line *desc)
{
	// Tested here too, because the sleep check below dereferences desc.
	if (!desc)
		return 0;
	warn_if_chip_sleeps(desc);
	return gpiod_get_raw_value_cansleep(desc);
}

int
gpiod_get_value(const gpio_line *desc)
{
	if (!desc)
		return 0;
	warn_if_chip_sleeps(desc);
	return gpiod_get_value_cansleep(desc);
}

void
gpiod_set_raw_value(gpio_line *desc, int value)
{
	if (!desc)
		return;
	warn_if_chip_sleeps(desc);
	gpiod_set_raw_value_cansleep(desc, value);
}

void
gpiod_set_value(gpio_line *desc, int value)
{
	if (!desc)
		return;
	warn_if_chip_sleeps(desc);
	gpiod_set_value_cansleep(desc, value);
}

// ---- Other line operations ----

int
gpiod_set_debounce(gpio_line *desc, unsigned debounce)
{
	if (!desc || !desc->chip) {
		invalid_gpio_warn("gpiod_set_debounce");
		return -EINVAL;
	}
	gpiochip *chip = desc->chip;
	if (!chip->set || !chip->set_debounce)
		return -ENOTSUPP;
	return chip->set_debounce(chip, gpio_line_offset(desc), debounce);
}

int
gpio_lock_as_irq(gpiochip *chip, unsigned offset)
{
	if (offset >= chip->ngpio)
		return -EINVAL;
	gpio_line *desc = &chip->lines[offset];
	// Looks at the cached direction bit, not at the hardware.
	if (gpio_line_test(desc, is_output)) {
		printk(KERN_ERR "GPIO chip %s: %s: tried to flag a GPIO set as output for IRQ\n",
		       gpiochip_label(chip), "gpio_lock_as_irq");
		return -EIO;
	}
	gpio_line_set(desc, irq_locked);
	return 0;
}

void
gpio_unlock_as_irq(gpiochip *chip, unsigned offset)
{
	if (offset < chip->ngpio)
		gpio_line_clear(&chip->lines[offset], irq_locked);
}

} // namespace kernel
