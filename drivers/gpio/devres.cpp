// Managed GPIO claims: each claim is one managed-resource record holding a single word (the
// descriptor, or the global number), whose release gives the line back. Unbinding the
// device, or a failed probe, releases the records newest first.
#include <kernel/device/devres.h>
#include <kernel/device/gpio.h>
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>

namespace kernel {

namespace {

// Ties GPIO claims to a device so that they end with it. The descriptor getters funnel into
// __devm_gpiod_get_index and the number requests into devm_gpio_claim. Both paths allocate the
// record, claim the line, then either store the claim and attach the record, or free the record
// and pass the error on. For an early return, the release function tells descriptor records from
// number records.
constexpr char devres_file[] = "drivers/gpio/devres";

void
devm_gpiod_release_record(device *, void *res)
{
	gpiod_unrequest(*static_cast<gpio_line **>(res));
}

// Compares the stored pointer itself, so data is the descriptor, not its address.
int
devm_gpiod_record_matches(device *, void *res, void *data)
{
	return *static_cast<gpio_line **>(res) == data;
}

void
devm_gpio_release_record(device *, void *res)
{
	gpio_free(*static_cast<unsigned *>(res));
}

// Compares by value: data points at the wanted number.
int
devm_gpio_record_matches(device *, void *res, void *data)
{
	return *static_cast<unsigned *>(res) == *static_cast<unsigned *>(data);
}

// Only "no such entry" becomes null; other errors, such as -EPROBE_DEFER, still reach the caller.
gpio_line *
optional(gpio_line *desc)
{
	return PTR_ERR(desc) == -ENOENT ? nullptr : desc;
}

} // namespace

gpio_line *
__devm_gpiod_get_index(device *dev, const char *function, unsigned index, unsigned flags)
{
	// Allocated before the claim, so that no step after a successful claim can fail and leave the
	// line without a record.
	auto **record = static_cast<gpio_line **>(
		devres_alloc(devm_gpiod_release_record, sizeof(gpio_line *), GFP_KERNEL));
	if (!record)
		return ERR_PTR<gpio_line>(-ENOMEM);
	gpio_line *desc = __gpiod_get_index(dev, function, index, flags);
	if (IS_ERR(desc)) {
		devres_free(record);
		return desc;
	}
	*record = desc;
	devres_add(dev, record);
	return desc;
}

gpio_line *
__devm_gpiod_get(device *dev, const char *function, unsigned flags)
{
	return __devm_gpiod_get_index(dev, function, 0, flags);
}

gpio_line *
__devm_gpiod_get_index_optional(device *dev, const char *function, unsigned index,
				unsigned flags)
{
	return optional(__devm_gpiod_get_index(dev, function, index, flags));
}

gpio_line *
__devm_gpiod_get_optional(device *dev, const char *function, unsigned flags)
{
	return __devm_gpiod_get_index_optional(dev, function, 0, flags);
}

void
devm_gpiod_put(device *dev, gpio_line *desc)
{
	// Runs the record's release function, so the line is given back here; a descriptor without a
	// record on dev only warns.
	if (devres_release(dev, devm_gpiod_release_record, devm_gpiod_record_matches, desc))
		warn_slowpath_null(devres_file, __LINE__);
}

namespace {

int
devm_gpio_claim(device *dev, unsigned gpio, int (*claim)(unsigned gpio, void *args), void *args)
{
	auto *record = static_cast<unsigned *>(
		devres_alloc(devm_gpio_release_record, sizeof(unsigned), GFP_KERNEL));
	if (!record)
		return -ENOMEM;
	int status = claim(gpio, args);
	if (status) {
		devres_free(record);
		return status;
	}
	*record = gpio;
	devres_add(dev, record);
	return 0;
}

// Lives on the caller's stack, which suffices because devm_gpio_claim runs the callback before it
// returns.
struct request_one_args {
	unsigned long flags;
	const char *label;
};

} // namespace

int
devm_gpio_request(device *dev, unsigned gpio, const char *label)
{
	// Without captures the lambda converts to a plain function pointer, so the label travels
	// through args.
	return devm_gpio_claim(dev, gpio, [](unsigned n, void *label) {
		return gpio_request(n, static_cast<const char *>(label));
	}, const_cast<char *>(label));
}

int
devm_gpio_request_one(device *dev, unsigned gpio, unsigned long flags, const char *label)
{
	request_one_args args = {flags, label};
	return devm_gpio_claim(dev, gpio, [](unsigned n, void *data) {
		const auto *a = static_cast<const request_one_args *>(data);
		return gpio_request_one(n, a->flags, a->label);
	}, &args);
}

void
devm_gpio_free(device *dev, unsigned gpio)
{
	if (devres_release(dev, devm_gpio_release_record, devm_gpio_record_matches, &gpio))
		warn_slowpath_null(devres_file, __LINE__);
}

} // namespace kernel
