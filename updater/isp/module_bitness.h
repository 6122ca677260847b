// Whether a module was built for this process's bitness. A maker's programmer plug-in is often
// a 32-bit DLL, which a 64-bit process cannot load; the system then says only that the load
// failed, so the updater reads the file's own header to say why.
#pragma once

#include <string>

namespace kivu::isp {

// 32 or 64 for a Windows (PE) or Linux (ELF) module, read from its header; 0 when the file is
// neither or cannot be read.
int ModuleBits(const std::u16string& path);

// "<path> is a 32-bit DLL; use the 32-bit Kivu Updata" when the module is of the other bitness
// than this process; empty otherwise.
std::string OtherBitnessProblem(const std::u16string& path);

}  // namespace kivu::isp
