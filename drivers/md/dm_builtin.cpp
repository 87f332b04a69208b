// The release of the device-mapper's embedded kernel object: it frees nothing itself but
// tells whoever waits for the last reference that the holder may now be freed.
#include <kernel/container_of.h>
#include <kernel/device/dm_kobject.h>
#include <kernel/module/export.h>

namespace kernel {

void
dm_kobject_release(kobject *kobj)
{
	complete(&container_of(kobj, dm_kobject_holder, kobj)->released);
}
EXPORT_SYMBOL(dm_kobject_release);

} // namespace kernel
