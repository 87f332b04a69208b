// The modules that boot options name for the module loader to provide.
#pragma once

namespace kernel {

// Asks for the I/O scheduler "elevator=" chose ("<name>-iosched") when none of that name is
// registered: once the initial file system is unpacked, whose loader may answer, and again
// once the real root is in place. Waits for the loader. The init thread.
void default_modules_load();

} // namespace kernel
