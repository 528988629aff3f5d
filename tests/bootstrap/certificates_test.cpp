// Agent certificates named in the configuration: where a path is looked for,
// that nothing outside the configuration folder and the working folder is
// taken, and the uploads the sandbox hub receives (raw bytes or JSON).
#include <gtest/gtest.h>

#include <filesystem>

#include "bootstrap/bootstrap_harness.h"
#include "bootstrap/certificates.h"

namespace fs = std::filesystem;
using qv::Json;
using namespace qv::test;

namespace {

// Certificate lookup without a hub: the configuration folder, working folder and home all lie
// inside one temporary folder, with home inside the configuration folder.
class CertificatePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.configuration_folder = dir_.path("conf");
    folders_.working_folder = dir_.path("work");
    folders_.home = dir_.path("conf/home");
    // Only the working folder exists before a test; the others exist only as far as files are
    // written into them.
    fs::create_directories(folders_.working_folder);
  }
  std::string resolve(const std::string& configured) { return qv::resolve_certificate_path(configured, folders_); }

  BootstrapFolder dir_;
  qv::CertificateFolders folders_;
};

// A relative path with folders is tried under the configuration folder, then under the working
// folder, then by its bare name in the configuration folder. An absolute path, trimmed of spaces,
// is tried as it stands and then by name. A bare name is tried in the two folders. "~" expands to
// home.
TEST_F(CertificatePaths, CandidatesInTheirOrder) {
  const std::string conf = folders_.configuration_folder, work = folders_.working_folder;
  EXPECT_EQ(qv::certificate_candidates("certs/ca.pem", folders_),
            (std::vector<std::string>{conf + "/certs/ca.pem", work + "/certs/ca.pem", conf + "/ca.pem"}));
  EXPECT_EQ(qv::certificate_candidates(" /etc/pki/ca.pem ", folders_),
            (std::vector<std::string>{"/etc/pki/ca.pem", conf + "/ca.pem"}));
  EXPECT_EQ(qv::certificate_candidates("ca.pem", folders_),
            (std::vector<std::string>{conf + "/ca.pem", work + "/ca.pem"}));
  EXPECT_EQ(qv::certificate_candidates("~/ca.pem", folders_),
            (std::vector<std::string>{folders_.home + "/ca.pem", conf + "/ca.pem"}));
}

TEST_F(CertificatePaths, ResolvedInsideTheAllowedFoldersOnly) {
  dir_.write("conf/certs/ca.pem", "conf");
  dir_.write("work/certs/ca.pem", "work");
  dir_.write("work/only-here.pem", "work");
  dir_.write("conf/moved.pem", "conf");
  dir_.write("outside/secret.pem", "secret");
  // A link inside the configuration folder whose target lies outside it; only the link's target
  // decides whether it may be taken.
  fs::create_symlink(dir_.path("outside/secret.pem"), dir_.path("conf/link.pem"));
  dir_.write("conf/home/mine.pem", "home");

  struct Case {
    const char* configured;
    std::string found;  // empty: not found
  };
  const Case cases[] = {
      {"certs/ca.pem", dir_.path("conf/certs/ca.pem")},          // the configuration folder first
      {"only-here.pem", dir_.path("work/only-here.pem")},        // then the working folder
      {"/no/such/dir/moved.pem", dir_.path("conf/moved.pem")},   // absolute, tried by name in the configuration folder
      {"~/mine.pem", dir_.path("conf/home/mine.pem")},
      {"../outside/secret.pem", ""},                             // leaves both folders
      {"link.pem", ""},                                          // a link that leads out
      {"", ""},
  };
  // An empty expected path means `resolve` must throw `qv::Error`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    if (c.found.empty()) {
      EXPECT_THROW(resolve(c.configured), qv::Error);
    } else {
      EXPECT_EQ(resolve(c.configured), c.found);
    }
  }
  // An absolute path to a file outside both folders is not taken.
  try {
    resolve(dir_.path("outside/secret.pem"));
    FAIL() << "taken";
  } catch (const qv::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Certificate file not found at " + dir_.path("outside/secret.pem") +
                                         ". Checked: "),
              std::string::npos)
        << e.what();
  }
}

// With "/" as the working folder, /etc/hostname is still not inside the allowed folders, so the
// root does not admit every file.
TEST_F(CertificatePaths, TheRootFolderIsNoWorkingFolderToTakeFilesFrom) {
  folders_.working_folder = "/";
  EXPECT_FALSE(qv::inside_allowed_folders("/etc/hostname", folders_));
  EXPECT_THROW(resolve("etc/hostname"), qv::Error);
}

// The same rule holds when "/" is the configuration folder; the absolute and relative forms are
// both refused.
TEST_F(CertificatePaths, TheRootFolderIsNoConfigurationFolderEither) {
  // FILE_CONF_PATH=/config.json makes "/" the configuration folder.
  folders_.configuration_folder = "/";
  EXPECT_FALSE(qv::inside_allowed_folders("/etc/hostname", folders_));
  EXPECT_THROW(resolve("/etc/hostname"), qv::Error);
  EXPECT_THROW(resolve("etc/hostname"), qv::Error);
}

// Certificate uploads against one shared hub; each case resets it before its run.
class CertificateUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hub_ = new SandboxProcess(); }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  void SetUp() override { hub_->control("POST", "/__sandbox/reset"); }

  // The example's agents, the source with a certificate at `path`.
  std::string config_with_certificate(const std::string& path, const std::string& type) {
    // Writes the configuration into conf/, which makes conf the configuration folder, so the
    // relative `path` is looked up there first. `path` and `type` are spliced into the YAML as
    // they stand, and the function returns the written file's path.
    return folder_.write("conf/config.yaml", R"(pipelineName: With certificates
agents:
  - agentType: SOURCE
    agentUserTag: src
    agentTag: postgresql
    hostCredentials:
      host: db
      certificatePath: )" + path + R"(
      certificateType: )" + type + R"(
  - agentType: TARGET
    agentUserTag: dst
    agentTag: snowflake
)");
  }

  static inline SandboxProcess* hub_ = nullptr;
  BootstrapFolder folder_;
};

// The extension sent follows the file name: "pem" for ca.pem, "json" for service.JSON in any case,
// and "crt" for a file with no extension.
TEST_F(CertificateUpload, RawAndJsonCertificatesReachTheHub) {
  struct Case {
    const char* file;
    std::string content;
    const char* extension;
  };
  const Case cases[] = {
      {"certs/ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", "pem"},
      {"certs/keystore", "binary\x01\x02", "crt"},
      {"certs/service.JSON", R"({"type": "service_account", "key": "k"})", "json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    hub_->control("POST", "/__sandbox/reset");
    folder_.write(std::string("conf/") + c.file, c.content);
    const BootstrapOutcome r = run_bootstrap(folder_, hub_->base_url(), config_with_certificate(c.file, "truststore"),
                                             example_bootstrap_file("tables-list.yaml"));
    ASSERT_EQ(r.exit_code, 0) << r.output();
    const Json state = sandbox_state(*hub_);
    ASSERT_EQ(state["certificates"].size(), 1u);
    const Json& cert = state["certificates"][0];
    EXPECT_EQ(cert["certificateType"], "truststore");
    EXPECT_EQ(cert["extension"], c.extension);
    // JSON content is compared after parsing, so only its values count, not its spacing; any other
    // content must arrive byte for byte.
    const std::string sent = qv::base64_decode(cert["contentBase64"].get<std::string>());
    if (std::string(c.extension) == "json")
      EXPECT_EQ(Json::parse(sent), Json::parse(c.content));
    else
      EXPECT_EQ(sent, c.content);
    // The credentials themselves go without the certificate's keys.
    const auto credentials = requests(hub_->journal(), "PUT", "/config/credentials$");
    // One credentials PUT per agent. The first is the source's, and it holds only `host`:
    // certificatePath and certificateType are left out.
    ASSERT_EQ(credentials.size(), 2u);
    EXPECT_EQ(credentials[0]["body"]["hostCredentials"], (Json{{"host", "db"}}));
  }
}

TEST_F(CertificateUpload, FilesOutsideTheFoldersEndTheRun) {
  struct Case {
    const char* name;
    std::string path;
    const char* said;
  };
  // A file beside the run's folder: outside the configuration folder
  // (conf/) and the working folder (the run's folder) alike.
  BootstrapFolder elsewhere;
  elsewhere.write("ca.pem", "secret");
  // The folder's name builds the relative path "../../<name>/ca.pem", which climbs from conf/ past
  // the run's folder to reach this folder.
  const std::string elsewhere_name = fs::path(elsewhere.root()).filename().string();
  // An empty file inside conf/: it is found, but refused because it has no content.
  folder_.write("conf/empty.pem", "");
  const Case cases[] = {
      {"absolute, outside", elsewhere.path("ca.pem"), "Certificate file not found at"},
      {"relative, leading out", "../../" + elsewhere_name + "/ca.pem", "Certificate file not found at"},
      {"empty", "empty.pem", "is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->control("POST", "/__sandbox/reset");
    const BootstrapOutcome r = run_bootstrap(folder_, hub_->base_url(), config_with_certificate(c.path, "truststore"),
                                             example_bootstrap_file("tables-list.yaml"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.said("Failed to upload certificate for agent ")) << r.output();
    EXPECT_TRUE(r.said(c.said)) << r.output();
    // No certificate reached the hub before the run ended.
    EXPECT_TRUE(sandbox_state(*hub_)["certificates"].empty());
    EXPECT_TRUE(folder_.marker("failure.lck"));
  }
}

}  // namespace
