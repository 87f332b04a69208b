// The firmware loader's shared records: the buffer cache, the direct search of the firmware
// directories and the fallback to the user-space agent.
//
// Locks: firmware_lock (a mutex) guards buffer status, the pending list and the request
// devices' buffer pointers; the cache spinlock guards the cache list and buffer counts.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/classes/firmware.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/completion.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/list.h>

namespace kernel {

constexpr unsigned FW_OPT_UEVENT = 0x1;
constexpr unsigned FW_OPT_NOWAIT = 0x2;
constexpr unsigned FW_OPT_USERHELPER = 0x4;
constexpr unsigned FW_OPT_NO_WARN = 0x8;

constexpr unsigned FW_STATUS_LOADING = 1u << 0;
constexpr unsigned FW_STATUS_DONE = 1u << 1;
constexpr unsigned FW_STATUS_ABORTED = 1u << 2;

// One per firmware name while referenced.
struct firmware_buffer {
	int refcount;			// cache lock
	list_link cache_link;		// cache lock
	completion completion;		// complete_all when done or aborted
	unsigned status;		// firmware_lock
	void *data;
	size_t size;
	bool paged;			// data is a mapping of pages
	bool need_uevent;
	page **pages;
	int nr_pages;
	int page_array_size;
	list_link pending_link;		// firmware_lock
	char name[];
};

// One per load through the agent.
struct firmware_request_device {
	delayed_work timeout_work;
	bool nowait;
	device dev;
	firmware_buffer *buf;		// firmware_lock; null once aborted through it
	firmware_image *image;
};

extern mutex firmware_lock;
// Seconds; 0 means no time-out.
extern int firmware_loading_timeout;
// The "firmware_class.path" directory, searched first; empty for none.
extern char firmware_custom_path[256];

// Marks the buffer done or aborted and wakes its waiters (firmware_lock held).
void firmware_buffer_finish_locked(firmware_buffer *buf, unsigned status);
// Whether the name may be looked up: not empty, not absolute, no ".." component.
[[nodiscard]] bool firmware_name_is_safe(const char *name);
// 0 with the file's contents in buf (marked done), or the last directory's error.
[[nodiscard]] int firmware_direct_load(device *dev, firmware_buffer *buf, unsigned opt);
// 0 with the agent's data in buf, -EAGAIN when aborted, -ENOMEM, or a set-up error.
[[nodiscard]] int firmware_fallback_load(device *dev, firmware_buffer *buf,
					 firmware_image *image, unsigned opt, long timeout);
// For the tests: the request device of a load through the agent (referenced), or null.
[[nodiscard]] device *firmware_request_find(const char *name);
// For the tests: the handlers of a request device's "loading" and "data" files.
[[nodiscard]] ssize_t firmware_loading_write(device *dev, const char *text, size_t count);
[[nodiscard]] ssize_t firmware_data_write(device *dev, const char *bytes, s64 pos,
					  size_t count);
[[nodiscard]] ssize_t firmware_data_read(device *dev, char *bytes, s64 pos, size_t count);

} // namespace kernel
