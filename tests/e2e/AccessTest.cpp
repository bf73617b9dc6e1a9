// A private broadcast of the real program, run without a window: where it
// listens, the viewer password as curl and ffmpeg meet it (401, the link's
// token, Basic credentials, 429 after ten wrong tries) and a denied address.
#include "ProgramSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;

namespace {

std::string Port(int port) {
    return std::to_string(port);
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string StatusOf(const std::string& url, const std::string& extra = {}) {
    return RunTool("curl -s -o /dev/null --max-time 3 -w '%{http_code}' " + extra + " '" + url +
                   "'")
        .Output;
}

std::string WritePassword(const std::filesystem::path& dir, const char* name, int mode) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << "c0rrect horse\n";
    ::chmod(path.c_str(), mode_t(mode));
    return path;
}

TEST(PrivateBroadcast, ListensOnlyWhereAskedAndRefusesAnAddressItLacks) {
    TWorkDir dir;
    const int asfPort = FreePort(), httpPort = FreePort();
    TRealProgram local(dir.Path(),
                       {"--broadcast", "--listen", "local", "--asf-port", Port(asfPort),
                        "--http-port", Port(httpPort), "--audio", "none", "--seconds", "20"});
    const std::string started = local.WaitOutput("broadcasting");
    EXPECT_NE(std::string::npos, started.find("http://127.0.0.1:" + Port(httpPort) + "/watch"));
    EXPECT_EQ(ListeningAddresses(asfPort), std::vector<std::string>{"127.0.0.1:" + Port(asfPort)});
    EXPECT_EQ(ListeningAddresses(httpPort),
              std::vector<std::string>{"127.0.0.1:" + Port(httpPort)});
    local.Signal(SIGTERM);
    EXPECT_EQ(0, local.WaitExit());

    // 192.0.2.0/24 is for documentation: no machine has it.
    TRealProgram missing(dir.Path(), {"--broadcast", "--listen", "192.0.2.77", "--seconds", "5"});
    EXPECT_EQ(1, missing.WaitExit());
    EXPECT_NE(std::string::npos, missing.Log().find("192.0.2.77")) << missing.Log();
}

TEST(PrivateBroadcast, EveryViewerPathNeedsTheLinkOrThePassword) {
    TWorkDir dir;
    TRealProgram open(dir.Path(), {"--broadcast", "--viewer-password-file",
                                   WritePassword(dir.Path(), "open", 0644), "--seconds", "5"});
    EXPECT_EQ(1, open.WaitExit());
    EXPECT_NE(std::string::npos, open.Log().find("chmod 600")) << open.Log();

    const int asfPort = FreePort(), httpPort = FreePort();
    TRealProgram program(dir.Path(),
                         {"--broadcast", "--listen", "local", "--asf-port", Port(asfPort),
                          "--http-port", Port(httpPort), "--viewer-password-file",
                          WritePassword(dir.Path(), "private", 0600), "--deny", "127.0.0.2",
                          "--seconds", "60"});
    const std::string started = program.WaitOutput("broadcasting");
    const size_t at = started.find("/watch?k=");
    ASSERT_NE(std::string::npos, at) << started;
    const std::string token = started.substr(at + 9, 43);
    const std::string site = "http://127.0.0.1:" + Port(httpPort);
    const std::string stream = "http://127.0.0.1:" + Port(asfPort);

    for (const std::string& url :
         {site + "/", site + "/watch", site + "/whep", stream + "/live.webm", stream + "/"})
        EXPECT_EQ("401", StatusOf(url)) << url;
    const TToolResult refused =
        RunTool("ffmpeg -nostdin -v error -i " + stream + "/ -t 1 -f null - 2>&1");
    EXPECT_NE(0, refused.Status);
    EXPECT_NE(std::string::npos, refused.Output.find("401")) << refused.Output;

    const std::vector<std::string> byToken = ProbeCodecs(stream + "/?k=" + token);
    EXPECT_TRUE(Has(byToken, "wmv2")) << program.Log();
    const std::vector<std::string> byPassword =
        ProbeCodecs("http://viewer:c0rrect%20horse@127.0.0.1:" + Port(asfPort) + "/");
    EXPECT_TRUE(Has(byPassword, "wmv2")) << program.Log();
    const TToolResult page = RunTool("curl -s --max-time 5 '" + site + "/watch?k=" + token + "'");
    EXPECT_NE(std::string::npos, page.Output.find("/live.webm?k=" + token + "\"")) << page.Output;
    EXPECT_NE(std::string::npos, page.Output.find("\"/whep?k=" + token + "\""));

    // Denied: even the right link does not let that address in.
    EXPECT_EQ("403", StatusOf(stream + "/?k=" + token, "--interface 127.0.0.2"));
    EXPECT_EQ("403", StatusOf(site + "/watch?k=" + token, "--interface 127.0.0.2"));

    // Eleven wrong tries within the minute, on either server: refused for a minute.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ("401",
                  StatusOf(i % 2 ? site + "/watch?k=guess" : stream + "/", "-u viewer:guess"))
            << i;
    EXPECT_EQ("429", StatusOf(site + "/watch?k=guess"));
    EXPECT_EQ("429", StatusOf(stream + "/?k=" + token));
    program.Signal(SIGINT);
    EXPECT_EQ(0, program.WaitExit()) << program.Log();
}

} // namespace
