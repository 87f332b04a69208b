// The initial stack of an ELF program, built downwards from the argument strings: 16
// random bytes, the auxiliary vector, the environment and argument pointer tables and
// argc. From low to high addresses the program finds: argc, argv[], 0, envp[], 0, the
// auxiliary pairs, padding, the random bytes, an alignment gap, then the argument and
// environment strings and the file name that exec copied.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/binfmts.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>

#include "binfmt_elf.h"
#include "exec_internal.h"

namespace kernel {

namespace {

constexpr u32 RANDOM_BYTES = 16;
constexpr u32 CLOCK_TICKS_PER_SECOND = 100;

struct auxv_builder {
	u32 words[AUXV_WORDS];
	unsigned used;

	void
	add(u32 type, u32 value)
	{
		words[used++] = type;
		words[used++] = value;
	}
};

u32
stack_randomise_and_align(u32 position)
{
	if ((get_current()->task_flags & TF_RANDOMIZE) && randomize_va_space)
		position -= exec_random_u32() & 0xfff;
	return position & ~7u;
}

void
auxv_fill(auxv_builder *aux, binprm *request, const elf32_header *h, u32 load_addr,
	  u32 interp_load_addr, u32 entry, u32 random_pos)
{
	const cred *c = current_cred();
	aux->add(AT_HWCAP, 0);
	aux->add(AT_PAGESZ, 4096);
	aux->add(AT_CLKTCK, CLOCK_TICKS_PER_SECOND);
	aux->add(AT_PHDR, load_addr + h->phoff);
	aux->add(AT_PHENT, sizeof(elf32_phdr));
	aux->add(AT_PHNUM, h->phnum);
	aux->add(AT_BASE, interp_load_addr);
	aux->add(AT_FLAGS, 0);
	aux->add(AT_ENTRY, entry);
	aux->add(AT_UID, c->real_uid);
	aux->add(AT_EUID, c->eff_uid);
	aux->add(AT_GID, c->real_gid);
	aux->add(AT_EGID, c->eff_gid);
	aux->add(AT_SECURE, request->secure_exec ? 1 : 0);
	aux->add(AT_RANDOM, random_pos);
	aux->add(AT_EXECFN, u32(request->exec_name_pos));
	if (request->exec_flags & EXEC_FLAG_EXECFD)
		aux->add(AT_EXECFD, request->interp_fd);
	aux->add(AT_NULL, 0);
}

bool
word_put(u32 *position, u32 value)
{
	const bool ok = !put_user(value, user_ptr<u32>(*position));
	*position += 4;
	return ok;
}

// Points count table entries at the strings from *strings on; *strings ends past them.
int
pointers_put(u32 *position, u32 *strings, int count)
{
	for (int i = 0; i < count; i++) {
		if (!word_put(position, *strings))
			return -EFAULT;
		const long len = strnlen_user(user_ptr<const char>(*strings), MAX_ARG_STRLEN);
		if (!len || len > long(MAX_ARG_STRLEN))
			return -EINVAL;
		*strings += u32(len);
	}
	return word_put(position, 0) ? 0 : -EFAULT;
}

} // namespace

int
elf_tables_create(binprm *request, const elf32_header *h, u32 load_addr, u32 interp_load_addr,
		  u32 entry)
{
	mm_struct *mm = get_current()->mm;
	u32 p = stack_randomise_and_align(u32(request->string_top));

	u8 random[RANDOM_BYTES];
	exec_random_bytes(random, sizeof random);
	p -= RANDOM_BYTES;
	const u32 random_pos = p;
	if (copy_to_user(user_ptr<void>(p), random, sizeof random))
		return -EFAULT;

	auxv_builder aux = {};
	auxv_fill(&aux, request, h, load_addr, interp_load_addr, entry, random_pos);

	const u32 items = u32(request->argc) + 1 + u32(request->envc) + 1 + 1;
	u32 sp = (p - aux.used * 4 - items * 4) & ~15u;
	request->string_top = sp;
	down_read(&mm->mmap_sem);
	vm_area_struct *area = vma_find_or_extend(mm, sp);
	up_read(&mm->mmap_sem);
	if (!area)
		return -EFAULT;

	u32 position = sp;
	if (!word_put(&position, u32(request->argc)))
		return -EFAULT;
	u32 strings = mm->arg_start;
	if (const int err = pointers_put(&position, &strings, request->argc))
		return err;
	mm->arg_end = mm->env_start = strings;
	if (const int err = pointers_put(&position, &strings, request->envc))
		return err;
	mm->env_end = strings;
	if (copy_to_user(user_ptr<void>(position), aux.words, aux.used * 4))
		return -EFAULT;
	return 0;
}

} // namespace kernel
