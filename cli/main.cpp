#include "cli/cli.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) { return kivu::cli::Main(kivu::platform::ProgramArguments(argc, argv)); }
