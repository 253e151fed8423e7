/*
 * Program entry: passes argc and argv to quarvel_lib::run and returns its exit status.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return quarvel_lib::run(argc, argv); }
