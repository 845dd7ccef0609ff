// Node services on both host kinds: status, actions, removal, setup, and the ending of a node's
// leftover processes. The host's service tools are the sandbox's fakes; their state decides.
#include "sandbox.h"
#include "sandbox_host.h"

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <utility>

namespace {

constexpr char kUnitFile[] = "/etc/systemd/system/vlxcad@.service";
constexpr char kUnitText[] =
    "[Unit]\nDescription=Data mover node %i\n\n[Service]\n"
    "ExecStart=/opt/x/client/ba/bin/vlxcad -optfile=/opt/x/client/ba/bin/vlx.%i.opt\n\n"
    "[Install]\nWantedBy=multi-user.target\n";
constexpr char kNodeScript[] = "/etc/init.d/vlxcad.dm1";
constexpr char kInitScriptText[] = "#!/bin/sh\n# Data mover node dm1\n";
constexpr char kFakeState[] = "/run/vlxsandbox/fakes";
constexpr char kNodeOptions[] = "/opt/x/client/ba/bin/vlxcad -optfile=/opt/x/client/ba/bin/vlx.";

std::string const kSuccess = "Success\n";
std::string const kFailed = "Failed\n";

enum class Host { kSystemd, kInitScript };

std::string unitCall(std::string const& sVerb, std::string const& sNode = "dm1") {
    return "systemctl " + sVerb + " vlxcad@" + sNode + ".service";
}
std::string scriptCall(std::string const& sAction) {
    return "service vlxcad.dm1 " + sAction;
}
// Preparation text that makes the fake refuse a verb for a unit or an init script.
std::string refuse(std::string const& sName, std::string const& sVerb) {
    return std::string("mkdir -p ") + kFakeState + "/refuse && touch " + kFakeState + "/refuse/" +
           sName + "." + sVerb + "; ";
}
std::string const kStartUnit = "systemctl enable vlxcad@dm1.service; systemctl start "
                               "vlxcad@dm1.service; ";
std::string const kStartScript = "service vlxcad.dm1 start; ";
std::string const kUseRhelSystemd =
    std::string("mkdir -p ") + kFakeState + " && echo rhel > " + kFakeState + "/systemd-flavour; ";

std::string joined(std::vector<std::string> const& words, char const* sSeparator) {
    std::string sText;
    for (std::string const& sWord : words)
        sText += (sText.empty() ? "" : sSeparator) + sWord;
    return sText;
}

// One call of the utility and what it must show.
struct Case {
    std::vector<std::string> words; // command word, then its arguments
    std::string sPrepare;           // shell text run with the fakes beforehand
    std::string sOut;               // standard output
    int iStatus;                    // exit status
    std::vector<std::string> calls; // service tool calls, in order
    std::vector<std::string> log;   // log messages after the command's announcement
};

class NodeService : public ClientHost {
  protected:
    // Fresh service state: the unit file or init script in place, the fakes' state gone.
    void resetHost(Host eHost) {
        std::string sRemove = std::string("rm -rf ") + kFakeState +
                              " /run/vlxsandbox/calls.log /tmp/vlxutillnx.txt /tmp/vlxcad.dm1";
        if (eHost == Host::kSystemd) {
            // Removed and written anew: a case may have changed its owner, or the directory's mode.
            ASSERT_EQ(shell(sRemove + " /etc/systemd/system/*.wants/vlxcad@* " + kUnitFile +
                            " && chmod 0755 /etc/systemd/system"),
                      0);
            writeFile(kUnitFile, kUnitText);
        } else {
            ASSERT_EQ(shell(sRemove + " /etc/systemd " + kNodeScript), 0);
            writeFile(kNodeScript, kInitScriptText, 0755);
        }
    }

    void prepare(std::string const& sCommands) {
        if (!sCommands.empty()) {
            ASSERT_EQ(shellWithFakes(sCommands), 0) << readFile("/run/vlxsandbox/shell.err");
        }
    }

    RunResult call(std::vector<std::string> const& words) {
        std::vector<std::string> const args(words.begin() + 1, words.end());
        return run({words[0], std::to_string(args.size())}, joined(args, "\n") + "\n");
    }

    // Calls of the service tools, without the package queries of the installation lookup.
    std::vector<std::string> serviceCalls() {
        std::vector<std::string> calls = hostCalls();
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [](std::string const& s) { return s.rfind("rpm ", 0) == 0; }),
                    calls.end());
        return calls;
    }

    // Log messages after the dispatcher's announcement of the call ("<command> <args>").
    std::vector<std::string> logAfter(std::vector<std::string> const& words) {
        std::vector<std::string> log = logMessages();
        auto it = std::find(log.begin(), log.end(), joined(words, " "));
        EXPECT_NE(it, log.end()) << "no announcement " << joined(words, " ");
        return it == log.end() ? log : std::vector<std::string>(it + 1, log.end());
    }

    void checkCases(Host eHost, std::vector<Case> const& cases) {
        for (Case const& c : cases) {
            SCOPED_TRACE(joined(c.words, " ") + " after [" + c.sPrepare + "]");
            resetHost(eHost);
            prepare(c.sPrepare);
            RunResult r = call(c.words);
            EXPECT_EQ(r.sOut, c.sOut);
            EXPECT_EQ(r.iStatus, c.iStatus);
            EXPECT_EQ(serviceCalls(), c.calls);
            EXPECT_EQ(logAfter(c.words), c.log);
        }
    }
};

TEST_F(NodeService, ActionsOnASystemdHostAreJudgedByTheStateAfterwards) {
    std::vector<std::string> const started = {unitCall("start"), unitCall("status")};
    std::vector<std::string> const stopped = {unitCall("stop"), unitCall("status"), "ps -ef"};
    checkCases(
        Host::kSystemd,
        {
            {{"serviceStart", "dm1"}, "", kSuccess, 1, started, {"service start - Success"}},
            {{"serviceCommand", "dm1", "start"},
             "",
             kSuccess,
             1,
             started,
             {"service start - Success"}},
            {{"serviceStart", "dm1"},
             refuse("vlxcad@dm1.service", "start"),
             kFailed,
             0,
             started,
             {"serviceCommand: start dm1 Failed", "service start - Failed"}},
            {{"serviceStart", "dm1"},
             std::string("rm ") + kUnitFile,
             kFailed,
             0,
             started,
             {"serviceCommand: start dm1 Failed", "service start - Failed"}},
            {{"serviceStop", "dm1"}, kStartUnit, kSuccess, 1, stopped, {"service stop - Success"}},
            {{"serviceStop", "dm1"}, "", kSuccess, 1, stopped, {"service stop - Success"}},
            {{"serviceStop", "dm1"},
             kStartUnit + refuse("vlxcad@dm1.service", "stop"),
             kFailed,
             0,
             stopped,
             {"serviceCommand: stop dm1 Failed", "service stop - Failed"}},
            {{"serviceEnable", "dm1"},
             "",
             kSuccess,
             1,
             {unitCall("enable"), unitCall("status")},
             {"service enable - Success"}},
            {{"serviceDisable", "dm1"},
             kStartUnit,
             kSuccess,
             1,
             {unitCall("disable"), unitCall("status")},
             {"service disable - Success"}},
            {{"serviceRemove", "dm1"},
             kStartUnit,
             kSuccess,
             1,
             {unitCall("stop"), unitCall("status"), "ps -ef", unitCall("disable"),
              unitCall("status")},
             {"service remove - Success"}},
            {{"serviceRemove", "dm1"},
             kStartUnit + refuse("vlxcad@dm1.service", "stop"),
             kFailed,
             0,
             stopped,
             {"serviceCommand: stop dm1 Failed", "service remove - Failed"}},
            {{"serviceRemove", "dm1"},
             kStartUnit + refuse("vlxcad@dm1.service", "disable"),
             kFailed,
             0,
             {unitCall("stop"), unitCall("status"), "ps -ef", unitCall("disable"),
              unitCall("status")},
             {"serviceCommand: disable dm1 Failed", "service remove - Failed"}},
        });
}

// systemctl gets only the four service actions: any other word, however harmless it looks, runs
// nothing and is answered as an unknown action.
TEST_F(NodeService, OtherVerbsNeverReachSystemctl) {
    std::vector<Case> cases;
    for (char const* sVerb :
         {"restart", "Stop", "reboot", "poweroff", "kexec", "isolate", "mask", "kill", "-f"}) {
        std::string const sAction = sVerb;
        cases.push_back(
            {{"serviceCommand", "dm1", sAction},
             kStartUnit,
             kFailed,
             0,
             {},
             {"Error: Failed to get status for " + sAction + " service vlxcad@dm1.service",
              "serviceCommand: " + sAction + " dm1 Failed", "service " + sAction + " - Failed"}});
    }
    checkCases(Host::kSystemd, cases);
}

TEST_F(NodeService, ActionsOnAnInitScriptHost) {
    std::vector<std::string> const started = {scriptCall("start"), scriptCall("status")};
    std::vector<std::string> const stopped = {scriptCall("stop"), scriptCall("status"), "ps -ef"};
    checkCases(
        Host::kInitScript,
        {
            {{"serviceStart", "dm1"}, "", kSuccess, 1, started, {"service start - Success"}},
            {{"serviceStart", "dm1"},
             refuse("vlxcad.dm1", "start"),
             kFailed,
             0,
             started,
             {"serviceCommand: start dm1 Failed", "service start - Failed"}},
            {{"serviceStart", "dm1"},
             std::string("chmod 0644 ") + kNodeScript,
             kFailed,
             0,
             started,
             {"serviceCommand: start dm1 Failed", "service start - Failed"}},
            {{"serviceStop", "dm1"},
             kStartScript,
             kSuccess,
             1,
             stopped,
             {"service stop - Success"}},
            {{"serviceStop", "dm1"},
             kStartScript + refuse("vlxcad.dm1", "stop"),
             kFailed,
             0,
             stopped,
             {"serviceCommand: stop dm1 Failed", "service stop - Failed"}},
            {{"serviceEnable", "dm1"},
             "",
             kSuccess,
             1,
             {"chkconfig --add vlxcad.dm1"},
             {"service enable - Success"}},
            {{"serviceEnable", "dm1"},
             std::string("rm ") + kNodeScript, // chkconfig fails: not looked at
             kSuccess,
             1,
             {"chkconfig --add vlxcad.dm1"},
             {"service enable - Success"}},
            {{"serviceDisable", "dm1"},
             "chkconfig --add vlxcad.dm1",
             kSuccess,
             1,
             {"chkconfig --del vlxcad.dm1"},
             {"service disable - Success"}},
            {{"serviceCommand", "dm1", "restart"},
             kStartScript,
             kFailed,
             0,
             {},
             {"serviceCommand: restart dm1 Failed", "service restart - Failed"}},
            {{"serviceCommand", "dm1", "Stop"},
             kStartScript,
             kFailed,
             0,
             {},
             {"serviceCommand: Stop dm1 Failed", "service Stop - Failed"}},
            {{"serviceRemove", "dm1"},
             kStartScript,
             kSuccess,
             1,
             {scriptCall("stop"), scriptCall("status"), "ps -ef", "chkconfig --del vlxcad.dm1"},
             {"service remove - Success"}},
            {{"serviceRemove", "dm1"},
             kStartScript + refuse("vlxcad.dm1", "stop"),
             kFailed,
             0,
             stopped,
             {"serviceCommand: stop dm1 Failed", "service remove - Failed"}},
        });
}

TEST_F(NodeService, DisableOnAnInitScriptHostRemovesTheNameInTheWorkingDirectoryOnly) {
    for (bool bInWorkingDir : {true, false}) {
        resetHost(Host::kInitScript);
        if (bInWorkingDir)
            writeFile("/tmp/vlxcad.dm1", "in the caller's working directory");
        RunResult r = call({"serviceDisable", "dm1"});
        EXPECT_EQ(r.sOut, kSuccess);
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_FALSE(fileExists("/tmp/vlxcad.dm1"));
        EXPECT_EQ(readFile(kNodeScript), kInitScriptText) << "the init script stays";
    }
}

TEST_F(NodeService, StatusIsAPlainSearchOnSystemdAndRunningOrStoppedOnInitScripts) {
    std::vector<std::string> const unitStatus = {unitCall("status")};
    std::vector<std::string> const success = {"serviceStatus - Success"};
    std::vector<std::string> const failure = {"serviceStatus - Failed"};
    checkCases(
        Host::kSystemd,
        {
            {{"serviceStatus", "dm1", "running"}, kStartUnit, kSuccess, 1, unitStatus, success},
            {{"serviceStatus", "dm1", "running"}, "", kFailed, 0, unitStatus, failure},
            // "inactive" holds "active", the preset "enabled": substrings count here.
            {{"serviceStatus", "dm1", "active"}, "", kSuccess, 1, unitStatus, success},
            {{"serviceStatus", "dm1", "enabled"}, "", kSuccess, 1, unitStatus, success},
            {{"serviceStatus", "dm1", "disabled"},
             kUseRhelSystemd + kStartUnit,
             kSuccess,
             1,
             unitStatus,
             success},
            {{"serviceStatus", "dm1", "dead"},
             std::string("rm ") + kUnitFile,
             kFailed,
             0,
             unitStatus,
             failure},
        });
    std::vector<std::string> const scriptStatus = {scriptCall("status")};
    checkCases(
        Host::kInitScript,
        {
            {{"serviceStatus", "dm1", "running"}, kStartScript, kSuccess, 1, scriptStatus, success},
            {{"serviceStatus", "dm1", "stopped"}, "", kSuccess, 1, scriptStatus, success},
            {{"serviceStatus", "dm1", "running"}, "", kFailed, 0, scriptStatus, failure},
            {{"serviceStatus", "dm1", "stopped"}, kStartScript, kFailed, 0, scriptStatus, failure},
            // Anything but the two words is no question for an init script: nothing is
            // run, logged or printed.
            {{"serviceStatus", "dm1", "Running"}, kStartScript, "", 0, {}, {}},
            {{"serviceStatus", "dm1", "active"}, kStartScript, "", 0, {}, {}},
            {{"serviceStatus", "dm1", "runningx"}, kStartScript, "", 0, {}, {}},
        });
}

// The Loaded line carries the preset too ("preset: enabled" on current systemd, "vendor preset:
// disabled" on RHEL 7/8): only the unit's own state may decide an enable or a disable.
TEST_F(NodeService, EnableAndDisableAreJudgedByTheUnitFileStateAlone) {
    struct Flavour {
        char const* sName;
        std::string sPrepare;
    } const flavours[] = {{"systemd 252", ""}, {"RHEL", kUseRhelSystemd}};
    for (Flavour const& f : flavours) {
        SCOPED_TRACE(f.sName);
        checkCases(Host::kSystemd,
                   {
                       {{"serviceEnable", "dm1"},
                        f.sPrepare,
                        kSuccess,
                        1,
                        {unitCall("enable"), unitCall("status")},
                        {"service enable - Success"}},
                       {{"serviceEnable", "dm1"},
                        f.sPrepare + refuse("vlxcad@dm1.service", "enable"),
                        kFailed,
                        0,
                        {unitCall("enable"), unitCall("status")},
                        {"serviceCommand: enable dm1 Failed", "service enable - Failed"}},
                       {{"serviceDisable", "dm1"},
                        f.sPrepare + kStartUnit,
                        kSuccess,
                        1,
                        {unitCall("disable"), unitCall("status")},
                        {"service disable - Success"}},
                       {{"serviceDisable", "dm1"},
                        f.sPrepare + kStartUnit + refuse("vlxcad@dm1.service", "disable"),
                        kFailed,
                        0,
                        {unitCall("disable"), unitCall("status")},
                        {"serviceCommand: disable dm1 Failed", "service disable - Failed"}},
                   });
    }
}

TEST_F(NodeService, SetupOnASystemdHost) {
    std::vector<std::string> const head = {"systemctl daemon-reload", unitCall("enable"),
                                           unitCall("status"), unitCall("status")};
    auto with = [&head](std::vector<std::string> const& tail) {
        std::vector<std::string> calls = head;
        calls.insert(calls.end(), tail.begin(), tail.end());
        return calls;
    };
    std::vector<std::string> const start = {unitCall("start"), unitCall("status")};
    std::vector<std::string> const restart = {unitCall("stop"), unitCall("status"), "ps -ef",
                                              unitCall("start"), unitCall("status")};
    checkCases(
        Host::kSystemd,
        {
            {{"serviceSetup", "dm1"}, "", kSuccess, 1, with(start), {"service setup - Success"}},
            {{"serviceSetup", "dm1"},
             kStartUnit,
             kSuccess,
             1,
             with(restart),
             {"service setup - Success"}},
            {{"serviceSetup", "dm1"},
             kStartUnit + refuse("vlxcad@dm1.service", "stop"),
             kSuccess,
             1,
             with(restart),
             {"serviceCommand: stop dm1 Failed", "service setup - Success"}},
            {{"serviceSetup", "dm1"},
             refuse("vlxcad@dm1.service", "start"),
             kFailed,
             0,
             with(start),
             {"serviceCommand: start dm1 Failed", "service setup - Failed"}},
            {{"serviceSetup", "dm1"},
             refuse("vlxcad@dm1.service", "enable"),
             kFailed,
             0,
             {"systemctl daemon-reload", unitCall("enable"), unitCall("status")},
             {"serviceCommand: enable dm1 Failed", "service setup - Failed"}},
            {{"serviceSetup", "dm1"},
             std::string("rm ") + kUnitFile,
             kFailed,
             0,
             {},
             {"Error: Failed to chmod /etc/systemd/system/vlxcad@.service to 0664 - No such file "
              "or directory",
              "service setup - Failed"}},
            // The unit decides what root runs: it is used only where root alone can change it.
            {{"serviceSetup", "dm1"},
             std::string("chown 4242 ") + kUnitFile,
             kFailed,
             0,
             {},
             {"Error: /etc/systemd/system/vlxcad@.service is owned by uid 4242, not root - not "
              "trusted",
              "service setup - Failed"}},
            {{"serviceSetup", "dm1"},
             std::string("chgrp 4242 ") + kUnitFile,
             kFailed,
             0,
             {},
             {"Error: /etc/systemd/system/vlxcad@.service is owned by gid 4242, not root's group - "
              "not trusted",
              "service setup - Failed"}},
            {{"serviceSetup", "dm1"},
             "chmod g+w /etc/systemd/system",
             kFailed,
             0,
             {},
             {"Error: /etc/systemd/system is writable by its group (gid 0) - not trusted",
              "service setup - Failed"}},
        });
    resetHost(Host::kSystemd);
    ASSERT_EQ(fileMode(kUnitFile), 0644u);
    EXPECT_EQ(call({"serviceSetup", "dm1"}).sOut, kSuccess);
    EXPECT_EQ(fileMode(kUnitFile), 0664u);
    // The mode it gave (group root may write) does not stop a second node's setup.
    EXPECT_EQ(call({"serviceSetup", "dm2"}).sOut, kSuccess) << joined(logMessages(), "\n");
}

TEST_F(NodeService, SetupOnAnInitScriptHost) {
    std::vector<std::string> const head = {"chkconfig --add vlxcad.dm1", scriptCall("status")};
    auto with = [&head](std::vector<std::string> const& tail) {
        std::vector<std::string> calls = head;
        calls.insert(calls.end(), tail.begin(), tail.end());
        return calls;
    };
    std::vector<std::string> const start = {scriptCall("start"), scriptCall("status")};
    std::vector<std::string> const restart = {scriptCall("stop"), scriptCall("status"), "ps -ef",
                                              scriptCall("start"), scriptCall("status")};
    checkCases(Host::kInitScript,
               {
                   {{"serviceSetup", "dm1"},
                    kStartScript,
                    kSuccess,
                    1,
                    with(restart),
                    {"service setup - Success"}},
                   {{"serviceSetup", "dm1"},
                    refuse("vlxcad.dm1", "add"), // chkconfig fails: not looked at
                    kSuccess,
                    1,
                    with(start),
                    {"service setup - Success"}},
                   {{"serviceSetup", "dm1"},
                    refuse("vlxcad.dm1", "start"),
                    kFailed,
                    0,
                    with(start),
                    {"serviceCommand: start dm1 Failed", "service setup - Failed"}},
                   {{"serviceSetup", "dm1"},
                    std::string("rm ") + kNodeScript,
                    kFailed,
                    0,
                    {},
                    {"Error: Failed to chmod /etc/init.d/vlxcad.dm1 to 0775 - No such file or "
                     "directory",
                     "service setup - Failed"}},
                   {{"serviceSetup", "dm1"},
                    std::string("chmod o+w ") + kNodeScript,
                    kFailed,
                    0,
                    {},
                    {"Error: /etc/init.d/vlxcad.dm1 is writable by others - not trusted",
                     "service setup - Failed"}},
                   {{"serviceSetup", "dm1"},
                    std::string("chown 4242 ") + kNodeScript,
                    kFailed,
                    0,
                    {},
                    {"Error: /etc/init.d/vlxcad.dm1 is owned by uid 4242, not root - not trusted",
                     "service setup - Failed"}},
               });
    // The service tool refuses a script that cannot be executed: the setup makes it executable.
    resetHost(Host::kInitScript);
    writeFile(kNodeScript, kInitScriptText, 0644);
    RunResult r = call({"serviceSetup", "dm1"});
    EXPECT_EQ(r.sOut, kSuccess);
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(serviceCalls(), with(start));
    EXPECT_EQ(fileMode(kNodeScript), 0775u);
}

// A node name or action word that could do more than name a service never reaches a command
// line: nothing runs, and each operation fails with its own message and "Invalid argument".
TEST_F(NodeService, UnsafeWordsRunNothing) {
    struct WordCase {
        std::vector<std::string> words; // {n}: the unsafe name
        std::string sOut;
        std::vector<std::string> systemdLog;
        std::vector<std::string> initScriptLog;
    };
    std::string const sInvalid = " - Invalid argument";
    auto failures = [&sInvalid](char const* sAction, std::string const& sSystemdError,
                                std::string const& sInitError, char const* sLabel) {
        std::string const sFailed = std::string("serviceCommand: ") + sAction + " {n} Failed";
        std::string const sResult = std::string(sLabel) + " - Failed";
        return std::pair<std::vector<std::string>, std::vector<std::string>>{
            {sSystemdError + sInvalid, sFailed, sResult},
            {sInitError + sInvalid, sFailed, sResult}};
    };
    std::string const sUnitError = "Error: Failed to start service vlxcad@{n}.service";
    std::vector<WordCase> cases;
    struct Action {
        char const* sCommand;
        char const* sAction;
        char const* sInitError;
        char const* sLabel;
    } const actions[] = {
        {"serviceStart", "start", "Error: Failed to start service vlxcad.{n}", "service start"},
        {"serviceStop", "stop", "Error: Failed to stop service vlxcad.{n}", "service stop"},
        {"serviceEnable", "enable", "Error: Failed to add service vlxcad.{n}", "service enable"},
        {"serviceDisable", "disable", "Error: Failed to delete service vlxcad.{n}",
         "service disable"},
        {"serviceRemove", "stop", "Error: Failed to stop service vlxcad.{n}", "service remove"},
    };
    for (Action const& a : actions) {
        auto logs = failures(a.sAction, sUnitError, a.sInitError, a.sLabel);
        cases.push_back({{a.sCommand, "{n}"}, kFailed, logs.first, logs.second});
    }
    cases.push_back({{"serviceStatus", "{n}", "running"},
                     kFailed,
                     {"Error: Failed to get status for service vlxcad@{n}.service" + sInvalid,
                      "serviceStatus - Failed"},
                     {"Error: Failed to get status for service vlxcad.{n}" + sInvalid,
                      "serviceStatus - Failed"}});
    cases.push_back(
        {{"serviceSetup", "{n}"},
         kFailed,
         {sUnitError + sInvalid, "serviceCommand: enable {n} Failed", "service setup - Failed"},
         {"Error: Failed to chkconfig -add vlxcad.{n}" + sInvalid, "service setup - Failed"}});
    // The action word enters the systemctl command line; an init-script host knows no such word.
    cases.push_back({{"serviceCommand", "dm1", "{n}"},
                     kFailed,
                     {"Error: Failed to start service vlxcad@dm1.service" + sInvalid,
                      "serviceCommand: {n} dm1 Failed", "service {n} - Failed"},
                     {"serviceCommand: {n} dm1 Failed", "service {n} - Failed"}});

    auto fill = [](std::string s, std::string const& sName) {
        for (std::size_t i; (i = s.find("{n}")) != std::string::npos;)
            s.replace(i, 3, sName);
        return s;
    };
    std::string const names[] = {"dm1;touch${IFS}/tmp/pwned", "$(touch${IFS}/tmp/pwned)",
                                 "../../tmp/pwned"};
    for (Host eHost : {Host::kSystemd, Host::kInitScript}) {
        for (WordCase const& c : cases) {
            for (std::string const& sName : names) {
                std::vector<std::string> words, log;
                for (std::string const& s : c.words)
                    words.push_back(fill(s, sName));
                for (std::string const& s :
                     eHost == Host::kSystemd ? c.systemdLog : c.initScriptLog)
                    log.push_back(fill(s, sName));
                SCOPED_TRACE(joined(words, " "));
                resetHost(eHost);
                ASSERT_EQ(shell(std::string("chmod 0600 ") +
                                (eHost == Host::kSystemd ? kUnitFile : kNodeScript)),
                          0);
                RunResult r = call(words);
                EXPECT_EQ(r.sOut, c.sOut);
                EXPECT_EQ(r.iStatus, 0);
                EXPECT_EQ(logAfter(words), log);
                bool bSystemdSetup = eHost == Host::kSystemd && words[0] == "serviceSetup";
                // On a systemd host the setup sets the unit file's mode and reloads before the
                // name is first used.
                EXPECT_EQ(serviceCalls(), bSystemdSetup
                                              ? std::vector<std::string>{"systemctl daemon-reload"}
                                              : std::vector<std::string>{});
                EXPECT_EQ(fileMode(eHost == Host::kSystemd ? kUnitFile : kNodeScript),
                          bSystemdSetup ? 0664u : 0600u);
                EXPECT_FALSE(fileExists("/tmp/pwned"));
            }
        }
    }
}

// A name so long that a command line or path composed from it would be cut names another
// service: it is refused like an unsafe word, and no cut-down name is acted upon.
TEST_F(NodeService, NamesTooLongForTheirCommandLineRunNothing) {
    std::string const sLong(1010, 'a');
    for (Host eHost : {Host::kSystemd, Host::kInitScript}) {
        resetHost(eHost);
        for (char const* sCommand :
             {"serviceStart", "serviceStop", "serviceEnable", "serviceDisable"}) {
            RunResult r = call({sCommand, sLong});
            EXPECT_EQ(r.sOut, kFailed) << sCommand;
            EXPECT_EQ(r.iStatus, 0) << sCommand;
        }
        RunResult r = call({"serviceStatus", sLong, "stopped"});
        EXPECT_EQ(r.sOut, kFailed);
        EXPECT_EQ(serviceCalls(), std::vector<std::string>{});
    }
    // The init script path is cut at 255 bytes: a 250-byte name would reach another node's.
    std::string const sName(250, 'n');
    std::string const sCutScript = std::string("/etc/init.d/vlxcad.") + sName.substr(0, 236);
    ASSERT_EQ(sCutScript.size(), 255u);
    writeFile(sCutScript, kInitScriptText, 0644);
    RunResult r = call({"serviceSetup", sName});
    EXPECT_EQ(r.sOut, kFailed);
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(fileMode(sCutScript), 0644u);
    EXPECT_EQ(serviceCalls(), std::vector<std::string>{});
}

// The log label of an action word holds the word; one too long for the label is logged as the
// bare "service", and the result line is printed all the same.
TEST_F(NodeService, AnActionWordTooLongForTheLabelKeepsTheResultLine) {
    std::string const sAction(1023, 'a');
    for (Host eHost : {Host::kSystemd, Host::kInitScript}) {
        resetHost(eHost);
        RunResult r = call({"serviceCommand", "dm1", sAction});
        EXPECT_EQ(r.sOut, kFailed);
        EXPECT_EQ(r.iStatus, 0);
        EXPECT_EQ(serviceCalls(), std::vector<std::string>{});
        std::string const sLog = readFile("/tmp/vlxutillnx.txt");
        std::string const sEnd = " - service - Failed\n";
        EXPECT_TRUE(sLog.size() > sEnd.size() &&
                    sLog.compare(sLog.size() - sEnd.size(), sEnd.size(), sEnd) == 0)
            << sLog.substr(sLog.size() > 80 ? sLog.size() - 80 : 0);
    }
}

// How a process of startProcess() ended: SIGTERM when the utility signalled it. One still
// running is killed now: the kernel keeps the first fatal signal a process got as its end, so a
// process that got SIGTERM and has not ended yet still ends with SIGTERM; no wait for time.
int endSignal(pid_t iPid) {
    int iWait = 0;
    pid_t iDone = waitpid(iPid, &iWait, WNOHANG);
    if (iDone == 0) { // our own child, not yet collected: the id is still its own
        (void)kill(iPid, SIGKILL);
        iDone = waitpid(iPid, &iWait, 0);
    }
    return iDone == iPid && WIFSIGNALED(iWait) ? WTERMSIG(iWait) : -1;
}

// After a stop, the node's leftover processes get SIGTERM, also when the stop is judged failed:
// those whose command names the node as a whole argument (the name, an option's value, a path
// ending in one of the node's own names). Never one that holds the name as a part of an
// argument, as an earlier path component or past the first 4095 bytes of its ps -ef line, and
// never the utility or its caller, whose command lines name the node here too.
TEST_F(NodeService, StopEndsOnlyTheNodesOwnProcesses) {
    struct Leftover {
        std::string sCommand;
        bool bEnded;
    };
    struct Round {
        std::string sNode;
        bool bRefuseStop;
        std::vector<Leftover> processes;
    };
    std::string const sOptions = kNodeOptions;
    // Lines longer than the utility's buffer come first, so that the lines after them are read
    // too. Only the first 4095 bytes of such a line count, and the argument at the cut counts
    // not: of the five "dm10" runs, one is cut right after a "dm1", whatever the line's prefix.
    std::vector<Leftover> dm1 = {{"vlxcad dm1 " + std::string(5000, 'x'), true},
                                 {"vlxcad " + std::string(5000, 'x') + " dm1", false}};
    for (std::size_t iShift = 0; iShift < 5; ++iShift) {
        std::string sRun = "vlxcad -" + std::string(iShift, 's');
        while (sRun.size() < 5000)
            sRun += " dm10";
        dm1.push_back({sRun, false});
    }
    dm1.insert(dm1.end(), {
                              {sOptions + "dm1.opt", true},
                              {"vlxcad vlxcad@dm1.service", true},
                              {"/bin/sh /etc/init.d/vlxcad.dm1 start", true},
                              {"vlxcad -optfile=vlx.dm1.opt", true},
                              {"vlxcad --node=dm1", true},
                              {"vlxcad dm1", true},
                              {sOptions + "dm10.opt", false},
                              {sOptions + "dm1-b.opt", false},
                              {"vlxcad dm10 dm1-b dm1_old xdm1 node=dm1", false},
                              {"less /opt/x/client/ba/bin/vlxerror.dm1.log", false},
                              {"cp /opt/x/client/ba/bin/vlx.dm1.opt.bak /tmp", false},
                              {"tail -f /var/log/dm1/vlxcad.log", false},
                          });
    Round const rounds[] = {
        {"dm1", false, dm1},
        {"bin",
         false,
         {{sOptions + "bin.opt", true},
          {sOptions + "dm1.opt", false},
          {"/usr/bin/python3 -m http.server", false},
          {"/usr/sbin/sshd -D", false}}},
        {"log",
         false,
         {{"vlxcad vlxcad@log.service", true},
          {"tail -f /var/log/syslog", false},
          {"less /var/log/vlxcad/log", false}}},
        {"data",
         false,
         {{"vlxcad /data/vlx.data.opt", true}, {"rsync -a /data/backup /srv/data.old", false}}},
        {"dm1", true, {{sOptions + "dm1.opt", true}, {sOptions + "dm10.opt", false}}},
    };
    std::string const sUtility = std::string(kSandboxBuildDir) + "/vlxutillnx";
    for (Host eHost : {Host::kSystemd, Host::kInitScript}) {
        for (Round const& round : rounds) {
            std::string const& sNode = round.sNode;
            SCOPED_TRACE((eHost == Host::kSystemd ? "systemd, node " : "init script, node ") +
                         sNode + (round.bRefuseStop ? ", stop refused" : ""));
            resetHost(eHost);
            std::string const sUnit = "vlxcad@" + sNode + ".service";
            std::string const sScript = "vlxcad." + sNode;
            if (eHost == Host::kSystemd) {
                prepare("systemctl enable " + sUnit + "; systemctl start " + sUnit + "; " +
                        (round.bRefuseStop ? refuse(sUnit, "stop") : ""));
            } else {
                writeFile("/etc/init.d/" + sScript, kInitScriptText, 0755);
                prepare("service " + sScript + " start; " +
                        (round.bRefuseStop ? refuse(sScript, "stop") : ""));
            }
            std::vector<pid_t> pids;
            for (Leftover const& process : round.processes)
                pids.push_back(startProcess(process.sCommand));
            // The sandbox's init, listed as naming the node: a signal to it fails the case.
            writeFile("/run/vlxsandbox/fakes/ps.extra",
                      "root 1 0 0 12:00 ? 00:00:00 vlxcad " + sNode + "\n");
            // serviceStop from a caller (bash, $0 vlx.<node>.opt) that runs the utility as
            // vlxcad@<node>.service: SIGTERM to either would show in the exit status.
            RunResult r =
                runProgram({"/bin/bash", "-c",
                            "(exec -a " + sUnit + " " + sUtility + " serviceStop 1); exit $?",
                            "vlx." + sNode + ".opt"},
                           sNode + "\n");
            EXPECT_EQ(r.sOut, round.bRefuseStop ? kFailed : kSuccess);
            EXPECT_EQ(r.iStatus, round.bRefuseStop ? 0 : 1);
            for (std::size_t i = 0; i < pids.size(); ++i) {
                Leftover const& process = round.processes[i];
                EXPECT_EQ(endSignal(pids[i]), process.bEnded ? SIGTERM : SIGKILL)
                    << process.sCommand.substr(0, 100);
            }
        }
    }
}

} // namespace
