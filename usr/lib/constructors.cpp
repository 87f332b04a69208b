// Runs the program's static constructors before main: objects with dynamic initialisation
// (a member without an initialiser makes the whole object's start-up dynamic) would
// otherwise start as zero bytes.
using constructor = void (*)();

extern "C" {
extern const constructor usr_init_array_start[];
extern const constructor usr_init_array_end[];

void
usr_run_constructors()
{
	for (const constructor *c = usr_init_array_start; c != usr_init_array_end; c++)
		(*c)();
}
}
