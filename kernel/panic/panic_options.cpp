// The boot options of the panic path, "oops" and "crash_kexec_post_notifiers", and
// "reboot=", whose settings the restart code reads.
#include <kernel/errno.h>
#include <kernel/printk/panic.h>
#include <lib/text/ctype.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>

namespace kernel {

reboot_mode_value reboot_mode = REBOOT_COLD;
int reboot_cpu;
char reboot_type = 'a';
bool reboot_force;
bool reboot_default = true;

namespace {

// A CPU number of one item: the digits up to the next comma, in any base.
int
parse_reboot_cpu(const char *s)
{
	char number[16];
	size_t n = strcspn(s, ",");
	if (n >= sizeof(number))
		return -EINVAL;
	memcpy(number, s, n);
	number[n] = '\0';
	return kstrtoint(number, 0, &reboot_cpu);
}

} // namespace

int
oops_setup(char *value)
{
	if (!value)
		return -EINVAL;
	if (!strcmp(value, "panic"))
		panic_on_oops = 1;
	return 0;
}

int
crash_kexec_post_notifiers_setup(char *)
{
	return 0;
}

int
reboot_setup(char *value)
{
	for (char *s = value; s;) {
		reboot_default = false;
		switch (*s) {
		case 'w':
			reboot_mode = REBOOT_WARM;
			break;
		case 'c':
			reboot_mode = REBOOT_COLD;
			break;
		case 'h':
			reboot_mode = REBOOT_HARD;
			break;
		case 'g':
			reboot_mode = REBOOT_GPIO;
			break;
		case 's':
			if (isdigit(s[1])) {
				if (int rc = parse_reboot_cpu(s + 1))
					return rc;
			} else if (s[1] == 'm' && s[2] == 'p' && isdigit(s[3])) {
				if (int rc = parse_reboot_cpu(s + 3))
					return rc;
			} else {
				reboot_mode = REBOOT_SOFT;
			}
			break;
		case 'a':
		case 'b':
		case 'e':
		case 'k':
		case 'p':
		case 't':
			reboot_type = *s;
			break;
		case 'f':
			reboot_force = true;
			break;
		}
		s = strchr(s, ',');
		if (s)
			s++;
	}
	return 1;
}

} // namespace kernel
