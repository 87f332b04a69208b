// The built-in parameter types: integers of each width, booleans, text pointers and text
// copied into fixed storage. Numbers are read by the strict parsers (base from the prefix,
// one trailing newline allowed) and printed in decimal.
//
// Locks: all of these run under the parameter lock, which also guards the list of text values
// that the charp setter allocated.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

template <typename T>
T &
param_storage(const kernel_param *kp)
{
	return *static_cast<T *>(kp->arg);
}

} // namespace

// Integer types: each setter parses with the strict parser of its width.
#define PARAM_INTEGER_TYPE(type_name, storage_type, parser, format, print_type)		\
	int										\
	param_set_##type_name(char *val, const kernel_param *kp)				\
	{										\
		if (!val)								\
			return -EINVAL;							\
		return parser(val, 0, &param_storage<storage_type>(kp));		\
	}										\
											\
	int										\
	param_get_##type_name(char *buffer, const kernel_param *kp)			\
	{										\
		return scnprintf(buffer, KERNEL_PARAM_GET_SIZE, format,			\
			static_cast<print_type>(param_storage<storage_type>(kp)));	\
	}										\
											\
	const param_ops param_ops_##type_name = {					\
		.flags = 0,								\
		.set = param_set_##type_name,						\
		.get = param_get_##type_name,						\
		.free = nullptr,							\
	};

PARAM_INTEGER_TYPE(byte, u8, kstrtou8, "%hhu", unsigned char)
PARAM_INTEGER_TYPE(short, s16, kstrtos16, "%hi", short)
PARAM_INTEGER_TYPE(ushort, u16, kstrtou16, "%hu", unsigned short)
PARAM_INTEGER_TYPE(int, int, kstrtoint, "%i", int)
PARAM_INTEGER_TYPE(uint, unsigned int, kstrtouint, "%u", unsigned int)
PARAM_INTEGER_TYPE(long, long, kstrtol, "%li", long)
PARAM_INTEGER_TYPE(ulong, unsigned long, kstrtoul, "%lu", unsigned long)
PARAM_INTEGER_TYPE(ullong, u64, kstrtoull, "%llu", unsigned long long)

#undef PARAM_INTEGER_TYPE

// Text pointers. Before the allocator is up the value stays a pointer into the command line;
// afterwards it is copied, and the copies are remembered so that only they are ever freed.

namespace {

constexpr size_t charp_max_length = 1024;

// Header of an allocated value; the text follows it.
struct charp_allocation {
	charp_allocation *next;
};

charp_allocation *charp_allocations;

char *
charp_allocation_text(charp_allocation *a)
{
	return reinterpret_cast<char *>(a + 1);
}

char *
charp_copy_allocate(const char *val, size_t len)
{
	auto *a = static_cast<charp_allocation *>(__kmalloc(sizeof(charp_allocation) + len + 1,
		GFP_KERNEL));
	if (!a)
		return nullptr;
	memcpy(charp_allocation_text(a), val, len + 1);
	a->next = charp_allocations;
	charp_allocations = a;
	return charp_allocation_text(a);
}

// Frees text when the charp setter allocated it; a pointer into the command line is left.
void
charp_copy_free(const char *text)
{
	for (charp_allocation **link = &charp_allocations; *link; link = &(*link)->next) {
		if (charp_allocation_text(*link) == text) {
			charp_allocation *a = *link;
			*link = a->next;
			kfree(a);
			return;
		}
	}
}

void
param_free_charp(void *arg)
{
	charp_copy_free(*static_cast<char **>(arg));
}

} // namespace

int
param_set_charp(char *val, const kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	size_t len = strnlen(val, charp_max_length + 1);
	if (len > charp_max_length) {
		printk(KERN_ERR "%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}

	char *text = val;
	if (slab_allocator_ready()) {
		text = charp_copy_allocate(val, len);
		// The old value stays in place when there is no room for the new one.
		if (!text)
			return -ENOMEM;
	}
	char *&stored = param_storage<char *>(kp);
	charp_copy_free(stored);
	stored = text;
	return 0;
}

int
param_get_charp(char *buffer, const kernel_param *kp)
{
	const char *text = param_storage<char *>(kp);
	return scnprintf(buffer, KERNEL_PARAM_GET_SIZE, "%s", text ? text : "(null)");
}

const param_ops param_ops_charp = {
	.flags = 0,
	.set = param_set_charp,
	.get = param_get_charp,
	.free = param_free_charp,
};

// Booleans: "y", "Y", "1" are true, "n", "N", "0" false, by the first character; a bare name
// means true for the types that allow one.

namespace {

int
param_bool_parse(char *val, bool *result)
{
	if (!val)
		return strtobool("1", result);
	return strtobool(val, result);
}

} // namespace

int
param_set_bool(char *val, const kernel_param *kp)
{
	return param_bool_parse(val, &param_storage<bool>(kp));
}

int
param_get_bool(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, KERNEL_PARAM_GET_SIZE, "%c", param_storage<bool>(kp) ? 'Y' : 'N');
}

const param_ops param_ops_bool = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = param_set_bool,
	.get = param_get_bool,
	.free = nullptr,
};

int
param_set_invbool(char *val, const kernel_param *kp)
{
	bool value;
	int err = param_bool_parse(val, &value);
	if (err)
		return err;
	param_storage<bool>(kp) = !value;
	return 0;
}

int
param_get_invbool(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, KERNEL_PARAM_GET_SIZE, "%c", param_storage<bool>(kp) ? 'N' : 'Y');
}

const param_ops param_ops_invbool = {
	.flags = 0,
	.set = param_set_invbool,
	.get = param_get_invbool,
	.free = nullptr,
};

int
param_set_bint(char *val, const kernel_param *kp)
{
	bool value;
	int err = param_bool_parse(val, &value);
	if (err)
		return err;
	param_storage<int>(kp) = value;
	return 0;
}

int
param_get_bint(char *buffer, const kernel_param *kp)
{
	return param_get_int(buffer, kp);
}

const param_ops param_ops_bint = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = param_set_bint,
	.get = param_get_bint,
	.free = nullptr,
};

// Text copied into the parameter's own fixed storage.

int
param_set_copystring(char *val, const kernel_param *kp)
{
	const param_string_record *kps = kp->str;
	if (!val)
		return -EINVAL;
	size_t len = strnlen(val, kps->maxlen);
	if (len + 1 > kps->maxlen) {
		printk(KERN_ERR "%s: string doesn't fit in %u chars.\n", kp->name,
			kps->maxlen ? kps->maxlen - 1 : 0);
		return -ENOSPC;
	}
	memcpy(kps->string, val, len + 1);
	return 0;
}

int
param_get_string(char *buffer, const kernel_param *kp)
{
	const param_string_record *kps = kp->str;
	size_t len = kps->maxlen ? strnlen(kps->string, kps->maxlen - 1) : 0;
	return scnprintf(buffer, KERNEL_PARAM_GET_SIZE, "%.*s", static_cast<int>(len), kps->string);
}

const param_ops param_ops_string = {
	.flags = 0,
	.set = param_set_copystring,
	.get = param_get_string,
	.free = nullptr,
};

} // namespace kernel
