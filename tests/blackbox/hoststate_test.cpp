// The host's state as JSON: what a caller reads from getHostState on hosts in known states, and
// that the call leaves the host as it was.
#include "sandbox_host.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// The tests rewrite this file before each call whose nodes matter; the node list in the answer is
// read from its stanzas.
std::string const kOptionsPath = std::string(kClientDir) + "/vlx.sys";
// The cases put frGUI/FRLog.config and bootstrap.properties below this directory, and the table
// test deletes and remakes it before each case.
std::string const kProfile = "/opt/x/tovrex/common/webserver/usr/servers/wsProfile";
constexpr char kUnitFile[] = "/etc/systemd/system/vlxcad@.service";
constexpr char kUnitText[] = "[Unit]\nDescription=Data mover node %i\n\n[Service]\n"
                             "ExecStart=/opt/x/client/ba/bin/vlxcad\n\n"
                             "[Install]\nWantedBy=multi-user.target\n";

// The first stanza mixes letter case and blank runs on purpose. "maxsessions   4  8" must come out
// as the option pair "maxsessions", "4 8", while the raw stanza text keeps its spacing. The
// commented httpport 9999 stays in the stanza text but must not replace 1581. DM2 has no tcpport,
// so its tcp_port is null.
std::string const kTwoNodes = "* data mover nodes\n"
                              "SErvername dm1\n"
                              "   tcpport 1500\n"
                              "   httpport 1581\n"
                              "   webports 1582 1583\n"
                              "   maxsessions   4  8\n"
                              "*  httpport 9999\n"
                              "servername DM2\n"
                              "   httpport 2581\n";

// Every key of expected is in actual with the same value; objects are compared key by key, so
// a case names only the fields it is about.
void expectFields(Json const& actual, Json const& expected, std::string const& sPath,
                  std::string const& sWhat) {
    // Arrays of equal length are compared element by element, so an expected node may also name
    // just some of its fields. With different lengths, say one expected node against two listed,
    // control falls through to the plain comparison below, which fails and prints both arrays
    // whole.
    if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
        for (std::size_t i = 0; i < expected.size(); ++i)
            expectFields(actual[i], expected[i], sPath + "[" + std::to_string(i) + "]", sWhat);
        return;
    }
    // Scalars and null end here, as do arrays that did not match in length. An expected null
    // therefore demands a key that is present and null, since a missing key is already reported by
    // the caller's loop.
    if (!expected.is_object()) {
        EXPECT_EQ(actual, expected) << sWhat << ": " << sPath;
        return;
    }
    // A failed ASSERT returns from this level of the recursion alone, so the fields beside the
    // failed one are still compared by the caller.
    ASSERT_TRUE(actual.is_object()) << sWhat << ": " << sPath << " is " << actual.dump();
    for (auto const& [sKey, value] : expected.items()) {
        // This check must come before the lookup: operator[] on a const Json has no defined result
        // for a missing key.
        ASSERT_TRUE(actual.contains(sKey)) << sWhat << ": " << sPath << "." << sKey << " missing";
        expectFields(actual[sKey], value, sPath + "." + sKey, sWhat);
    }
}

// The fixture gives each test a systemd host with the profile directory and the unit template but
// no release file, which is the state in which no firewall family is recognised.
class HostState : public ClientHost {
  protected:
    void SetUp() override {
        ClientHost::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so without this
        // test the preparation would go on with a host that was not set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(shell("mkdir -p " + kProfile + " && rm -f /etc/redhat-release /etc/SuSE-release"),
                  0);
        writeFile(kUnitFile, kUnitText);
    }

    // Runs getHostState; the answer must be one JSON object and the exit status 1.
    Json state(std::string const& sWhat) {
        RunResult r = run({"getHostState"});
        // Checks in this helper are EXPECTs because gtest's ASSERT macros need a function that
        // returns void.
        EXPECT_EQ(r.iStatus, 1) << sWhat;
        EXPECT_EQ(r.sErr, "") << sWhat;
        EXPECT_TRUE(Json::accept(r.sOut)) << sWhat << ": not JSON: " << r.sOut;
        // With exceptions turned off, bad text gives a discarded value instead of a throw. It is
        // not an object, so the next check fails with the output shown, and the test goes on.
        Json parsed = Json::parse(r.sOut, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << sWhat << ": " << r.sOut;
        return parsed;
    }
};

// Each row prepares the host, runs getHostState and compares the fields it names. In the second
// row the header without a name yields no node but still takes ordinal 1, so dm2 is the single
// entry, with ordinal 2.
TEST_F(HostState, HostStatesAsJsonFields) {
    struct Case {
        char const* sWhat;
        std::string sPrepare; // shell text run with the fakes beforehand
        std::string sOptions; // vlx.sys
        // This is a partial answer in JSON; fields left out of it are not checked.
        char const* sExpected;
    } const cases[] = {
        {"two nodes on a systemd host: ports, options, services, options file",
         "systemctl enable vlxcad@dm1.service && systemctl start vlxcad@dm1.service && "
         "touch /opt/x/client/ba/bin/vlx.dm1.opt",
         kTwoNodes, R"({
            "install_root": "/opt/x", "client_dir": "/opt/x/client/ba/bin", "systemd": true,
            "options_file": true,
            "nodes": [
              {"ordinal": 1, "name": "dm1", "tcp_port": "1500", "http_port": "1581",
               "web_ports": ["1582", "1583"], "options": [["maxsessions", "4 8"]],
               "stanza": "SErvername dm1\n   tcpport 1500\n   httpport 1581\n   webports 1582 1583\n   maxsessions   4  8\n*  httpport 9999\n",
               "options_file": true, "service": {"active": true, "enabled": true}},
              {"ordinal": 2, "name": "DM2", "tcp_port": null, "http_port": "2581",
               "web_ports": [], "options": [], "options_file": false,
               "service": {"active": false, "enabled": false}}]})"},
        {"enabled but stopped; a nameless header counts in the ordinals",
         "systemctl enable vlxcad@dm2.service", "servername\nservername dm2\n  tcpport 2500\n", R"({
            "nodes": [{"ordinal": 2, "name": "dm2", "tcp_port": "2500", "http_port": null,
                       "service": {"active": false, "enabled": true}}]})"},
        {"an init-script host cannot tell enabled",
         "rm -rf /etc/systemd && printf '#!/bin/sh\\n' > /etc/init.d/vlxcad.dm1 && "
         "chmod 755 /etc/init.d/vlxcad.dm1 && service vlxcad.dm1 start",
         "servername dm1\n", R"({
            "systemd": false, "firewall": null,
            "nodes": [{"name": "dm1", "service": {"active": true, "enabled": null}}]})"},
        {"log on with its file; sudoers include with the drop-in; Red Hat with systemd",
         "printf 'LOGGING true\\nLOGFILE /var/log/vlx.txt\\n' > "
         "/opt/x/client/ba/bin/vlxutillnx.conf"
         " && printf 'root ALL=(ALL) ALL\\n#includedir /etc/sudoers.d\\n' > /etc/sudoers && "
         "mkdir -p /etc/sudoers.d && touch /etc/sudoers.d/tovrexsudo && "
         "chmod 0440 /etc/sudoers.d/tovrexsudo && echo 'Red Hat 8' > /etc/redhat-release",
         "", R"({
            "log": {"config": "read", "enabled": true, "file": "/var/log/vlx.txt"},
            "sudoers": {"includes_drop_ins": true, "drop_in_mode": "0440"},
            "firewall": "firewalld", "nodes": []})"},
        {"log off; an include sudo takes for a comment; the drop-in missing; Red Hat without "
         "systemd",
         "printf 'LOGGING false\\nLOGFILE /var/log/vlx.txt\\n' > "
         "/opt/x/client/ba/bin/vlxutillnx.conf && "
         "printf '  #includedir /etc/sudoers.d\\n' > /etc/sudoers && "
         "rm -f /etc/sudoers.d/tovrexsudo && rm -rf /etc/systemd && "
         "echo 'Red Hat 6' > /etc/redhat-release",
         "", R"({
            "log": {"config": "read", "enabled": false, "file": null},
            "sudoers": {"includes_drop_ins": false, "drop_in_mode": null},
            "firewall": "iptables"})"},
        {"no log configuration; a configuration others may write is not trusted; SUSE",
         "rm -f /opt/x/client/ba/bin/vlxutillnx.conf && echo SLES > /etc/SuSE-release && "
         "chmod 0664 /etc/sudoers.d/tovrexsudo 2>/dev/null; true",
         "", R"({"log": {"config": "missing", "enabled": false, "file": null},
                 "firewall": "SuSEfirewall2"})"},
        {"a log configuration others may write", "chmod 0666 /opt/x/client/ba/bin/vlxutillnx.conf",
         "", R"({"log": {"config": "untrusted", "enabled": false, "file": null}})"},
        {"the web server's ports and FRLog.config",
         "mkdir -p " + kProfile + "/frGUI && touch " + kProfile + "/frGUI/FRLog.config && " +
             "printf 'wsProfile.http.port=9080\\nwsProfile.https.port=9081\\n' > " + kProfile +
             "/bootstrap.properties",
         "", R"({"frlog_config": true, "web_server_ports": {"http": "9080", "https": "9081"}})"},
        {"no bootstrap.properties; FRLog.config a link",
         "ln -s /etc/hostname " + kProfile + "/frGUI/FRLog.config 2>/dev/null || (mkdir -p " +
             kProfile + "/frGUI && ln -s /etc/hostname " + kProfile + "/frGUI/FRLog.config)",
         "", R"({"frlog_config": false, "web_server_ports": null})"},
    };
    // Files outside the paths reset here carry over from row to row. The sudoers file, for
    // example, stays as an earlier row wrote it, so a row should name a field only if its own
    // commands or this reset settle the value.
    for (Case const& c : cases) {
        // Each case starts from the same host: a systemd host of no firewall family, the log on.
        ASSERT_EQ(shell("rm -rf " + kProfile + " /run/vlxsandbox/fakes /etc/redhat-release " +
                        "/etc/SuSE-release && mkdir -p " + kProfile + " /etc/systemd/system"),
                  0);
        writeFile(kUnitFile, kUnitText);
        // Logging is set up before the row's own commands because those build on it: one row
        // deletes vlxutillnx.conf, and the next only changes its mode and needs the file back.
        enableLogging();
        if (!c.sPrepare.empty()) {
            // A failed preparation ends the whole table, so later rows are not run, whereas a
            // wrong field in an answer lets the loop continue.
            ASSERT_EQ(shellWithFakes(c.sPrepare), 0)
                << c.sWhat << ": " << readFile("/run/vlxsandbox/shell.err");
        }
        // A row with empty options still gets the file, with no bytes in it; the host without the
        // file has its own test below.
        writeFile(kOptionsPath, c.sOptions);
        expectFields(state(c.sWhat), Json::parse(c.sExpected), "", c.sWhat);
    }
}

// The HTTP port of every listed node is getHttpPort's answer for its name, however the stanzas
// are laid out.
TEST_F(HostState, HttpPortIsGetHttpPortsAnswer) {
    // The stanzas vary what a port lookup could trip over: keywords in mixed case, a commented
    // port ahead of the real one, a header with two names, a port keyword without a value in the
    // first of two dm4 stanzas, and a number too long for any integer type.
    writeFile(kOptionsPath, "servername dm0\n"
                            "   HTTPPORT 1000\n"
                            "servername DM1\n"
                            "* httpport 1100\n"
                            "   HttpPort 1581\n"
                            "servername dm2\n"
                            "   tcpport 2500\n"
                            "servername dm3 dm2\n"
                            "   httpport 3581\n"
                            "servername dm4\n"
                            "   httpport\n"
                            "servername dm4\n"
                            "   httpport 4581\n"
                            "servername dm5\n"
                            "   httpport 5555555555555555555555555555555555555555\n"
                            "servername dm6\n"
                            "SEhttpport 6581\n"
                            "SErvername dm1\n"
                            "   httpport 7581\n");
    Json nodes = state("tricky stanzas")["nodes"];
    // The count is asserted before the loop because nodes 2 and 9 are read by position afterwards,
    // and a shifted list would check the wrong stanzas.
    ASSERT_EQ(nodes.size(), 10u) << nodes.dump(); // "SEhttpport 6581" is a header too
    for (Json const& node : nodes) {
        std::string sName = node["name"];
        RunResult r = run({"getHttpPort", "1"}, sName + "\n");
        // A successful answer is eight characters, the port and a line end. For 1581 that is 8 + 4
        // + 1 = 13 characters, and 13 - 9 = 4 are taken from offset 8. Any exit status other than
        // 1 means that the JSON must hold null.
        Json expected = r.iStatus == 1 ? Json(r.sOut.substr(8, r.sOut.size() - 9)) : Json(nullptr);
        EXPECT_EQ(node["http_port"], expected) << sName << ": getHttpPort says " << r.sOut;
    }
    // dm2's first stanza has no HTTP port: getHttpPort does not look at dm3's, which names dm2
    // too, and the second dm1 is the first one's.
    EXPECT_EQ(nodes[2]["http_port"], nullptr);
    // Names are matched without regard to case: the last stanza, dm1, gets the port of DM1, not
    // the 7581 written below its own header.
    EXPECT_EQ(nodes[9]["http_port"], "1581");
}

TEST_F(HostState, OddBytesInANodeNameAreValidJson) {
    using namespace std::string_literals;
    // The s suffix covers the whole joined literal and keeps the bytes after the zero byte. As a
    // plain C string the text would end at "a", and the third name would no longer test an
    // embedded zero.
    writeFile(kOptionsPath, "servername d\xff\xfem\x01\"\\x\nservername dm\xc3\xa9\n"
                            "servername a\0b\n"s);
    // The call is qualified because the new variable's name already hides the method inside its
    // own initialiser.
    Json state = HostState::state("odd bytes");
    Json const& nodes = state["nodes"];
    ASSERT_EQ(nodes.size(), 3u) << state.dump();
    // A byte that is not UTF-8 is U+FFFD; control bytes, quotes and backslashes are escaped.
    EXPECT_EQ(nodes[0]["name"], "d\xef\xbf\xbd\xef\xbf\xbdm\x01\"\\x");
    // These two bytes are one valid UTF-8 character, so they pass through unchanged.
    EXPECT_EQ(nodes[1]["name"], "dm\xc3\xa9");
    // The name ends at the zero byte; the "b" behind it is dropped.
    EXPECT_EQ(nodes[2]["name"], "a");
    // A name that fails the word check names no file and reaches no service tool.
    for (int i = 0; i < 2; ++i) {
        // Null here means that no answer was sought, as opposed to false for a service or file
        // that was looked for and not found. The third name, "a", is left out because it is a
        // plain word.
        EXPECT_EQ(nodes[i]["service"], nullptr);
        EXPECT_EQ(nodes[i]["options_file"], nullptr);
    }
    // Both rejected names begin with "d" and the accepted one does not, so this prefix catches a
    // query for either of them while a query for "a" remains allowed.
    for (std::string const& sCall : hostCalls())
        EXPECT_EQ(sCall.find("systemctl status vlxcad@d"), std::string::npos) << sCall;
}

TEST_F(HostState, WithoutOptionsFileOrInstallation) {
    // With the client installed but vlx.sys gone, options_file is false: the place is known and
    // the file is absent.
    ASSERT_EQ(shell("rm -f " + kOptionsPath), 0);
    expectFields(state("no vlx.sys"),
                 Json::parse(R"({"client_dir": "/opt/x/client/ba/bin", "options_file": false,
                                 "nodes": []})"),
                 "", "no vlx.sys");
    // Once the package is removed, the fields that depend on its location turn null, because there
    // is no directory to look in.
    ASSERT_EQ(shell("rpm -e --nodeps QUBnx-BA"), 0);
    // The two stanzas are put back so that the empty node list proves that a leftover options file
    // is not read without an installation.
    writeFile(kOptionsPath, kTwoNodes);
    expectFields(state("no installation"), Json::parse(R"({
        "version": null, "install_root": null, "client_dir": null, "options_file": null,
        "nodes": [], "log": null, "frlog_config": null, "web_server_ports": null})"),
                 "", "no installation");
}

// Nothing on disk changes, whether the log is on or its configuration file is missing (which
// every other command creates), and only status queries run.
TEST_F(HostState, ChangesNothing) {
    writeFile(kOptionsPath, kTwoNodes);
    ASSERT_EQ(shellWithFakes("systemctl enable vlxcad@dm1.service && "
                             "systemctl start vlxcad@dm1.service"),
              0);
    // The listing holds path, type, mode, owner, group, size, modification time and link target,
    // so a rewrite with the same content would show as well. It is sorted because find gives no
    // fixed order. Both listings go to /run, outside the listed trees, so that saving them does
    // not alter the result.
    std::string const sListing =
        "find /opt /etc /tmp /var/tmp /var/log -printf '%p %y %m %u %g %s %T@ %l\\n' 2>/dev/null "
        "| sort > ";
    for (char const* sWhat : {"log on", "no log configuration"}) {
        // The missing configuration comes second because it is not restored afterwards; the last
        // check of the test relies on that. The log file goes too, so that creating it anew would
        // show in the listing.
        if (std::string(sWhat) == "no log configuration") {
            ASSERT_EQ(shell(std::string("rm -f ") + kLogConfig + " /tmp/vlxutillnx.txt"), 0);
        }
        // The call record is cleared after the preparation, whose enable and start would otherwise
        // count as calls made by the query.
        ASSERT_EQ(shell(sListing + "/run/before.txt && rm -f /run/vlxsandbox/calls.log"), 0);
        Json answer = state(sWhat);
        // Two listed nodes show that the call did its full work, so an unchanged host is not
        // merely the result of an early exit.
        EXPECT_EQ(answer["nodes"].size(), 2u) << sWhat;
        ASSERT_EQ(shell(sListing + "/run/after.txt"), 0);
        EXPECT_EQ(readFile("/run/after.txt"), readFile("/run/before.txt")) << sWhat;
        for (std::string const& sCall : hostCalls()) {
            // (The version query's format holds a line end: its second line starts with a blank.)
            bool bQuery = sCall.rfind("rpm -q", 0) == 0 ||
                          sCall.rfind("systemctl status ", 0) == 0 || sCall.rfind(" ", 0) == 0;
            // The list of permitted calls is closed: a new kind of host query in getHostState
            // fails here until it is added, even if it changes nothing.
            EXPECT_TRUE(bQuery) << sWhat << ": " << sCall;
        }
    }
    EXPECT_FALSE(fileExists(kLogConfig));
}

} // namespace
