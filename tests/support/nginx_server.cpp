/*
 * Starts server processes for tests, waits until they accept connections and ends them again; the
 * free functions do this for a given program, and NginxServer builds on them. Its constructor
 * makes a folder and lets startWithRetries() call startOnce(), which picks a port, writes the
 * configuration for it, spawns nginx and waits. The process id is the shared state: it is positive
 * only while there is a child to signal and reap, and -1 otherwise. The access log is the channel
 * back to the test, written by nginx and parsed afresh on each query.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/file_text.h"

extern char** environ;

namespace mirel::test {

uint16_t pickFreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() below then reads the chosen number back into
  // `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  // The port has to be released before the server can bind it, which leaves a short gap in which
  // another process may take it.
  close(fd);
  return ntohs(address.sin_port);
}

bool acceptsOnLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

bool waitUntilAccepting(pid_t& pid, uint16_t port, std::chrono::milliseconds limit,
                        std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checked before the port: if the server has already exited because another process holds the
    // port, a connection would succeed against the wrong process. This call also reaps the child,
    // so its id may be reused and must not be signalled again; hence the -1.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    if (acceptsOnLoopback(port)) return true;
    std::this_thread::sleep_for(step);
  }
  stopServerProcess(pid, std::chrono::seconds(5));
  return false;
}

void stopServerProcess(pid_t& pid, std::chrono::milliseconds grace) {
  // kill() takes 0 as the caller's process group and -1 as every process it may signal, so these
  // values must not reach it. The check also makes a second stop harmless.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  // 0 means the child is still running; its id means it has ended and is now reaped.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      // Blocks without a limit, which is fine after SIGKILL because a process cannot catch or
      // ignore that signal.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid = -1;
}

std::filesystem::path makeServerFolder(const std::string& name) {
  // mkdtemp() replaces the six X's in place, so the pattern must be a writable string, and it
  // holds the real folder name afterwards.
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("mirel-" + name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a folder for " + name);
  return pattern;
}

void startWithRetries(const std::function<bool()>& startOnce, const std::filesystem::path& folder,
                      const std::filesystem::path& log, const std::string& what) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (startOnce()) return;
  }
  // Read before the folder is removed, because NginxServer keeps its log inside that folder.
  // spawnServer() opens the log for appending, so the text can cover several attempts.
  const std::string text = readFile(log);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  throw std::runtime_error(what + ": " + text);
}

pid_t spawnServer(std::vector<std::string> args, const char* debianPath,
                  const std::filesystem::path& log, bool outputToLog) {
  // These pointers lead into the strings of `args`, which is taken by value and stays alive and
  // unchanged until the spawn. The list must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string logFile = log.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outputToLog) {
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // The actions run in the order they were added, so descriptor 1 must already be open here.
    // Duplicating it, instead of opening the log twice, gives both streams one shared file
    // position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
  }
  // Debian puts servers in /usr/sbin, which a test's PATH may lack.
  const char* program = access(debianPath, X_OK) == 0 ? debianPath : args[0].c_str();
  pid_t pid = -1;
  // Returns the error number directly and does not set a result through errno. PATH is searched
  // only when `program` has no slash, so the Debian path is used as it is.
  const int error = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

namespace {

// With the daemon and the master process off, the spawned process is the one that serves, so its
// id is the right one to wait for and signal. The log_format order must match the order in which
// accessLog() reads the fields.
std::string configuration(const std::filesystem::path& prefix, const std::filesystem::path& root,
                          const std::filesystem::path& serverRules, uint16_t port,
                          const TestIdentity* identity) {
  const std::string p = prefix.string();
  std::ostringstream conf;
  conf << "daemon off;\n"
          "master_process off;\n"
          "worker_processes 1;\n"
       << "pid " << p << "/nginx.pid;\n"
       << "error_log " << p << "/error.log warn;\n"
       << "events { worker_connections 512; }\n"
          "http {\n"
          "  log_format mirel '$request_method $uri $status $body_bytes_sent $http_range "
          "$server_protocol $connection';\n"
       << "  access_log " << p << "/access.log mirel;\n"
       << "  client_body_temp_path " << p << "/tmp/body;\n"
       << "  proxy_temp_path " << p << "/tmp/proxy;\n"
       << "  fastcgi_temp_path " << p << "/tmp/fastcgi;\n"
       << "  uwsgi_temp_path " << p << "/tmp/uwsgi;\n"
       << "  scgi_temp_path " << p << "/tmp/scgi;\n"
       << "  default_type application/octet-stream;\n"
          "  sendfile on;\n"
          "  keepalive_requests 100000;\n"
          "  server {\n"
       << "    listen 127.0.0.1:" << port << (identity ? " ssl http2" : "") << ";\n";
  if (identity) {
    conf << "    ssl_certificate " << identity->chainFile.string() << ";\n"
         << "    ssl_certificate_key " << identity->keyFile.string() << ";\n";
  }
  conf << "    root " << root.string() << ";\n"
       << (serverRules.empty() ? std::string() : "    include " + serverRules.string() + ";\n")
       << "  }\n"
          "}\n";
  return conf.str();
}

}  // namespace

NginxServer::NginxServer(std::filesystem::path documentRoot, std::filesystem::path serverRules)
    : NginxServer(std::move(documentRoot), Options{.serverRules = std::move(serverRules)}) {}

NginxServer::NginxServer(std::filesystem::path documentRoot, Options options)
    : documentRoot_(std::filesystem::absolute(std::move(documentRoot))),
      options_(std::move(options)) {
  // nginx resolves a relative include against the folder of its configuration file, not the test's
  // working directory. An empty path stays empty, since configuration() takes that as "no
  // include".
  if (!options_.serverRules.empty())
    options_.serverRules = std::filesystem::absolute(options_.serverRules);
  prefix_ = makeServerFolder("nginx");
  // nginx creates the last folder of each temporary path but not its parent, so "tmp" must exist
  // before the start.
  std::filesystem::create_directories(prefix_ / "tmp");
  startWithRetries([this] { return startOnce(); }, prefix_, prefix_ / "error.log",
                   "nginx did not start");
}

NginxServer::~NginxServer() {
  // nginx must have ended before its folder is removed, or it could still be writing there.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(prefix_, ignored);
}

bool NginxServer::startOnce() {
  // A new port for each attempt, since the last one may have been taken; the configuration is
  // rewritten to match.
  port_ = pickFreePort();
  const std::filesystem::path conf = prefix_ / "nginx.conf";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before nginx reads it.
  std::ofstream(conf, std::ios::trunc)
      << configuration(prefix_, documentRoot_, options_.serverRules, port_, options_.identity);

  const std::string prefixArg = prefix_.string() + "/";
  const std::string confArg = conf.string();
  // Passed with -e, so that errors met before the configuration is read reach the same log.
  const std::string errorArg = (prefix_ / "error.log").string();
  pid_ = spawnServer({"nginx", "-p", prefixArg, "-c", confArg, "-e", errorArg}, "/usr/sbin/nginx",
                     prefix_ / "error.log", false);
  // Throws instead of returning false, so startWithRetries() does not repeat a start that failed
  // in the spawn itself.
  if (pid_ < 0) throw std::runtime_error("cannot start nginx (is nginx-light installed?)");

  return waitUntilAccepting(pid_, port_, std::chrono::seconds(10), std::chrono::milliseconds(5));
}

void NginxServer::stop() { stopServerProcess(pid_, std::chrono::seconds(5)); }

std::string NginxServer::baseUrl() const {
  return (options_.identity ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string NginxServer::accessLogText() const { return readFile(prefix_ / "access.log"); }

std::vector<AccessLogEntry> NginxServer::accessLog() const {
  std::vector<AccessLogEntry> entries;
  std::istringstream lines(accessLogText());
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    AccessLogEntry entry;
    // For example, "GET /live/objects/abc 206 6 bytes=4- HTTP/1.0 2" gives status 206, bytesSent
    // 6, range "bytes=4-" and connection 2.
    fields >> entry.method >> entry.uri >> entry.status >> entry.bytesSent >> entry.range >>
        entry.protocol >> entry.connection;
    if (entry.range == "-") entry.range.clear();
    entries.push_back(std::move(entry));
  }
  return entries;
}

void NginxServer::clearAccessLog() {
  // nginx appends (O_APPEND), so truncating in place is safe while it runs.
  std::error_code ignored;  // no log yet: nothing to clear
  std::filesystem::resize_file(prefix_ / "access.log", 0, ignored);
}

// Reads and parses the whole log on each call. A request counts once however often its URI
// contains `part`, and an empty `part` counts every request.
size_t NginxServer::requestCount(const std::string& part) const {
  size_t count = 0;
  for (const AccessLogEntry& entry : accessLog()) {
    if (entry.uri.find(part) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace mirel::test
