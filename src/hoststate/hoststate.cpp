/*
 * Collects facts about the host into one ordered JSON object and prints it. hostState first
 * settles whether an installation is found, since the client directory, nodes, FRLog.config and
 * web ports are looked up only then. It hands each node read from the options stream, with one
 * shared directory descriptor, to nodeJson. The small helpers turn the readers' sentinel values
 * into null, so a fact that cannot be found leaves its key in place and does not stop the rest.
 */
#include "hoststate/hoststate.h"

#include "base/hostcmd.h"
#include "base/hostkind.h"
#include "base/safefile.h"
#include "base/wordcheck.h"
#include "firewall/firewall.h"
#include "firewall/webports.h"
#include "hostprep/frlogconfig.h"
#include "hostprep/sudoers.h"
#include "install/discovery.h"
#include "install/installmap.h"
#include "install/logconfig.h"
#include "options/linereader.h"
#include "options/nodequery.h"
#include "service/servicectl.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kPathSize = 256;
constexpr std::size_t kQueryLineSize = 4096;
constexpr std::size_t kPortValueSize = 32;

Json textOrNull(std::optional<std::string> const& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Three-way answers: negative means unknown and gives null, 1 gives true, anything else false. An
// unreadable sudoers file (-1) is thus not reported as lacking the include.
Json boolOrNull(int iValue) {
    return iValue < 0 ? Json(nullptr) : Json(iValue == 1);
}

// Permission bits as octal text ("0440"), or null.
Json modeText(int iMode) {
    if (iMode < 0)
        return nullptr;
    // Octal text because JSON numbers are decimal: 0440 would otherwise appear as 288. The Json
    // value copies the text, so returning the local array is sound.
    char sMode[16];
    (void)snprintf(sMode, sizeof sMode, "%04o", static_cast<unsigned>(iMode));
    return sMode;
}

// Whether the node's options file is in the client directory (a link there is not followed).
Json optionsFilePresent(int iClientDirFd, std::string const& name) {
    char sName[kPathSize];
    int iLen = snprintf(sName, sizeof sName, kNodeOptionsFormat, name.c_str());
    // Null means the name was not looked up. A cut-off name must not be tried, as it could match a
    // different file.
    if (iClientDirFd < 0 || iLen < 0 || static_cast<std::size_t>(iLen) >= sizeof sName)
        return nullptr;
    struct stat st;
    return fstatat(iClientDirFd, sName, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Json nodeJson(NodeState const& node, int iClientDirFd) {
    Json options = Json::array();
    // Pairs go into an array, since an object would keep only one value for a repeated key.
    for (auto const& [key, value] : node.options)
        options.push_back(Json::array({key, value}));
    // A name that fails the word check names no file and reaches no command, as in every other
    // command.
    bool const bWord = isSafeWord(node.sName.c_str());
    Json service = nullptr;
    if (bWord) {
        // Only a status of 1 counts as active; unlike "enabled", this field has no null for an
        // unknown state.
        service = {{"active", serviceStatus(node.sName.c_str(), "running", false) == 1},
                   {"enabled", boolOrNull(serviceEnabled(node.sName.c_str()))}};
    }
    return {{"ordinal", node.iOrdinal},
            {"name", node.sName},
            {"http_port", textOrNull(node.httpPort)},
            {"tcp_port", textOrNull(node.tcpPort)},
            {"web_ports", node.webPorts},
            {"options", options},
            {"stanza", node.sStanza},
            {"options_file", bWord ? optionsFilePresent(iClientDirFd, node.sName) : Json(nullptr)},
            {"service", service}};
}

Json logJson() {
    _logData settings = {false, ""};
    LogConfigRead eRead = readLogSettings(&settings);
    if (eRead == LogConfigRead::kNoInstallation)
        return nullptr;
    char const* sConfig = "read";
    if (eRead == LogConfigRead::kMissing)
        sConfig = "missing";
    else if (eRead == LogConfigRead::kUnreadable)
        sConfig = "unreadable";
    else if (eRead == LogConfigRead::kUntrusted)
        sConfig = "untrusted";
    // The path is given only while logging is enabled, so "file" is null for a configuration that
    // was read but is switched off.
    return {{"config", sConfig},
            {"enabled", settings.bEnabled},
            {"file", settings.bEnabled ? Json(settings.sLogPath) : Json(nullptr)}};
}

Json webServerJson() {
    char sHttp[kPortValueSize] = "";
    char sHttps[kPortValueSize] = "";
    // One size is passed for both buffers, so their lengths must stay equal.
    if (!readWebPorts(sHttp, sHttps, sizeof sHttp))
        return nullptr;
    return {{"http", sHttp[0] != '\0' ? Json(sHttp) : Json(nullptr)},
            {"https", sHttps[0] != '\0' ? Json(sHttps) : Json(nullptr)}};
}

Json hostState() {
    Json state;
    char sVersion[kQueryLineSize];
    if (readClientVersion(sVersion, sizeof sVersion)) {
        // The version line keeps its line end. Without one, strcspn yields the text length and the
        // terminator just overwrites itself.
        sVersion[strcspn(sVersion, "\n")] = '\0';
        state["version"] = sVersion;
    } else {
        state["version"] = nullptr;
    }
    char const* sRoot = getBRBaseLocation();
    char sClientDir[kPathSize];
    // sClientDir is filled only when a root exists, so it may be read only under bInstalled. A
    // root too long for the buffer also counts as not installed: 242 characters plus the 14 of
    // "/client/ba/bin" leave no room for the terminator.
    bool const bInstalled = sRoot != nullptr && composeInstallPath(sClientDir, sizeof sClientDir,
                                                                   InstallDir::kClient, nullptr);
    state["install_root"] = bInstalled ? Json(sRoot) : Json(nullptr);
    state["client_dir"] = bInstalled ? Json(sClientDir) : Json(nullptr);
    state["systemd"] = isSystemdHost();
    char const* sFamily = firewallFamilyName();
    state["firewall"] = sFamily != nullptr ? Json(sFamily) : Json(nullptr);

    Json nodes = Json::array();
    Json optionsFile = nullptr;
    if (bInstalled) {
        FdHandle pClientDir = openPath(sClientDir, O_RDONLY | O_DIRECTORY);
        OptionsStream options = bufferOptionsStream(openClientOptionsFile());
        // Null stays for no installation; false means the file could not be opened, which explains
        // an empty "nodes" array.
        optionsFile = options.pFile != nullptr;
        if (options.pFile) {
            for (NodeState const& node : readNodeStates(options.pFile.get()))
                nodes.push_back(nodeJson(node, pClientDir ? fdOf(pClientDir) : -1));
        }
    }
    state["options_file"] = optionsFile;
    state["nodes"] = nodes;
    state["log"] = logJson();
    state["sudoers"] = {{"includes_drop_ins", boolOrNull(sudoersIncludesDropIns())},
                        {"drop_in_mode", modeText(sudoersDropInMode())}};
    state["frlog_config"] = bInstalled ? Json(frLogConfigPresent()) : Json(nullptr);
    state["web_server_ports"] = bInstalled ? webServerJson() : Json(nullptr);
    return state;
}

} // namespace

int getHostState() {
    // Text from files (node names, stanza lines) may hold any bytes: a byte that is not UTF-8
    // becomes U+FFFD, so the answer is valid JSON whatever the files hold.
    std::string text = hostState().dump(2, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    bool bWritten = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Buffered output can still fail when it is flushed, for instance on a full disk, so success
    // needs both steps.
    return bWritten && fflush(stdout) == 0 ? 1 : 0;
}
