// Why a run did not pass, in words a user can act on: the log's lines are the system's own and
// stay as they are, but "CMD_FW_CRC_CHECK(0x41)....:Failed" does not tell anyone that the
// device was unplugged. Empty when nothing more than the log's line can be said.
#pragma once

#include <string>

#include "updater/app/main_dialog.h"
#include "updater/ota/update_engine.h"

namespace kivu::app {

// After a FAIL (the run's verdict), from what the run saw.
std::u16string FailureInWords(const CCustomMainDlg& dialog, const ota::UpdateEngine& engine);

// After a start that was refused (dialog.startFailure() is not empty).
std::u16string StartFailureInWords(const CCustomMainDlg& dialog, const ota::UpdateEngine& engine);

}  // namespace kivu::app
