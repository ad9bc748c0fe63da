#pragma once
// plantemu --replay: a recorded session played back into a table of its own.
#include <sys/types.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace plantemu {

struct ReplayOptions {
    std::vector<std::string> files;
    double speed = 1;
    bool loop = false;
    // Type codes of variables known by name (from a base.ini); the others by their recorded values.
    std::map<std::string, char> codes;
    std::string name;  // the shared-memory object
    mode_t mode = 0600;
    bool replace = false;
};

// Creates the table from the names the recordings hold and writes each record's values at its
// time offset from the first record, divided by the speed, the files merged by time. After the
// last record the table keeps its values until stop is set (or, with loop, starts over). Returns
// the process's exit status; errors of the readers and the table reach the caller.
int replay(const ReplayOptions& options, const volatile std::sig_atomic_t& stop);

}  // namespace plantemu
