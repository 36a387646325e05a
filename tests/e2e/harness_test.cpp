// Tests of the fake server itself, run with small shell stand-ins in place of
// zorbex, so that they hold whatever state zorbex's own sources are in.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_server.h"

namespace zorbex_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

/// A scenario that runs `script` with /bin/sh in place of zorbex.
scenario shell(std::string script) {
    scenario s;
    s.program = "/bin/sh";
    // args holds what follows argv[0], so sh gets -c and the script, and words a test pushes after
    // them become $0, $1 and so on.
    s.args = {"-c", std::move(script)};
    return s;
}

TEST(HarnessPci, ShowsExactlyTheScenarioDevices) {
    // The && chain makes a file that cannot be read end the script with a nonzero status, so the
    // exit status check covers every step except the first listing.
    scenario s = shell(
        "ls /sys/bus/pci/devices; cd /sys/bus/pci/devices/0000:81:00.0 && ls && "
        "cat vendor device subsystem_vendor subsystem_device class irq && wc -c < config");
    // The first device keeps the defaults. The second gives each field a value of its own, so two
    // files with swapped contents would show.
    s.devices = {{.address = "0000:05:00.0"},
                 {.address = "0000:81:00.0",
                  .vendor = 0x7777,
                  .device = 0x0001,
                  .subsystem_vendor = 0x1234,
                  .subsystem_device = 0xabcd,
                  .class_code = 0x0c0600,
                  .missing_files = {"resource"}}};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    // The second listing has no "resource", the file taken out by missing_files. Ids print as four
    // hex digits after 0x and the class as six, while irq is a plain 0. The 256 is the byte count
    // of config.
    EXPECT_EQ(r.out,
              "0000:05:00.0\n0000:81:00.0\n"
              "class\nconfig\ndevice\nirq\nsubsystem_device\nsubsystem_vendor\nvendor\n"
              "0x7777\n0x0001\n0x1234\n0xabcd\n0x0c0600\n0\n256\n")
        << r;
}

TEST(HarnessPci, ConfigSpaceAgreesWithTheFiles) {
    // Bytes 0-3 vendor and device, 9-11 class, 0x2c-0x2f subsystem, little-endian.
    scenario s = shell(
        "cd /sys/bus/pci/devices/0000:05:00.0 && od -An -tx1 -N4 config && "
        "od -An -tx1 -j9 -N3 config && od -An -tx1 -j44 -N4 config");
    // Only the class is set here, and 0x020700 is stored low byte first as 00 07 02. The other
    // expected bytes are the defaults: vendor 15b3, device 1017 and subsystem 15b3:0006.
    s.devices = {{.address = "0000:05:00.0", .class_code = 0x020700}};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.out, " b3 15 17 10\n 00 07 02\n b3 15 06 00\n") << r;
}

TEST(HarnessPci, NoDevicesGivesAnEmptyTree) {
    // With -A hidden names would be counted too, so 0 means the folder holds nothing at all.
    run_result r = run_zorbex(shell("ls -A /sys/bus/pci/devices | wc -l"));
    EXPECT_EQ(r.out, "0\n") << r;
}

// Each /usr/bin tool is the fake when the scenario has it, and missing (exit
// status 127 from the shell) otherwise, whatever this machine has installed.
struct system_tools_case {
    // This becomes the suffix of the test's name, so it must be unique among the cases and use
    // only letters, digits and underscores.
    const char* name;
    bool mokutil, mst, flint;
    const char* out;
};

class HarnessSystemTools : public ::testing::TestWithParam<system_tools_case> {};

TEST_P(HarnessSystemTools, PresentOrAbsent) {
    const system_tools_case& c = GetParam();
    // The commands are joined with ; rather than &&, since a missing tool must not keep the later
    // ones from being tried. Each $? is read straight after its tool, before another command
    // replaces it.
    scenario s = shell(
        "/usr/bin/mokutil --sb-state; echo \"mokutil $?\"; /usr/bin/mst status; echo \"mst $?\"; "
        "/usr/bin/flint --help > /dev/null; echo \"flint $?\"");
    // Leaving mokutil or mst unset is what makes the tool missing, so there is no else branch.
    if (c.mokutil) s.mokutil = secure_boot_enabled();
    // Status 1 differs both from success and from the shell's 127, so "mst 1" can only come from
    // the fake passing its scenario status on.
    if (c.mst) s.mst = fake_mst{.status = {.out = "MST devices:\n", .exit_status = 1}};
    s.flint = c.flint;
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.out, c.out) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessSystemTools,
    ::testing::Values(
        system_tools_case{"none", false, false, false, "mokutil 127\nmst 127\nflint 127\n"},
        system_tools_case{"all", true, true, true,
                          "SecureBoot enabled\nmokutil 0\nMST devices:\nmst 1\nflint 0\n"},
        system_tools_case{"mokutil_only", true, false, false,
                          "SecureBoot enabled\nmokutil 0\nmst 127\nflint 127\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HarnessTools, RecordEveryArgumentExactly) {
    // A space, both kinds of quote and a line end in one argument: a record that joined arguments
    // with blanks or split them at lines could not give this back.
    const std::string odd = "0000:05:00.0 it's \"quoted\"\nnext line";
    // The last command uses exec, so flint replaces the shell and the run's exit status is flint's
    // own. Its empty argument must survive in the record as well.
    scenario s = shell(
        "./nic_fw/mstflint -d \"$1\" q; echo \"rc $?\"; "
        "exec /usr/bin/flint --help '' > /dev/null");
    s.args.push_back("sh");  // $0 of the script
    s.args.push_back(odd);   // $1
    s.flint = true;
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    // The scenario has no adapter at this address, so the query fails and the tool repeats the
    // address it was given, line end included.
    EXPECT_EQ(r.out,
              "-E- Cannot open Device: " + odd + ". No such file or directory. MFE_NO_DEV\nrc 1\n")
        << r;
    // A tool_call holds the role, the path that was run and the full argv including argv[0].
    // ElementsAre also fixes the order, which is the order the tools ran in.
    EXPECT_THAT(
        r.calls,
        ElementsAre(
            tool_call{"mstflint", "./nic_fw/mstflint", {"./nic_fw/mstflint", "-d", odd, "q"}},
            tool_call{"flint", "/usr/bin/flint", {"/usr/bin/flint", "--help", ""}}))
        << r;
}

TEST(HarnessTools, RoleComesFromArgvZero) {
    // The burn runs the tool by path with argv[0] "flint"; a wrong argv[0]
    // must show in the record.
    scenario s = shell("exec -a flint ./nic_fw/mstflint --help");
    // exec -a is a bash extension that a plain /bin/sh may lack, so this scenario changes the
    // shell.
    s.program = "/bin/bash";
    run_result r = run_zorbex(s);
    EXPECT_THAT(r.calls, ElementsAre(tool_call{"flint", "./nic_fw/mstflint", {"flint", "--help"}}))
        << r;
}

TEST(HarnessTools, FirmwareToolQueriesAndBurns) {
    // Four adapters share one script: 05 works, 06 answers with failures, 07 and 08 die during the
    // burn. Each status is echoed under its own label so that one output comparison covers them
    // all.
    scenario s = shell(
        "./nic_fw/mstflint -d 0000:05:00.0 q > q.txt 2>&1; echo \"q $?\"; "
        "./nic_fw/mstflint -d 0000:06:00.0 q; echo \"q6 $?\"; "
        "./nic_fw/mstflint -s -y -d 0000:05:00.0 -i ./nic_fw/fw.bin b > b.txt; echo \"b $?\"; "
        "./nic_fw/mstflint -y -d 0000:05:00.0 -i ./nic_fw/none.bin b; echo \"none $?\"; "
        "./nic_fw/mstflint -y -d 0000:06:00.0 -i ./nic_fw/fw.bin b; echo \"b6 $?\"; "
        "./nic_fw/mstflint -y -d 0000:07:00.0 -i ./nic_fw/fw.bin b; echo \"b7 $?\"; "
        "./nic_fw/mstflint -y -d 0000:08:00.0 -i ./nic_fw/fw.bin b; echo \"b8 $?\"; "
        "./nic_fw/mstflint -d 0000:05:00.0 x; echo \"x $?\"");
    // This sets up both the PCI device and the tool's answers for it. The adapters entries below
    // set only the answers, which is enough here because the script names the addresses itself.
    s.add_adapter("0000:05:00.0", "16.35.2000");
    s.adapters["0000:06:00.0"] = {.query = cannot_open_device("0000:06:00.0"),
                                  .burn = psid_mismatch("MT_1", "MT_2")};
    // The shell reports a child killed by a signal as 128 plus the signal number: SIGSEGV is 11,
    // giving 139 below, and SIGKILL is 9, giving 137.
    s.adapters["0000:07:00.0"].burn = killed_by(SIGSEGV);
    s.adapters["0000:08:00.0"].burn = killed_by(SIGKILL);
    s.repository_files["fw.bin"] = "image";
    run_result r = run_zorbex(s);
    // The killed burns stop at 12% with no line end, so the echoed "b7 139" and "b8 137" continue
    // the progress line. The first burn's text went to b.txt, leaving only its status here.
    EXPECT_EQ(r.out,
              "q 0\n"
              "-E- Cannot open Device: 0000:06:00.0. No such file or directory. MFE_NO_DEV\n"
              "q6 1\n"
              "b 0\n"
              "-E- Cannot open ./nic_fw/none.bin: No such file or directory\nnone 1\n"
              "\n-E- PSID mismatch. The PSID on flash (MT_1) differs from the PSID in the given "
              "image (MT_2).\nb6 1\n"
              "\rBurning FW image without signatures - 12%b7 139\n"
              "\rBurning FW image without signatures - 12%b8 137\n"
              "-E- Invalid command or switch \"x\".\nx 1\n")
        << r;
    // The script sent both output streams to q.txt, so equality also proves that the query wrote
    // nothing to standard error.
    EXPECT_EQ(r.work_files["q.txt"], standard_query_output("16.35.2000", default_psid));
    // Each progress step ends in a carriage return, not a line end, so the percentages overwrite
    // each other on one console line.
    EXPECT_THAT(r.work_files["b.txt"], HasSubstr("\rBurning FW image without signatures - 50%\r"));
    EXPECT_THAT(r.work_files["b.txt"], HasSubstr("without signatures - OK"));
    EXPECT_THAT(r.work_files["b.txt"], HasSubstr("Restoring signature"));
}

TEST(HarnessTools, StandardQueryLinesStartValuesAtColumn24) {
    std::string out = standard_query_output("16.35.2000", "MT_0000000008");
    EXPECT_THAT(out, HasSubstr("\nFW Version:            16.35.2000\n"));
    EXPECT_THAT(out, HasSubstr("\nPSID:                  MT_0000000008\n"));
    // find counts from zero, so position 23 is column 24.
    EXPECT_EQ(query_line("Security Attributes", "N/A").find("N/A"), 23u);
    // The label and its colon take 31 characters, already past column 24, so the value follows
    // after a single blank instead of being cut or joined to the label.
    EXPECT_EQ(query_line("A label longer than the column", "v"),
              "A label longer than the column: v\n");
}

TEST(HarnessTools, MokutilMstAndGetmlnxinfoAnswer) {
    scenario s = shell(
        "/usr/bin/mokutil --sb-state; echo \"mokutil $?\"; /usr/bin/mokutil --list-enrolled; "
        "echo \"list $?\"; /usr/bin/mst status; echo \"status $?\"; /usr/bin/mst start; "
        "echo \"start $?\"; ./getmlnxinfo imgfile 0000:05:00.0 > data123456; cat data123456; "
        "./getmlnxinfo imgfile 0000:81:00.0; echo \"gi $?\"");
    s.mokutil = no_efi_variables();
    // status fails without printing and start prints with the default status 0, which shows that
    // each subcommand has its own answer.
    s.mst = fake_mst{.status = {.exit_status = 1}, .start = {.out = "Starting\n"}};
    // Only one address gets an answer. The script's second call asks for another one and receives
    // the fallback, a line "0" with status 0.
    s.getmlnxinfo = fake_getmlnxinfo{.by_address = {{"0000:05:00.0", {.out = "srv1#fw.bin\n"}}}};
    run_result r = run_zorbex(s);
    // mokutil's messages go to standard error, so only its statuses appear here. The line
    // "srv1#fw.bin" comes from cat, because getmlnxinfo itself was redirected into a file.
    EXPECT_EQ(r.out, "mokutil 1\nlist 1\nstatus 1\nStarting\nstart 0\nsrv1#fw.bin\n0\ngi 0\n") << r;
    EXPECT_EQ(r.err,
              "EFI variables are not supported on this system\n"
              "mokutil: the fake server knows only --sb-state\n")
        << r;
    // argvs_of picks one tool's calls out of the record and keeps their order. Redirecting a
    // tool's output does not affect what is recorded.
    EXPECT_THAT(r.argvs_of("getmlnxinfo"),
                ElementsAre(ElementsAre("./getmlnxinfo", "imgfile", "0000:05:00.0"),
                            ElementsAre("./getmlnxinfo", "imgfile", "0000:81:00.0")));
}

TEST(HarnessTools, RepositoryToolCanBeAbsent) {
    scenario s = shell("ls -A nic_fw; ./nic_fw/mstflint -d 0000:05:00.0 q; echo \"rc $?\"");
    // Without the tool, nic_fw holds just the XML file, and calling mstflint gives the shell's
    // 127.
    s.repository_tool = false;
    // Only the version and file name are given. The exact text below therefore also pins the
    // defaults repository_document fills in for name, ids and PSID.
    s.repository_xml = repository_document({{.rom = "1.2.3", .fw_file = "a.bin"}});
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.out, "NICFWData.xml\nrc 127\n") << r;
    EXPECT_EQ(r.work_files["nic_fw/NICFWData.xml"],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<repository>\n"
              "  <image name=\"Dual-port adapter\" venid=\"15B3\" devid=\"1017\" subvenid=\"15B3\" "
              "PSID=\"MT_0000000008\" subdevid=\"0006\" rom=\"1.2.3\" fwFile=\"a.bin\"/>\n"
              "</repository>\n");
    // Calls are recorded by the fakes themselves, so a command the shell could not find leaves no
    // entry.
    EXPECT_THAT(r.calls, IsEmpty());
}

TEST(HarnessFiles, TmpIsPrivateAndCapturedAndNothingIsLeftOnTheHost) {
    // grep -vc counts the names in /tmp that do not begin with zorbex-e2e-, which leaves the
    // harness's own folder out of the count. The 2 expected below are dataZ9y8X7 and sub.
    scenario s = shell(
        "echo secret > /tmp/dataZ9y8X7; mkdir /tmp/sub; echo x > /tmp/sub/f; "
        "ls /tmp | grep -vc '^zorbex-e2e-'");
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.out, "2\n") << r;  // the host's own files are not to be seen
    // Keys are paths relative to /tmp. Folders have no entry of their own and show only through
    // the files in them, as in sub/f.
    EXPECT_THAT(r.tmp_files,
                UnorderedElementsAre(Pair("dataZ9y8X7", "secret\n"), Pair("sub/f", "x\n")));
    EXPECT_FALSE(fs::exists("/tmp/dataZ9y8X7"));
    // The parent of the working directory is the folder made for this server, so the whole of it
    // must be gone, not just the part the program ran in.
    EXPECT_FALSE(fs::exists(fs::path(r.work_dir).parent_path()));
}

TEST(HarnessFiles, WorkingDirectoryBeforeAndAfter) {
    scenario s = shell(
        "pwd; echo appended >> mstflint.log; echo '<r/>' > nicdiscovery.xml; "
        "test -d old && echo dir");
    // A name ending in a slash makes a folder. The script's test -d checks it, and being empty it
    // does not appear in the results.
    s.work_files = {{"mstflint.log", "[INFO]      [Thu Dec 17 12:15:00 2020] before\n"},
                    {"old/", ""}};
    s.repository_files["fw.bin"] = "image";
    run_result r = run_zorbex(s);
    // The path the program sees as its working directory is the same one the result reports.
    EXPECT_EQ(r.out, r.work_dir + "\ndir\n") << r;
    // log is the content of mstflint.log after the run. The earlier text must still be there, with
    // the script's line added behind it.
    EXPECT_EQ(r.log, "[INFO]      [Thu Dec 17 12:15:00 2020] before\nappended\n");
    // The fake firmware tool the fixture installed is not among the results.
    EXPECT_THAT(r.work_files, UnorderedElementsAre(Pair("mstflint.log", r.log),
                                                   Pair("nicdiscovery.xml", "<r/>\n"),
                                                   Pair("nic_fw/fw.bin", "image")));
}

TEST(HarnessFiles, ModesLinksFifosAndUmask) {
    // Opening a fifo for writing blocks until somebody reads it, so the echo into pipes/p ends
    // only because the harness drains the pipe during the run.
    scenario s = shell(
        "stat -c '%a %F' open.txt; readlink null.xml; test -p pipes/p && echo fifo; umask; "
        "echo into the pipe > pipes/p; echo made > made.txt; ln -s made.txt link.txt; "
        "mkfifo new.fifo");
    s.work_files = {{"open.txt", "x"}};
    // The file must show exactly 666 although the scenario's umask is 027, so the mask applies to
    // the program and not to this layout.
    s.work_modes = {{"open.txt", 0666}};
    s.work_links = {{"null.xml", "/dev/null"}};
    s.work_fifos = {"pipes/p"};
    // With this mask a file created with mode 0666 ends up as 0640, the mode expected for made.txt
    // below.
    s.umask = 027;
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.out, "666 regular file\n/dev/null\nfifo\n0027\n") << r;
    EXPECT_THAT(r.fifo_output, ElementsAre(Pair("pipes/p", "into the pipe\n")));
    EXPECT_THAT(r.work_links,
                UnorderedElementsAre(Pair("null.xml", "/dev/null"), Pair("link.txt", "made.txt")));
    // new.fifo was made by the script and never written to; it is still listed, beside the one
    // from the scenario.
    EXPECT_THAT(r.work_fifos, UnorderedElementsAre("pipes/p", "new.fifo"));
    // Links and fifos are left out of the modes and the files alike, so link.txt appears neither
    // here nor in work_files, though its target can be read.
    EXPECT_THAT(r.work_modes,
                UnorderedElementsAre(Pair("open.txt", 0666u), Pair("made.txt", 0640u)));
    EXPECT_THAT(r.work_files,
                UnorderedElementsAre(Pair("open.txt", "x"), Pair("made.txt", "made\n")));
}

TEST(HarnessFiles, StandardInputIsTheScenarioText) {
    // The third read must fail: after the scenario text the program sees end of input rather than
    // waiting for more.
    scenario s = shell("read a; read b; echo \"[$a] [$b]\"; read c || echo end");
    s.stdin_text = "y\n\n";
    EXPECT_EQ(run_zorbex(s).out, "[y] []\nend\n");
}

TEST(HarnessRun, ExitStatusAndSignalOfTheProgram) {
    run_result exited = run_zorbex(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(exited.exit_status, 3);
    EXPECT_EQ(exited.out, "out\n");
    EXPECT_EQ(exited.err, "err\n");
    // The shell signals itself, so the result must carry the signal without claiming a timeout.
    run_result killed = run_zorbex(shell("kill -TERM $$"));
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_FALSE(killed.timed_out);
}

TEST(HarnessRun, ProgramStartsWithCleanProcessState) {
    // What the test process holds must not reach the program: an ignored
    // SIGINT, a blocked SIGTERM, a descriptor without close-on-exec.
    struct sigaction ignore = {};
    struct sigaction old_int = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &old_int);
    sigset_t term, old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, &old_mask);
    // Opened without O_CLOEXEC, so this descriptor would survive an exec unless the harness closes
    // it.
    int stray = ::open("/dev/null", O_RDONLY);

    // The shell itself is the program here: "exec" keeps its state for grep
    // (a forked grep would see whatever the shell blocks while it waits).
    run_result signals = run_zorbex(shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));
    // $$ stays the shell's own pid, so ls lists the descriptors of the shell and not its own.
    run_result fds = run_zorbex(shell("ls /proc/$$/fd"));

    ::close(stray);
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    // The masks have one bit per signal, counted from 1. A blocked SIGTERM (15) would show as 4000
    // in SigBlk and an ignored SIGINT (2) as 2 in SigIgn. The test's own state is already restored
    // at this point.
    EXPECT_EQ(signals.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << signals;
    EXPECT_EQ(fds.out, "0\n1\n2\n") << fds;
}

// Reads the first three fields of the stat file: pid, name in parentheses and state. The split is
// at blanks, so the process name must not contain one.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    // If the file is missing the reads fail and the process counts as gone. So does a zombie,
    // which has ended and merely waits to be reaped.
    return !(stat >> pid_text >> name >> state) || state == "Z";
}

TEST(HarnessRun, TimeoutKillsTheProgramAndItsChildren) {
    // The shell notes the pid of its background child and then waits, so both processes are alive
    // when the timeout comes.
    scenario s = shell("sleep 30 & echo $! > /tmp/sleeper; wait");
    s.timeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    run_result r = run_zorbex(s);
    // The limit lies well above the 300 ms timeout and well below the 30 s sleep, so a run that
    // waited for the child would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    // atoi gives 0 for empty text, so a missing pid is caught by the next check. Looking the pid
    // up in /proc here relies on the server sharing the test process's pid numbers.
    pid_t sleeper = std::atoi(r.tmp_files["sleeper"].c_str());
    ASSERT_GT(sleeper, 0) << r;
    // The killed sleep is reaped by whoever adopted it, shortly.
    for (int i = 0; i < 100 && !process_gone(sleeper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(sleeper));
}

TEST(HarnessRun, ProgramThatCannotStartFailsTheTest) {
    scenario s;
    s.program = "/nonexistent/zorbex";
    // Passes only if the run reports exactly one nonfatal failure containing this text. That
    // failure is absorbed, so this test itself does not fail.
    EXPECT_NONFATAL_FAILURE(run_zorbex(s), "execve: No such file or directory");
}

TEST(HarnessRun, EnvironmentChoosesTheBinary) {
    ::setenv("ZORBEX_E2E_BINARY", "/bin/echo", 1);
    // program is left at its default, since the variable is meant to replace the default binary.
    scenario s;
    s.args = {"-c"};
    run_result r = run_zorbex(s);
    ::unsetenv("ZORBEX_E2E_BINARY");
    // echo prints its arguments, so "-c" shows both that the chosen binary ran and that it got the
    // scenario's arguments.
    EXPECT_EQ(r.out, "-c\n") << r;
}

// The machine's run lock and system bus are out of reach: a server has a
// /run of its own, kept through a sequence, and no system bus.
TEST(HarnessIsolation, RunLockAndSystemBusAreTheServersOwn) {
    if (!fs::is_directory("/run")) GTEST_SKIP() << "this machine has no /run";
    // The pid keeps test processes running side by side on one machine from confusing their
    // markers.
    const std::string marker = "zorbex-e2e-harness-" + std::to_string(::getpid());
    // The listing comes before the touch, so each run prints what earlier runs left in /run and
    // not its own marker.
    scenario s = shell("ls -A /run; touch /run/" + marker + "; echo \"$DBUS_SYSTEM_BUS_ADDRESS\"");
    // Both runs get the same arguments, so any difference in their output comes from the state
    // kept between them.
    std::vector<run_result> runs = run_zorbex_sequence(s, {s.args, s.args});
    ASSERT_EQ(runs.size(), 2u);
    const std::string address =
        "unix:path=" + fs::path(runs[0].work_dir).parent_path().string() + "/no-system-bus\n";
    EXPECT_EQ(runs[0].out, address) << runs[0];
    // The second run lists the marker touched by the first, which proves that /run lasts through
    // the sequence.
    EXPECT_EQ(runs[1].out, marker + "\n" + address) << runs[1];
    EXPECT_FALSE(fs::exists("/run/" + marker));
}

// A scenario lays out the server's /run before the first run, and the result
// lists what /run holds at the end.
TEST(HarnessIsolation, RunFolderIsLaidOutAndListed) {
    scenario s = shell("cat /run/zorbex/seen && ln -s seen /run/zorbex/link && echo new >/run/new");
    // The commands use relative paths that the program later finds under /run, so they are run
    // with the server's /run as the current folder.
    s.run_setup =
        "mkdir -m 755 zorbex && printf 'laid out\\n' >zorbex/seen && chmod 600 zorbex/seen";
    const run_result r = run_zorbex(s);
    EXPECT_EQ(r.out, "laid out\n") << r;
    // Keys are relative to /run. The link is missing here because links are listed separately,
    // with their target text unresolved.
    EXPECT_EQ(r.run_files, (std::map<std::string, std::string>{{"new", "new\n"},
                                                               {"zorbex/seen", "laid out\n"}}));
    EXPECT_EQ(r.run_modes.at("zorbex/seen"), 0600u);
    EXPECT_EQ(r.run_links, (std::map<std::string, std::string>{{"zorbex/link", "seen"}}));
}

// Runs started together overlap; a start condition holds the next run back
// until the file shows the text.
TEST(HarnessTogether, NextRunStartsOnceTheFileShowsTheText) {
    // The empty script is never run: each run brings its own arguments, and only the program,
    // /bin/sh, is taken from here.
    scenario s = shell("");
    // flag reads "started" from about 0.2 s to 0.7 s, and the second run has to read it in that
    // half second.
    const std::vector<std::string> first = {"-c",
                                            "sleep 0.2; echo started > flag; sleep 0.5; "
                                            "echo first ended > flag"};
    const std::vector<std::string> second = {"-c", "cat flag"};
    std::vector<run_result> runs =
        run_zorbex_together(s, {first, second}, file_shows{"flag", "started"});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].exit_status, 0) << runs[0];
    // "started" can be read only after the first run wrote it and before that run's last command,
    // so this one line proves both the waiting and the overlap.
    EXPECT_EQ(runs[1].out, "started\n") << runs[1];
    EXPECT_NE(runs[0].pid, runs[1].pid);
    // The second run ends first, yet its result holds the final text: files are collected once all
    // the runs are over.
    EXPECT_EQ(runs[1].work_files.at("flag"), "first ended\n");
}

TEST(HarnessLog, EntriesAndTimes) {
    const std::string log =
        "[INFO]      [Thu Dec 17 12:15:00 2020] one\n"
        "\n"
        "[ERROR]     [Fri Jan  1 00:00:09 2021] \nmulti\nline\n"
        "[WARNING]   [Fri Jan  1 00:00:09 2021] last";
    // The tag keeps its padding to 11 characters, without the blank before the time. One line end
    // is taken off each text, so "one\n\n" becomes "one\n", while "last", which has none, stays
    // whole.
    EXPECT_THAT(log_entries(log),
                ElementsAre(log_entry{"[INFO]     ", "Thu Dec 17 12:15:00 2020", "one\n"},
                            log_entry{"[ERROR]    ", "Fri Jan  1 00:00:09 2021", "\nmulti\nline"},
                            log_entry{"[WARNING]  ", "Fri Jan  1 00:00:09 2021", "last"}));
    // Only the bracketed time and the blank after it are removed. Tags, padding and line ends
    // stay, so whole logs can be compared without knowing when they were written.
    EXPECT_EQ(strip_log_times(log),
              "[INFO]      one\n\n[ERROR]     \nmulti\nline\n[WARNING]   last");
    // A broken time stamp does not start an entry.
    EXPECT_THAT(log_entries("junk\n[INFO]      [Thu Dec 17 12:15 2020] x\n"),
                ElementsAre(log_entry{"", "", "junk\n[INFO]      [Thu Dec 17 12:15 2020] x"}));
}

TEST(HarnessLog, MaskTempNames) {
    // The name is "data" and exactly six letters or digits. Slashes, quotes, blanks and full stops
    // all end it and are kept.
    EXPECT_EQ(mask_temp_names("check /tmp/dataA1b2C3\n> 'datazz9ZZ9' data123456."),
              "check /tmp/dataXXXXXX\n> 'dataXXXXXX' dataXXXXXX.");
    // None of these may change: "base" has too few characters, "metadata" has letters in front,
    // five and seven digits are the wrong length, and a hyphen is neither letter nor digit.
    EXPECT_EQ(mask_temp_names("database metadata123456 data12345 data1234567 data-12345"),
              "database metadata123456 data12345 data1234567 data-12345");
}

}  // namespace
}  // namespace zorbex_e2e
