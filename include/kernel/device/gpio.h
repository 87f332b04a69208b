// GPIO lines: every general-purpose line has one global number (0-511) and one record, the
// gpio_line, in a fixed table. Controllers (gpiochip) register a contiguous range of those
// numbers; consumers claim a line by number or by descriptor (a pointer to its gpio_line),
// set its direction, read and drive its level, and release it. The core keeps who holds a
// line and how; it reaches the hardware only through the chip's operations.
//
// Locks: the GPIO lock (interrupts off) guards the chip list and claims; it is dropped
// around request, free and get_direction. The sysfs mutex is taken before it. Value
// operations without _cansleep may be called from any context for chips that never sleep.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct device;
struct module;
struct seq_file;
struct gpiochip;

constexpr int GPIO_LINE_COUNT = 512;

// Bit numbers of gpio_line::flags; each change is one atomic read-modify-write.
namespace gpio_line_bit {
constexpr unsigned requested = 0;
constexpr unsigned is_output = 1;
constexpr unsigned exported = 2;	// a sysfs node exists
constexpr unsigned user_exported = 3;	// ... made through /sys/class/gpio/export
constexpr unsigned edge_falling = 4;
constexpr unsigned edge_rising = 5;
constexpr unsigned active_low = 6;
constexpr unsigned open_drain = 7;
constexpr unsigned open_source = 8;
constexpr unsigned irq_locked = 9;	// in use as an interrupt source
} // namespace gpio_line_bit
constexpr unsigned long GPIO_LINE_EDGE_MASK = 0x30;
// Bits 16-31 hold the identifier of the "value" node kept while edge events are armed.
constexpr unsigned GPIO_LINE_VALUE_NODE_SHIFT = 16;

struct gpio_line {
	gpiochip *chip;			// null while no chip covers the number
	volatile unsigned long flags;	// gpio_line_bit::*, value node id in bits 16-31
	const char *label;		// "?" when the requester gave none; null while free
};

// A controller. The registering code owns the record, which stays in place until the chip
// is removed. request, free, get_direction, set_debounce, to_irq and dbg_show may be null;
// a chip whose lines are driven provides set and direction_output.
struct gpiochip {
	const char *label;		// null: messages say "generic"
	device *dev;			// may be null
	module *owner;			// may be null
	list_link list;			// in the chip list, sorted by base

	int (*request)(gpiochip *chip, unsigned offset);
	void (*free)(gpiochip *chip, unsigned offset);
	int (*get_direction)(gpiochip *chip, unsigned offset);	// 1 input, 0 output
	int (*direction_input)(gpiochip *chip, unsigned offset);
	int (*direction_output)(gpiochip *chip, unsigned offset, int value);
	int (*get)(gpiochip *chip, unsigned offset);		// non-zero: high
	void (*set)(gpiochip *chip, unsigned offset, int value);
	int (*set_debounce)(gpiochip *chip, unsigned offset, unsigned debounce);
	int (*to_irq)(gpiochip *chip, unsigned offset);
	void (*dbg_show)(seq_file *m, gpiochip *chip);	// replaces the per-line dump

	int base;			// negative: the core chooses one from the top
	u16 ngpio;
	gpio_line *lines;		// set at registration
	const char *const *names;	// optional sysfs names (formats taking the number)
	bool cansleep;
	bool node_created;		// the "gpiochip%d" sysfs node exists
};

// ---- Numbers and descriptors ----

// The record of 0-511 whether or not a chip covers it; above, a warning and null.
[[nodiscard]] gpio_line *gpio_to_desc(int number);
[[nodiscard]] int desc_to_gpio(const gpio_line *desc);
[[nodiscard]] gpiochip *gpiod_to_chip(const gpio_line *desc);
[[nodiscard]] int gpiod_is_active_low(const gpio_line *desc);
[[nodiscard]] int gpiod_cansleep(const gpio_line *desc);
// The chip's interrupt number of the line: -EINVAL for null, -ENXIO without to_irq.
[[nodiscard]] int gpiod_to_irq(const gpio_line *desc);
// The first chip in list order that match accepts (match runs under the GPIO lock).
[[nodiscard]] gpiochip *gpiochip_find(void *data, int (*match)(gpiochip *chip, void *data));
// The line's label when requested, else null.
[[nodiscard]] const char *gpiochip_is_requested(gpiochip *chip, unsigned offset);

// ---- Chips ----

// 0, -EINVAL (range outside 0-511), -ENOSPC (no free range), -EBUSY (overlap) or the
// sysfs node's error. May sleep.
[[nodiscard]] int gpiochip_add(gpiochip *chip);
// Never fails; lines still requested are reported. May sleep.
void gpiochip_remove(gpiochip *chip);

// ---- Claiming and releasing ----

// 0, -EINVAL (null), -EPROBE_DEFER (no chip), -EBUSY (already requested) or the chip's
// request error.
[[nodiscard]] int gpiod_request(gpio_line *desc, const char *label);
void gpiod_unrequest(gpio_line *desc);
void gpiod_put(gpio_line *desc);
// A chip claiming one of its own lines: the descriptor or an error pointer.
[[nodiscard]] gpio_line *gpiochip_request_own_desc(gpiochip *chip, u16 offset,
						   const char *label);
void gpiochip_free_own_desc(gpio_line *desc);

// ---- Direction ----

// 1 input, 0 output, or a negative error (-EINVAL without get_direction).
[[nodiscard]] int gpiod_get_direction(gpio_line *desc);
[[nodiscard]] int gpiod_direction_input(gpio_line *desc);
// The logical variant inverts value for active-low lines; the raw one drives it as given.
[[nodiscard]] int gpiod_direction_output(gpio_line *desc, int value);
[[nodiscard]] int gpiod_direction_output_raw(gpio_line *desc, int value);

// ---- Values (raw: the electrical level; logical: inverted when active-low) ----

[[nodiscard]] int gpiod_get_raw_value(const gpio_line *desc);
[[nodiscard]] int gpiod_get_value(const gpio_line *desc);
void gpiod_set_raw_value(gpio_line *desc, int value);
void gpiod_set_value(gpio_line *desc, int value);
[[nodiscard]] int gpiod_get_raw_value_cansleep(const gpio_line *desc);
[[nodiscard]] int gpiod_get_value_cansleep(const gpio_line *desc);
void gpiod_set_raw_value_cansleep(gpio_line *desc, int value);
void gpiod_set_value_cansleep(gpio_line *desc, int value);

// ---- Other line operations ----

[[nodiscard]] int gpiod_set_debounce(gpio_line *desc, unsigned debounce);
// Marks the line as an interrupt source: -EINVAL out of range, -EIO for an output.
[[nodiscard]] int gpio_lock_as_irq(gpiochip *chip, unsigned offset);
void gpio_unlock_as_irq(gpiochip *chip, unsigned offset);

// ---- Lookup by function name ----

// Request flags of __gpiod_get_index.
constexpr unsigned GPIOD_FLAGS_SET_DIRECTION = 1u << 0;
constexpr unsigned GPIOD_FLAGS_OUTPUT = 1u << 1;
constexpr unsigned GPIOD_FLAGS_VALUE = 1u << 2;
constexpr unsigned GPIOD_ASIS = 0;
constexpr unsigned GPIOD_IN = GPIOD_FLAGS_SET_DIRECTION;
constexpr unsigned GPIOD_OUT_LOW = GPIOD_FLAGS_SET_DIRECTION | GPIOD_FLAGS_OUTPUT;
constexpr unsigned GPIOD_OUT_HIGH = GPIOD_OUT_LOW | GPIOD_FLAGS_VALUE;

// Lookup flags of a consumer-map entry.
constexpr unsigned GPIO_LOOKUP_ACTIVE_LOW = 1u << 0;
constexpr unsigned GPIO_LOOKUP_OPEN_DRAIN = 1u << 1;
constexpr unsigned GPIO_LOOKUP_OPEN_SOURCE = 1u << 2;

// One line a device's function uses; an entry with a null chip label ends a map.
struct gpio_consumer_entry {
	const char *chip_label;
	u16 chip_offset;
	const char *function;		// null matches any
	u32 index;
	unsigned long flags;		// GPIO_LOOKUP_*
};

// The lines of one device (dev_id null: consumers without a device).
struct gpio_consumer_map {
	list_link list;
	const char *dev_id;
	gpio_consumer_entry *table;
};

// The descriptor (claimed, direction set as flags ask) or an error pointer; -ENOENT when no
// map names it. The _optional forms give null in place of -ENOENT.
[[nodiscard]] gpio_line *__gpiod_get_index(device *dev, const char *function, unsigned index,
					   unsigned flags);
[[nodiscard]] gpio_line *__gpiod_get(device *dev, const char *function, unsigned flags);
[[nodiscard]] gpio_line *__gpiod_get_index_optional(device *dev, const char *function,
						    unsigned index, unsigned flags);
[[nodiscard]] gpio_line *__gpiod_get_optional(device *dev, const char *function,
					      unsigned flags);

// ---- Legacy number interface ----

// Flags of gpio_request_one.
constexpr unsigned long GPIOF_DIR_IN = 1ul << 0;	// else output
constexpr unsigned long GPIOF_INIT_HIGH = 1ul << 1;
constexpr unsigned long GPIOF_ACTIVE_LOW = 1ul << 2;
constexpr unsigned long GPIOF_OPEN_DRAIN = 1ul << 3;
constexpr unsigned long GPIOF_OPEN_SOURCE = 1ul << 4;
constexpr unsigned long GPIOF_EXPORT = 1ul << 5;
constexpr unsigned long GPIOF_EXPORT_CHANGEABLE = 1ul << 6;
constexpr unsigned long GPIOF_IN = GPIOF_DIR_IN;
constexpr unsigned long GPIOF_OUT_INIT_LOW = 0;
constexpr unsigned long GPIOF_OUT_INIT_HIGH = GPIOF_INIT_HIGH;

// One element of gpio_request_array.
struct gpio_request_item {
	unsigned gpio;
	unsigned long flags;
	const char *label;
};

[[nodiscard]] int gpio_request(unsigned gpio, const char *label);
void gpio_free(unsigned gpio);
// Requests, sets the flags and the direction, exports when asked; a failed direction or
// export releases the line again.
[[nodiscard]] int gpio_request_one(unsigned gpio, unsigned long flags, const char *label);
// All or nothing: a failure frees the elements requested before it, last first.
[[nodiscard]] int gpio_request_array(const gpio_request_item *array, size_t count);
void gpio_free_array(const gpio_request_item *array, size_t count);

// ---- sysfs (/sys/class/gpio) ----

// Creates the line's node ("value", "active_low", "direction" when direction_may_change,
// "edge" when it has an interrupt): 0, -ENOENT (no class yet), -EINVAL, -ENODEV (no chip or
// chip node), -EPERM (not requested or already exported) or the node's error. Sleeps.
[[nodiscard]] int gpiod_export(gpio_line *desc, bool direction_may_change);
void gpiod_unexport(gpio_line *desc);
// A link called name in dev's directory to the line's node.
[[nodiscard]] int gpiod_export_link(device *dev, const char *name, gpio_line *desc);
[[nodiscard]] int gpiod_sysfs_set_active_low(gpio_line *desc, int value);
// The chip's "gpiochip%d" node (nothing before the class exists) and its removal, which
// also releases every line user space exported.
[[nodiscard]] int gpiochip_sysfs_export(gpiochip *chip);
void gpiochip_sysfs_unexport(gpiochip *chip);

// ---- Managed claims (released with the device's managed resources) ----

[[nodiscard]] gpio_line *__devm_gpiod_get_index(device *dev, const char *function,
						unsigned index, unsigned flags);
[[nodiscard]] gpio_line *__devm_gpiod_get(device *dev, const char *function, unsigned flags);
[[nodiscard]] gpio_line *__devm_gpiod_get_index_optional(device *dev, const char *function,
							 unsigned index, unsigned flags);
[[nodiscard]] gpio_line *__devm_gpiod_get_optional(device *dev, const char *function,
						   unsigned flags);
void devm_gpiod_put(device *dev, gpio_line *desc);
[[nodiscard]] int devm_gpio_request(device *dev, unsigned gpio, const char *label);
[[nodiscard]] int devm_gpio_request_one(device *dev, unsigned gpio, unsigned long flags,
					const char *label);
void devm_gpio_free(device *dev, unsigned gpio);

} // namespace kernel
