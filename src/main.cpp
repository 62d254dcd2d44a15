/*
 * Program entry: hands control to run, which never returns.
 */
#include "lib/lib.h"

int main() { qv::lib::run(); }
