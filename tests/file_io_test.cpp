// Reading the input and saving the module through the real file system:
// every failure a user meets, with its exit status, unchanged console and the
// reason on stderr, and how links, permissions and devices are treated.
#include "app/file_io.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/mapped_file.hpp"
#include "app/run.hpp"
#include "expected_text.hpp"
#include "fixtures.hpp"
#include "program_runs.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quellaro {
namespace {

namespace fs = std::filesystem;
using program_runs::Outcome;
using program_runs::run_args;
using testing_files::names_in;
using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

// Runs conversions against real files, folders, links and devices, and checks the status, both
// output texts, the target's bytes and the names left in the folder. Listing the names is how a
// forgotten temporary file would show. Cases that need a lower limit or fewer rights run in a
// forked child, which sends its outcome back through a pipe, so the test process keeps its own
// rights. The POSIX tests use modes, owners and links that the Windows build leaves out.
const std::string kNotRead = "File not read or not MIDI. Exit now...\r\n";
const std::string kNotWritten = "File not written. Exit now...\r\n";
// Put at an output path before a run. Finding it unchanged after a failure shows that the target
// was not truncated or partly written.
const std::string kOldModule = "an older module, kept byte for byte\r\n";

// The console of a successful conversion of `input`: a failed write prints
// the same lines and then its own.
std::string console_of_success(const ScratchDir& dir, const fs::path& input) {
    // Leaves reference.txt in the folder, so a test that lists the folder afterwards has to expect
    // that name.
    return run_args({input.u8string(), dir.file("reference.txt").u8string()}).console;
}

// Compares the whole error text, so a second message or a missing line end fails too.
void expect_failure(const Outcome& outcome, const std::string& console, const std::string& message,
                    const std::string& reason, const std::string& name) {
    EXPECT_EQ(outcome.status, kExitFailure) << name;
    EXPECT_EQ(outcome.console, console) << name;
    EXPECT_EQ(outcome.errors, "quellaro: " + message + ": " + reason + "\n") << name;
}

TEST(FileFailures, EachInputAndOutputFaultSaysWhy) {
    ScratchDir dir;
    const fs::path input = dir.file("in.mid");
    write_bytes(input, fixtures::two_patterns());
    write_bytes(dir.file("empty.mid"), "");
    write_bytes(dir.file("out.txt"), kOldModule);
    // The song is converted before the write is tried, so a write failure prints the full report
    // first. This call also has to come before the folder is listed below.
    const std::string written = console_of_success(dir, input) + kNotWritten;
    struct Case {
        std::string name;
        fs::path input, output;
        std::string console, message, reason;
    };
    const std::string missing_input = dir.file("missing.mid").u8string();
    const std::string folder_output = dir.path().u8string();
    const std::string missing_folder = (dir.file("missing") / "out.txt").u8string();
    // The first three cases fail while reading and print nothing between the intro and the failure
    // line. The last two fail while writing and so expect the text of a finished conversion first.
    const Case cases[] = {
        {"no such input", missing_input, dir.file("out.txt"), expected::kIntro + kNotRead,
         "cannot read '" + missing_input + "'", "No such file"},
        {"input is a folder", dir.path(), dir.file("out.txt"), expected::kIntro + kNotRead,
         "cannot read '" + folder_output + "'", "Is a folder"},
        {"empty input", dir.file("empty.mid"), dir.file("out.txt"), expected::kIntro + kNotRead,
         "cannot read '" + dir.file("empty.mid").u8string() + "'", "The file is empty"},
        {"output is a folder", input, dir.path(), written, "cannot write '" + folder_output + "'", "Is a folder"},
        {"output folder missing", input, missing_folder, written, "cannot write '" + missing_folder + "'",
         "No such folder"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_args({c.input.u8string(), c.output.u8string()});
        expect_failure(outcome, c.console, c.message, c.reason, c.name);
        // Checked after each case, including those whose output path is another one: no fault may
        // touch a neighbouring file.
        EXPECT_EQ(read_bytes(dir.file("out.txt")), kOldModule) << c.name;
    }
    // The four files made above, and no temporary file from the failed saves.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"empty.mid", "in.mid", "out.txt", "reference.txt"}));
}

TEST(FileSaving, ReplacesAModuleAndLeavesNothingElse) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), smf::file(0, {smf::melody_track()}));
    write_bytes(dir.file("out.txt"), kOldModule);
    const Outcome outcome = run_args({dir.file("in.mid").u8string(), dir.file("out.txt").u8string()});
    EXPECT_EQ(outcome.status, kExitSuccess);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(read_bytes(dir.file("out.txt")), expected::kMelodyModule);
    // A save that goes through a temporary file must have renamed or removed it by now.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mid", "out.txt"}));
}

// A MIDI file named as its own output is two MIDI files, a batch: its module
// takes the next free name, as song.txt is the song itself.
TEST(FileSaving, ASongNamedAsItsOwnOutputIsKept) {
    ScratchDir dir;
    const std::string song = smf::file(0, {smf::melody_track()});
    write_bytes(dir.file("song.txt"), song);
    const Outcome outcome = run_args({dir.file("song.txt").u8string(), dir.file("song.txt").u8string()});
    EXPECT_EQ(outcome.status, kExitSuccess);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(read_bytes(dir.file("song.txt")), song);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"song (2).txt", "song.txt"}));
}

TEST(MappedFile, HandsOutTheWholeFileAndKeepsItWhenMoved) {
    ScratchDir dir;
    const std::string bytes = fixtures::two_patterns();
    write_bytes(dir.file("in.mid"), bytes);
    MappedFile file;
    ASSERT_TRUE(read_file(dir.file("in.mid"), file).ok());
    EXPECT_TRUE(file.is_mapped());
    EXPECT_EQ(file.bytes(), bytes);
    MappedFile moved(std::move(file));
    EXPECT_EQ(moved.bytes(), bytes);
    // Reads the moved-from object on purpose: a move has to leave it empty, or two objects would
    // claim one mapping.
    EXPECT_TRUE(file.bytes().empty());
    moved.release();
    EXPECT_TRUE(moved.bytes().empty());
}

#ifdef _WIN32

TEST(FileSaving, TheNullDeviceIsWrittenDirectly) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), smf::file(0, {smf::melody_track()}));
    // A temporary file for the device would go to the current folder.
    const std::set<std::string> before = names_in(fs::current_path());
    const Outcome outcome = run_args({dir.file("in.mid").u8string(), "NUL"});
    EXPECT_EQ(outcome.status, kExitSuccess);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(names_in(fs::current_path()), before);
}

#else

// Differs from the statuses 0 and 1 of the program, so a failed setup cannot pass for a result of
// the conversion.
constexpr int kNotPrepared = 125;  // a child's exit status when its setup failed

// Runs the whole program in a forked child after `prepare` (a limit, fewer
// privileges) has set the child up; status -1 when a signal ended it.
Outcome run_in_child(const std::vector<std::string>& args, const std::function<bool()>& prepare) {
    // Carries one message from child to parent: the console's size in decimal, a line feed, the
    // console text, then the error text.
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The child leaves through _exit at each of its ends. Returning would run the rest of the
        // test, and the destructors of the parent's objects, a second time in the copied process.
        if (!prepare()) _exit(kNotPrepared);
        const Outcome outcome = run_args(args);
        const std::string message = std::to_string(outcome.console.size()) + '\n' + outcome.console + outcome.errors;
        // write may take just a part of the data, so the loop goes on from where it stopped. A
        // file-size limit set by the preparation does not apply to a pipe.
        for (std::size_t done = 0; done < message.size();) {
            const ssize_t wrote = write(channel[1], message.data() + done, message.size() - done);
            if (wrote <= 0) _exit(kNotPrepared);
            done += static_cast<std::size_t>(wrote);
        }
        _exit(outcome.status);
    }
    // The parent has to close its copy of the write end: while one is open, read waits for more
    // data and does not report the end.
    close(channel[1]);
    std::string message;
    char buffer[4096];
    // Reads to the end before waiting for the child. In the other order, a child blocked on a full
    // pipe and a parent blocked in waitpid would wait for each other.
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::size_t line_end = message.find('\n');
    // A child that failed in its setup sent nothing, so there is no line end and both texts keep
    // their initial values.
    if (line_end != std::string::npos) {
        // The size is needed because the two texts follow each other without a mark. For
        // "5\nabcdefg" the line end is at 1, the console is the 5 characters from 2, "abcde", and
        // the errors start at 7, "fg".
        const std::size_t console_size = std::stoul(message.substr(0, line_end));
        outcome.console = message.substr(line_end + 1, console_size);
        outcome.errors = message.substr(line_end + 1 + console_size);
    }
    return outcome;
}

// Root passes every permission check: a child that must meet them runs as nobody.
bool drop_privileges() {
    // An ordinary user already meets the permission checks and could not change identity anyway.
    if (geteuid() != 0) return true;
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The last check makes sure that root is really gone, and a failed step reports the
    // child as not prepared.
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && geteuid() != 0;
}

// Lets the cases without special needs go through the same child as the others.
bool no_preparation() { return true; }

// A file-size limit below the module's size.
bool limit_file_size() {
    // Small enough for the module to exceed it, which the test asserts on a reference copy. Past
    // the limit the system also sends SIGXFSZ, which ends a process that does not ignore it; that
    // would show as status -1 in place of the expected error. The limit is set in the child and
    // ends with it.
    constexpr rlim_t kLimit = 1024;
    const rlimit limit{kLimit, kLimit};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

TEST(FileFailures, FaultsOnlyASystemCanMake) {
    ScratchDir dir;
    const fs::path input = dir.file("in.mid");
    const std::string midi = fixtures::two_patterns();
    write_bytes(input, midi);
    fs::create_directory(dir.file("locked"));
    // Written while the folder still accepts new files; the next step takes the write permission
    // away.
    write_bytes(dir.file("locked") / "out.txt", kOldModule);
    // Everyone may list and enter the folder, but nobody except root may create, rename or delete
    // in it.
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    write_bytes(dir.file("secret.mid"), midi);
    // Without any permission bit even the owner cannot open the file, but root can, hence
    // drop_privileges in its case.
    fs::permissions(dir.file("secret.mid"), fs::perms::none);
    // Opening a FIFO to read normally blocks until a writer comes, and none does here. The input's
    // type therefore has to be noticed without waiting, or the test would hang.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The link itself exists and its target's folder does not, so the save fails on the folder
    // behind the link.
    ASSERT_EQ(symlink("missing/out.txt", dir.file("dangling.txt").c_str()), 0);
    write_bytes(dir.file("out.txt"), kOldModule);

    const std::string read_console = expected::kIntro + kNotRead;
    const std::string written = console_of_success(dir, input) + kNotWritten;
    // With a module of 1024 bytes or fewer, the size-limit case would succeed and test nothing.
    ASSERT_GT(read_bytes(dir.file("reference.txt")).size(), 1024u) << "the module must pass the size limit";
    struct Case {
        std::string name;
        fs::path input, output;
        std::function<bool()> prepare;
        std::string console, message, reason;
        fs::path kept;  // a file that must keep the older module
    };
    const auto out = dir.file("out.txt");
    const Case cases[] = {
        {"input is a device", "/dev/null", out, no_preparation, read_console, "cannot read '/dev/null'",
         "Not a regular file", out},
        {"input is a FIFO", dir.file("fifo"), out, no_preparation, read_console,
         "cannot read '" + dir.file("fifo").string() + "'", "Not a regular file", out},
        {"input not readable", dir.file("secret.mid"), out, drop_privileges, read_console,
         "cannot read '" + dir.file("secret.mid").string() + "'", "Permission denied", out},
        {"folder not writable", input, dir.file("locked") / "out.txt", drop_privileges, written,
         "cannot write '" + (dir.file("locked") / "out.txt").string() + "'", "Permission denied",
         dir.file("locked") / "out.txt"},
        {"file-size limit", input, out, limit_file_size, written, "cannot write '" + out.string() + "'",
         "File too large", out},
        {"link into a missing folder", input, dir.file("dangling.txt"), no_preparation, written,
         "cannot write '" + dir.file("dangling.txt").string() + "'", "No such folder", out},
#ifdef __linux__
        {"device full", input, "/dev/full", no_preparation, written, "cannot write '/dev/full'",
         "No space left on device", out},
#endif
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_in_child({c.input.string(), c.output.string()}, c.prepare);
        // Without this branch a setup problem, such as a refused setuid, would be reported as
        // wrong texts. The loop goes on, so the other cases still run.
        if (outcome.status == kNotPrepared) {
            ADD_FAILURE() << c.name << ": the child could not be set up";
            continue;
        }
        expect_failure(outcome, c.console, c.message, c.reason, c.name);
        EXPECT_EQ(read_bytes(c.kept), kOldModule) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dangling.txt", "fifo", "in.mid", "locked", "out.txt",
                                                           "reference.txt", "secret.mid"}));
    EXPECT_EQ(names_in(dir.file("locked")), std::set<std::string>{"out.txt"});
    // The failed save must not have put a regular file in the link's place.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.file("dangling.txt"))));
    // Deleting a file takes write permission on its folder, so this has to be given back before
    // the scratch folder can be removed.
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
}

TEST(FileSaving, ALinkKeepsPointingAtTheReplacedFile) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), smf::file(0, {smf::melody_track()}));
    fs::create_directories(dir.file("songs") / "final");
    write_bytes(dir.file("songs") / "final" / "tune.txt", kOldModule);
    // out.txt -> songs/link.txt -> (absolute) songs/final/tune.txt
    ASSERT_EQ(symlink((dir.file("songs") / "final" / "tune.txt").c_str(), (dir.file("songs") / "link.txt").c_str()), 0);
    // A relative link counts from the folder that holds it, so this one works whatever the current
    // folder is.
    ASSERT_EQ(symlink("songs/link.txt", dir.file("out.txt").c_str()), 0);
    const Outcome outcome = run_args({dir.file("in.mid").string(), dir.file("out.txt").string()});
    EXPECT_EQ(outcome.status, kExitSuccess);
    // The text has to arrive at the end of the chain. Replacing out.txt itself would leave the old
    // module here and turn the first link into a regular file.
    EXPECT_EQ(read_bytes(dir.file("songs") / "final" / "tune.txt"), expected::kMelodyModule);
    EXPECT_EQ(fs::read_symlink(dir.file("out.txt")), "songs/link.txt");
    EXPECT_EQ(fs::read_symlink(dir.file("songs") / "link.txt"), dir.file("songs") / "final" / "tune.txt");
    // All three folders on the way are listed, as a temporary file could be left beside either
    // link or beside the final file.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mid", "out.txt", "songs"}));
    EXPECT_EQ(names_in(dir.file("songs")), (std::set<std::string>{"final", "link.txt"}));
    EXPECT_EQ(names_in(dir.file("songs") / "final"), std::set<std::string>{"tune.txt"});
}

TEST(FileSaving, ADanglingLinkGetsItsTargetCreated) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), smf::file(0, {smf::melody_track()}));
    fs::create_directory(dir.file("songs"));
    // The folder songs exists and new.txt does not, so following the link leads to a file to
    // create, not to an error.
    ASSERT_EQ(symlink("songs/new.txt", dir.file("out.txt").c_str()), 0);
    const Outcome outcome = run_args({dir.file("in.mid").string(), dir.file("out.txt").string()});
    EXPECT_EQ(outcome.status, kExitSuccess);
    EXPECT_EQ(read_bytes(dir.file("songs") / "new.txt"), expected::kMelodyModule);
    EXPECT_EQ(fs::read_symlink(dir.file("out.txt")), "songs/new.txt");
    EXPECT_EQ(names_in(dir.file("songs")), std::set<std::string>{"new.txt"});
}

TEST(FileSaving, ReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), smf::file(0, {smf::melody_track()}));
    write_bytes(dir.file("kept.txt"), kOldModule);
    // A mode that the umask below cannot produce: if the umask were applied to it, 0604 would
    // become 0600.
    ASSERT_EQ(chmod(dir.file("kept.txt").c_str(), 0604), 0);
    // The umask belongs to the whole process. It is put back right after the two runs and before
    // the assertions, so that a failing one cannot leave it changed for later tests.
    const mode_t saved = umask(027);
    const Outcome replaced = run_args({dir.file("in.mid").string(), dir.file("kept.txt").string()});
    const Outcome created = run_args({dir.file("in.mid").string(), dir.file("new.txt").string()});
    umask(saved);
    EXPECT_EQ(replaced.status, kExitSuccess);
    EXPECT_EQ(created.status, kExitSuccess);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("kept.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);
    ASSERT_EQ(stat(dir.file("new.txt").c_str(), &info), 0);
    // A new file starts from 0666, and the umask 027 takes away group write and all rights of
    // others: 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(read_bytes(dir.file("kept.txt")), expected::kMelodyModule);
}

TEST(FileSaving, AsRootAReplacedFileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    constexpr uid_t kOwner = 65534;  // nobody
    constexpr gid_t kGroup = 65534;
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), smf::file(0, {smf::melody_track()}));
    write_bytes(dir.file("out.txt"), kOldModule);
    ASSERT_EQ(chown(dir.file("out.txt").c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(dir.file("out.txt").c_str(), 0600), 0);
    // A new file put in the old one's place by root would belong to root, so the owner, the group
    // and the mode have to be carried over.
    EXPECT_EQ(run_args({dir.file("in.mid").string(), dir.file("out.txt").string()}).status, kExitSuccess);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("out.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOwner);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_bytes(dir.file("out.txt")), expected::kMelodyModule);
}

TEST(FileSaving, DevicesAndFifosAreWrittenDirectlyAndKept) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), smf::file(0, {smf::melody_track()}));
    const Outcome null = run_args({dir.file("in.mid").string(), "/dev/null"});
    EXPECT_EQ(null.status, kExitSuccess);
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    // A root user could replace the device by a regular file, which this would reveal.
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO to write blocks until a reader opens it, so the reading has to happen in a
    // second thread.
    std::thread reader([&] { received = read_bytes(dir.file("fifo")); });
    const Outcome fifo = run_args({dir.file("in.mid").string(), dir.file("fifo").string()});
    // Joined before received is compared: until then the other thread may still be writing to it.
    reader.join();
    EXPECT_EQ(fifo.status, kExitSuccess);
    EXPECT_EQ(received, expected::kMelodyModule);
    // lstat looks at the entry itself, which must still be a FIFO and not a file renamed over it.
    ASSERT_EQ(lstat(dir.file("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"fifo", "in.mid"}));
}

TEST(MappedFile, ReadsWhatCannotBeMapped) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const std::string bytes = "MThd and a few more bytes";  // short enough for the string's own storage
    ASSERT_EQ(write(channel[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The few bytes fit into the pipe's buffer, so writing them before anyone reads does not
    // block. Closing this end lets the reader see the end of the data.
    close(channel[1]);
    MappedFile file;
    // A pipe cannot be mapped, so the bytes have to be read into storage of the object's own.
    // False goes with a complete load here, as the bytes checked below show.
    EXPECT_FALSE(file.load(channel[0], bytes.size()));
    close(channel[0]);
    EXPECT_FALSE(file.is_mapped());
    EXPECT_EQ(file.bytes(), bytes);
    MappedFile moved;
    // Moving a short string copies its characters to a new address. A view of the bytes kept from
    // the old object would then point at the wrong place, so it has to be set anew.
    moved = std::move(file);
    EXPECT_EQ(moved.bytes(), bytes);
}

#endif

}  // namespace
}  // namespace quellaro
