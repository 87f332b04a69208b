// The command-line parser: cuts a line of blank-separated words into name and value, matches
// each name against a parameter table and applies it, and hands every other word to the
// caller's callback. Words are cut in place, so values stay pointers into the line.
//
// Locks: each set runs under the parameter lock; the parser itself keeps no state.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/taint.h>
#include <lib/text/ctype.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

char
dash_as_underscore(char c)
{
	return c == '-' ? '_' : c;
}

// One word cut out of the line: its name, its value (null without "="), and where the next
// word starts.
struct param_word {
	char *name;
	char *value;
	char *next;
};

// Cuts the word at args. Double quotes may enclose the whole word or the value, so that a
// value can hold blanks; the quotes themselves are removed.
param_word
param_word_cut(char *args)
{
	bool in_quote = false;
	bool quoted = false;
	size_t equals = 0;
	size_t i;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		// An "=" as the first character belongs to the name.
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	param_word word = { .name = args, .value = nullptr, .next = nullptr };
	// The index of the word's last character; a word of one opening quote has none of its own.
	bool has_last = i > 0;
	if (equals) {
		args[equals] = '\0';
		word.value = args + equals + 1;
		if (*word.value == '"') {
			word.value++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && has_last && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		word.next = args + i + 1;
	} else {
		word.next = args + i;
	}
	word.next = skip_spaces(word.next);
	return word;
}

void
param_check_unsafe(const kernel_param *kp)
{
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		printk(KERN_WARNING "Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
}

int
param_apply(const kernel_param *kp, char *value, s16 min_level, s16 max_level)
{
	if (kp->level < min_level || kp->level > max_level)
		return 0;
	if (!value && !(kp->ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
		return -EINVAL;

	__kernel_param_lock();
	param_check_unsafe(kp);
	int err = kp->ops->set(value, kp);
	__kernel_param_unlock();
	return err;
}

int
param_word_apply(const param_word &word, const char *doing, const kernel_param *params,
	unsigned num, s16 min_level, s16 max_level, param_unknown_fn unknown)
{
	for (unsigned i = 0; i < num; i++) {
		if (param_name_equal(word.name, params[i].name))
			return param_apply(&params[i], word.value, min_level, max_level);
	}
	if (unknown)
		return unknown(word.name, word.value, doing);
	return -ENOENT;
}

void
param_word_error_report(int err, const param_word &word, const char *doing)
{
	switch (err) {
	case -ENOENT:
		printk(KERN_ERR "%s: Unknown parameter `%s'\n", doing, word.name);
		break;
	case -ENOSPC:
		printk(KERN_ERR "%s: `%s' too large for parameter `%s'\n", doing,
			word.value ? word.value : "", word.name);
		break;
	default:
		printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n", doing,
			word.value ? word.value : "", word.name);
		break;
	}
}

} // namespace

bool
param_name_equal_n(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (dash_as_underscore(a[i]) != dash_as_underscore(b[i]))
			return false;
		// Both ended here: nothing beyond the terminators may be read.
		if (!a[i])
			return true;
	}
	return true;
}

bool
param_name_equal(const char *a, const char *b)
{
	for (size_t i = 0;; i++) {
		if (dash_as_underscore(a[i]) != dash_as_underscore(b[i]))
			return false;
		if (!a[i])
			return true;
	}
}

char *
params_parse_string(const char *doing, char *args, const kernel_param *params, unsigned num,
	s16 min_level, s16 max_level, param_unknown_fn unknown)
{
	args = skip_spaces(args);
	while (*args) {
		bool irqs_were_off = irqs_disabled();
		param_word word = param_word_cut(args);
		args = word.next;

		if (!word.value && strcmp(word.name, "--") == 0)
			return args;

		int err = param_word_apply(word, doing, params, num, min_level, max_level, unknown);
		if (irqs_were_off && !irqs_disabled())
			printk(KERN_WARNING "%s: option '%s' enabled irq's!\n", doing, word.name);
		if (err) {
			param_word_error_report(err, word, doing);
			return ERR_PTR<char>(err);
		}
	}
	return nullptr;
}

void
params_free_all(const kernel_param *params, unsigned num)
{
	for (unsigned i = 0; i < num; i++) {
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
	}
}

} // namespace kernel
