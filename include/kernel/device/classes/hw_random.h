// The hardware random-number generator core: drivers register an hwrng record, the core
// keeps one of them current, offers its raw output as /dev/hwrng (misc minor 183) and,
// when the current generator declares a quality, feeds its output into the entropy pools
// from the kernel thread "hwrng".
//
// Registration, unregistration and switching may sleep; they are serialised by the core's
// mutex.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

constexpr int HWRNG_MINOR = 183;

struct hwrng {
	const char *name;
	int (*init)(hwrng *rng);		// optional: 0 or a negative error
	void (*cleanup)(hwrng *rng);		// optional
	int (*data_present)(hwrng *rng, int wait);	// optional: non-zero when data can be read
	int (*data_read)(hwrng *rng, u32 *data);	// bytes stored in *data
	int (*read)(hwrng *rng, void *data, size_t max, bool wait);	// bytes or negative error
	unsigned long priv;
	u16 quality;			// bits of entropy per 1024 bits of output
	list_link list;			// on the core's list while registered
};

// 0, -EINVAL (no name, or neither read nor data_read), -ENOMEM, -EEXIST (same name), or the
// error of init or of the device registration.
[[nodiscard]] int hwrng_register(hwrng *rng);
void hwrng_unregister(hwrng *rng);

} // namespace kernel
