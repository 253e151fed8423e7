/*
 * Entry point: passes the arguments to run_app and returns its exit status.
 */
#include "startup/lib.hpp"

int main(int argc, char** argv) { return quarvel::run_app(argc, argv); }
