#pragma once
// A program's arguments as UTF-8, the text the library takes paths in. On Windows those main()
// gets are in the ANSI code page, which has no room for most names ("C:\Údržba závodu"), so
// argc and argv are replaced by the wide command line's, as UTF-8, for the life of this object.
// Elsewhere they already are what the system was given, and nothing changes.
#include <string>
#include <vector>

namespace plantlib::io {

class Utf8Arguments {
public:
    Utf8Arguments(int& argc, char**& argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

private:
    std::vector<std::string> text_;
    std::vector<char*> argv_;
};

}  // namespace plantlib::io
