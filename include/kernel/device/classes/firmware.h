// Firmware images for drivers: looked up by name in the root file system's firmware
// directories and, when a request allows it, handed over by a user-space agent through
// /sys/class/firmware/<name>. Concurrent requests for one name share one load and one
// read-only copy of the data, freed when the last image is released.
//
// The requests sleep (process context only); release_firmware may sleep too.
#pragma once

#include <kernel/types.h>
#include <lib/env.h>

namespace kernel {

struct device;
struct module;
struct page;

struct firmware_image {
	u32 size;
	const u8 *data;
	page **pages;		// the pages behind data of a load through the agent, or null
	void *priv;		// the shared buffer; null for an image of its own
};

// 0 with *image set, or an error with *image null: -EINVAL for a null or empty name, or one
// that would leave the firmware directories; -ENOENT when no directory holds it, the agent
// aborted a load this request was waiting for, or the load ended empty; -EAGAIN when the
// agent aborted the load this request started.
[[nodiscard]] int request_firmware(const firmware_image **image, const char *name, device *dev);
// The same without the agent and without warnings: only the directories are searched.
[[nodiscard]] int request_firmware_direct(const firmware_image **image, const char *name,
					  device *dev);
// Queues a request on the system work queue and returns 0 (-ENOMEM, or -EFAULT when the
// module is going away): cont(image or null, context) runs there, owning the image.
[[nodiscard]] int request_firmware_nowait(module *owner, bool uevent, const char *name,
					  device *dev, gfp_t gfp, void *context,
					  void (*cont)(const firmware_image *image, void *context));
// Null is ignored.
void release_firmware(const firmware_image *image);

} // namespace kernel
