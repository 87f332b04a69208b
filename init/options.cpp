// The start-up option passes: the early pass over a copy of the boot command line, the
// main pass's handling of words that are no kernel parameter (the boot-option table, then the
// first program's arguments and environment), and the words after a lone "--".
//
// The parser cuts each word into name and value in place; every callback here first puts the
// word back together, so the strings it keeps are whole "name=value" options.
//
// Runs on the boot task and the init thread, one pass after another; nothing is locked.
#include <lib/compiler.h>
#include <kernel/init/init.h>
#include <kernel/init/init_options.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

// The first program's tables and its pending overflow stay after start-up: the program is
// executed from permanent code once the boot-only memory is gone.
const char *init_argv[INIT_TABLE_SLOTS] = { "init" };
const char *init_envp[INIT_TABLE_SLOTS] = { "HOME=/", "TERM=vemlo" };
const char *init_overflow_kind;
const char *init_overflow_option;

namespace {

__initdata char cmdline_early_scratch[cmdline_size];
__initdata bool early_options_done;

// Whether an entry that takes the whole of option's first characters applies to it.
__init bool
boot_option_name_matches(const boot_option *p, const char *option, size_t n)
{
	return param_name_equal_n(option, p->name, n);
}

// Walks the boot-option table for an option of the main pass; true when an entry took it.
__init bool
boot_option_table_apply(char *option)
{
	bool early_handled = false;

	for (const boot_option *p = boot_option_table_begin(); p < boot_option_table_end(); p++) {
		size_t n = strlen(p->name);
		if (!boot_option_name_matches(p, option, n))
			continue;
		if (p->early) {
			// The early pass ran it already; an ordinary entry of the same name may follow.
			if (option[n] == '\0' || option[n] == '=')
				early_handled = true;
			continue;
		}
		if (!p->handler) {
			printk(KERN_WARNING "Parameter %s is obsolete, ignored\n", p->name);
			return true;
		}
		if (p->handler(option + n))
			return true;
	}
	return early_handled;
}

// A "." in the name marks a parameter of a module that is not built in.
__init bool
option_is_module_parameter(const char *param, const char *val)
{
	size_t name_len = val ? static_cast<size_t>(val - param - 1) : strlen(param);
	return memchr(param, '.', name_len) != nullptr;
}

__init void
init_overflow_set(const char *kind, const char *option)
{
	init_overflow_kind = kind;
	init_overflow_option = option;
}

// Stores an argument in the first free slot of init_argv, or notes the overflow.
__init void
init_argv_append(const char *arg)
{
	for (unsigned i = 0; i < INIT_TABLE_USED; i++) {
		if (!init_argv[i]) {
			init_argv[i] = arg;
			return;
		}
	}
	init_overflow_set("init", arg);
}

// Stores "name=value" in init_envp, replacing an earlier value of the same name.
__init void
init_envp_set(const char *option, size_t name_len)
{
	for (unsigned i = 0; i < INIT_TABLE_USED; i++) {
		if (!init_envp[i] || strncmp(init_envp[i], option, name_len + 1) == 0) {
			init_envp[i] = option;
			return;
		}
	}
	init_overflow_set("env", option);
}

} // namespace

__init int
option_string_repair(char *param, char *val, const char *)
{
	if (!val)
		return 0;
	size_t name_len = strlen(param);
	if (val == param + name_len + 1) {
		val[-1] = '=';
	} else if (val == param + name_len + 2) {
		// A quoted value: the opening quote goes, the value moves up against the "=".
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	}
	return 0;
}

__init int
early_option_apply(char *param, char *val, const char *)
{
	bool is_console = strcmp(param, "console") == 0;

	// Every entry is visited, so an early option registered twice runs both handlers.
	for (const boot_option *p = boot_option_table_begin(); p < boot_option_table_end(); p++) {
		bool matches = (p->early && param_name_equal(param, p->name)) ||
			(is_console && strcmp(p->name, "earlycon") == 0);
		if (!matches || !p->handler)
			continue;
		if (p->handler(val))
			printk(KERN_WARNING "Malformed early option '%s'\n", param);
	}
	return 0;
}

__init void
early_options_parse(char *cmdline)
{
	// The callback takes every word, so the parse cannot fail; a "--" simply ends it.
	(void)params_parse_string("early options", cmdline, nullptr, 0, 0, 0, early_option_apply);
}

__init void
early_options_parse_once()
{
	if (early_options_done)
		return;
	early_options_done = true;
	strlcpy(cmdline_early_scratch, cmdline_boot, sizeof(cmdline_early_scratch));
	early_options_parse(cmdline_early_scratch);
}

__init int
unknown_option_handle(char *param, char *val, const char *doing)
{
	option_string_repair(param, val, doing);

	if (boot_option_table_apply(param))
		return 0;
	if (option_is_module_parameter(param, val))
		return 0;
	if (init_overflow_kind)
		return 0;

	if (val)
		init_envp_set(param, static_cast<size_t>(val - param - 1));
	else
		init_argv_append(param);
	return 0;
}

__init int
init_arg_add(char *param, char *val, const char *doing)
{
	if (init_overflow_kind)
		return 0;
	option_string_repair(param, val, doing);
	init_argv_append(param);
	return 0;
}

} // namespace kernel
