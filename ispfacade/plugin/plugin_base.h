// For plug-in authors: the interfaces with their reserved operations already written (each
// answers false), so that a plug-in writes only what the facade calls.
#pragma once

#include "ispfacade/plugin/programmer_plugin.h"

class C_PiPluginFacadeBase : public I_PiPluginFacade {
public:
    bool ReservedOperation1() override { return false; }
    bool ReservedOperation2() override { return false; }
    bool ReservedOperation3() override { return false; }
};

class C_PbMRW5160ProgramerBase : public I_PbMRW5160Programer {
public:
    bool ReservedOperation1() override { return false; }
    bool ReservedOperation2() override { return false; }
    bool ReservedOperation3() override { return false; }
    bool ReservedOperation4() override { return false; }
    bool ReservedOperation5() override { return false; }
    bool ReservedOperation6() override { return false; }
    bool ReservedOperation7() override { return false; }
};
