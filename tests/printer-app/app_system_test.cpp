//
// The printer application's server: its drivers, its listeners and what it
// does without a DNS-SD daemon, run as the program itself.
//
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app_server.h"

namespace {

using kvtest::AppServer;
using kvtest::AppServerOptions;
using kvtest::ProcessResult;

// A model root of the test's own in the server's scratch folder.
std::string MakeModelRoot(const AppServer &server)
{
  const std::string root = server.MakeUserFile("models", true);
  kvtest::InstallSampleModel(root);
  return root;
}

// `drivers` needs no server: one driver per model folder whose files read,
// named after the folder in lower case, and a line for each folder left out.
TEST(Server, DriversListsOneDriverPerModelWhoseFilesRead)
{
  struct Case {
    const char *what;
    const char *folder;  // a model folder besides Sample
    void (*damage)(const std::string &inf);
    bool listed;
  };
  const Case cases[] = {
      {"a second model", "Other2", [](const std::string &) {}, true},
      {"no rc file", "NoRc", [](const std::string &inf) { std::filesystem::remove(inf + "/kvNoRcrc"); }, false},
      {"no page size in PaperDimension", "NoSizes",
       [](const std::string &inf) { kvtest::WriteFile(inf + "/PaperDimension", "# nothing\n"); }, false},
      {"a name that is no model name", "Bad Name", [](const std::string &) {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AppServerOptions options;
    options.modelRoot = "";
    AppServer server(options);
    const std::string root = MakeModelRoot(server);
    // A copy of Sample under another name, its files renamed as the model's.
    const std::string inf = root + "/" + c.folder + "/inf";
    std::filesystem::create_directories(inf);
    for (const auto &entry : std::filesystem::directory_iterator(root + "/Sample/inf")) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("kvSample"))
        name = "kv" + std::string(c.folder) + name.substr(8);
      std::filesystem::copy_file(entry.path(), inf + "/" + name);
    }
    c.damage(inf);
    const ProcessResult result = server.RunAsUser(
        {"/usr/bin/env", "KV_PRINTERS_DIR=" + root, PRINTER_APP_BIN, "drivers", "-o", "private-server=true"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("korvane_sample \"Korvane Sample\" \"MFG:Korvane;MDL:Sample;"), std::string::npos)
        << result.out;
    std::string lower = c.folder;
    for (char &ch : lower)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(result.out.find("korvane_" + lower + " \"Korvane " + c.folder + "\"") != std::string::npos,
              c.listed)
        << result.out;
    if (!c.listed && std::string_view(c.folder) != "Bad Name") {
      EXPECT_NE(result.err.find(std::string("The model ") + c.folder + " is left out"), std::string::npos)
          << result.err;
    }
    // Listing drivers leaves nothing behind (PAPPL would make a spool folder).
    EXPECT_TRUE(std::filesystem::is_empty(server.Scratch() + "/tmp"));
  }
}

// A port another program holds: a clear message and exit status 1, no
// half-started server, nothing made.
TEST(Server, PortInUseIsAClearErrorAndLeavesNothing)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  AppServerOptions options;
  options.port = port;
  AppServer server(options);
  EXPECT_FALSE(server.Start());
  close(fd);
  EXPECT_FALSE(server.Running());
  EXPECT_NE(server.Problem().find("status 256"), std::string::npos) << server.Problem();  // exit 1
  EXPECT_NE(server.OutputText().find("korvane-printer-app: Cannot listen on port " + std::to_string(port) +
                                     " of 127.0.0.1: Address already in use"),
            std::string::npos)
      << server.OutputText();
  EXPECT_FALSE(std::filesystem::exists(server.SpoolDirectory()));
  EXPECT_FALSE(std::filesystem::exists(server.StatePath()));
}

// Bad server options are refused before anything starts.
TEST(Server, BadOptionsAreRefusedWithTheirReason)
{
  const struct {
    const char *option;
    const char *message;
  } cases[] = {
      {"log-level=loud", "log-level \"loud\" is not one of debug, info, warn, error, fatal"},
      {"server-options=no-tls,sparkle", "server-options: \"sparkle\" is not a server option"},
      {"spool-directory=relative/spool", "spool-directory \"relative/spool\" is not an absolute path"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    AppServerOptions options;
    options.serverOptions = {c.option};
    AppServer server(options);
    EXPECT_FALSE(server.Start());
    EXPECT_NE(server.OutputText().find(std::string("korvane-printer-app: ") + c.message), std::string::npos)
        << server.OutputText();
  }
  const ProcessResult port = kvtest::RunProcess({PRINTER_APP_BIN, "drivers", "-o", "server-port=70000"});
  EXPECT_NE(port.exitCode, 0);
  EXPECT_NE(port.err.find("server-port \"70000\" is not a port number"), std::string::npos) << port.err;
}

// PAPPL 1.3.1 advertises the server and each printer on every interface:
// the server lets it only while it listens where other machines reach it.
// PAPPL logs each registration it makes (at debug level) before it asks
// the DNS-SD daemon, which this machine need not have.
TEST(Server, AdvertisesOverDnsSdOnlyWhenListeningBeyondLoopback)
{
  const kvtest::PrivateNetwork network;  // "*" is every address of the test's own network only
  if (!network.Ready())
    GTEST_SKIP() << network.Problem();
  const struct {
    const char *listen;
    bool advertised;
  } cases[] = {
      {"listen-hostname=127.0.0.1", false},
      {"listen-hostname=localhost", false},
      {"listen-hostname=*", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.listen);
    AppServerOptions options;
    options.serverOptions = {c.listen};
    AppServer server(options);
    ASSERT_TRUE(server.Start()) << server.Problem();
    server.AddPrinter("sample");
    // PAPPL registers the printers it has when the server starts (it saves
    // them when it stops).
    ASSERT_EQ(server.Stop(), 0) << server.OutputText();
    ASSERT_TRUE(server.Start()) << server.Problem();
    ASSERT_EQ(server.Stop(), 0) << server.OutputText();
    const std::string log = server.LogText();
    EXPECT_EQ(log.find("Registering DNS-SD name 'Korvane Printer Application'") != std::string::npos,
              c.advertised)
        << log;
    EXPECT_EQ(log.find("Registering DNS-SD name 'sample'") != std::string::npos, c.advertised) << log;
  }
}

// This machine has no avahi daemon (nor a system bus): PAPPL 1.3.1 would
// abort in DNS-SD browsing on `devices` and on the page that adds a
// printer. Both work and the server goes on serving.
TEST(Server, ListsDevicesAndServesTheAddPrinterPageWithoutDnsSd)
{
  AppServer server;
  ASSERT_TRUE(server.Start()) << server.Problem();
  const ProcessResult devices = server.Run({"devices"});
  EXPECT_EQ(devices.termSignal, 0) << devices.err;
  EXPECT_EQ(devices.exitCode, 0) << devices.err;

  const kvtest::HttpReply page = kvtest::HttpGet(server.port(), "/addprinter");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("value=\"korvane_sample\""), std::string::npos);
  EXPECT_EQ(kvtest::HttpGet(server.port(), "/").status, 200);
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.Stop(), 0) << server.OutputText();
}

}  // namespace
