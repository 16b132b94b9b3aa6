// The example decision tools in examples/decisions, run as the door runs a
// decision tool: a clean environment holding the decision's variables. The
// ENiGMA½ tool against a stand-in oputil.js that records how it was called;
// the web-hook tool against a listener on the loopback address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/app_door.h"

namespace {

namespace fs = std::filesystem;
using kestra::testing::ScratchDirectory;

const std::string kTools = std::string(KESTRA_SOURCE_DIR) + "/examples/decisions/";

// Names a caller may log in with on a board, each passed on as one word,
// never looked at by a shell: blanks, quotes, a command substitution, a
// leading dash, digits alone (which oputil.js would take as a user number
// without the "--"), CP437 letters turned UTF-8.
const std::vector<std::string> kHostileNames = {
    "Sam Spade", "$(touch pwned) `touch pwned`", "O'Brien \"Bo\" \\ *", "-rf", "42", "J\xc3\xb6rg; rm -rf ~",
};

struct ToolRun {
  int status = -1;
  std::string errors;
};

// Runs program in directory with exactly the environment given (PATH added),
// and what it writes to standard error.
ToolRun RunTool(const std::string& program, std::vector<std::string> environment,
                const std::string& directory) {
  environment.push_back("PATH=/usr/bin:/bin");
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errors[1], 2);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, env.data());
    _exit(127);
  }
  close(errors[1]);
  ToolRun run;
  char chunk[4096];
  for (ssize_t n; (n = read(errors[0], chunk, sizeof chunk)) > 0;) run.errors.append(chunk, n);
  close(errors[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// NUL-separated words, as the stand-in records them.
std::vector<std::string> Words(const std::string& recorded) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : recorded) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// A board directory with a stand-in oputil.js: it writes the directory it
// runs in and then each of its words, NUL-separated, to calls, and exits with
// STAND_IN_EXIT (0 when unset).
class EnigmaAccessTool : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.Write("oputil.js",
                 "#!/bin/sh\n"
                 "{ pwd; for word in \"$@\"; do printf '%s' \"$word\"; printf '\\0'; done; } >>calls\n"
                 "exit \"${STAND_IN_EXIT:-0}\"\n");
    fs::permissions(board_.File("oputil.js"), fs::perms::owner_all);
  }

  ToolRun Decide(const std::string& decision, const std::string& handle,
                 std::vector<std::string> extra = {}) {
    extra.push_back("KESTRA_DECISION=" + decision);
    extra.push_back("KESTRA_USER_HANDLE=" + handle);
    extra.push_back("KESTRA_APPLICATION_ID=20270104T203125Z-19217-1-dGfJd6kF");
    extra.push_back("KESTRA_ENIGMA_DIRECTORY=" + board_.path());
    return RunTool(kTools + "enigma-access", extra, elsewhere_.path());
  }

  // The stand-in's words, after the directory line it ran in.
  std::vector<std::string> Called() const {
    const std::string calls = board_.Read("calls");
    const std::size_t line = calls.find('\n');
    EXPECT_EQ(calls.substr(0, line), board_.path()) << "oputil.js runs in the board's directory";
    return Words(line == std::string::npos ? "" : calls.substr(line + 1));
  }

  ScratchDirectory board_;
  ScratchDirectory elsewhere_;
};

// Accepted joins the group, declined and withdrawn leave it; each name reaches oputil.js
// as one word after "--", whatever it holds, and nothing in it runs.
TEST_F(EnigmaAccessTool, GivesAndTakesTheGroupByTheLoginName) {
  for (const std::string& name : kHostileNames) {
    for (const auto& [decision, change] :
         std::vector<std::pair<std::string, std::string>>{
             {"accepted", "+members"}, {"declined", "~members"}, {"withdrawn", "~members"}}) {
      SCOPED_TRACE(decision + " " + name);
      fs::remove(board_.File("calls"));
      const ToolRun run = Decide(decision, name);
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(Called(), (std::vector<std::string>{"user", "group", "--", name, change}));
    }
  }
  EXPECT_FALSE(board_.Exists("pwned"));
  EXPECT_FALSE(elsewhere_.Exists("pwned"));
}

TEST_F(EnigmaAccessTool, TakesTheGroupFromItsSetting) {
  const ToolRun run = Decide("accepted", "Sam", {"KESTRA_ENIGMA_GROUP=crew"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(Called(), (std::vector<std::string>{"user", "group", "--", "Sam", "+crew"}));
}

// What it cannot apply is a failure with its reason, and oputil.js is not
// run; a question put to the applicant changes nothing and is no failure.
TEST_F(EnigmaAccessTool, RefusesWhatItCannotApply) {
  struct Case {
    std::string decision;
    std::string handle;
    std::vector<std::string> settings;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"asked", "Sam", {}, 0, ""},
      {"accepted", "", {}, 1, "has no login name (KESTRA_USER_HANDLE)"},
      {"pending", "Sam", {}, 1, "unknown decision \"pending\""},
      {"accepted", "Sam", {"KESTRA_ENIGMA_GROUP=~sysops"}, 1, "is no group name"},
      {"accepted", "Sam", {"KESTRA_ENIGMA_GROUP=a b"}, 1, "is no group name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision + " " + c.handle);
    const ToolRun run = Decide(c.decision, c.handle, c.settings);
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    EXPECT_FALSE(board_.Exists("calls"));
  }
}

TEST_F(EnigmaAccessTool, AFailureOfOputilIsTheToolsFailure) {
  const ToolRun run = Decide("accepted", "Nobody", {"STAND_IN_EXIT=255"});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(Called().size(), 5u);

  fs::remove(board_.File("oputil.js"));
  const ToolRun missing = Decide("accepted", "Sam");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find("no executable " + board_.path() + "/oputil.js"), std::string::npos)
      << missing.errors;
}

// A web hook on the loopback address, in python3's http.server: it answers
// every POST with the status given, and keeps each request's path, headers
// and body in the directory given, one file each per request.
const char kListener[] = R"(
import http.server, sys, os
directory, status = sys.argv[1], int(sys.argv[2])
class Hook(http.server.BaseHTTPRequestHandler):
    count = 0
    def do_POST(self):
        Hook.count += 1
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        stem = os.path.join(directory, str(Hook.count))
        open(stem + '.body', 'wb').write(body)
        open(stem + '.head', 'w').write(self.command + ' ' + self.path + '\n' + str(self.headers))
        self.send_response(status)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Hook)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

class Listener {
 public:
  Listener(const std::string& directory, int status) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const std::string code = std::to_string(status);
      execlp("python3", "python3", "-c", kListener, directory.c_str(), code.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    // The port, once the server listens; a listener that never says stops
    // the test instead of holding it.
    pollfd ready{out[0], POLLIN, 0};
    std::string line;
    char c;
    while (poll(&ready, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = line;
  }
  ~Listener() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }
  bool Listening() const { return !port_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

class WebhookTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record as the door hands it over: UTF-8, with a reason that holds
    // quotes, a line break and a shell's words.
    record_ =
        "{\"id\":\"20270104T203125Z-19217-1-dGfJd6kF\",\"state\":\"accepted\",\"caller\":\"J\xc3\xb6rg "
        "Sch\xc3\xa4" "fer\",\"reason\":\"Welcome \\\"aboard\\\"\\n$(rm -rf ~)\",\"answers\":[]}";
    data_.Write("record.json", record_);
  }

  ToolRun Decide(std::vector<std::string> settings) {
    settings.push_back("KESTRA_DECISION=accepted");
    settings.push_back("KESTRA_APPLICATION_ID=20270104T203125Z-19217-1-dGfJd6kF");
    settings.push_back("KESTRA_APPLICATION_JSON=" + data_.File("record.json"));
    settings.push_back("KESTRA_CALLER_NAME=J\xc3\xb6rg `touch pwned`");
    return RunTool(kTools + "webhook", settings, data_.path());
  }

  std::string record_;
  ScratchDirectory data_;
  ScratchDirectory hook_;
};

TEST_F(WebhookTool, PostsTheRecordUnchanged) {
  Listener listener(hook_.path(), 200);
  ASSERT_TRUE(listener.Listening());
  const ToolRun run = Decide({"KESTRA_WEBHOOK_URL=" + listener.Url("/hooks/board?x=1&y=2")});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(hook_.Read("1.body"), record_);
  const std::string head = hook_.Read("1.head");
  EXPECT_EQ(head.substr(0, head.find('\n')), "POST /hooks/board?x=1&y=2");
  for (const char* header : {"Content-Type: application/json; charset=utf-8",
                             "X-Kestra-Decision: accepted",
                             "X-Kestra-Application-Id: 20270104T203125Z-19217-1-dGfJd6kF"}) {
    EXPECT_NE(head.find(header), std::string::npos) << header << " in\n" << head;
  }
  EXPECT_FALSE(data_.Exists("pwned"));
}

// A hook that answers with an error, an address that
// is not http(s) and a missing setting or record are failures with their
// reasons (so the decision counts as not applied and is tried again).
TEST_F(WebhookTool, FailsWhenTheHookDoesNotTakeIt) {
  Listener failing(hook_.path(), 500);
  ASSERT_TRUE(failing.Listening());
  ToolRun run = Decide({"KESTRA_WEBHOOK_URL=" + failing.Url("/")});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("500"), std::string::npos) << run.errors;
  EXPECT_EQ(hook_.Read("1.body"), record_);

  run = Decide({"KESTRA_WEBHOOK_URL=file://" + data_.File("record.json")});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("not supported"), std::string::npos) << run.errors;

  run = Decide({});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("KESTRA_WEBHOOK_URL is not set"), std::string::npos) << run.errors;

  fs::remove(data_.File("record.json"));
  run = Decide({"KESTRA_WEBHOOK_URL=" + failing.Url("/")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("no readable record"), std::string::npos) << run.errors;
}

}  // namespace
