// The fallback to the user-space agent: a device of class "firmware" named after the image,
// announced with FIRMWARE, TIMEOUT and ASYNC keys. The agent writes 1 to "loading", the
// image to "data" and 0 to "loading" (or -1 to give up); a time-out or a reboot aborts a
// load nobody completes. Received bytes go into single pages, mapped side by side once the
// load is complete.
#include <asm/mm/pgtable.h>
#include <kernel/cred/capability.h>
#include <kernel/device/device_class.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/notifier.h>
#include <kernel/reboot.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

#include "firmware_internal.h"

namespace kernel {

// Loads one image by publishing a device whose files collect the bytes, then sleeping until the
// load ends. firmware_fallback_load creates the request device, adds its files, announces it and
// waits on the buffer's completion; meanwhile writes to the loading file drive the status and
// writes to the data file fill pages. The end comes from a loading write, the timer, a failed
// allocation or the reboot notifier, through firmware_buffer_finish_locked under firmware_lock.
// The request's buf pointer links the two sides: once it is null, the handlers leave the buffer
// alone.
int firmware_loading_timeout = 60;

namespace {

constexpr size_t FW_PAGE = 4096;

// Buffers of loads through the agent that are not finished (firmware_lock).
list_link pending_list = {&pending_list, &pending_list};

firmware_request_device *
to_request(device *dev)
{
	return container_of(dev, firmware_request_device, dev);
}

// A load already done keeps its result; otherwise it is marked aborted and its waiters wake.
// Clearing req->buf makes a second call do nothing, so the timer, a failed allocation and a
// written -1 may follow one another in any order.
void
abort_locked(firmware_request_device *req)
{
	firmware_buffer *buf = req->buf;
	if (!buf)
		return;
	if (!(buf->status & FW_STATUS_DONE))
		firmware_buffer_finish_locked(buf, FW_STATUS_ABORTED);
	req->buf = nullptr;
}

// The fields are reset along with the pages, so that a restarted load begins from nothing and
// buffer_free does not free the same pages again.
void
free_received_pages(firmware_buffer *buf)
{
	for (int i = 0; i < buf->nr_pages; i++)
		__free_page(buf->pages[i]);
	kfree(buf->pages);
	buf->pages = nullptr;
	buf->nr_pages = 0;
	buf->page_array_size = 0;
	buf->size = 0;
}

// The received pages as one read-only mapping: 0 or -ENOMEM.
int
map_received_pages(firmware_buffer *buf)
{
	if (buf->data)
		vunmap(buf->data);
	buf->data = nullptr;
	// A load with no bytes maps nothing and still returns 0; firmware_fallback_load turns the null
	// data into -ENOMEM.
	if (!buf->nr_pages)
		return 0;
	buf->data = vmap(buf->pages, unsigned(buf->nr_pages), VMALLOC_FLAG_MAP,
			 pte_kernel_prot());
	return buf->data ? 0 : -ENOMEM;
}

ssize_t
loading_show(device *dev, const device_file *, char *text)
{
	mutex_lock(&firmware_lock);
	firmware_buffer *buf = to_request(dev)->buf;
	const int loading = buf && (buf->status & FW_STATUS_LOADING);
	mutex_unlock(&firmware_lock);
	return snprintf(text, FW_PAGE, "%d\n", loading);
}

ssize_t
loading_store(device *dev, const device_file *, const char *text, size_t count)
{
	return firmware_loading_write(dev, text, count);
}

const device_file loading_file = {{"loading", 0644}, loading_show, loading_store};

// Room for pages up to the end offset: 0 or -ENOMEM (the load is then aborted).
int
grow_pages_locked(firmware_request_device *req, size_t end)
{
	firmware_buffer *buf = req->buf;
	// Rounds up to whole pages: an end of 5000 needs (5000 + 4095) / 4096 = 2. The pointer array
	// at least doubles when it grows, so an end of 9000 then needs 3 but makes room for 4, and
	// many small writes copy the array seldom.
	const int needed = int((end + FW_PAGE - 1) / FW_PAGE);
	if (needed > buf->page_array_size) {
		const int capacity = needed > 2 * buf->page_array_size ? needed :
									 2 * buf->page_array_size;
		auto **pages = static_cast<page **>(kzalloc(sizeof(page *) * size_t(capacity),
							    GFP_KERNEL));
		if (!pages) {
			abort_locked(req);
			return -ENOMEM;
		}
		if (buf->nr_pages)
			memcpy(pages, buf->pages, sizeof(page *) * size_t(buf->nr_pages));
		kfree(buf->pages);
		buf->pages = pages;
		buf->page_array_size = capacity;
	}
	while (buf->nr_pages < needed) {
		page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
		if (!pg) {
			abort_locked(req);
			return -ENOMEM;
		}
		buf->pages[buf->nr_pages++] = pg;
	}
	return 0;
}

ssize_t
data_read(file *, kobject *kobj, sysfs_binary_attribute *, char *bytes, s64 pos, size_t count)
{
	return firmware_data_read(kobj_to_dev(kobj), bytes, pos, count);
}

ssize_t
data_write(file *, kobject *kobj, sysfs_binary_attribute *, char *bytes, s64 pos,
	   size_t count)
{
	return firmware_data_write(kobj_to_dev(kobj), bytes, pos, count);
}

sysfs_binary_attribute data_file = {
	.attr = {"data", 0644},
	.size = 0,
	.private_data = nullptr,
	.read = data_read,
	.write = data_write,
	.mmap = nullptr,
};

ssize_t
timeout_show(device_class *, const class_file *, char *text)
{
	return snprintf(text, FW_PAGE, "%d\n", firmware_loading_timeout);
}

ssize_t
timeout_store(device_class *, const class_file *, const char *text, size_t count)
{
	long value;
	int error = kstrtol(text, 10, &value);
	if (error)
		return error;
	// Clamped so that the seconds times HZ still fit in 31 bits; with HZ at 100, for example, the
	// most is 21474836. A negative value becomes 0, which request_load takes as no time-out.
	firmware_loading_timeout = value < 0 ? 0 : value > 0x7fffffff / long(HZ) ?
						 0x7fffffff / long(HZ) : int(value);
	return ssize_t(count);
}

const class_file firmware_class_files[] = {
	{{"timeout", 0644}, timeout_show, timeout_store},
	{},
};

int
firmware_uevent(device *dev, uevent_environment *env)
{
	firmware_request_device *req = to_request(dev);
	int error = 0;
	mutex_lock(&firmware_lock);
	// The name is read through req->buf, so a request already detached from its buffer adds no
	// keys. The first key that cannot be added stops the chain and fails the event.
	if (req->buf && (add_uevent_var(env, "FIRMWARE=%s", req->buf->name) ||
			 add_uevent_var(env, "TIMEOUT=%i", firmware_loading_timeout) ||
			 add_uevent_var(env, "ASYNC=%d", req->nowait)))
		error = -ENOMEM;
	mutex_unlock(&firmware_lock);
	return error;
}

void
firmware_device_release(device *dev)
{
	kfree(to_request(dev));
}

device_class firmware_class = {
	.name = "firmware",
	.class_attrs = firmware_class_files,
	.dev_uevent = firmware_uevent,
	.dev_release = firmware_device_release,
};

void
timeout_work(work_struct *work)
{
	auto *req = container_of(work, firmware_request_device, timeout_work.work);
	mutex_lock(&firmware_lock);
	abort_locked(req);
	mutex_unlock(&firmware_lock);
}

int
reboot_abort_pending(notifier_block *, unsigned long, void *)
{
	mutex_lock(&firmware_lock);
	// Finishing a buffer takes it off the list, so the head is a new one each time round and the
	// loop ends.
	while (!list_empty(&pending_list)) {
		auto *buf = container_of(pending_list.next, firmware_buffer, pending_link);
		firmware_buffer_finish_locked(buf, FW_STATUS_ABORTED);
	}
	mutex_unlock(&firmware_lock);
	return NOTIFY_DONE;
}

notifier_block reboot_notifier = {.notifier_call = reboot_abort_pending};

firmware_request_device *
create_instance(device *parent, firmware_buffer *buf, firmware_image *image, unsigned opt)
{
	auto *req = static_cast<firmware_request_device *>(kzalloc(sizeof(firmware_request_device), GFP_KERNEL));
	if (!req) {
		dev_err(parent, "%s: kmalloc failed\n", "fw_create_instance");
		return static_cast<firmware_request_device *>(ERR_PTR(-ENOMEM));
	}
	req->nowait = opt & FW_OPT_NOWAIT;
	req->image = image;
	INIT_DELAYED_WORK(&req->timeout_work, timeout_work);
	device_initialize(&req->dev);
	req->dev.parent = parent;
	// Set before the first step that can fail: from device_initialize on, the request is freed by
	// put_device through firmware_device_release, not by a direct kfree.
	req->dev.class_ = &firmware_class;
	int error = dev_set_name(&req->dev, "%s", buf->name);
	if (error) {
		put_device(&req->dev);
		return static_cast<firmware_request_device *>(ERR_PTR(error));
	}
	return req;
}

// Adds the device with its two files: 0, or the error with the device gone.
int
add_request_device(device *parent, firmware_request_device *req)
{
	device *dev = &req->dev;
	// Suppressed so that device_add does not announce the device while its files are still
	// missing; firmware_fallback_load sends the event later.
	dev->kobj.state |= KOBJ_STATE_UEVENT_SUPPRESS;
	int error = device_add(dev);
	if (error) {
		dev_err(parent, "%s: device_register failed\n", "_request_firmware_load");
		put_device(dev);
		return error;
	}
	error = device_create_bin_file(dev, &data_file);
	if (error) {
		dev_err(parent, "%s: sysfs_create_bin_file failed\n", "_request_firmware_load");
		device_unregister(dev);
		return error;
	}
	// Listed before the loading file exists, because a write to that file can finish the load and
	// unlink the buffer; linking it afterwards would leave a finished buffer pending.
	mutex_lock(&firmware_lock);
	list_add(&req->buf->pending_link, &pending_list);
	mutex_unlock(&firmware_lock);
	error = device_create_file(dev, &loading_file);
	if (error) {
		mutex_lock(&firmware_lock);
		list_del_init(&req->buf->pending_link);
		mutex_unlock(&firmware_lock);
		dev_err(parent, "%s: device_create_file failed\n", "_request_firmware_load");
		device_remove_bin_file(dev, &data_file);
		device_unregister(dev);
	}
	return error;
}

int
match_name(device *dev, const void *name)
{
	return !strcmp(dev_name(dev), static_cast<const char *>(name));
}

__init int
firmware_class_init()
{
	int error = register_reboot_notifier(&reboot_notifier);
	if (error)
		return error;
	return class_register(&firmware_class);
}
fs_initcall(firmware_class_init);

} // namespace

device *
firmware_request_find(const char *name)
{
	return class_find_device(&firmware_class, nullptr, name, match_name);
}

// Runs the agent's protocol: 1 drops what was received and starts afresh unless the load is done,
// 0 after a 1 maps the pages and finishes, and anything else aborts, including text that is no
// number and a 0 with no load begun. A request without a buffer accepts the write and ignores it,
// so an agent that answers late sees no error.
ssize_t
firmware_loading_write(device *dev, const char *text, size_t count)
{
	firmware_request_device *req = to_request(dev);
	int value;
	if (kstrtoint(text, 10, &value))
		value = 0x7fffffff;	// not a number: an unexpected value
	ssize_t result = ssize_t(count);
	mutex_lock(&firmware_lock);
	firmware_buffer *buf = req->buf;
	if (!buf) {
		mutex_unlock(&firmware_lock);
		return result;
	}
	if (value == 1) {
		if (!(buf->status & FW_STATUS_DONE)) {
			free_received_pages(buf);
			buf->status |= FW_STATUS_LOADING;
		}
	} else if (value == 0 && (buf->status & FW_STATUS_LOADING)) {
		buf->status &= ~FW_STATUS_LOADING;
		if (map_received_pages(buf)) {
			dev_err(dev, "%s: map pages failed\n", "firmware_loading_store");
			firmware_buffer_finish_locked(buf, FW_STATUS_ABORTED);
			result = -ENOMEM;
		} else {
			firmware_buffer_finish_locked(buf, FW_STATUS_DONE);
		}
	} else {
		if (value != -1)
			dev_err(dev, "%s: unexpected value (%d)\n", "firmware_loading_store",
				value);
		abort_locked(req);
	}
	mutex_unlock(&firmware_lock);
	return result;
}

ssize_t
firmware_data_read(device *dev, char *bytes, s64 pos, size_t count)
{
	firmware_request_device *req = to_request(dev);
	mutex_guard guard(&firmware_lock);
	firmware_buffer *buf = req->buf;
	if (!buf || (buf->status & FW_STATUS_DONE))
		return -ENODEV;
	if (pos < 0 || u64(pos) >= buf->size)
		return 0;
	if (count > buf->size - size_t(pos))
		count = buf->size - size_t(pos);
	for (size_t done = 0; done < count;) {
		const size_t offset = size_t(pos) + done;
		size_t n = FW_PAGE - offset % FW_PAGE;
		if (n > count - done)
			n = count - done;
		memcpy(bytes + done,
		       static_cast<char *>(page_address(buf->pages[offset / FW_PAGE])) +
			       offset % FW_PAGE, n);
		done += n;
	}
	return ssize_t(count);
}

ssize_t
firmware_data_write(device *dev, const char *bytes, s64 pos, size_t count)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	firmware_request_device *req = to_request(dev);
	mutex_guard guard(&firmware_lock);
	firmware_buffer *buf = req->buf;
	// DONE closes the file: images handed out point at these pages, and a later write would change
	// their contents.
	if (!buf || (buf->status & FW_STATUS_DONE))
		return -ENODEV;
	// The image's size is a signed 32-bit count: an end beyond it cannot be held.
	if (pos < 0 || u64(pos) + count > 0x7fffffff)
		return -EFBIG;
	const size_t end = size_t(pos) + count;
	int error = grow_pages_locked(req, end);
	if (error)
		return error;
	for (size_t done = 0; done < count;) {
		const size_t offset = size_t(pos) + done;
		// Each round stops at a page end: 2000 bytes from offset 3000 go as 1096 into page 0 and
		// 904 into page 1.
		size_t n = FW_PAGE - offset % FW_PAGE;
		if (n > count - done)
			n = count - done;
		memcpy(static_cast<char *>(page_address(buf->pages[offset / FW_PAGE])) +
			       offset % FW_PAGE,
		       bytes + done, n);
		done += n;
	}
	// The size is the furthest end written, so chunks may come in any order: 3000 to 5000 first,
	// then 0 to 3000, leaves 5000.
	if (end > buf->size)
		buf->size = end;
	return ssize_t(count);
}

int
firmware_fallback_load(device *parent, firmware_buffer *buf, firmware_image *image,
		       unsigned opt, long timeout)
{
	firmware_request_device *req = create_instance(parent, buf, image, opt);
	if (IS_ERR(req))
		return int(PTR_ERR(req));
	// No lock is needed yet, as add_request_device has still to publish the request. paged is set
	// before data can arrive, so that buffer_free releases single pages even if the load fails
	// halfway.
	req->buf = buf;
	buf->paged = true;
	int error = add_request_device(parent, req);
	if (error)
		return error;
	device *dev = &req->dev;
	// Without this flag there is neither an event nor a timer, and the load waits for whoever
	// finds the device.
	if (opt & FW_OPT_UEVENT) {
		buf->need_uevent = true;
		dev->kobj.state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
		if (timeout != MAX_SCHEDULE_TIMEOUT)
			schedule_delayed_work(&req->timeout_work, static_cast<unsigned long>(timeout));
		(void)kobject_uevent(&dev->kobj, KOBJ_ADD);
	}
	wait_for_completion(&buf->completion);
	// Waits for a running timeout_work, which uses req, before the device can be freed.
	// firmware_lock must not be held here, as that handler takes it.
	cancel_delayed_work_sync(&req->timeout_work);

	mutex_lock(&firmware_lock);
	if (buf->status & FW_STATUS_ABORTED)
		error = -EAGAIN;
	else if (!buf->data)
		error = -ENOMEM;
	// A holder of a device reference can still call the handlers after this; the null pointer
	// keeps them off a buffer that may be freed by then.
	req->buf = nullptr;
	mutex_unlock(&firmware_lock);

	device_remove_file(dev, &loading_file);
	device_remove_bin_file(dev, &data_file);
	device_unregister(dev);
	return error;
}

} // namespace kernel
