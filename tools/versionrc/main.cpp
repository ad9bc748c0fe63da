// Prints the version-resource script of the varlens executable; the Windows build feeds it to the
// resource compiler.
#include "version.hpp"

int main() { return varlens::version::main(); }
