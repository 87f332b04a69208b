// Handlers of the start-up options: the first program, root mounting, the initial ramdisk,
// the delay loop, the console level and the processor settings that architecture set-up
// reads. Each handler only records the setting; its user acts on it later.
//
// An ordinary handler gets the text after the option's name and returns non-zero when it
// consumed the option. Flag handlers consume only an empty rest, so that "ro" does not take
// "root=/dev/x" and "rootwait" does not take "rootwait=1". Early handlers get the value and
// return non-zero when it is malformed.
#include <lib/compiler.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/printk/printk.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/cmdline.h>

namespace kernel {

const char *first_program_ramdisk;
const char *first_program_command;

int reset_devices;
char root_device_name[ROOT_DEVICE_NAME_SIZE];
unsigned long root_mount_flags = ROOT_MOUNT_READ_ONLY | ROOT_MOUNT_SILENT;
unsigned long root_delay_seconds;
bool root_wait;
const char *root_fs_names;
const char *root_mount_data;
int ramdisk_load_setting;
bool initrd_mount = true;
bool initrd_retain;
unsigned long preset_lpj;
bool cpu_wait_disabled;
bool rdhwr_fast_path_disabled;
bool ulri_disabled;
bool l1_parity_enabled = true;
bool l2_parity_enabled = true;
int cache_coherency_attribute = -1;
int tlb_entries_limit;

namespace {

// A flag option: only the bare name counts.
bool
flag_option_bare(const char *rest)
{
	return *rest == '\0';
}

// A new program name drops every argument collected before it; slot 0 is the program itself.
__init void
init_argv_clear_arguments()
{
	for (unsigned i = 1; i < INIT_TABLE_USED; i++)
		init_argv[i] = nullptr;
}

__init int
initcall_blacklist_setup(char *)
{
	printk(KERN_WARNING "initcall_blacklist requires CONFIG_KALLSYMS\n");
	return 0;
}

__init int
rdinit_setup(char *val)
{
	first_program_ramdisk = val;
	init_argv_clear_arguments();
	return 1;
}

__init int
init_setup(char *val)
{
	first_program_command = val;
	init_argv_clear_arguments();
	return 1;
}

__init int
loglevel_setup(char *val)
{
	int level;
	if (!val || !get_option(&val, &level))
		return -EINVAL;
	console_loglevel = level;
	return 0;
}

__init int
quiet_setup(char *)
{
	console_loglevel = 4;
	return 0;
}

__init int
debug_setup(char *)
{
	console_loglevel = 10;
	return 0;
}

__init int
reset_devices_setup(char *)
{
	reset_devices = 1;
	return 1;
}

__init int
rootdelay_setup(char *val)
{
	root_delay_seconds = simple_strtoul(val, nullptr, 0);
	return 1;
}

__init int
rootfstype_setup(char *val)
{
	root_fs_names = val;
	return 1;
}

__init int
rootflags_setup(char *val)
{
	root_mount_data = val;
	return 1;
}

__init int
rootwait_setup(char *rest)
{
	if (!flag_option_bare(rest))
		return 0;
	root_wait = true;
	return 1;
}

__init int
root_setup(char *val)
{
	strlcpy(root_device_name, val, sizeof(root_device_name));
	return 1;
}

__init int
rw_setup(char *rest)
{
	if (!flag_option_bare(rest))
		return 0;
	root_mount_flags &= ~ROOT_MOUNT_READ_ONLY;
	return 1;
}

__init int
ro_setup(char *rest)
{
	if (!flag_option_bare(rest))
		return 0;
	root_mount_flags |= ROOT_MOUNT_READ_ONLY;
	return 1;
}

__init int
load_ramdisk_setup(char *val)
{
	ramdisk_load_setting = static_cast<int>(simple_strtol(val, nullptr, 0)) & 3;
	return 1;
}

__init int
noinitrd_setup(char *)
{
	initrd_mount = false;
	return 1;
}

__init int
retain_initrd_setup(char *rest)
{
	if (!flag_option_bare(rest))
		return 0;
	initrd_retain = true;
	return 1;
}

__init int
lpj_setup(char *val)
{
	preset_lpj = simple_strtoul(val, nullptr, 0);
	return 1;
}

__init int
nowait_setup(char *)
{
	cpu_wait_disabled = true;
	return 1;
}

__init int
rdhwr_noopt_setup(char *)
{
	rdhwr_fast_path_disabled = true;
	return 1;
}

__init int
noulri_setup(char *)
{
	printk(KERN_INFO "Disabling ulri\n");
	ulri_disabled = true;
	return 1;
}

__init int
nol2par_setup(char *)
{
	l2_parity_enabled = false;
	return 1;
}

__init int
nol1par_setup(char *)
{
	l1_parity_enabled = false;
	return 1;
}

__init int
cca_setup(char *val)
{
	if (val)
		get_option(&val, &cache_coherency_attribute);
	return 0;
}

__init int
ntlb_setup(char *val)
{
	get_option(&val, &tlb_entries_limit);
	return 1;
}

} // namespace

// In table order. The processor-record and memory-map options ("nohtw", "nodsp", "nofpu",
// "mem", "rd_size", "rd_start") are in option_handlers_arch.cpp, which links after this file.
boot_option_register(initcall_blacklist, "initcall_blacklist=", initcall_blacklist_setup);
boot_option_register(rdinit, "rdinit=", rdinit_setup);
boot_option_register(init, "init=", init_setup);
early_option_register(loglevel, "loglevel", loglevel_setup);
early_option_register(quiet, "quiet", quiet_setup);
early_option_register(debug, "debug", debug_setup);
boot_option_register(reset_devices, "reset_devices", reset_devices_setup);
boot_option_register(rootdelay, "rootdelay=", rootdelay_setup);
boot_option_register(rootfstype, "rootfstype=", rootfstype_setup);
boot_option_register(rootflags, "rootflags=", rootflags_setup);
boot_option_register(rootwait, "rootwait", rootwait_setup);
boot_option_register(root, "root=", root_setup);
boot_option_register(rw, "rw", rw_setup);
boot_option_register(ro, "ro", ro_setup);
boot_option_register(load_ramdisk, "load_ramdisk=", load_ramdisk_setup);
boot_option_register(noinitrd, "noinitrd", noinitrd_setup);
boot_option_register(retain_initrd, "retain_initrd", retain_initrd_setup);
boot_option_register(lpj, "lpj=", lpj_setup);
boot_option_register(nowait, "nowait", nowait_setup);
boot_option_register(rdhwr_noopt, "rdhwr_noopt", rdhwr_noopt_setup);
boot_option_register(noulri, "noulri", noulri_setup);
boot_option_register(nol2par, "nol2par", nol2par_setup);
boot_option_register(nol1par, "nol1par", nol1par_setup);
early_option_register(cca, "cca", cca_setup);
boot_option_register(ntlb, "ntlb=", ntlb_setup);

} // namespace kernel
