// A test program's body: the start code calls main with nothing set up but the stack, and
// its result becomes the exit status.
#pragma once

extern "C" int main();
