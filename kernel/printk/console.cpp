// The console list and the console= choices. A console is enabled when it matches a choice
// of the command line (or, without choices, when it is the first usable one); the selected
// choice becomes the preferred console device at the head of the list. A boot console serves
// until the first real preferred console registers, and is then unregistered.
//
// Lock: the list changes under the console lock; the choice table is written only by the
// boot-option pass, before any console registers.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/console.h>
#include <kernel/printk/printk.h>
#include <kernel/tty/tty_console.h>
#include <lib/compiler.h>
#include <lib/text/ctype.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

#include "console_internal.h"
#include "log_ring.h"

namespace kernel {

namespace {

console_choice console_choices[CONSOLE_CHOICES_MAX];
int selected_console = -1;
int preferred_console = -1;
bool keep_bootcon;

const char *
boot_word(const console *con)
{
	return (con->flags & CON_BOOT) ? "boot" : "";
}

bool
console_registered(const console *con)
{
	for (const console *c = console_drivers; c; c = c->next)
		if (c == con)
			return true;
	return false;
}

bool
real_console_registered()
{
	for (const console *c = console_drivers; c; c = c->next)
		if (!(c->flags & CON_BOOT))
			return true;
	return false;
}

// Without console= choices: the first console that sets up becomes the preferred one when
// it has a tty.
void
console_enable_default(console *con)
{
	if (con->index < 0)
		con->index = 0;
	if (con->setup && con->setup(con, nullptr) != 0)
		return;
	con->flags |= CON_ENABLED;
	if (con->device) {
		con->flags |= CON_PREFERRED;
		preferred_console = 0;
	}
}

void
console_match_choices(console *con)
{
	for (int i = 0; i < CONSOLE_CHOICES_MAX && console_choices[i].name[0]; i++) {
		console_choice *c = &console_choices[i];
		if (strcmp(c->name, con->name))
			continue;
		if (con->index >= 0 && con->index != c->index)
			continue;
		if (con->index < 0)
			con->index = static_cast<s16>(c->index);
		if (con->setup && con->setup(con, c->options) != 0)
			return;
		con->flags |= CON_ENABLED;
		con->index = static_cast<s16>(c->index);
		if (i == selected_console) {
			con->flags |= CON_PREFERRED;
			preferred_console = selected_console;
		}
		return;
	}
}

bool
is_real_preferred(const console *con)
{
	return (con->flags & (CON_PREFERRED | CON_BOOT)) == CON_PREFERRED;
}

void
console_link_locked(console *con)
{
	if ((con->flags & CON_PREFERRED) || !console_drivers) {
		con->next = console_drivers;
		console_drivers = con;
		if (con->next)
			con->next->flags &= ~CON_PREFERRED;
	} else {
		con->next = console_drivers->next;
		console_drivers->next = con;
	}
}

void
unregister_boot_consoles()
{
	console *con = console_drivers;
	while (con) {
		console *next = con->next;
		if (con->flags & CON_BOOT)
			(void)unregister_console(con);
		con = next;
	}
}

void
console_choices_reset()
{
	for (console_choice &c : console_choices)
		c = console_choice{};
	selected_console = -1;
	preferred_console = -1;
	keep_bootcon = false;
}

} // namespace

__init int
console_choice_add(const char *name, int index, char *options)
{
	int i;
	for (i = 0; i < CONSOLE_CHOICES_MAX && console_choices[i].name[0]; i++) {
		if (!strcmp(console_choices[i].name, name) && console_choices[i].index == index) {
			selected_console = i;
			return 0;
		}
	}
	if (i == CONSOLE_CHOICES_MAX)
		return -E2BIG;
	selected_console = i;
	console_choice *c = &console_choices[i];
	strlcpy(c->name, name, sizeof(c->name));
	c->index = index;
	c->options = options;
	return 0;
}

void
register_console(console *con)
{
	if (console_registered(con)) {
		warn_slowpath_fmt("kernel/printk/console", __LINE__, "console '%s%d' already registered\n",
			con->name, con->index);
		return;
	}
	if ((con->flags & CON_BOOT) && real_console_registered()) {
		printk(KERN_INFO "Too late to register bootconsole %s%d\n", con->name, con->index);
		return;
	}

	console *bcon = nullptr;
	if (console_drivers && (console_drivers->flags & CON_BOOT))
		bcon = console_drivers;
	if (preferred_console < 0 || bcon || !console_drivers)
		preferred_console = selected_console;

	if (con->early_setup)
		con->early_setup();
	if (preferred_console < 0)
		console_enable_default(con);
	console_match_choices(con);
	if (!(con->flags & CON_ENABLED))
		return;

	// The boot console already showed the log; a real console taking over does not repeat it.
	if (bcon && is_real_preferred(con))
		con->flags &= ~CON_REPLAY;

	console_lock();
	console_link_locked(con);
	if (con->flags & CON_REPLAY) {
		irq_guard irqs;
		log_ring.console_seq = log_ring.syslog_seq;
		log_ring.console_idx = log_ring.syslog_idx;
		log_ring.console_prev = log_ring.syslog_prev;
		exclusive_console = con;
	}
	console_unlock();
	tty_console_active_notify();
	printk(KERN_INFO "%sconsole [%s%d] enabled\n", boot_word(con), con->name, con->index);

	if (bcon && is_real_preferred(con) && !keep_bootcon)
		unregister_boot_consoles();
}

int
unregister_console(console *con)
{
	printk(KERN_INFO "%sconsole [%s%d] disabled\n", boot_word(con), con->name, con->index);
	int res = 1;
	console_lock();
	if (console_drivers == con) {
		console_drivers = con->next;
		res = 0;
	} else {
		for (console *c = console_drivers; c && c->next; c = c->next) {
			if (c->next == con) {
				c->next = con->next;
				res = 0;
				break;
			}
		}
	}
	if (!res && console_drivers && (con->flags & CON_PREFERRED))
		console_drivers->flags |= CON_PREFERRED;
	con->flags &= ~CON_ENABLED;
	console_unlock();
	tty_console_active_notify();
	return res;
}

__init int
console_setup(char *value)
{
	// The name with its index, at most 19 characters; a bare number means the serial port.
	char name[20];
	if (!value)
		return 0;
	if (isdigit(value[0])) {
		strcpy(name, "ttyS");
		strlcpy(name + 4, value, sizeof(name) - 4);
	} else {
		strlcpy(name, value, sizeof(name));
	}

	char *options = strchr(value, ',');
	if (options)
		*options++ = '\0';

	char *s = name;
	while (*s && !isdigit(*s) && *s != ',')
		s++;
	int index = static_cast<int>(simple_strtoul(s, nullptr, 10));
	*s = '\0';

	(void)console_choice_add(name, index, options);
	return 1;
}

__init int
console_suspend_disable_setup(char *)
{
	printk_console_suspend = false;
	return 1;
}

__init int
ignore_loglevel_setup(char *)
{
	printk_ignore_loglevel = true;
	printk(KERN_INFO "debug: ignoring loglevel setting.\n");
	return 0;
}

__init int
keep_bootcon_setup(char *)
{
	keep_bootcon = true;
	printk(KERN_INFO "debug: skip boot console de-registration.\n");
	return 0;
}

void
console_state_reset()
{
	console_choices_reset();
	console_drivers = nullptr;
	exclusive_console = nullptr;
	console_sem_force_free();
	printk_ignore_loglevel = false;
	printk_console_suspend = true;
}

int
printk_late_drop_boot_consoles()
{
	if (!keep_bootcon)
		unregister_boot_consoles();
	return 0;
}

} // namespace kernel
