// plantemu and plantctl shm end to end: the emulator creates the table, plantctl reads and writes it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "child_process.hpp"
#include "plantlib/cell_text.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/libsh.hpp"
#include "program_run.hpp"
#include "shm_fixture.hpp"
#include "test_support.hpp"

using namespace plantlib;

namespace {

using Result = testing_support::ProgramRun;

// Gives a finished program's exit status, standard output and standard error as separate fields.
// Programs that must stay running while a test acts on the table are started with Child instead.
Result run(const std::string& program, const std::vector<std::string>& args) {
    return testing_support::run_program(testing_support::program_path(program), args);
}

// Collects what stands before each newline, without the newline itself. Text after the last
// newline is dropped: "a\nb" gives just "a", so a last line that the program did not terminate is
// missing from the count. Empty input gives an empty vector.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    return out;
}

using testing_support::Child;

// The name is appended straight to "/dev/shm", so it must bring its own leading slash. F_OK asks
// for existence alone, so the mode of the object itself does not affect the answer.
bool object_exists(const std::string& name) { return access(("/dev/shm" + name).c_str(), F_OK) == 0; }

std::string base_ini() { return (testing_support::sample_plant() / "set" / "base.ini").string(); }

class ShmCli : public shm_fixture::ShmTest {};

TEST_F(ShmCli, EmulatorCreatesAnOwnerOnlyTableOfEveryKind) {
    auto r = run("plantemu", {"--create-only", "--base-ini", base_ini(), "--count", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + object()).c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode, leaving the permissions: 0600 is read and
    // write for the owner and nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    r = run("plantctl", {"shm", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ls = lines(r.out);
    const KelLibSh mem;
    // The list prints one line for a variable, so the line count must equal the size of the table
    // as this process sees it through the library.
    EXPECT_EQ(ls.size(), mem.size());
    std::set<char> codes;
    std::vector<std::string> names;
    for (const auto& [name, code] : mem.types()) codes.insert(code);
    // Comparing whole sets checks both directions: a kind that no variable has and a kind outside
    // these eight each fail the test.
    EXPECT_EQ(codes, (std::set<char>{'B', 'O', 'H', 'M', 'W', 'L', 'D', '$'}));
    // Every analog input has its engineering-value twin, and texts carry Windows-1250 letters.
    for (const auto& name : mem) {
        // The twins carry the same prefix, so they are left out here; otherwise IORSH_AI_01_VAL
        // would be asked for an IORSH_AI_01_VAL_VAL.
        if (name.starts_with("IORSH_AI_") && !name.ends_with("_VAL")) {
            EXPECT_TRUE(mem.contains(name + "_VAL")) << name;
        }
    }
    EXPECT_TRUE(mem.contains("IORSH_DI_001"));
    EXPECT_NE(run("plantctl", {"shm", "get", "RECIPE_NAME"}).out.find("\\u011b"), std::string::npos);  // "ě"

    // A second emulator on the same name is refused; --replace and --mode give another table.
    r = run("plantemu", {"--create-only"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    ASSERT_EQ(run("plantemu", {"--create-only", "--replace", "--mode", "0640"}).status, 0);
    ASSERT_EQ(stat(("/dev/shm" + object()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // 9 is not an octal digit. A bad option value ends with status 2, while a table that already
    // exists, above, ends with status 1.
    EXPECT_EQ(run("plantemu", {"--mode", "9"}).status, 2);

    EXPECT_EQ(run("plantemu", {"--remove"}).status, 0);
    EXPECT_FALSE(object_exists(object()));
}

// A typed value the cell cannot hold is refused and nothing is written; --wrap keeps the table's
// reduction. A write prints what the table holds, the value before and the sentence saying both.
TEST_F(ShmCli, SetConvertsByTheVariablesKindAndRefusesWhatDoesNotFit) {
    ASSERT_EQ(run("plantemu", {"--create-only"}).status, 0);
    struct Case {
        const char* name;
        std::string text;
        bool wrap;
        int status;
        // For a case with status 0 this must be the exact JSON text, quotes included for a text
        // variable; otherwise it is searched for anywhere in standard error.
        std::string value;      // the printed value (JSON), or a piece of the error message
        std::string said = {};  // the outcome between the name and the value before
    };
    // These three bytes are the UTF-8 form of U+2603, a character that Windows-1250 does not have,
    // so the text is refused for its content although it is short enough.
    const std::string snowman = "\xe2\x98\x83";
    // The cases share one table and run in order, so a stored value becomes the "was" of the next
    // case on that variable. Wrapping keeps the low bits: 300 - 256 = 44 in 8 bits, -1 + 65536 =
    // 65535 in 16. It does not help 1.5, which is no integer at all. The bytes d9 a3 are U+0663,
    // an Arabic-Indic digit three, read as 3. 1e400 is beyond a double and becomes infinity. The
    // texts of 64 and 65 bytes stand on either side of the cell's limit.
    const std::vector<Case> cases = {
        {"SYS_MODE", "300", false, 1,
         "plantctl: error: SYS_MODE: 300 is outside 0..255 of an unsigned 8-bit cell; nothing written"},
        {"SYS_MODE", "300", true, 0, "44", "300 stored as 44: unsigned 8-bit cell, 0..255"},
        {"SYS_MODE", "\xd9\xa3", false, 0, "3", "3 written"},
        {"PUMP_SPEED", "-1", false, 1, "-1 is outside 0..65535 of an unsigned 16-bit cell"},
        {"PUMP_SPEED", "-1", true, 0, "65535", "-1 stored as 65535: unsigned 16-bit cell, 0..65535"},
        {"SCALE_TARE", "40000", false, 1, "40000 is outside -32768..32767 of a signed 16-bit cell"},
        {"SCALE_TARE", "-32768", false, 0, "-32768", "-32768 written"},
        {"SCALE_TARE", "1.5", true, 1, "plantctl: error: SCALE_TARE: conversion of 1.5 to int failed; nothing written"},
        {"SCALE_TARE", "", false, 1, "SCALE_TARE: conversion of \"\" to int failed"},
        {"MIX_TEMPERATURE", "1e400", false, 0, "Infinity", "inf written"},
        {"MIX_TEMPERATURE", " 2_5.5 ", false, 0, "25.5", "25.5 written"},
        {"MIX_TEMPERATURE", "160,5", false, 1, "use a decimal point: 160.5"},
        {"MIX_TEMPERATURE", "abc", false, 1, "conversion of abc to float failed"},
        {"RECIPE_NAME", "\xc5\xbdlu\xc5\xa5ou\xc4\x8dk\xc3\xbd", false, 0, "\"\\u017dlu\\u0165ou\\u010dk\\u00fd\"",
         "\xc5\xbdlu\xc5\xa5ou\xc4\x8dk\xc3\xbd written"},
        {"RECIPE_NAME", "", false, 0, "\"\"", "\"\" written"},
        {"RECIPE_NAME", std::string(64, 'a'), false, 0, "\"" + std::string(64, 'a') + "\"",
         std::string(64, 'a') + " written"},
        {"RECIPE_NAME", std::string(65, 'a'), false, 1, "a text of 65 bytes in Windows-1250 does not fit"},
        {"RECIPE_NAME", snowman, false, 1, "U+2603"},
        {"NOPE", "1", false, 1, "no variable 'NOPE'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.text + (c.wrap ? " --wrap" : ""));
        const KelLibSh mem;
        // Read before the command runs, since both outcomes are judged against it. For NOPE it
        // holds no value; that is fine because only cases with status 0 dereference it, and the
        // refusal branch compares one empty result with another.
        const auto before = mem.get(c.name);
        std::vector<std::string> args = {"shm", "set", c.name, c.text};
        if (c.wrap) args.push_back("--wrap");
        const auto r = run("plantctl", args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            // A text cell holds Windows-1250 bytes, which must be decoded before they can go into
            // JSON; numbers convert directly.
            const Value was = before->is_bytes() ? Value(decode_cell_bytes(before->as_bytes())) : before->to_value();
            // The sentence shows an empty text as a pair of quotes, so that "was" is still
            // followed by something visible.
            const std::string was_text = cell_value_text(*before).empty() ? "\"\"" : cell_value_text(*before);
            // The closing brace is left off because two outputs begin this way: get ends here,
            // while set goes on with "was" and "outcome". For the first wrapped case it is
            // {"name": "SYS_MODE", "type": "B", "value": 44, and set then adds "was": 2 and the
            // sentence "SYS_MODE: 300 stored as 44: unsigned 8-bit cell, 0..255, was 2".
            const std::string held = "{\"name\": \"" + std::string(c.name) + "\", \"type\": \"" +
                                     std::string(1, mem.type(c.name)) + "\", \"value\": " + c.value;
            EXPECT_EQ(r.out, held + ", \"was\": " + to_json(was) + ", \"outcome\": " +
                                 to_json(Value(std::string(c.name) + ": " + c.said + ", was " + was_text)) + "}\n");
            // A separate process reads the value back, so the report printed by set is checked
            // against what the table really holds.
            EXPECT_EQ(run("plantctl", {"shm", "get", c.name}).out, held + "}\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.value), std::string::npos) << r.err;
            // mem was opened before the command but reads the live table, so this would show a
            // value that was stored before the error was reported.
            EXPECT_EQ(mem.get(c.name), before) << "a refused value was written";
        }
    }
}

// A mistyped name is answered with the names it may have meant.
TEST_F(ShmCli, GetSuggestsTheNameMeant) {
    ASSERT_EQ(run("plantemu", {"--create-only"}).status, 0);
    // A difference in letter case, two swapped letters and a missing last letter each bring a
    // suggestion. SYS does not, although SYS_MODE begins with it, and neither does an empty name.
    const struct {
        const char* typed;
        const char* said;
    } cases[] = {
        {"sys_mode", "no variable 'sys_mode' in the shared-memory table; did you mean SYS_MODE?\n"},
        {"SYS_MOED", "no variable 'SYS_MOED' in the shared-memory table; did you mean SYS_MODE?\n"},
        {"scale_tar", "no variable 'scale_tar' in the shared-memory table; did you mean SCALE_TARE?\n"},
        {"SYS", "no variable 'SYS' in the shared-memory table\n"},
        {"", "no variable '' in the shared-memory table\n"},
        {"nothing-of-the-kind", "no variable 'nothing-of-the-kind' in the shared-memory table\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto r = run("plantctl", {"shm", "get", c.typed});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The whole of standard error is compared, so a suggestion added to one of the last three
        // cases would fail too.
        EXPECT_EQ(r.err, std::string("plantctl: error: ") + c.said);
    }
}

// No table, or one without variables, is what a stopped control system looks like: every command
// says so instead of listing nothing or recording only the time.
TEST_F(ShmCli, NoTableIsAnError) {
    testing_support::TempDir dir;
    const std::string recording = dir.file("r.jsons");
    const std::vector<std::vector<std::string>> commands = {
        {"shm", "list"},
        {"shm", "list", "sys"},
        {"shm", "get", "SYS_MODE"},
        {"shm", "set", "SYS_MODE", "1"},
        {"shm", "watch", "--interval", "10"},
        {"shm", "record", "-o", recording, "--duration", "0"},
    };
    // The order matters: the table made for the second pass stays in place, so the pass without
    // any table has to come first.
    for (const bool empty_table : {false, true}) {
        if (empty_table) make({});
        for (const auto& args : commands) {
            SCOPED_TRACE(args[1] + (empty_table ? " (empty table)" : " (none)"));
            const auto r = run("plantctl", args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(
                r.err.find("plantctl: error: no shared-memory table in libsh.so (is the control system running?)\n"),
                std::string::npos)
                << r.err;
            // For the record command this means the table is checked before the output file is
            // created; for the other commands it holds trivially.
            EXPECT_FALSE(std::filesystem::exists(recording));
        }
    }
}

// With --wait, watch and record wait for the control system to start, say so once, and go on
// when the table appears; an interruption ends the wait.
TEST_F(ShmCli, WatchAndRecordWaitForTheTable) {
    // Skips other messages until the waiting notice comes and returns that line. An empty string
    // from line() ends the search and is returned as the result, so the callers' comparisons fail
    // if the notice was not printed.
    const auto waiting = [](Child& child) {
        for (std::string l = child.line(); !l.empty(); l = child.line())
            if (l.find("waiting for it") != std::string::npos) return l;
        return std::string();
    };
    {
        // With standard error on the same pipe, line() gives the notices and the JSON lines in one
        // sequence, and the checks below depend on that order.
        Child watch("plantctl", {"shm", "watch", "--wait", "--initial", "--interval", "10", "sys_mode"},
                    Child::Stderr::on_the_pipe);
        EXPECT_EQ(waiting(watch),
                  "plantctl: no shared-memory table in libsh.so (is the control system running?); waiting for it "
                  "(Ctrl+C to stop)");
        // Several looks go by: none of them repeats what the first said.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ASSERT_EQ(run("plantemu", {"--create-only"}).status, 0);
        // This must be the very next line after the notice: a notice repeated during the pause
        // would be read here instead and fail the comparison.
        EXPECT_EQ(watch.line(), "plantctl: the shared-memory table is there: 14 variables");
        EXPECT_NE(watch.line().find("no symbolic names found"), std::string::npos);
        EXPECT_EQ(watch.line(), "{\"name\": \"SYS_MODE\", \"type\": \"B\", \"value\": 2}");
        EXPECT_EQ(watch.stop(SIGINT), 0);
    }
    // The recording below has to find no table again, or it would start at once without waiting.
    ASSERT_EQ(run("plantemu", {"--remove"}).status, 0);

    testing_support::TempDir dir;
    const std::string recording = dir.file("r.jsons");
    {
        Child record("plantctl", {"shm", "record", "--wait", "sys_mode", "-o", recording, "--duration", "0.2"},
                     Child::Stderr::on_the_pipe);
        EXPECT_NE(waiting(record), "");
        EXPECT_FALSE(std::filesystem::exists(recording)) << "created before the table was there";
        ASSERT_EQ(run("plantemu", {"--create-only"}).status, 0);
        EXPECT_EQ(record.line(), "plantctl: the shared-memory table is there: 14 variables");
        EXPECT_NE(record.line().find("no symbolic names found"), std::string::npos);
        // Samples are 0.1 s apart unless --period is given, so 0.2 s holds three of them: at 0,
        // 0.1 and 0.2 s.
        EXPECT_EQ(record.line(), "{\"file\": " + to_json(Value(recording)) + ", \"records\": 3, \"variables\": 1}");
        EXPECT_EQ(record.wait(), 0);
    }
    const auto records = lines(testing_support::read_bytes(recording));
    ASSERT_EQ(records.size(), 3u);
    // The brace right after the value shows that SYS_MODE is the last field of the record, so no
    // unselected variable follows it.
    EXPECT_NE(records[0].find("\"SYS_MODE\": 2}"), std::string::npos) << records[0];
    ASSERT_EQ(run("plantemu", {"--remove"}).status, 0);
    // The same path is used again below, where the file must not exist after an interrupted wait.
    std::filesystem::remove(recording);

    // Interrupted before the table came: a watch ends as it always does, a recording that never
    // started is an error and leaves no file.
    for (const bool is_record : {false, true}) {
        SCOPED_TRACE(is_record ? "record" : "watch");
        // The vector type is spelled out on both sides because a bare braced list cannot be an
        // operand of the conditional operator.
        Child child("plantctl",
                    is_record ? std::vector<std::string>{"shm", "record", "--wait", "-o", recording}
                              : std::vector<std::string>{"shm", "watch", "--wait"},
                    Child::Stderr::on_the_pipe);
        EXPECT_NE(waiting(child), "");
        EXPECT_EQ(child.stop(SIGINT), is_record ? 1 : 0);
        EXPECT_FALSE(std::filesystem::exists(recording));
    }
}

TEST_F(ShmCli, ListFiltersAsTheViewerDoes) {
    ASSERT_EQ(run("plantemu", {"--create-only", "--base-ini", base_ini()}).status, 0);
    struct Case {
        const char* filter;
        std::vector<std::string> expected;
    };
    // Both | and , separate the pieces, and a name is listed if it contains one of them in any
    // letter case. Blanks are part of a piece, so " Sys_Heart " finds nothing. The last underscore
    // of "iorsh_ai_01_" leaves out IORSH_AI_01 and keeps its twin.
    const std::vector<Case> cases = {
        {"sys_m|RECIPE", {"RECIPE_NAME", "SYS_MODE"}},
        {" Sys_Heart , scale_t", {}},  // a blank stands before "scale_t" in the second piece
        {"sys_heart,scale_t", {"SCALE_TARE", "SYS_HEARTBEAT"}},
        {"iorsh_ai_01_", {"IORSH_AI_01_VAL"}},
        {"nothing-like-it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto r = run("plantctl", {"shm", "list", c.filter});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got;
        // A line begins with {"name": " which is 10 characters long, so the name runs from index
        // 10 up to the next quote.
        for (const auto& l : lines(r.out)) got.push_back(l.substr(10, l.find('"', 10) - 10));
        EXPECT_EQ(got, c.expected);
    }
    // Pieces that are all empty select everything, in code-point order of the names.
    const auto all = lines(run("plantctl", {"shm", "list", "|"}).out);
    EXPECT_EQ(all.size(), KelLibSh().size());
    // Sorting whole lines agrees with sorting the names: the lines begin alike, and the quote that
    // ends a name sorts before letters, digits and the underscore, so IORSH_AI_01 comes before
    // IORSH_AI_01_VAL.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(lines(run("plantctl", {"shm", "list", ",,"}).out), all);
}

TEST_F(ShmCli, EmulatorWritesUntilStoppedAndRemovesItsTable) {
    Child emu("plantemu", {"--rate", "100", "--seed", "1"});
    // Reading the banner also waits for the emulator to have its table, which must exist before
    // KelLibSh is opened below.
    const std::string banner = emu.line();
    ASSERT_NE(banner.find("holds"), std::string::npos) << banner;
    KelLibSh mem;
    const auto first = mem["SYS_HEARTBEAT"].as_int();
    // The heartbeat counts while the emulator runs; an operator's value is where it goes on from.
    mem.write("SYS_HEARTBEAT", CellValue(1'000'000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop ends as soon as the count has moved; the deadline only keeps a stuck emulator from
    // hanging the test, and the check after it then reports the failure.
    while (mem["SYS_HEARTBEAT"].as_int() <= 1'000'000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(mem["SYS_HEARTBEAT"].as_int(), 1'000'000) << "first value " << first;
    EXPECT_EQ(emu.stop(SIGTERM), 0);
    EXPECT_FALSE(object_exists(object()));
}

TEST_F(ShmCli, WatchPrintsChangesUntilInterrupted) {
    ASSERT_EQ(run("plantemu", {"--create-only"}).status, 0);
    Child watch("plantctl", {"shm", "watch", "--initial", "--interval", "10", "sys_mode|scale_tare"});
    // The lines come in name order, not in the order of the filter's pieces. Reading both initial
    // values first also makes sure that the watch has its starting values before anything is
    // written.
    EXPECT_EQ(watch.line(), "{\"name\": \"SCALE_TARE\", \"type\": \"M\", \"value\": -120}");
    EXPECT_EQ(watch.line(), "{\"name\": \"SYS_MODE\", \"type\": \"B\", \"value\": 2}");
    KelLibSh mem;
    mem.write("SYS_MODE", CellValue(7));
    // Read before the next write on purpose: the watch looks at the table at intervals, so two
    // writes between two looks could show up as the last value alone.
    EXPECT_EQ(watch.line(), "{\"name\": \"SYS_MODE\", \"type\": \"B\", \"value\": 7}");
    mem.write("SYS_MODE", CellValue(8));
    mem.write("PUMP_SPEED", CellValue(8));  // not watched
    EXPECT_EQ(watch.line(), "{\"name\": \"SYS_MODE\", \"type\": \"B\", \"value\": 8}");
    EXPECT_EQ(watch.stop(SIGINT), 0);
}

}  // namespace
