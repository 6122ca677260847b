// The entry point of a module whose start-up can fail: linked into such a DLL, it runs the
// module's KivuModuleStartup when the DLL is loaded (a zero result fails LoadLibrary, as the
// loader's contract says) and KivuModuleShutdown when it is unloaded.
#include <windows.h>

extern "C" int KivuModuleStartup();
extern "C" void KivuModuleShutdown();

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: return KivuModuleStartup() != 0 ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            // At process exit the other threads are gone mid-step and the process frees everything:
            // the shut-down runs only for FreeLibrary (and a failed start-up), as on Linux.
            if (reserved == nullptr) KivuModuleShutdown();
            return TRUE;
        default: return TRUE;
    }
}
