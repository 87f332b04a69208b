// Boot options: the table of option names with handlers that each owner of an option
// registers, the callbacks through which start-up feeds the command line to it, and the
// first program's argument and environment tables that collect the words nobody claims.
//
// Everything here runs on the boot task or the init thread, one pass after another; nothing
// is locked.
#pragma once

#include <kernel/types.h>

namespace kernel {

// One boot option. Names of options that take a value end in "=" ("root="), flag names do
// not ("ro"). An ordinary handler receives the text after the name and returns non-zero when
// it consumed the option; an early handler receives the value (null for a bare word) and
// returns 0 on success, non-zero when the value was malformed.
struct boot_option {
	const char *name;
	int (*handler)(char *text);
	int early;
};

// The table is laid out by the linker at 12 bytes per record.
static_assert(sizeof(void *) != 4 || sizeof(boot_option) == 12);

// Registers a boot option in the boot-only table; ident names the record.
#define boot_option_register_(ident, name_text, fn, is_early)					\
	extern const ::kernel::boot_option boot_option_##ident;				\
	[[gnu::used, gnu::section(".init.setup"), gnu::aligned(sizeof(void *))]]		\
	const ::kernel::boot_option boot_option_##ident = { name_text, fn, is_early }
#define boot_option_register(ident, name_text, fn) boot_option_register_(ident, name_text, fn, 0)
#define early_option_register(ident, name_text, fn) boot_option_register_(ident, name_text, fn, 1)

// The table in link order.
const boot_option *boot_option_table_begin();
const boot_option *boot_option_table_end();

// Runs the early options of cmdline_boot (<kernel/init.h>) once; later calls return at once, so architecture
// set-up may run it before the start routine does.
void early_options_parse_once();
// Runs the early options of a writable command line (cut up in place).
void early_options_parse(char *cmdline);

// Callbacks of params_parse_string: (name, value or null, doing); each returns 0.
// early_option_apply: the early pass. unknown_option_handle: words of the main pass that are
// no kernel parameter. init_arg_add: the words after a lone "--". option_string_repair: the
// init levels' passes, which only put each word back together.
int early_option_apply(char *param, char *val, const char *doing);
int unknown_option_handle(char *param, char *val, const char *doing);
int init_arg_add(char *param, char *val, const char *doing);
int option_string_repair(char *param, char *val, const char *doing = nullptr);

// The first program's arguments and environment. Slot 0 of init_argv is the program, preset
// "init"; at most INIT_TABLE_USED slots of each are used, so a null slot always ends them.
constexpr unsigned INIT_TABLE_SLOTS = 34;
constexpr unsigned INIT_TABLE_USED = 33;
extern const char *init_argv[INIT_TABLE_SLOTS];
extern const char *init_envp[INIT_TABLE_SLOTS];

// A pending overflow of one of the tables: "init" or "env" and the word that did not fit;
// null when none. Start-up panics on it once the console works.
extern const char *init_overflow_kind;
extern const char *init_overflow_option;

// The programs named by "rdinit=" and "init=" (null: not given).
extern const char *first_program_ramdisk;
extern const char *first_program_command;

// Settings of the start-up options, read by their users.
extern int reset_devices;			// "reset_devices": drivers reset their devices
// Root mounting.
constexpr size_t ROOT_DEVICE_NAME_SIZE = 64;
constexpr unsigned long ROOT_MOUNT_READ_ONLY = 1;	// mount flag: read-only
constexpr unsigned long ROOT_MOUNT_SILENT = 32768;	// mount flag: quiet about failures
extern char root_device_name[ROOT_DEVICE_NAME_SIZE];	// "root=", cut at 63 characters
extern unsigned long root_mount_flags;		// "ro", "rw"
extern unsigned long root_delay_seconds;	// "rootdelay="
extern bool root_wait;				// "rootwait"
extern const char *root_fs_names;		// "rootfstype=": comma-separated types, or null
extern const char *root_mount_data;		// "rootflags=", or null
extern int ramdisk_load_setting;		// "load_ramdisk=": 0-3
extern bool initrd_mount;			// cleared by "noinitrd"
extern bool initrd_retain;			// "retain_initrd": keep the ramdisk's memory
extern unsigned long preset_lpj;		// "lpj=": 0 = calibrate
// Processor and architecture.
extern bool htw_disabled;			// "nohtw" cleared the page-table walker
extern bool dsp_disabled;			// "nodsp" cleared the DSP extensions
extern bool fpu_disabled;			// "nofpu" cleared the FPU
extern bool cpu_wait_disabled;			// "nowait": the idle routine does not use wait
extern bool rdhwr_fast_path_disabled;		// "rdhwr_noopt"
extern bool ulri_disabled;			// "noulri": the user-local register is not used
extern bool l1_parity_enabled;			// cleared by "nol1par"
extern bool l2_parity_enabled;			// cleared by "nol2par"
extern int cache_coherency_attribute;		// "cca": -1 = the processor's own
extern int tlb_entries_limit;			// "ntlb=": 0 = all

} // namespace kernel
