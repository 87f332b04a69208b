// Managed clocks: a clock taken for a device through devm_clk_get is put when the
// device's managed resources are released (its driver unbound).
#include <kernel/device/clk.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/module/export.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>

namespace kernel {

namespace {

void
devm_clk_release(device *, void *res)
{
	clk_put(*static_cast<clk **>(res));
}

int
devm_clk_match(device *, void *res, void *data)
{
	clk **c = static_cast<clk **>(res);
	if (!c || !*c) {
		warn_slowpath_null("drivers/clk/clk-devres", __LINE__);
		return 0;
	}
	return *c == data;
}

} // namespace

clk *
devm_clk_get(device *dev, const char *name)
{
	clk **slot = static_cast<clk **>(devres_alloc(devm_clk_release, sizeof(*slot), GFP_KERNEL));
	if (!slot)
		return static_cast<clk *>(ERR_PTR(-ENOMEM));
	clk *c = clk_get(dev, name);
	if (IS_ERR(c)) {
		devres_free(slot);
		return c;
	}
	*slot = c;
	devres_add(dev, slot);
	return c;
}
EXPORT_SYMBOL(devm_clk_get);

void
devm_clk_put(device *dev, clk *c)
{
	if (devres_release(dev, devm_clk_release, devm_clk_match, c))
		warn_slowpath_null("drivers/clk/clk-devres", __LINE__);
}
EXPORT_SYMBOL(devm_clk_put);

} // namespace kernel
