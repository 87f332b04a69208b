// The two ways of naming a line besides its descriptor: by function through the consumer
// maps (a device's "reset" line, say), and by global number through the legacy calls.
// No code of this system adds a consumer map, so every lookup by function finds nothing.
#include <kernel/device/device.h>
#include <kernel/device/gpio.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>

#include "gpiolib.h"

namespace kernel {

using namespace gpio_line_bit;

namespace {

// Turns a device and function name, or a plain number, into a claimed and configured line. A
// function lookup goes from consumer map to entry, from the entry's chip label to the chip, and
// from there to the descriptor; a number goes straight through gpio_to_desc. Both then request the
// line, set its polarity and drive flags, and only then its direction, undoing the claim if a
// later step fails. gpio_lookup_mutex covers only the map walk.
mutex gpio_lookup_mutex = MUTEX_INITIALIZER(gpio_lookup_mutex);
list_link gpio_consumer_maps = {&gpio_consumer_maps, &gpio_consumer_maps};

// Two nulls match, so a map without a device name serves lookups made without a device.
bool
names_match(const char *a, const char *b)
{
	if (a && b)
		return !strcmp(a, b);
	return !a && !b;
}

// The entry for (device name, function, index), or null. Under gpio_lookup_mutex.
const gpio_consumer_entry *
lookup_entry_locked(const char *dev_id, const char *function, unsigned index)
{
	lock_assert_held(&gpio_lookup_mutex);
	gpio_consumer_map *map;
	list_for_each_entry(map, &gpio_consumer_maps, list) {
		if (!names_match(map->dev_id, dev_id))
			continue;
		// The table ends at the entry whose chip_label is null.
		for (const gpio_consumer_entry *e = map->table; e->chip_label; e++) {
			if (e->index != index)
				continue;
			// An entry without a function fits any request for its index, so it hides more
			// specific entries placed after it.
			if (!e->function || (function && !strcmp(e->function, function)))
				return e;
		}
		// The first map for the device decides; later maps with the same name are not tried.
		return nullptr;
	}
	return nullptr;
}

int
label_matches(gpiochip *chip, void *label)
{
	// A chip without a label cannot be found this way.
	return chip->label && !strcmp(chip->label, static_cast<const char *>(label));
}

// Finds the line an entry names: the descriptor or an error pointer.
gpio_line *
entry_line(device *dev, const gpio_consumer_entry *entry, unsigned index)
{
	gpiochip *chip = gpiochip_find(const_cast<char *>(entry->chip_label), label_matches);
	if (!chip) {
		if (dev)
			dev_err(dev, "cannot find GPIO chip %s\n", entry->chip_label);
		else
			printk(KERN_ERR "cannot find GPIO chip %s\n", entry->chip_label);
		return ERR_PTR<gpio_line>(-ENODEV);
	}
	if (entry->chip_offset >= chip->ngpio) {
		if (dev)
			dev_err(dev, "requested GPIO %d is out of range [0..%d] for chip %s\n",
				int(index), int(chip->ngpio), chip->label);
		else
			printk(KERN_ERR "requested GPIO %d is out of range [0..%d] for chip %s\n",
			       int(index), int(chip->ngpio), chip->label);
		return ERR_PTR<gpio_line>(-EINVAL);
	}
	return &chip->lines[entry->chip_offset];
}

// Null means the line is not described; a line that is described but unavailable still yields an
// error pointer.
gpio_line *
optional(gpio_line *desc)
{
	return PTR_ERR(desc) == -ENOENT ? nullptr : desc;
}

} // namespace

gpio_line *
__gpiod_get_index(device *dev, const char *function, unsigned index, unsigned flags)
{
	const char *dev_id = dev ? dev_name(dev) : nullptr;
	mutex_lock(&gpio_lookup_mutex);
	const gpio_consumer_entry *entry = lookup_entry_locked(dev_id, function, index);
	// Copied under the mutex, so that nothing in the map's table is read after unlocking; entry is
	// then only tested for null.
	gpio_consumer_entry found = entry ? *entry : gpio_consumer_entry{};
	mutex_unlock(&gpio_lookup_mutex);
	if (!entry)
		return ERR_PTR<gpio_line>(-ENOENT);

	gpio_line *desc = entry_line(dev, &found, index);
	if (IS_ERR(desc))
		return desc;
	// The function name becomes the line's label.
	int status = gpiod_request(desc, function);
	if (status < 0)
		return ERR_PTR<gpio_line>(status);
	// These bits must be set before the direction, which depends on them: with active low,
	// GPIOD_FLAGS_VALUE asks for logical 1 and the line starts at raw 0.
	if (found.flags & GPIO_LOOKUP_ACTIVE_LOW)
		gpio_line_set(desc, active_low);
	if (found.flags & GPIO_LOOKUP_OPEN_DRAIN)
		gpio_line_set(desc, open_drain);
	if (found.flags & GPIO_LOOKUP_OPEN_SOURCE)
		gpio_line_set(desc, open_source);
	if (flags & GPIOD_FLAGS_SET_DIRECTION) {
		if (flags & GPIOD_FLAGS_OUTPUT)
			status = gpiod_direction_output(desc, !!(flags & GPIOD_FLAGS_VALUE));
		else
			status = gpiod_direction_input(desc);
		if (status < 0) {
			// Also clears the polarity and drive bits set above.
			gpiod_unrequest(desc);
			return ERR_PTR<gpio_line>(status);
		}
	}
	return desc;
}

gpio_line *
__gpiod_get(device *dev, const char *function, unsigned flags)
{
	return __gpiod_get_index(dev, function, 0, flags);
}

gpio_line *
__gpiod_get_index_optional(device *dev, const char *function, unsigned index, unsigned flags)
{
	return optional(__gpiod_get_index(dev, function, index, flags));
}

gpio_line *
__gpiod_get_optional(device *dev, const char *function, unsigned flags)
{
	return __gpiod_get_index_optional(dev, function, 0, flags);
}

// ---- Numbers ----

int
gpio_request(unsigned gpio, const char *label)
{
	// A number outside the table becomes a null descriptor, which gpiod_request answers with
	// -EINVAL.
	return gpiod_request(gpio_to_desc(int(gpio)), label);
}

void
gpio_free(unsigned gpio)
{
	gpiod_unrequest(gpio_to_desc(int(gpio)));
}

int
gpio_request_one(unsigned gpio, unsigned long flags, const char *label)
{
	gpio_line *desc = gpio_to_desc(int(gpio));
	int err = gpiod_request(desc, label);
	// Returning here keeps the flag writes below away from a null descriptor or another owner's
	// line.
	if (err)
		return err;
	if (flags & GPIOF_OPEN_DRAIN)
		gpio_line_set(desc, open_drain);
	if (flags & GPIOF_OPEN_SOURCE)
		gpio_line_set(desc, open_source);
	if (flags & GPIOF_ACTIVE_LOW)
		gpio_line_set(desc, active_low);
	// Without GPIOF_DIR_IN the line becomes an output. The raw call makes GPIOF_INIT_HIGH the
	// electrical level, even with GPIOF_ACTIVE_LOW.
	if (flags & GPIOF_DIR_IN)
		err = gpiod_direction_input(desc);
	else
		err = gpiod_direction_output_raw(desc, (flags & GPIOF_INIT_HIGH) ? 1 : 0);
	if (!err && (flags & GPIOF_EXPORT))
		err = gpiod_export(desc, flags & GPIOF_EXPORT_CHANGEABLE);
	if (err)
		gpiod_unrequest(desc);
	return err;
}

int
gpio_request_array(const gpio_request_item *array, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		int err = gpio_request_one(array[i].gpio, array[i].flags, array[i].label);
		if (err) {
			// All or nothing: if item 2 fails, items 1 and 0 are freed, while item 2 has already
			// cleaned up after itself. A failure at item 0 frees nothing.
			while (i--)
				gpio_free(array[i].gpio);
			return err;
		}
	}
	return 0;
}

void
gpio_free_array(const gpio_request_item *array, size_t count)
{
	for (size_t i = 0; i < count; i++)
		gpio_free(array[i].gpio);
}

} // namespace kernel
