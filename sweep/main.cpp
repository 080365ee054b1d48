// qalsweep: locks out and deletes expired TriBBS users in one unattended pass.
#include "sweep/run.h"

int main() { return RunSweep(); }
