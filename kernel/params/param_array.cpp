// Array parameters: a comma-separated list whose elements are set and printed by the element
// type's operations, each through a temporary descriptor that points at its element.
//
// Locks: runs under the parameter lock (the element operations expect it held).
#include <kernel/errno.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

// A descriptor for element i that keeps the array's name and level for messages and checks.
kernel_param
param_array_element(const kernel_param *kp, u32 i)
{
	const param_array_record *arr = kp->arr;
	kernel_param element = *kp;
	element.ops = arr->ops;
	element.arg = static_cast<char *>(arr->elem) + static_cast<size_t>(i) * arr->elemsize;
	return element;
}

u32
param_array_count(const param_array_record *arr)
{
	return arr->num ? *arr->num : arr->max;
}

int
param_array_parse(char *val, const kernel_param *kp)
{
	const param_array_record *arr = kp->arr;
	u32 pieces = 0;
	char separator;

	lock_assert_held(&kernel_param_lock);
	if (!val)
		return -EINVAL;
	do {
		if (pieces == arr->max) {
			printk(KERN_ERR "%s: can only take %i arguments\n", kp->name,
				static_cast<int>(arr->max));
			return -EINVAL;
		}
		size_t len = strcspn(val, ",");
		separator = val[len];
		val[len] = '\0';

		kernel_param element = param_array_element(kp, pieces);
		int err = arr->ops->set(val, &element);
		if (err)
			return err;
		pieces++;
		if (arr->num)
			*arr->num = pieces;
		val += len + 1;
	} while (separator == ',');
	return 0;
}

int
param_array_print(char *buffer, const kernel_param *kp)
{
	const param_array_record *arr = kp->arr;
	u32 count = param_array_count(arr);
	int off = 0;

	lock_assert_held(&kernel_param_lock);
	for (u32 i = 0; i < count; i++) {
		if (i)
			buffer[off++] = ',';
		kernel_param element = param_array_element(kp, i);
		int len = arr->ops->get(buffer + off, &element);
		if (len < 0)
			return len;
		off += len;
	}
	buffer[off] = '\0';
	return off;
}

void
param_array_free(void *arg)
{
	const auto *arr = static_cast<const param_array_record *>(arg);
	if (!arr->ops->free)
		return;
	u32 count = param_array_count(arr);
	for (u32 i = 0; i < count; i++)
		arr->ops->free(static_cast<char *>(arr->elem) + static_cast<size_t>(i) * arr->elemsize);
}

} // namespace

const param_ops param_array_ops = {
	.flags = 0,
	.set = param_array_parse,
	.get = param_array_print,
	.free = param_array_free,
};

} // namespace kernel
