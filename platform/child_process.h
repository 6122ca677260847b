// A helper process started from a program file, spoken to through a channel of two pipes: the
// updater runs the maker's programmer plug-in in one, so that a plug-in that hangs or crashes
// cannot take the updater with it, and a station runs each device's update in one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kivu::platform {

class ChildProcess {
public:
    // Kills a child that still runs (with what it started), and waits for it.
    virtual ~ChildProcess() = default;
    // Writes to the child's end of the channel; false once the child has gone.
    virtual bool Write(const void* data, std::size_t size) = 0;
    // Reads exactly `size` bytes of what the child wrote; false at its end, which is the child's
    // end: a process the child left behind holding the channel does not keep it open. One thread
    // reads while others write or kill.
    virtual bool Read(void* data, std::size_t size) = 0;
    // Ends the child at once, and every process it started; its output then ends.
    virtual void Kill() = 0;
    // Waits for the child to end and says how, in words: "exit code 0", "killed by signal 11
    // (Segmentation fault)", "exit code 0xC0000005 (access violation)".
    virtual std::string WaitForEnd() = 0;
};

// Where the channel is in the child.
enum class ChildChannel {
    // Its standard input and output (a run of this program whose output is read); its standard
    // error is this process's.
    kStandardStreams,
    // Descriptors (handles) of its own, which the child takes with BecomeHelperProcess. Its
    // standard input reads nothing and its standard output and error go nowhere, so that code it
    // loads cannot read or write the channel by accident.
    kPrivate,
};

// Starts `program` with `arguments`. Null with `error` set when it cannot be started. The child
// does not get Ctrl-C: the parent decides when it ends. Everything the child starts ends with it.
std::unique_ptr<ChildProcess> StartChildProcess(const std::u16string& program,
                                                const std::vector<std::u16string>& arguments, std::string* error,
                                                ChildChannel channel = ChildChannel::kStandardStreams);

// For a child started with ChildChannel::kPrivate: takes the channel (out of reach of the
// processes it starts), ends with its parent's process, shows no crash dialog, and leaves Ctrl-C
// to the parent. False when this process was not started so.
bool BecomeHelperProcess();
// Then the channel, as binary streams.
bool ReadFromParent(void* data, std::size_t size);
bool WriteToParent(const void* data, std::size_t size);

}  // namespace kivu::platform
