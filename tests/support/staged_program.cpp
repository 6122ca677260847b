/*
 * Builds the staged program's path from the stage directory and executable suffix.
 */
#include "tests/support/process.h"

namespace kivu::test {

std::string StagedProgram() { return std::string(KIVU_STAGE_DIR) + "/Kivu Updata" + KIVU_EXECUTABLE_SUFFIX; }

}  // namespace kivu::test
