// A helper process started from a program file, spoken to through its standard input and
// output: the updater runs the maker's programmer plug-in in one, so that a plug-in that hangs
// or crashes cannot take the updater with it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kivu::platform {

class ChildProcess {
public:
    // Kills a child that still runs, and waits for it.
    virtual ~ChildProcess() = default;
    // Writes to the child's standard input; false once the child has gone.
    virtual bool Write(const void* data, std::size_t size) = 0;
    // Reads exactly `size` bytes of the child's standard output; false at its end. One thread
    // reads while others write or kill.
    virtual bool Read(void* data, std::size_t size) = 0;
    // Ends the child at once; its output then ends.
    virtual void Kill() = 0;
    // Waits for the child to end and says how, in words: "exit code 0", "killed by signal 11
    // (Segmentation fault)", "exit code 0xC0000005 (access violation)".
    virtual std::string WaitForEnd() = 0;
};

// Starts `program` with `arguments`; its standard error is this process's. Null with `error`
// set when it cannot be started. The child does not get Ctrl-C: the parent decides when it ends.
std::unique_ptr<ChildProcess> StartChildProcess(const std::u16string& program, const std::vector<std::u16string>& arguments,
                                                std::string* error);

// For the child: its standard input and output as binary channels.
bool ReadFromParent(void* data, std::size_t size);
bool WriteToParent(const void* data, std::size_t size);
// For the child: ends with its parent, shows no crash dialog, and leaves Ctrl-C to the parent.
void BecomeHelperProcess();

}  // namespace kivu::platform
