// Kernel and module parameters: the descriptor of one named setting, the operations of its
// type, the built-in types, and the command-line parser that applies words to a table of them.
// The kernel's own parameters are records in the ".kernel_param" section, which the linker
// gathers between __kernel_param_start and __kernel_param_end; a module brings its own array.
//
// Every set and get runs under the parameter lock (__kernel_param_lock); callers that read a
// parameter's storage outside the parser take it too.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/types.h>

namespace kernel {

struct kernel_param;

// The type's set may be called without a value ("name" instead of "name=value").
constexpr u32 KERNEL_PARAM_OPS_FL_NOARG = 1u << 0;
// Setting the parameter logs a warning and taints the kernel.
constexpr u8 KERNEL_PARAM_FL_UNSAFE = 1u << 0;

// Room for the text a get writes: one page.
constexpr size_t KERNEL_PARAM_GET_SIZE = 4096;

// Operations of a parameter type. set receives the value text (null for a bare name, only
// when flags has KERNEL_PARAM_OPS_FL_NOARG) and may cut it up; it returns 0 or a negative
// error. get writes at most KERNEL_PARAM_GET_SIZE bytes and returns the text length or a
// negative error. free may be null; it releases what set allocated.
struct param_ops {
	u32 flags;
	int (*set)(char *val, const kernel_param *kp);
	int (*get)(char *buffer, const kernel_param *kp);
	void (*free)(void *arg);
};

// A string parameter copied into fixed storage of maxlen bytes (NUL included).
struct param_string_record {
	u32 maxlen;
	char *string;
};

// An array parameter: up to max elements of elemsize bytes, each set and printed by the
// element type's ops; num (may be null) receives the number of elements given.
struct param_array_record {
	u32 max;
	u32 elemsize;
	u32 *num;
	const param_ops *ops;
	void *elem;
};

struct kernel_param {
	// "module.name" for a built-in module's parameter, the plain name for the kernel's own.
	const char *name;
	const param_ops *ops;
	u16 perm;		// mode of the sysfs file; 0 = no file
	s8 level;		// init level at which it may be set; -1 = main boot pass
	u8 flags;		// KERNEL_PARAM_FL_*
	union {
		void *arg;
		param_string_record *str;
		param_array_record *arr;
	};
};

// The kernel's own table is laid out by the linker at 16 bytes per record.
static_assert(sizeof(void *) != 4 || sizeof(kernel_param) == 16);

extern const param_ops param_ops_byte;
extern const param_ops param_ops_short;
extern const param_ops param_ops_ushort;
extern const param_ops param_ops_int;
extern const param_ops param_ops_uint;
extern const param_ops param_ops_long;
extern const param_ops param_ops_ulong;
extern const param_ops param_ops_ullong;
extern const param_ops param_ops_charp;
extern const param_ops param_ops_bool;
extern const param_ops param_ops_invbool;
extern const param_ops param_ops_bint;
extern const param_ops param_ops_string;
extern const param_ops param_array_ops;

// Setters take (value text, parameter) and return 0 or a negative error; getters write the
// value's text into a KERNEL_PARAM_GET_SIZE buffer and return its length.
[[nodiscard]] int param_set_byte(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_short(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_ushort(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_int(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_uint(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_long(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_ulong(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_ullong(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_charp(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_bool(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_invbool(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_bint(char *val, const kernel_param *kp);
[[nodiscard]] int param_set_copystring(char *val, const kernel_param *kp);
[[nodiscard]] int param_get_byte(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_short(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_ushort(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_int(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_uint(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_long(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_ulong(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_ullong(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_charp(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_bool(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_invbool(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_bint(char *buffer, const kernel_param *kp);
[[nodiscard]] int param_get_string(char *buffer, const kernel_param *kp);

// Names are equal to their ends with '-' and '_' counted as the same character; the _n form
// compares at most n characters.
[[nodiscard]] bool param_name_equal(const char *a, const char *b);
[[nodiscard]] bool param_name_equal_n(const char *a, const char *b, size_t n);

// Called for a word that names no parameter of the table: (name, value or null, doing);
// returns 0 when the word was dealt with, else a negative error that ends the parse.
using param_unknown_fn = int (*)(char *param, char *val, const char *doing);

// Applies the blank-separated words of args (cut up in place) to params: a word naming a
// parameter whose level lies in [min_level, max_level] sets it, other words go to unknown
// (or fail with -ENOENT when it is null). Returns null when every word was used, the text
// after a lone "--", or an error pointer from the first word that failed (reported in the log).
[[nodiscard]] char *params_parse_string(const char *doing, char *args, const kernel_param *params,
	unsigned num, s16 min_level, s16 max_level, param_unknown_fn unknown);

// Releases what the parameters' setters allocated (module unload).
void params_free_all(const kernel_param *params, unsigned num);

// The parameter lock; may sleep. Not recursive.
extern mutex kernel_param_lock;
void __kernel_param_lock() ACQUIRE(kernel_param_lock);
void __kernel_param_unlock() RELEASE(kernel_param_lock);

// The kernel's own parameters, in link order.
extern "C" const kernel_param __kernel_param_start[];
extern "C" const kernel_param __kernel_param_end[];

inline const kernel_param *
kernel_param_table()
{
	return __kernel_param_start;
}

inline unsigned
kernel_param_count()
{
	return static_cast<unsigned>(__kernel_param_end - __kernel_param_start);
}

// Registers a parameter of the kernel's own table: ident names the record, name_text is the
// command-line name ("printk.time"), arg_ptr its storage or string/array record.
#define kernel_param_register(ident, name_text, ops_ptr, perm_bits, arg_ptr)			\
	[[gnu::used, gnu::section(".kernel_param"), gnu::aligned(sizeof(void *))]]		\
	const ::kernel::kernel_param kernel_param_##ident = {					\
		.name = name_text,								\
		.ops = ops_ptr,									\
		.perm = perm_bits,								\
		.level = -1,									\
		.flags = 0,									\
		.arg = arg_ptr,									\
	}

} // namespace kernel
