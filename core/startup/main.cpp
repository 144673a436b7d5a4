// The client's process entry.
#include "core/startup/run.h"

int main(int argc, char** argv) { kelo::startup::run(argc, argv); }
