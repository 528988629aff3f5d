// Login failures in plain words, from the errors the hub client really
// raises: a closed port, an unknown host, TLS spoken to a plain server and
// plain HTTP spoken to a TLS server, an untrusted certificate, and the hub's
// own refusals.
#include "app/login_failure.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "core/errors.h"
#include "hub/hub_operations.h"
#include "temp_dir.h"

namespace qv {
namespace {

using test::TempDir;

// A self-signed certificate and its key, written as PEM files.
void write_self_signed(const std::string& cert_path, const std::string& key_path) {
  // ASSERT_NE returns from this void helper when key generation fails, so no files are written
  // then.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  // Serial 1 and a validity window from one minute before now to one hour after, so the
  // certificate is already valid when loaded and outlasts the test.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  // The subject CN is the loopback address the tests connect to; copying the subject into the
  // issuer makes the certificate self-signed, so a verifying client finds no trusted issuer for
  // it.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  FILE* c = std::fopen(cert_path.c_str(), "w");
  FILE* k = std::fopen(key_path.c_str(), "w");
  PEM_write_X509(c, cert);
  // The key is written without a cipher or passphrase, so the server can load it directly.
  PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(c);
  std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// A hub login endpoint: "right" logs in, "no-token" answers without a token,
// "explode" fails with 500, anything else is refused with 401.
void add_login(httplib::Server& svr) {
  // The password is read from the JSON body with an empty default, so a body without it falls
  // through to 401.
  svr.Post("/authentication/login", [](const httplib::Request& req, httplib::Response& res) {
    Json body = parse_json(req.body);
    const std::string password = body.value("password", "");
    if (password == "right") return res.set_content(R"({"apiToken":"t-1"})", "application/json");
    if (password == "no-token") return res.set_content("{}", "application/json");
    res.status = password == "explode" ? 500 : 401;
    res.set_content(R"({"message":"no"})", "application/json");
  });
}

class Listening {
 public:
  explicit Listening(httplib::Server& svr) : svr_(svr) {
    // bind_to_any_port picks a free loopback port before listening starts, so the port is known
    // before the thread runs.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread; the constructor then spins until the
    // server reports running, so no test request arrives before it accepts.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() must come before join(), since listen_after_bind returns only once the server is
  // stopped. The referenced server must outlive this object, as in the test where the servers are
  // declared first.
  ~Listening() {
    svr_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server& svr_;
  int port_ = 0;
  std::thread thread_;
};

// A socket bound to a free loopback port; listening, it takes connections
// into its backlog and never answers.
class RawSocket {
 public:
  // Binding port 0 makes the OS pick a free loopback port. Without listen, connections to it are
  // refused; with listen, they complete into the backlog of 8 but nothing accepts or answers them.
  explicit RawSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    if (listening) EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~RawSocket() { close(); }
  // Setting fd_ to -1 after closing keeps the destructor from closing the descriptor a second
  // time.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Binds without listening to get a free port, then releases it, so a connection to that port is
// refused.
int closed_port() {
  RawSocket probe(false);
  probe.close();
  return probe.port();  // nothing listens there once the probe is gone
}

// Every login of these cases is over in well under this; only the silent
// listener waits for it.
constexpr long kShortLoginSeconds = 2;

// Runs one login as user demo with the short timeout and turns the thrown exception into the
// described failure. A login that does not throw is itself a test failure, and the default
// LoginFailure returned then mismatches the expected fields.
LoginFailure failure_of(const std::string& url, const std::string& password, bool use_ssl, bool skip_verify) {
  try {
    authenticate(url, "demo", password, use_ssl, skip_verify, kShortLoginSeconds);
  } catch (const std::exception& e) {
    return describe_login_failure(e, url, use_ssl);
  }
  ADD_FAILURE() << "the login to " << url << " succeeded";
  return {};
}

TEST(LoginFailure, EveryRealFailureIsToldWithItsNextStepAndField) {
  TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  write_self_signed(cert, key);
  httplib::Server plain;
  add_login(plain);
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  add_login(tls);
  // Both servers are declared before their guards, so the guards stop and join before the servers
  // are destroyed.
  Listening plain_up(plain), tls_up(tls);
  const std::string plain_at = "127.0.0.1:" + std::to_string(plain_up.port());
  const std::string tls_at = "127.0.0.1:" + std::to_string(tls_up.port());
  const std::string closed_at = "127.0.0.1:" + std::to_string(closed_port());
  // Stays open for the whole loop, so the timeout case meets a socket that takes the connection
  // and stays silent.
  RawSocket silent(true);
  const std::string silent_at = "127.0.0.1:" + std::to_string(silent.port());

  struct Case {
    std::string url, password;
    bool use_ssl, skip_verify;
    std::string reason, field, message;
  };
  for (const auto& c : std::vector<Case>{
           {"http://" + plain_at, "wrong", false, false, "credentials", "password", "Wrong user name or password."},
           {plain_at, "explode", false, false, "hub-error", "",
            "The hub at " + plain_at + " failed to log you in (status 500): try again, or ask the hub's administrator."},
           {"http://" + plain_at, "no-token", false, false, "no-token", "baseUrl",
            "The server at " + plain_at + " accepted the login but sent no token: check that the address is a hub."},
           {"http://" + plain_at + "/elsewhere", "right", false, false, "not-a-hub", "baseUrl",
            "Something answers at " + plain_at + ", but it offers no hub login (status 404): check the address and port."},
           {"http://" + closed_at, "right", false, false, "unreachable", "baseUrl",
            "Nothing answers at " + closed_at + ": check the address and that the hub runs."},
           {"http://" + silent_at, "right", false, false, "timeout", "baseUrl",
            "Something at " + silent_at +
                " took the connection but gave no answer in time: check the address and that the hub runs."},
           {"http://no-such-hub.invalid:1717", "right", false, false, "unknown-host", "baseUrl",
            "No computer is known by the name in no-such-hub.invalid:1717: check the address."},
           // The pasted plain-HTTP address with "Use SSL" ticked, and typed as https.
           {"http://" + plain_at, "right", true, false, "tls-not-offered", "useSsl",
            "The hub answered without TLS: untick Use SSL (or use an http:// address)."},
           {"https://" + plain_at, "right", false, false, "tls-not-offered", "useSsl",
            "The hub answered without TLS: untick Use SSL (or use an http:// address)."},
           // The reverse: plain HTTP to a hub that speaks TLS.
           {"http://" + tls_at, "right", false, false, "tls-required", "useSsl",
            "The hub at " + tls_at + " expects TLS: tick Use SSL (or use an https:// address)."},
           {"https://" + tls_at, "right", true, false, "certificate", "skipVerify",
            "The hub's certificate at " + tls_at +
                " is not trusted: check the address, or tick Skip certificate verification only if you trust this hub."},
           {"https://" + tls_at, "wrong", true, true, "credentials", "password", "Wrong user name or password."},
       }) {
    LoginFailure f = failure_of(c.url, c.password, c.use_ssl, c.skip_verify);
    EXPECT_EQ(f.reason, c.reason) << c.url << " " << c.password;
    // value_or("") lets a missing field compare equal to an empty expectation.
    EXPECT_EQ(f.field.value_or(""), c.field) << c.url << " " << c.password;
    EXPECT_EQ(f.message, c.message) << c.url << " " << c.password;
  }
  // The same hubs accept the right password: the failures above are theirs.
  EXPECT_EQ(authenticate("http://" + plain_at, "demo", "right", false, false).token, "t-1");
  // Verification is skipped here, since the self-signed certificate fails it otherwise.
  EXPECT_EQ(authenticate("https://" + tls_at, "demo", "right", true, true).token, "t-1");
}

TEST(LoginFailure, HostAndPortAsTheClientCallsThem) {
  struct Case {
    std::string url;
    bool use_ssl;
    std::string where;
  };
  // Without a scheme the port comes from use_ssl (80 or 443); an explicit scheme overrides use_ssl
  // and an explicit port overrides both. Surrounding spaces, user info and paths are dropped, and
  // IPv6 hosts keep their brackets.
  for (const auto& c : std::vector<Case>{{"hub.example.com", false, "hub.example.com:80"},
                                         {"hub.example.com", true, "hub.example.com:443"},
                                         {" http://hub:1717/ ", true, "hub:1717"},
                                         {"https://user:pw@hub/api", false, "hub:443"},
                                         {"http://[::1]:8080/x", false, "[::1]:8080"},
                                         {"http://[::1]", false, "[::1]:80"}})
    EXPECT_EQ(host_and_port(c.url, c.use_ssl), c.where) << c.url;
}

TEST(LoginFailure, AnswerCarriesDetailReasonAndField) {
  // The dump must match exactly, key order included: detail carries the message, then reason and
  // field.
  EXPECT_EQ(login_failure_answer({"credentials", "Wrong user name or password.", "password"}).dump(),
            R"({"detail":"Wrong user name or password.","reason":"credentials","field":"password"})");
  // Without a field, the answer's field reads as JSON null.
  EXPECT_TRUE(login_failure_answer({"failed", "x", std::nullopt})["field"].is_null());
}

}  // namespace
}  // namespace qv
