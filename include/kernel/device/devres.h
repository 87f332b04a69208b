// Managed resources: what a driver takes for a device while bound (memory, mappings, lines,
// actions) recorded on the device so that the device core gives it back, newest first, when
// the probe fails, the driver is unbound or the device is released. Groups mark a stretch
// of the list so that the resources of one step can be released together.
//
// Callers see only the data pointer of a record. Each device's list is guarded by an
// interrupt-disabling section; release functions run outside it and may sleep.
#pragma once

#include <stdarg.h>

#include <kernel/mm/gfp.h>
#include <kernel/types.h>

namespace kernel {

struct device;

using dr_release_t = void (*)(device *dev, void *res);
using dr_match_t = int (*)(device *dev, void *res, void *match_data);

// Records. devres_alloc: zeroed data of size bytes, or null.
[[nodiscard]] void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp);
// Frees a record on no list (null ignored).
void devres_free(void *res);
void devres_add(device *dev, void *res);
// The newest record with release that match accepts (any, for a null match), or null.
[[nodiscard]] void *devres_find(device *dev, dr_release_t release, dr_match_t match,
				void *match_data);
// An existing equal record (new_res is freed), else new_res added.
void *devres_get(device *dev, void *new_res, dr_match_t match, void *match_data);
// Unlinks the record found and hands it to the caller, or null.
[[nodiscard]] void *devres_remove(device *dev, dr_release_t release, dr_match_t match,
				  void *match_data);
// Unlinks and frees without release: 0 or -ENOENT.
[[nodiscard]] int devres_destroy(device *dev, dr_release_t release, dr_match_t match,
				 void *match_data);
// Unlinks, releases and frees: 0 or -ENOENT.
[[nodiscard]] int devres_release(device *dev, dr_release_t release, dr_match_t match,
				 void *match_data);
// fn over every record release and match select, newest first, with interrupts disabled:
// fn must neither sleep nor change the list.
void devres_for_each_res(device *dev, dr_release_t release, dr_match_t match, void *match_data,
			 void (*fn)(device *dev, void *res, void *data), void *data);

// Groups: the group id (id, or the group's own address for a null id), or null.
[[nodiscard]] void *devres_open_group(device *dev, void *id, gfp_t gfp);
void devres_close_group(device *dev, void *id);
void devres_remove_group(device *dev, void *id);
// The number of records released.
int devres_release_group(device *dev, void *id);

// The device core's: releases the whole list, newest first: the count, or -ENODEV for a
// list never initialised.
[[nodiscard]] int devres_drop_all(device *dev);

// Generic managed allocations.
[[nodiscard]] void *devm_kmalloc(device *dev, size_t size, gfp_t gfp);
[[nodiscard]] inline void *
devm_kzalloc(device *dev, size_t size, gfp_t gfp)
{
	return devm_kmalloc(dev, size, gfp | __GFP_ZERO);
}
[[nodiscard]] inline void *
devm_kcalloc(device *dev, size_t n, size_t size, gfp_t gfp)
{
	if (size && n > static_cast<size_t>(-1) / size)
		return nullptr;
	return devm_kmalloc(dev, n * size, gfp | __GFP_ZERO);
}
void devm_kfree(device *dev, void *p);
[[nodiscard]] char *devm_kstrdup(device *dev, const char *s, gfp_t gfp);
[[nodiscard]] void *devm_kmemdup(device *dev, const void *src, size_t length, gfp_t gfp);
[[nodiscard]] char *devm_kvasprintf(device *dev, gfp_t gfp, const char *fmt, va_list args)
	__attribute__((format(printf, 3, 0)));
[[nodiscard]] char *devm_kasprintf(device *dev, gfp_t gfp, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
// action(data) at release: 0 or -ENOMEM.
[[nodiscard]] int devm_add_action(device *dev, void (*action)(void *data), void *data);
void devm_remove_action(device *dev, void (*action)(void *data), void *data);
// 2^order pages freed at release; 0 when either allocation fails.
[[nodiscard]] unsigned long devm_get_free_pages(device *dev, gfp_t gfp, unsigned order);
void devm_free_pages(device *dev, unsigned long addr);

} // namespace kernel
