// Runs the built qxvtr as a script would and checks what it prints and returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// status holds the exit code, or -1 when the shell did not end by exiting. out holds stdout only,
// because stderr is discarded.
struct Outcome {
    int status = -1;
    std::string out;
};

// Wraps the argument in single quotes for sh. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'.
std::string Quote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the whole line through sh from folder. It reads stdout in 4 KiB blocks until EOF and only
// then calls pclose, so the exit status is taken after all output has been collected.
Outcome Qxvtr(const std::vector<std::string>& args, const fs::path& folder)
{
    // A hang fails the test (status 124) instead of stalling the run.
    std::string command = "cd " + Quote(folder.string()) + " && timeout 60 " + Quote(QXVTR_PATH);
    for (const auto& a : args) command += " " + Quote(a);
    // With stdin at /dev/null, any prompt reads EOF at once instead of waiting. With stderr
    // dropped, out can be compared against exact stdout text.
    command += " 2>/dev/null </dev/null";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    // The 124 from timeout arrives as an ordinary exit code; an exit by signal is reported as -1.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

class QxvtrCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name carries the process id, so separate test processes get separate folders.
        // remove_all clears anything left by an earlier run that had the same id.
        root_ = fs::temp_directory_path() / ("qxv-cli-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "folder");
        std::ofstream(root_ / "plain.txt") << "hello";
        // The explicit length of 20 keeps the embedded zero bytes, which a plain char pointer
        // would cut off at the first \0.
        std::ofstream(root_ / "v2.lock", std::ios::binary) << std::string("Orvan Vaultine  \x02\0\0\0", 20);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(QxvtrCommand, CheckPrintsEveryLibrarysVerdict)
{
    // One line per argument in argument order. The status stays 0 even though the last path does
    // not exist.
    const Outcome outcome = Qxvtr({"check", "plain.txt", "folder", "v2.lock", "missing"}, root_);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out,
              "plain.txt: current=0 (1,1) legacy=0 (1,1) modern=0 (1,1)\n"
              "folder: current=0 (1,1) legacy=0 (1,1) modern=0 (1,1)\n"
              "v2.lock: current=1 (0,0) legacy=0 (1,2) modern=0 (1,1)\n"
              "missing: current=0 (2,2) legacy=0 (2,2) modern=0 (2,2)\n");
}

// Reading a FIFO that a writer holds open would wait for ever: it is no container.
TEST_F(QxvtrCommand, CheckAnswersAtOnceForAFifoHeldOpenByAWriter)
{
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    // Opening the FIFO read-write does not block and keeps a writer present. A reader would
    // therefore never see EOF, and the check must not read it.
    const int writer = ::open((root_ / "pipe").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const Outcome outcome = Qxvtr({"check", "pipe"}, root_);
    ::close(writer);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "pipe: current=0 (1,1) legacy=0 (1,1) modern=0 (1,1)\n");
}

TEST_F(QxvtrCommand, RunReportsTheResultPairAndItsStatus)
{
    // A malformed command string makes run print the result pair and exit 1.
    const Outcome invalid = Qxvtr({"run", "x -p\"pw\" \"a\""}, root_);
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.out, "result 1 5\n");
    const Outcome legacyInvalid = Qxvtr({"run", "--legacy", "a -etBLOWFISH -p\"pw\" \"o.lock\" \"plain.txt\""}, root_);
    EXPECT_EQ(legacyInvalid.status, 1);
    EXPECT_EQ(legacyInvalid.out, "result 1 5\n");
    // An overwrite question answered "cancel" ends the job as a signal does.
    ASSERT_EQ(Qxvtr({"run", "a -p\"pw\" \"c.lock\" \"plain.txt\""}, root_).status, 0);
    // The answer 9 is given to the overwrite question that extracting over the plain.txt created
    // just before raises.
    const Outcome cancelled = Qxvtr({"run", "--answer", "9", "e -p\"pw\" -edir\".\" -ao0 -edo0 \"c.lock\""}, root_);
    EXPECT_EQ(cancelled.status, 5);
    EXPECT_EQ(cancelled.out, "result 1 12\n");
}

TEST_F(QxvtrCommand, BadArgumentsAreUsageErrors)
{
    // Every case must exit 2 and write nothing to stdout.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob"},
        {"run"},
        {"run", "a", "b"},
        {"run", "--answer"},
        {"run", "--answer", "x", "a"},
        {"run", "--bogus", "a"},
        {"run", "--legacy", "a -p\"한\" \"o.lock\" \"plain.txt\""},  // no code page 932 form
        {"check"},
        {"comment"},
        {"verify", "a", "b"},
    };
    for (const auto& args : cases) {
        const Outcome outcome = Qxvtr(args, root_);
        EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(outcome.out, "") << ::testing::PrintToString(args);
    }
    for (const char* command : {"run", "check", "comment", "verify"}) {
        const Outcome help = Qxvtr({command, "--help"}, root_);
        EXPECT_EQ(help.status, 0) << command;
        // rfind at position 0 tests for a prefix: help must begin with the subcommand's usage
        // line.
        EXPECT_EQ(help.out.rfind("usage: qxvtr " + std::string(command), 0), 0u) << command;
    }
}

// The help names each format and says which of them has a MAC, never that none has.
TEST_F(QxvtrCommand, HelpSaysWhichFormatsHaveAMac)
{
    // The same check covers both the top-level help and the test subcommand's help.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"test", "--help"}}) {
        const Outcome help = Qxvtr(args, root_);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.find("The formats have no MAC"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("The current and legacy formats have no MAC"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("The modern format "), std::string::npos) << help.out;
    }
}

}  // namespace
