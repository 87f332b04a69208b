// Splitting a command into an argument vector. The words stay in one copy of the text, kept
// in the slot just before the vector handed out, so that argv_free can find and free it.
#include <lib/text/ctype.h>
#include <lib/text/cmdline.h>
#include <lib/text/kasprintf.h>

namespace kernel {

namespace {

int
count_words(const char *s)
{
	int count = 0;
	bool was_space = true;
	for (; *s; s++) {
		bool space = isspace(static_cast<u8>(*s));
		if (!space && was_space)
			count++;
		was_space = space;
	}
	return count;
}

} // namespace

char **
argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *copy = kstrndup(str, KMALLOC_MAX_SIZE - 1, gfp);
	if (!copy)
		return nullptr;
	int argc = count_words(copy);
	auto **slots = static_cast<char **>(__kmalloc((argc + 2) * sizeof(char *), gfp));
	if (!slots) {
		kfree(copy);
		return nullptr;
	}
	slots[0] = copy;
	char **argv = slots + 1;
	char **next = argv;
	bool was_space = true;
	for (char *p = copy; *p; p++) {
		if (isspace(static_cast<u8>(*p))) {
			was_space = true;
			*p = '\0';
		} else if (was_space) {
			was_space = false;
			*next++ = p;
		}
	}
	*next = nullptr;
	if (argcp)
		*argcp = argc;
	return argv;
}

void
argv_free(char **argv)
{
	kfree(argv[-1]);
	kfree(argv - 1);
}

} // namespace kernel
