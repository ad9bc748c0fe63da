// plantctl.exe on Windows: its version resource, as the version tool printed it and the resource
// compiler built it in, and the program run as a Windows process.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

// Checks the built executable in two ways: its version resource is read from the file through the
// Windows version API, and the program is run through the command shell. The resource bytes are
// loaded once into a block, which later string lookups query by key. Running the program yields
// its exit status together with standard output and standard error merged in one string.
struct Resource {
    std::vector<char> block;
    VS_FIXEDFILEINFO fixed{};
    std::string text(const char* key) {
        const std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
        char* p = nullptr;
        UINT n = 0;
        // The returned pointer leads into the block, so the text is copied out. The length may
        // count the closing NUL, which is dropped. An absent key gives "<missing>", which keeps it
        // distinct from a value that is present but empty.
        if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&p), &n) || !p) return "<missing>";
        return std::string(p, n > 0 && p[n - 1] == 0 ? n - 1 : n);
    }
};

Resource version_resource(const char* exe) {
    Resource r;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
    // The block stays empty when there is no version information, and the test takes that as the
    // sign of a missing resource.
    if (size == 0) return r;
    r.block.resize(size);
    if (!GetFileVersionInfoA(exe, 0, size, r.block.data())) return r;
    VS_FIXEDFILEINFO* f = nullptr;
    UINT n = 0;
    if (VerQueryValueA(r.block.data(), "\\", reinterpret_cast<void**>(&f), &n) && f) r.fixed = *f;
    return r;
}

TEST(PlantctlExe, CarriesTheVersionResource) {
    Resource r = version_resource(PLANTCTL_EXE);
    ASSERT_FALSE(r.block.empty()) << PLANTCTL_EXE << " has no version resource";
    // The major number sits in the high 16 bits and the minor in the low 16, so 5.7 is 0x00050007.
    EXPECT_EQ(r.fixed.dwFileVersionMS, (5u << 16) | 7u);
    EXPECT_EQ(r.fixed.dwProductVersionMS, (5u << 16) | 7u);
    EXPECT_EQ(r.fixed.dwFileFlagsMask, 0x3fu);
    EXPECT_EQ(r.fixed.dwFileFlags, 0u);
    EXPECT_EQ(r.fixed.dwFileOS, 0x40004u);
    EXPECT_EQ(r.fixed.dwFileType, 1u);
    EXPECT_EQ(r.fixed.dwFileSubtype, 0u);

    // The strings carry the whole build time, the fixed part the same time modulo 65536.
    const std::string version = r.text("FileVersion");
    ASSERT_EQ(version.rfind("5,7,0,", 0), 0u) << version;
    // The prefix "5,7,0," is six characters long, and the assertion before has confirmed it. A
    // build time of 1793393831 would leave 1191 in the fixed part.
    const unsigned long long build_time = std::stoull(version.substr(6));
    EXPECT_EQ(r.fixed.dwFileVersionLS, build_time % 65536u);
    EXPECT_EQ(r.text("ProductVersion"), version);

    const std::string product = r.text("ProductName");
    EXPECT_FALSE(product.empty());
    EXPECT_EQ(r.text("InternalName"), product);
    EXPECT_EQ(r.text("OriginalFilename"), product + ".exe");
    EXPECT_EQ(r.text("LegalCopyright"), r.text("CompanyName"));
    EXPECT_EQ(r.text("FileDescription"), "");
}

struct Outcome {
    int status;
    std::string out;
};

Outcome run(const std::string& args) {
    // The shell strips the outermost pair of quotes from the command, so an extra pair is put
    // around it to keep the quotes round the program's path.
    const std::string cmd = std::string("\"\"") + PLANTCTL_EXE + "\" " + args + " 2>&1\"";
    // Binary mode keeps CR LF as written; text mode would turn it into LF and defeat the line-end
    // check below.
    FILE* p = _popen(cmd.c_str(), "rb");
    if (!p) return {-1, "_popen failed"};
    std::string out;
    char buf[4096];
    // The pipe is read to its end before _pclose waits for the process and returns its exit
    // status.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return {_pclose(p), out};
}

TEST(PlantctlExe, RunsAndReportsAsOnLinux) {
    testing_support::TempDir dir;
    const std::string ini = dir.write("base.ini", "[General]\nMixers=2\n");
    struct Case {
        std::string args;
        int status;
        std::string needle;
    };
    const std::vector<Case> cases = {
        {"--help", 0, "ini"},
        {"ini dump \"" + ini + "\"", 0, "Mixers"},
        {"ini dump \"" + dir.file("missing.ini") + "\"", 1, "plantctl: error: "},
        {"--no-such-option", 2, ""},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        // An empty needle is found in any output, so for the unknown option only the exit status
        // counts.
        EXPECT_NE(r.out.find(c.needle), std::string::npos) << c.args << "\n" << r.out;
    }
    // Standard output is text: its lines end with CR LF.
    const Outcome dump = run("ini dump \"" + ini + "\"");
    ASSERT_FALSE(dump.out.empty());
    EXPECT_EQ(dump.out.substr(dump.out.size() - 2), "\r\n") << dump.out;
}

}  // namespace
