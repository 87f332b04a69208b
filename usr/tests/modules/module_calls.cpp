// Loadable modules as a program sees them: the test modules of /lib/modules/<release>/extra
// loaded with finit_module and init_module, listed in /proc/modules and /sys/module, held by
// their users and unloaded with delete_module; the refusals of damaged images, each with its
// error and message and nothing left behind; hostile calls; and the permission checks.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/meminfo.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// DIR ends in a slash because ko_path puts the module name right after it; PROC and SYS have none,
// so their users add one. damaged_images and permissions spell "/mod-proc" out, so a new PROC has
// to be changed there too.
constexpr const char *DIR = "/lib/modules/3.18.43/extra/";
constexpr const char *PROC = "/mod-proc";
constexpr const char *SYS = "/mod-sys";

// Scratch for whatever file was read last: proc_modules, char_device and damaged_images all
// overwrite it, so no result in it outlives the next read.
char text[8192];
char before[8192];
char log_text[32768];
char image[65536];
// As large as image, since image_len bytes are copied into it before each damage. The copy in
// image stays pristine and is loaded as it is later.
char damaged[65536];
// Set by damaged_images and still used by hostile_calls, which therefore has to run after it.
long image_len;

// The result lives in one static buffer and lasts until the next call. For "vt_slow" it is
// "/lib/modules/3.18.43/extra/vt_slow.ko".
const char *
ko_path(const char *name)
{
	static char path[128];
	text_append(text_append(text_append(path, DIR), name), ".ko");
	return path;
}

// An open error is returned in the same way as a load error. A missing file thus gives -ENOENT
// just as an unresolved symbol does, and only the log message tells the two apart.
long
load(const char *name, const char *args = "", int flags = 0)
{
	long fd = sys_open(ko_path(name), O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_finit_module(fd, args, flags);
	sys_close(fd);
	return r;
}

long
unload(const char *name)
{
	// With O_NONBLOCK a module that still has references is refused at once with -EAGAIN, the
	// value the cases below expect.
	return sys_delete_module(name, O_NONBLOCK);
}

// The kernel log holds the message.
bool
logged(const char *message)
{
	// Action 3 reads the whole log without consuming it, so a message stays findable by later
	// calls until the kernel overwrites it. One byte is kept back for the terminator.
	const long n = sys_syslog(3, log_text, sizeof(log_text) - 1);
	if (n <= 0)
		return false;
	log_text[n] = '\0';
	return text_find(log_text, message) != nullptr;
}

const char *
proc_modules()
{
	static char path[64];
	text_append(text_append(path, PROC), "/modules");
	read_file(path, text, sizeof(text));
	return text;
}

// The line of /proc/modules naming mod, copied, or empty.
const char *
modules_line(const char *mod)
{
	// The line is copied out of text, so it survives other reads into text, but the next
	// modules_line call replaces it, also behind a pointer kept from before.
	static char line[256];
	line[0] = '\0';
	const char *p = proc_modules();
	while (*p) {
		const char *end = p;
		while (*end && *end != '\n')
			end++;
		const size_t n = text_length(mod);
		// The space after the name keeps a prefix from matching: "vt_slow" does not pick the line
		// of "vt_slow_user", where p[7] is '_'. The strict comparison of lengths makes sure p[n]
		// still lies inside the line.
		if (size_t(end - p) > n && bytes_equal(p, mod, long(n)) && p[n] == ' ') {
			size_t len = size_t(end - p) < sizeof(line) - 1 ? size_t(end - p) : sizeof(line) - 1;
			for (size_t i = 0; i < len; i++)
				line[i] = p[i];
			line[len] = '\0';
			break;
		}
		// A last line without a newline leaves p on the terminator, which ends the loop.
		p = *end ? end + 1 : end;
	}
	return line;
}

// With file null this is the module's own directory, used to check that it is gone. Otherwise
// ("vt_export", "refcnt") gives "/mod-sys/module/vt_export/refcnt". The buffer is static and
// reused by each call.
const char *
sys_path(const char *mod, const char *file)
{
	static char path[160];
	char *at = text_append(text_append(path, SYS), "/module/");
	at = text_append(at, mod);
	if (file)
		text_append(text_append(at, "/"), file);
	return path;
}

// The mkdir results are ignored, since a directory left by an earlier run does no harm; the mounts
// are what counts. All later reads of the module list and of sysfs go through these two.
void
mounts()
{
	sys_mkdir(PROC, 0755);
	sys_mkdir(SYS, 0755);
	check_eq("proc_mounts", sys_mount("proc", PROC, "proc", 0, 0), 0);
	check_eq("sysfs_mounts", sys_mount("sysfs", SYS, "sysfs", 0, 0), 0);
}

// An exporter with a parameter and its user: the listing, sysfs, the holders link and the
// order in which they may go.
void
export_and_user()
{
	// The value matters further down: the results vt_user logs, 47 for 6 and 12 for 1, fit 7 * x +
	// 5 with this 5.
	check_eq("vt_export_loads_with_a_5", load("vt_export", "a=5"), 0);
	check("vt_export_init_saw_a_5", logged("vt_export: loaded with a=5"));
	const char *line = modules_line("vt_export");
	// The fields after the size are the reference count, the users ("-" for none), the state and
	// the address. Once vt_user is loaded the same place reads " 1 vt_user, Live 0x", with a comma
	// after each user.
	check("proc_modules_lists_vt_export_live_unused",
	      starts_with(line, "vt_export ") && text_find(line, " 0 - Live 0x") != nullptr, line);
	check_file_text("parameter_a_reads_5", sys_path("vt_export", "parameters/a"), "5\n");
	check_file_text("initstate_is_live", sys_path("vt_export", "initstate"), "live\n");
	check_file_text("version_from_modinfo", sys_path("vt_export", "version"), "1.0\n");
	check_file_text("srcversion_from_modinfo", sys_path("vt_export", "srcversion"), "VT0EXPORT\n");
	check_file_text("refcnt_is_0", sys_path("vt_export", "refcnt"), "0\n");
	check_file_text("taint_is_empty", sys_path("vt_export", "taint"), "\n");

	check_eq("vt_user_loads_against_the_export", load("vt_user"), 0);
	check("vt_user_called_the_export", logged("vt_user: vt_export_value(6) = 47"));
	line = modules_line("vt_export");
	check("proc_modules_shows_the_user", text_find(line, " 1 vt_user, Live 0x") != nullptr, line);
	check("holders_has_a_link_to_the_user", is_link(sys_path("vt_export", "holders/vt_user")));
	check_file_text("refcnt_counts_the_user", sys_path("vt_export", "refcnt"), "1\n");
	check_eq("second_load_of_a_live_module_is_eexist", load("vt_export"), -EEXIST);
	// The exporter cannot go before its user. This refusal has to be tested while vt_user is still
	// loaded, and the unload of vt_user is what makes the later one succeed.
	check_eq("vt_export_in_use_is_eagain", unload("vt_export"), -EAGAIN);
	check_eq("vt_user_unloads", unload("vt_user"), 0);
	check("vt_user_exit_called_the_export", logged("vt_user: unloaded, vt_export_value(1) = 12"));
	check("holders_link_is_gone", !name_exists(sys_path("vt_export", "holders/vt_user")));
	check_eq("vt_export_unloads_after_its_user", unload("vt_export"), 0);
	check("vt_export_exit_ran", logged("vt_export: unloaded"));
	check("vt_export_left_proc_modules", modules_line("vt_export")[0] == '\0');
	check("vt_export_left_sysfs", !path_exists(sys_path("vt_export", nullptr)));
	check_eq("unloading_it_again_is_enoent", unload("vt_export"), -ENOENT);
}

// Init results, permanence, weak and strong undefined symbols, a module placed by vmalloc.
void
init_and_symbols()
{
	// This module can't be unloaded, so it stays until the next boot. permissions relies on that:
	// it needs a loaded module to try delete_module on.
	check_eq("vt_permanent_loads", load("vt_permanent"), 0);
	check("proc_modules_shows_permanent",
	      text_find(modules_line("vt_permanent"), " 0 [permanent], Live 0x") != nullptr,
	      modules_line("vt_permanent"));
	check_eq("vt_permanent_unload_is_ebusy", unload("vt_permanent"), -EBUSY);

	// The init's return value becomes the result of the load: -19 is -ENODEV. A positive value, as
	// in the next load, is no error and leaves the module live with a warning in the log.
	check_eq("init_returning_enodev_fails_the_load", load("vt_init_result", "result=-19"), -ENODEV);
	check("failed_init_leaves_no_line", modules_line("vt_init_result")[0] == '\0');
	check("failed_init_leaves_no_sysfs", !path_exists(sys_path("vt_init_result", nullptr)));
	check_eq("init_returning_1_loads", load("vt_init_result", "result=1"), 0);
	check("init_returning_1_warns",
	      logged("do_init_module: 'vt_init_result'->init suspiciously returned 1, it should "
		     "follow 0/-E convention"));
	check_eq("vt_init_result_unloads", unload("vt_init_result"), 0);
	check_eq("unknown_parameter_loads_with_a_message", load("vt_init_result", "colour=red"), 0);
	check("unknown_parameter_logged", logged("vt_init_result: unknown parameter 'colour' ignored"));
	check_eq("vt_init_result_unloads_again", unload("vt_init_result"), 0);

	check_eq("weak_undefined_symbol_loads", load("vt_weak"), 0);
	// The message carries the prefix "vt_symbols", not the name of the module vt_weak that was
	// loaded.
	check("weak_undefined_symbol_is_null", logged("vt_symbols: weak symbol is null"));
	check_eq("vt_weak_unloads", unload("vt_weak"), 0);
	check_eq("strong_undefined_symbol_is_enoent", load("vt_strong"), -ENOENT);
	check("strong_undefined_symbol_logged",
	      logged("vt_strong: Unknown symbol vt_nowhere_strong (err -2)"));
	check("strong_undefined_leaves_nothing", modules_line("vt_strong")[0] == '\0' &&
						 !path_exists(sys_path("vt_strong", nullptr)));

	check_eq("module_larger_than_a_page_block_loads", load("vt_large"), 0);
	// The size is 5 MiB. The "c" is the first digit of the address: on 32-bit MIPS the mapped
	// kernel segment starts at 0xc0000000, while directly mapped memory lies from 0x80000000.
	check("large_module_lies_in_the_mapped_area", logged("vt_large: 5242880 bytes at c"));
	check_eq("vt_large_unloads", unload("vt_large"), 0);
}

// Loads that meet a module still in its init: a second load of the same name waits, then
// fails with EEXIST, or loads when the first one's init failed; a user of its export waits
// and then loads.
void
loads_meeting_an_init()
{
	// first_live says how the child's load should end: 0 when true, -ENODEV when its init is told
	// to fail. second_result is what the parent's load of second must return.
	static const struct {
		const char *name;
		const char *first_args;
		const char *second;
		long second_result;
		bool first_live;
	} cases[] = {
		{"second_load_waits_then_eexist", "ms=300", "vt_slow", -EEXIST, true},
		{"second_load_waits_then_loads_after_a_failed_init", "ms=300 result=-19", "vt_slow", 0,
		 false},
		{"user_of_its_export_waits_then_loads", "ms=300", "vt_slow_user", 0, true},
	};
	// Each round ends by unloading vt_slow_user before vt_slow, because the user holds the
	// exporter. Those results are ignored, as not every case loads both.
	for (const auto &c : cases) {
		long child = fork_child();
		if (child == 0)
			sys_exit(load("vt_slow", c.first_args) == (c.first_live ? 0 : -ENODEV) ? 0 : 1);
		// Gives the child time to get into the init that ms=300 draws out. With a sleep longer
		// than that init the second load would find it finished and test no waiting.
		sleep_ms(50);
		const long r = load(c.second);
		// The second call returned after the first init ended: vt_slow is live or gone.
		const char *line = modules_line("vt_slow");
		// A line that shows any other state, such as Loading, means the second call came back too
		// early.
		const bool settled = line[0] == '\0' || text_find(line, " Live ") != nullptr;
		check(c.name, r == c.second_result && settled && wait_status(child) == 0, line);
		if (r != c.second_result)
			check_eq(c.name, r, c.second_result);
		(void)unload("vt_slow_user");
		(void)unload("vt_slow");
	}
	check("vt_slow_left_nothing", modules_line("vt_slow")[0] == '\0');
}

// A module's character device: its file holds the module, and its own access to a bad
// user pointer resumes through the module's exception table.
void
char_device()
{
	check_eq("vt_chr_loads", load("vt_chr"), 0);
	// The device number holds the major from bit 8 up and the minor below: 60 << 8 is major 60,
	// minor 0.
	check_eq("node_made", sys_mknod("/mod-chr", S_IFCHR | 0600, 60 << 8), 0);
	long fd = sys_open("/mod-chr", O_RDWR, 0);
	check("node_opens", fd >= 0);
	char buf[16] = {};
	check_eq("node_reads_the_greeting", sys_read(fd, buf, sizeof(buf)), 7);
	check("greeting_text", bytes_equal(buf, "vt_chr\n", 7), buf);
	check_eq("write_from_a_good_buffer", sys_write(fd, "abcd", 4), 4);
	// The bytes of "abcd" are 61 62 63 64; read as one little-endian word they are 0x64636261.
	check("module_read_the_word", logged("vt_chr: first word 64636261"));
	// Address 0x10 lies in the unmapped first page, so the fault happens inside the module's code.
	// Without a lookup in the module's own exception table it would be an oops instead of -EFAULT.
	check_eq("bad_pointer_is_efault_through_the_module_table", sys_write(fd, 0x10, 4), -EFAULT);
	check_eq("open_file_holds_the_module", unload("vt_chr"), -EAGAIN);
	read_file(sys_path("vt_chr", "refcnt"), text, sizeof(text));
	check("refcnt_counts_the_open_file", text_decimal(text) > 0, text);
	sys_close(fd);
	check_eq("closed_file_lets_it_go", unload("vt_chr"), 0);
	// The node outlives the module: it is only a name for the number, and opening it needs a
	// registered driver.
	check("open_of_the_node_without_the_module_fails", sys_open("/mod-chr", O_RDWR, 0) < 0);
	sys_unlink("/mod-chr");
}

// ELF layouts, enough to find sections of the image to damage.
struct elf_header {
	unsigned char ident[16];
	unsigned short type, machine;
	unsigned version, entry, phoff, shoff, flags;
	unsigned short ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct section_header {
	unsigned name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
// These are the sizes ELF fixes for 32-bit files. The structs are laid straight over the image, so
// any padding would shift each field read after it.
static_assert(sizeof(elf_header) == 52 && sizeof(section_header) == 40);

// Trusts shoff and steps by 40 bytes, with no bounds check. It works only on headers that are
// still intact, so a damage function has to look its section up before it spoils them.
section_header *
section_of(char *buf, unsigned index)
{
	auto *h = reinterpret_cast<elf_header *>(buf);
	return reinterpret_cast<section_header *>(buf + h->shoff) + index;
}

// The index of the section named name (or of the first of type when name is null).
unsigned
section_find(char *buf, const char *name, unsigned type = 0)
{
	auto *h = reinterpret_cast<elf_header *>(buf);
	const char *names = buf + section_of(buf, h->shstrndx)->offset;
	// Entry 0 of the table is the reserved null section. Skipping it lets a return of 0 mean that
	// nothing matched.
	for (unsigned i = 1; i < h->shnum; i++) {
		section_header *s = section_of(buf, i);
		if (name ? text_equal(names + s->name, name) : s->type == type)
			return i;
	}
	return 0;
}

// The first (or last) REL entry of ".rel.text" whose type is type: its info word, or null.
unsigned *
rel_entry(char *buf, unsigned type, bool last = false)
{
	// An entry is 8 bytes, the offset and then the info word, hence the + 4. The low 8 bits of
	// info are the relocation type and the upper 24 the symbol index.
	section_header *s = section_of(buf, section_find(buf, ".rel.text"));
	unsigned *found = nullptr;
	for (unsigned off = 0; off + 8 <= s->size; off += 8) {
		auto *info = reinterpret_cast<unsigned *>(buf + s->offset + off + 4);
		if ((*info & 0xff) == type) {
			found = info;
			if (!last)
				break;
		}
	}
	return found;
}

// One way to spoil the image. apply edits a whole fresh copy in place; len, if set, then cuts what
// is handed to the kernel.
struct damage {
	const char *name;
	long len;			// of the damaged copy; 0 = whole
	void (*apply)(char *buf);
	long error;
	const char *message;		// in the log, or null
};

// For the rows where the short length alone is the damage.
void no_damage(char *) {}
// Bytes 4, 5 and 6 of ident are the class, the byte order and the version; a good 32-bit
// little-endian image has 1 in each.
void data_big_endian(char *b) { b[5] = 2; }
void class_64(char *b) { b[4] = 2; }
void ident_version_0(char *b) { b[6] = 0; }
void header_version_2(char *b) { reinterpret_cast<elf_header *>(b)->version = 2; }
void machine_386(char *b) { reinterpret_cast<elf_header *>(b)->machine = 3; }
// Type 2 is an executable; a module has to be a relocatable file, type 1.
void type_executable(char *b) { reinterpret_cast<elf_header *>(b)->type = 2; }
void abi_n32(char *b) { reinterpret_cast<elf_header *>(b)->flags |= 0x20; }
void shentsize_0(char *b) { reinterpret_cast<elf_header *>(b)->shentsize = 0; }
// Just below 2^31, so that adding even one 40-byte header gives 0x80000018, which is negative as a
// signed number.
void shoff_past_end(char *b) { reinterpret_cast<elf_header *>(b)->shoff = 0x7ffffff0; }
void shstrndx_past_table(char *b) { reinterpret_cast<elf_header *>(b)->shstrndx = 999; }
void section_past_end(char *b) { section_of(b, 1)->offset = 0x7fffff00; }

void
no_module_record(char *b)
{
	auto *h = reinterpret_cast<elf_header *>(b);
	section_header *s = section_of(b, section_find(b, ".gnu.linkonce.this_module"));
	// The section itself stays; only its name changes, from ".gnu" to ".xnu" at the front, so a
	// search by name misses it.
	b[section_of(b, h->shstrndx)->offset + s->name + 1] = 'x';
}

void
stripped(char *b)
{
	// Type 2 is a symbol table and 1 plain program data: the symbols are still in the file but no
	// section declares them.
	section_of(b, section_find(b, nullptr, 2))->type = 1;
}

void
record_size_wrong(char *b)
{
	section_of(b, section_find(b, ".gnu.linkonce.this_module"))->size -= 4;
}

void
alignment_3(char *b)
{
	// Rounding with a mask works only for powers of two: with 3, rounding 5 up gives (5 + 2) & ~2
	// = 5, no multiple of 3.
	section_of(b, section_find(b, ".text"))->addralign = 3;
}

void
symbol_index_past_table(char *b)
{
	// Type 4 is R_MIPS_26. Only the symbol index is replaced: an info of 0x00001204 becomes
	// 0xfff00004, that is symbol 0xfff000 with the type kept.
	unsigned *info = rel_entry(b, 4);
	*info = (*info & 0xff) | 0xfff000u << 8;
}

// A HI16 can't be finished without the low half, which is sign-extended and may carry: 0x80018000
// is 0x8002 in the high half and -0x8000 in the low one.
void
orphan_hi16(char *b)
{
	// The last LO16 becomes R_MIPS_NONE: the HI16 before it has no partner left.
	unsigned *info = rel_entry(b, 6, true);
	*info &= ~0xffu;
}

void
relocation_type_3(char *b)
{
	unsigned *info = rel_entry(b, 4);
	*info = (*info & ~0xffu) | 3;
}

void
relocation_type_200(char *b)
{
	unsigned *info = rel_entry(b, 4);
	*info = (*info & ~0xffu) | 200;
}

void
relocation_offset_past_section(char *b)
{
	// The first word of the section is the first entry's offset. 0x100000 is 1 MiB, beyond any
	// section of an image that fits the 64 KiB buffer.
	section_header *s = section_of(b, section_find(b, ".rel.text"));
	*reinterpret_cast<unsigned *>(b + s->offset) = 0x100000;
}

void
rela_section(char *b)
{
	// Type 4 is RELA, whose entries carry an addend; the section was REL, type 9.
	section_of(b, section_find(b, ".rel.text"))->type = 4;
}

void
symtab_link_not_strings(char *b)
{
	section_of(b, section_find(b, nullptr, 2))->link = 1;
}

void
symbol_name_past_strings(char *b)
{
	// Symbols are 16 bytes each and symbol 0 is the null one, so + 16 is the name offset of the
	// first real symbol.
	section_header *s = section_of(b, section_find(b, nullptr, 2));
	reinterpret_cast<unsigned *>(b + s->offset + 16)[0] = 0x7fffffff;
}

void
common_symbol(char *b)
{
	// The exported function's symbol becomes a common one.
	section_header *s = section_of(b, section_find(b, nullptr, 2));
	// The symbol table's link field is the index of its string table, where the names are looked
	// up. Halfword 7 of a symbol, at byte 14, is its section index, and 0xfff2 there marks a
	// common symbol.
	const char *strings = b + section_of(b, s->link)->offset;
	for (unsigned off = 16; off + 16 <= s->size; off += 16) {
		auto *sym = reinterpret_cast<unsigned *>(b + s->offset + off);
		if (text_equal(strings + sym[0], "vt_export_value"))
			reinterpret_cast<unsigned short *>(sym)[7] = 0xfff2;
	}
}

// A row without a message is judged by its error alone. The 40 bytes of the first row end inside
// the 52-byte header; the 0x100 of the second keep the header whole but cut off what it points to.
const damage damages[] = {
	{"truncated_below_the_header", 40, no_damage, -ENOEXEC, nullptr},
	{"truncated_inside_the_section_headers", 0x100, no_damage, -ENOEXEC, nullptr},
	{"data_big_endian", 0, data_big_endian, -ENOEXEC, nullptr},
	{"class_64", 0, class_64, -ENOEXEC, nullptr},
	{"ident_version_0", 0, ident_version_0, -ENOEXEC, nullptr},
	{"header_version_2", 0, header_version_2, -ENOEXEC, nullptr},
	{"wrong_machine", 0, machine_386, -ENOEXEC, nullptr},
	{"not_relocatable", 0, type_executable, -ENOEXEC, nullptr},
	{"n32_abi", 0, abi_n32, -ENOEXEC, nullptr},
	{"section_header_size_0", 0, shentsize_0, -ENOEXEC, nullptr},
	{"section_headers_past_the_end", 0, shoff_past_end, -ENOEXEC, nullptr},
	{"section_names_past_the_table", 0, shstrndx_past_table, -ENOEXEC, nullptr},
	{"section_data_past_the_end", 0, section_past_end, -ENOEXEC, "truncated"},
	{"no_module_record", 0, no_module_record, -ENOEXEC, "No module found in object"},
	{"stripped", 0, stripped, -ENOEXEC, "vt_export: module has no symbols (stripped?)"},
	{"record_of_the_wrong_size", 0, record_size_wrong, -ENOEXEC, nullptr},
	{"alignment_not_a_power_of_two", 0, alignment_3, -ENOEXEC, nullptr},
	{"symbol_index_past_the_table", 0, symbol_index_past_table, -ENOEXEC, "bad relocation"},
	{"orphan_hi16", 0, orphan_hi16, -ENOEXEC, "R_MIPS_HI16 without R_MIPS_LO16"},
	{"relocation_type_3", 0, relocation_type_3, -ENOEXEC, "unsupported relocation type 3"},
	{"relocation_type_200", 0, relocation_type_200, -ENOEXEC, "unsupported relocation type 200"},
	{"relocation_offset_past_the_section", 0, relocation_offset_past_section, -ENOEXEC,
	 "bad relocation"},
	{"rela_section", 0, rela_section, -ENOEXEC, "module vt_export: REL relocation unsupported"},
	{"symbol_table_linked_to_no_strings", 0, symtab_link_not_strings, -ENOEXEC,
	 "vt_export: bad symbol table"},
	{"symbol_name_past_the_strings", 0, symbol_name_past_strings, -ENOEXEC, "bad symbol"},
	{"common_symbol", 0, common_symbol, -ENOEXEC, "vt_export: please compile with -fno-common"},
};

long
image_read(const char *name)
{
	long fd = sys_open(ko_path(name), O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_read(fd, image, sizeof(image));
	sys_close(fd);
	return n;
}

// Every damaged copy is refused with its error and message, and leaves the listing and
// the memory as they were; a good copy then loads.
void
damaged_images()
{
	image_len = image_read("vt_export");
	// Also catches a failed open, whose negative error is returned as the length.
	check("vt_export_image_read", image_len > 1000);
	if (image_len <= 1000)
		return;
	// The baseline for the checks after the loops. It must be taken before the first refused load,
	// and nothing in between may load or unload for good.
	read_file("/mod-proc/modules", before, sizeof(before));
	const long free_before = meminfo_kib("/mod-proc/meminfo", "MemFree:");
	const long vmalloc_before = meminfo_kib("/mod-proc/meminfo", "VmallocUsed:");
	for (const damage &d : damages) {
		for (long i = 0; i < image_len; i++)
			damaged[i] = image[i];
		d.apply(damaged);
		const long len = d.len ? d.len : image_len;
		const long r = sys_init_module(damaged, len, "");
		const bool message = !d.message || logged(d.message);
		check(d.name, r == d.error && message, message ? "wrong error" : "no message");
		// check reports only pass or fail, so a wrong result goes through check_eq as well, with
		// both numbers.
		if (r != d.error)
			check_eq(d.name, r, d.error);
	}
	// Fifty failed loads more, then the memory is back.
	for (int i = 0; i < 50; i++) {
		for (long j = 0; j < image_len; j++)
			damaged[j] = image[j];
		orphan_hi16(damaged);
		(void)sys_init_module(damaged, image_len, "");
	}
	read_file("/mod-proc/modules", text, sizeof(text));
	check("failed_loads_leave_proc_modules_as_it_was", text_equal(text, before), text);
	check("failed_loads_leave_no_sysfs_entry", !path_exists(sys_path("vt_export", nullptr)));
	const long free_after = meminfo_kib("/mod-proc/meminfo", "MemFree:");
	const long vmalloc_after = meminfo_kib("/mod-proc/meminfo", "VmallocUsed:");
	// The figures are in KiB, so 16 allows for four pages of other use. A single page lost per
	// load would already make 200 KiB over the fifty loads above. The vmalloc figure has to match
	// exactly.
	check("failed_loads_give_the_memory_back", free_after >= free_before - 16);
	check_eq("failed_loads_give_vmalloc_back", vmalloc_after, vmalloc_before);
	// Stays loaded until the end of this function: the duplicate export below needs a live owner
	// of the symbol.
	check_eq("good_image_then_loads", sys_init_module(image, image_len, "a=3"), 0);
	check_file_text("init_module_parameter_reads_3", sys_path("vt_export", "parameters/a"), "3\n");
	// The same module under another name exports a symbol that is taken already.
	for (long j = 0; j < image_len; j++)
		damaged[j] = image[j];
	section_header *record = section_of(damaged, section_find(damaged, ".gnu.linkonce.this_module"));
	// The state takes 4 bytes and the two list pointers 8, which makes 12 on a 32-bit kernel. The
	// next check fails if the record's layout ever moves the name.
	char *name = damaged + record->offset + 12;	// after the state and the list link
	check("record_names_vt_export", text_equal(name, "vt_export"), name);
	// Turns "vt_export" into "vt_exporu". Under its old name the copy would be refused with
	// -EEXIST before its exports mattered.
	name[8] = 'u';
	check_eq("duplicate_export_is_enoexec", sys_init_module(damaged, image_len, ""), -ENOEXEC);
	check("duplicate_export_logged",
	      logged("vt_exporu: exports duplicate symbol vt_export_value (owned by vt_export)"));
	check("duplicate_export_leaves_nothing", modules_line("vt_exporu")[0] == '\0');
	check_eq("good_image_unloads", unload("vt_export"), 0);
}

// Calls no well-behaved caller makes: each is an error, never an oops.
void
hostile_calls()
{
	check_eq("init_module_below_52_bytes", sys_init_module(image, 51, ""), -ENOEXEC);
	// The length is a plausible one, so the call gets past the size check and fails on the copy.
	check_eq("init_module_bad_image_pointer", sys_init_module(0x10, 4096, ""), -EFAULT);
	check_eq("init_module_of_1_gib", sys_init_module(image, 1l << 30, ""), -ENOMEM);
	check_eq("init_module_bad_argument_pointer", sys_init_module(image, image_len, 0x10), -EFAULT);
	// An argument string that runs into an unmapped page.
	char *pages = scratch_pages(2);
	if (pages) {
		// With the second page gone and the first filled to its last byte, the string has no
		// terminator before the hole.
		sys_munmap(pages + 4096, 4096);
		for (int i = 0; i < 4096; i++)
			pages[i] = 'a';
		check_eq("init_module_unterminated_arguments", sys_init_module(image, image_len, pages),
			 -EFAULT);
		check("unterminated_arguments_leave_nothing", modules_line("vt_export")[0] == '\0');
	}
	long fd = sys_open(ko_path("vt_export"), O_RDONLY, 0);
	check_eq("finit_module_flags_4", sys_finit_module(fd, "", 4), -EINVAL);
	sys_close(fd);
	// Descriptor 77 is one this program never opened. The error for it is -ENOEXEC, not the -EBADF
	// other calls give.
	check_eq("finit_module_closed_descriptor", sys_finit_module(77, "", 0), -ENOEXEC);
	int pipe_fds[2];
	check_eq("pipe_made", sys_pipe2(pipe_fds, 0), 0);
	check_eq("finit_module_on_a_pipe", sys_finit_module(pipe_fds[0], "", 0), -EINVAL);
	sys_close(pipe_fds[0]);
	sys_close(pipe_fds[1]);
	fd = sys_open("/", O_RDONLY | O_DIRECTORY, 0);
	check("finit_module_on_a_directory", sys_finit_module(fd, "", 0) < 0);
	sys_close(fd);
	fd = sys_open("/mod-empty", O_RDWR | O_CREAT, 0600);
	check_eq("finit_module_on_an_empty_file", sys_finit_module(fd, "", 0), -EINVAL);
	// The size is passed as a low and a high word after a padding argument, as 32-bit MIPS wants
	// 64-bit values in an even register pair. 0x80000000 is one more than a signed 32-bit size
	// holds. A file system that refuses the size skips the case.
	if (sys_ftruncate64(fd, 0, 0x80000000u, 0) == 0)
		check_eq("finit_module_on_a_sparse_2_gib_file", sys_finit_module(fd, "", 0), -EFBIG);
	sys_close(fd);
	char long_name[80];
	// 79 characters are more than a module's name field holds, so no module can match and the
	// answer is -ENOENT rather than an error about length.
	for (int i = 0; i < 79; i++)
		long_name[i] = 'x';
	long_name[79] = '\0';
	check_eq("delete_module_of_a_name_too_long", unload(long_name), -ENOENT);
	check_eq("delete_module_bad_name_pointer", sys_delete_module(0x10, 0), -EFAULT);
}

// Without CAP_SYS_MODULE the calls are refused; once modules_disabled is 1 they are for
// everyone, and 0 cannot be written back.
void
permissions()
{
	// The user is changed in a child because it can't be changed back, and the parent still needs
	// root. load opens the file first, so the .ko must be readable for uid 1000, or the open error
	// would hide the -EPERM.
	long child = fork_child();
	if (child == 0) {
		sys_setuid(1000);
		long r = load("vt_export");
		long d = unload("vt_permanent");
		sys_exit(r == -EPERM && d == -EPERM ? 0 : 1);
	}
	check_eq("without_cap_sys_module_is_eperm", wait_status(child), 0);
	// This can't be undone before the next boot: no module loads or unloads after it, which is why
	// permissions is the last group in main.
	check("write_modules_disabled_1",
	      write_file("/mod-proc/sys/kernel/modules_disabled", "1") == 1);
	check_eq("modules_disabled_refuses_the_load", load("vt_export"), -EPERM);
	check_eq("modules_disabled_refuses_the_unload", unload("vt_permanent"), -EPERM);
	check("modules_disabled_stays_1",
	      write_file("/mod-proc/sys/kernel/modules_disabled", "0") == -EINVAL);
}

} // namespace

// The order is fixed in places: mounts comes first, init_and_symbols leaves vt_permanent for
// permissions, damaged_images fills the image for hostile_calls, and permissions shuts module
// loading off. Because of what stays behind, a second run in the same boot can't pass.
int
main()
{
	mounts();
	export_and_user();
	init_and_symbols();
	char_device();
	loads_meeting_an_init();
	damaged_images();
	hostile_calls();
	permissions();
	sys_umount2(SYS, 0);
	sys_umount2(PROC, 0);
	return check_summary();
}
