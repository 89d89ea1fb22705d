#include "core/src/lib.h"

int main(int argc, char** argv) { return tervo::run(argc, argv); }
