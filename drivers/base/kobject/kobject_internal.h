// What the kernel-object files share among themselves.
#pragma once

namespace kernel {

struct kobject;

// Sets the count to 1, an empty entry and the initialised bit; clears the in-sysfs and
// uevent-sent bits and keeps the suppression bit.
void kobject_init_internal(kobject *kobj);
// Places an initialised, named object under its parent (or its kset) and makes its
// directory with the default attributes: 0, or an error with nothing left behind.
[[nodiscard]] int kobject_add_internal(kobject *kobj);

} // namespace kernel
