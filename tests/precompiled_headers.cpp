// The unit that precompiles the headers the test programs share (precompiled_headers.cmake): it
// has no code of its own, only the precompiled header that CMake puts in front of it.
