#include "commands.h"

int main(int argc, char** argv) { return packtool::runPacktool(argc, argv); }
