// The "#!" format: a file whose first line names an interpreter (and at most one argument)
// is run as that interpreter with the script's path inserted before the script's own
// arguments. The line is read from the 128 header bytes only, so a longer line is cut at
// byte 127. Each script level nests one more format loader; the exec core stops at the
// nesting limit with ELOOP.
#include <kernel/errno.h>
#include <kernel/fs/binfmts.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

bool
blank(char c)
{
	return c == ' ' || c == '\t';
}

// Cuts the first line out of the header: its interpreter name and optional argument (null
// when none), both pointing into the header. -ENOEXEC for a line without a name.
int
line_parse(char *header, char **name, char **argument)
{
	header[BINPRM_BUF_SIZE - 1] = 0;
	char *end = strchr(header, '\n');
	if (!end)
		end = header + BINPRM_BUF_SIZE - 1;
	*end = 0;
	while (end > header + 2 && blank(end[-1]))
		*--end = 0;
	char *p = header + 2;
	while (blank(*p))
		p++;
	if (!*p)
		return -ENOEXEC;
	*name = p;
	while (*p && !blank(*p))
		p++;
	while (blank(*p))
		*p++ = 0;
	*argument = *p ? p : nullptr;
	return 0;
}

int
script_load_binary(binprm *request)
{
	if (request->header[0] != '#' || request->header[1] != '!')
		return -ENOEXEC;
	// From here on the request has no file, so a later ENOEXEC ends the format search.
	exec_file_release(request->file);
	request->file = nullptr;

	char *name, *argument;
	if (const int err = line_parse(request->header, &name, &argument))
		return err;
	char interp[BINPRM_BUF_SIZE];
	strlcpy(interp, name, sizeof interp);

	if (const int err = remove_arg_zero(request))
		return err;
	const char *script_path = request->interp_name;
	if (const int err = copy_strings_kernel(1, &script_path, request))
		return err;
	request->argc++;
	if (argument) {
		const char *arg = argument;
		if (const int err = copy_strings_kernel(1, &arg, request))
			return err;
		request->argc++;
	}
	const char *interp_name = interp;
	if (const int err = copy_strings_kernel(1, &interp_name, request))
		return err;
	request->argc++;

	if (const int err = bprm_change_interp(interp, request))
		return err;
	file *f = open_exec(interp);
	if (IS_ERR(f))
		return int(PTR_ERR(f));
	request->file = f;
	if (const int err = prepare_binprm(request); err < 0)
		return err;
	return search_binary_handler(request);
}

binfmt script_format = {
	.link = {},
	.owner = nullptr,
	.load_binary = script_load_binary,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_core_size = 0,
};

} // namespace

int
bprm_change_interp(const char *name, binprm *request)
{
	const size_t len = strlen(name) + 1;
	char *copy = static_cast<char *>(kmalloc(len, GFP_KERNEL));
	if (!copy)
		return -ENOMEM;
	memcpy(copy, name, len);
	if (request->interp_name_owned)
		kfree(request->interp_name);
	request->interp_name = copy;
	request->interp_name_owned = true;
	return 0;
}

// Before the ELF format, so that every request is offered to this one first.
__init int
script_format_register()
{
	register_binfmt(&script_format);
	return 0;
}
core_initcall(script_format_register);

} // namespace kernel
