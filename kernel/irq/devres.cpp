// Interrupt handlers held for a device while its driver is bound: the device core frees
// each line a driver leaves requested when the driver goes.
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/irq/interrupt.h>
#include <kernel/printk/bug.h>

namespace kernel {

namespace {

struct managed_irq {
	unsigned irq;
	void *cookie;
};

void
managed_irq_release(device *, void *res)
{
	auto *held = static_cast<managed_irq *>(res);
	free_irq(held->irq, held->cookie);
}

int
managed_irq_match(device *, void *res, void *data)
{
	const auto *held = static_cast<managed_irq *>(res);
	const auto *wanted = static_cast<managed_irq *>(data);
	return held->irq == wanted->irq && held->cookie == wanted->cookie;
}

// The request made by request, recorded on dev when it succeeds: its result.
template <typename Request>
int
managed_request(device *dev, unsigned irq, void *cookie, Request request)
{
	auto *held = static_cast<managed_irq *>(
		devres_alloc(managed_irq_release, sizeof(managed_irq), GFP_KERNEL));
	if (!held)
		return -ENOMEM;
	const int rc = request();
	if (rc < 0) {
		devres_free(held);
		return rc;
	}
	*held = {irq, cookie};
	devres_add(dev, held);
	return rc;
}

} // namespace

int
devm_request_threaded_irq(device *dev, unsigned irq, irq_handler handler, irq_handler thread_fn,
			  u32 flags, const char *name, void *cookie)
{
	return managed_request(dev, irq, cookie, [&] {
		return request_threaded_irq(irq, handler, thread_fn, flags, name, cookie);
	});
}

int
devm_request_any_context_irq(device *dev, unsigned irq, irq_handler handler, u32 flags,
			     const char *name, void *cookie)
{
	return managed_request(dev, irq, cookie, [&] {
		return request_any_context_irq(irq, handler, flags, name, cookie);
	});
}

void
devm_free_irq(device *dev, unsigned irq, void *cookie)
{
	managed_irq wanted = {irq, cookie};
	if (devres_destroy(dev, managed_irq_release, managed_irq_match, &wanted))
		warn_slowpath_null("kernel/irq/devres", __LINE__);
	free_irq(irq, cookie);
}

} // namespace kernel
