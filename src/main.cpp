/*
 * Hands the command line to run_entry and returns its exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return lurafe::app::run_entry(argc, argv); }
