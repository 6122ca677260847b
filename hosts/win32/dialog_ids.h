// Resource ids shared by dialog.rc and the window host (the resource compiler reads this too:
// preprocessor lines only).
#pragma once

#define IDD_MAIN 136
