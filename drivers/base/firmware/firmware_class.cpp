// Firmware requests: the buffer cache that lets concurrent requests for one name share a
// load, the request itself (direct search, then the agent when allowed), asynchronous
// requests on the system work queue, and release.
#include <kernel/device/classes/firmware.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/module/export.h>
#include <kernel/module/module_ref.h>
#include <kernel/module/umh.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/container_of.h>
#include <lib/string.h>

#include "firmware_internal.h"

namespace kernel {

// Keeps one reference-counted buffer per firmware name, and hands out images that point into it
// instead of copying. request_firmware_common checks the name, then request_prepare finds or
// creates the buffer: the creator goes on to request_load, while a later request sleeps in
// wait_for_shared_load until firmware_buffer_finish_locked sets a final status. Asynchronous
// requests take the same path from a work item and pass the image to a callback. An image holds
// its buffer reference until release_firmware, and the last reference frees the data.
mutex firmware_lock = MUTEX_INITIALIZER(firmware_lock);

namespace {

spinlock cache_lock;
list_link cache_list = {&cache_list, &cache_list};

firmware_buffer *
cache_lookup_locked(const char *name)
{
	firmware_buffer *buf;
	list_for_each_entry(buf, &cache_list, cache_link)
		if (!strcmp(buf->name, name))
			return buf;
	return nullptr;
}

// Agent data is a mapping over single pages, so the mapping goes before the pages under it; a
// direct load is one vmalloc area. data is still null if the agent's load ended before it was
// mapped.
void
buffer_free(firmware_buffer *buf)
{
	if (buf->paged) {
		if (buf->data)
			vunmap(buf->data);
		for (int i = 0; i < buf->nr_pages; i++)
			__free_page(buf->pages[i]);
		kfree(buf->pages);
	} else {
		vfree(buf->data);
	}
	kfree(buf);
}

void
buffer_put(firmware_buffer *buf)
{
	spin_lock(&cache_lock);
	if (--buf->refcount) {
		spin_unlock(&cache_lock);
		return;
	}
	// The unlink shares the lock section with the drop to zero, so cache_lookup_locked cannot hand
	// out a buffer that is about to be freed.
	list_del(&buf->cache_link);
	spin_unlock(&cache_lock);
	buffer_free(buf);
}

// A new buffer in the cache (0), a shared one (1), or -ENOMEM.
int
buffer_lookup_or_add(const char *name, firmware_buffer **out)
{
	const size_t length = strlen(name);
	// Allocated before the spinlock is taken, since a GFP_KERNEL allocation may sleep. A failure
	// is judged after the lookup, because a hit needs no new buffer and still succeeds.
	auto *fresh = static_cast<firmware_buffer *>(kzalloc(sizeof(firmware_buffer) + length + 1,
							     GFP_KERNEL));
	spin_lock(&cache_lock);
	firmware_buffer *buf = cache_lookup_locked(name);
	if (buf) {
		if (buf->refcount++ == 0)
			warn_slowpath_null("include/vemlo/kref", __LINE__);
		spin_unlock(&cache_lock);
		kfree(fresh);
		*out = buf;
		return 1;
	}
	if (!fresh) {
		spin_unlock(&cache_lock);
		return -ENOMEM;
	}
	fresh->refcount = 1;
	memcpy(fresh->name, name, length + 1);
	init_completion(&fresh->completion);
	list_init(&fresh->pending_link);
	list_add(&fresh->cache_link, &cache_list);
	spin_unlock(&cache_lock);
	*out = fresh;
	return 0;
}

void
image_take_buffer_locked(firmware_image *image, firmware_buffer *buf)
{
	image->size = u32(buf->size);
	image->data = static_cast<const u8 *>(buf->data);
	image->pages = buf->pages;
}

// Waits for another request's load of buf: 0 with the image filled, or -ENOENT.
int
wait_for_shared_load(firmware_image *image, firmware_buffer *buf)
{
	mutex_lock(&firmware_lock);
	// The status is tested again after each wake-up. The mutex is dropped for the sleep because
	// the finishing side needs it, and complete_all leaves the completion done, so a waiter that
	// arrives late does not block.
	while (!(buf->status & FW_STATUS_DONE)) {
		if (buf->status & FW_STATUS_ABORTED) {
			mutex_unlock(&firmware_lock);
			return -ENOENT;
		}
		mutex_unlock(&firmware_lock);
		wait_for_completion(&buf->completion);
		mutex_lock(&firmware_lock);
	}
	image_take_buffer_locked(image, buf);
	mutex_unlock(&firmware_lock);
	return 0;
}

// 1 when the image already holds a shared load, 0 when this request must load, or an error.
int
request_prepare(firmware_image **out, const char *name, device *dev)
{
	auto *image = static_cast<firmware_image *>(kzalloc(sizeof(firmware_image), GFP_KERNEL));
	if (!image) {
		dev_err(dev, "%s: kmalloc(struct firmware) failed\n", "_request_firmware_prepare");
		return -ENOMEM;
	}
	*out = image;
	firmware_buffer *buf;
	int shared = buffer_lookup_or_add(name, &buf);
	if (shared < 0)
		return shared;
	// Attached before any wait or load, so that release_firmware on an error path also drops the
	// reference just taken.
	image->priv = buf;
	if (!shared)
		return 0;
	int error = wait_for_shared_load(image, buf);
	return error ? error : 1;
}

int
request_assign_locked(firmware_image *image, firmware_buffer *buf)
{
	if (!buf->size || (buf->status & FW_STATUS_ABORTED))
		return -ENOENT;
	image_take_buffer_locked(image, buf);
	return 0;
}

int
request_load(firmware_image *image, const char *name, device *dev, unsigned opt)
{
	auto *buf = static_cast<firmware_buffer *>(image->priv);
	// A setting of 60 gives 60 * HZ jiffies; 0 gives MAX_SCHEDULE_TIMEOUT, for which
	// firmware_fallback_load starts no timer.
	const long timeout = firmware_loading_timeout > 0 ?
		long(firmware_loading_timeout) * HZ : MAX_SCHEDULE_TIMEOUT;
	long helper;
	// The read lock keeps user-mode helpers enabled for the length of the load. A work-queue
	// request may wait for it up to the time-out, with 0 meaning the time ran out; a synchronous
	// caller does not wait and gets the trylock's error.
	if (opt & FW_OPT_NOWAIT) {
		helper = usermodehelper_read_lock_wait(timeout);
		if (!helper)
			return -EBUSY;
	} else {
		helper = usermodehelper_read_trylock();
		if (helper) {
			warn_slowpath_null("drivers/base/firmware_class", __LINE__);
			dev_err(dev, "firmware: %s will not be loaded\n", name);
			return int(helper);
		}
	}
	int error = firmware_direct_load(dev, buf, opt);
	if (error) {
		if (!(opt & FW_OPT_NO_WARN))
			dev_warn(dev, "Direct firmware load for %s failed with error %d\n", name,
				 error);
		if (opt & FW_OPT_USERHELPER) {
			dev_warn(dev, "Falling back to user helper\n");
			error = firmware_fallback_load(dev, buf, image, opt, timeout);
		}
	}
	if (!error) {
		mutex_lock(&firmware_lock);
		error = request_assign_locked(image, buf);
		mutex_unlock(&firmware_lock);
	}
	usermodehelper_read_unlock();
	return error;
}

int
request_firmware_common(const firmware_image **out, const char *name, device *dev,
			unsigned opt)
{
	if (!out)
		return -EINVAL;
	*out = nullptr;
	if (!name || !name[0] || !firmware_name_is_safe(name))
		return -EINVAL;
	firmware_image *image = nullptr;
	int error = request_prepare(&image, name, dev);
	if (error == 0)
		error = request_load(image, name, dev, opt);
	if (error < 0) {
		release_firmware(image);
		return error;
	}
	*out = image;
	return 0;
}

struct firmware_async_request {
	work_struct work;
	module *owner;
	const char *name;
	device *dev;
	void *context;
	void (*cont)(const firmware_image *image, void *context);
	unsigned opt;
};

// The callback runs on failure too, with a null image, because request_firmware_common clears its
// output first. The device and module references are dropped after it returns, so both outlast the
// callback.
void
async_request_work(work_struct *work)
{
	auto *req = container_of(work, firmware_async_request, work);
	const firmware_image *image;
	(void)request_firmware_common(&image, req->name, req->dev, req->opt);
	req->cont(image, req->context);
	put_device(req->dev);
	module_put(req->owner);
	kfree(req->name);
	kfree(req);
}

} // namespace

// The status is set before the wake-up, so a waiter that then takes firmware_lock finds it final.
// The unlink is harmless for a direct load, whose pending_link was initialised but not listed.
void
firmware_buffer_finish_locked(firmware_buffer *buf, unsigned status)
{
	buf->status |= status;
	buf->status &= ~FW_STATUS_LOADING;
	list_del_init(&buf->pending_link);
	complete_all(&buf->completion);
}

int
request_firmware(const firmware_image **image, const char *name, device *dev)
{
	return request_firmware_common(image, name, dev, FW_OPT_UEVENT | FW_OPT_USERHELPER);
}
EXPORT_SYMBOL(request_firmware);

int
request_firmware_direct(const firmware_image **image, const char *name, device *dev)
{
	return request_firmware_common(image, name, dev, FW_OPT_UEVENT | FW_OPT_NO_WARN);
}
EXPORT_SYMBOL(request_firmware_direct);

int
request_firmware_nowait(module *owner, bool uevent, const char *name, device *dev, gfp_t gfp,
			void *context, void (*cont)(const firmware_image *image, void *context))
{
	auto *req = static_cast<firmware_async_request *>(kzalloc(sizeof(firmware_async_request), gfp));
	if (!req)
		return -ENOMEM;
	// The copy lets the caller's string go away before the work runs. A null name passes through
	// and becomes -EINVAL inside the work, so the callback gets a null image.
	req->name = name ? kstrdup(name, gfp) : nullptr;
	if (name && !req->name) {
		kfree(req);
		return -ENOMEM;
	}
	req->owner = owner;
	req->dev = dev;
	req->context = context;
	req->cont = cont;
	req->opt = FW_OPT_NOWAIT | FW_OPT_USERHELPER | (uevent ? FW_OPT_UEVENT : 0);
	if (!try_module_get(owner)) {
		kfree(req->name);
		kfree(req);
		return -EFAULT;
	}
	// Taken before the work is queued, as the work may run and drop the reference before
	// schedule_work returns.
	get_device(dev);
	INIT_WORK(&req->work, async_request_work);
	schedule_work(&req->work);
	return 0;
}
EXPORT_SYMBOL(request_firmware_nowait);

void
release_firmware(const firmware_image *image)
{
	if (!image)
		return;
	if (image->priv)
		buffer_put(static_cast<firmware_buffer *>(image->priv));
	else
		vfree(image->data);
	kfree(const_cast<firmware_image *>(image));
}
EXPORT_SYMBOL(release_firmware);

} // namespace kernel
